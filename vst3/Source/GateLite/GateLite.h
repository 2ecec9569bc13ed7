#pragma once

#include "QzShell/Engine.h"
#include "QzShell/Lite.h"

#include <memory>

namespace qz
{
// The Lite edition's table: threshold, range, release and bypass drive the full gate; every other
// setting stays at its default, in Gate mode with the gate's own key.
Lite gateLiteTable();

// The product's engine factory.
std::unique_ptr<Engine> createGateLiteEngine();
} // namespace qz
