#pragma once

#include "GateEngine/Params.h"
#include "QzShell/Engine.h"
#include "QzShell/Lite.h"

#include <memory>
#include <utility>
#include <vector>

namespace qz
{
// The Lite edition's short value array: where each of its four values sits, and the full setting it drives.
namespace liteSlot
{
    enum Slot : int { threshold, range, release, bypass, count };
}
inline constexpr int liteDrives[liteSlot::count] = { fxp::threshold, fxp::range, fxp::release, fxp::bypass };

// The slot that drives a full setting, or -1 for a setting the Lite table holds fixed.
int liteSlotOf (int fullIndex);

// The Lite edition's table: threshold, range, release and bypass drive the full gate; every other
// setting stays at its default, in Gate mode with the gate's own key.
Lite gateLiteTable();

// The product's engine factory. `fixed` holds settings, by full index, at values of their own instead
// of the table's defaults (the renderer's expert settings).
std::unique_ptr<Engine> createGateLiteEngine (const std::vector<std::pair<int, float>>& fixed = {});
} // namespace qz
