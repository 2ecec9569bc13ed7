#pragma once

#include "QzShell/ParamSpec.h"

#include <vector>

namespace fxp
{
// Positions of the full gate engine's settings in its value array.
enum Index : int
{
    threshold = 0, range, attack, hold, release, hyst, mix, out, ratio, knee, look, keyhp, keylp, link,
    mode, ext, listen, bypass,
    count
};

// The full gate engine's eighteen settings, in value-array order; a fresh table on every call.
std::vector<qz::ParamSpec> list();
} // namespace fxp
