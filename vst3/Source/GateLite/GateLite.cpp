/*
 * Reduces the full gate to four driven settings: a table of defaults is built, each slot is linked
 * to its full index, and the factory hands the table to a LiteEngine together with a full gate
 * engine.
 */
#include "GateLite.h"
#include "GateEngine/Engine.h"
#include "QzShell/LiteEngine.h"

namespace qz
{
// Searches liteDrives backwards, from full index to slot: release (4) gives 2, attack (2) gives
// -1.
int liteSlotOf (int fullIndex)
{
    for (int slot = 0; slot < liteSlot::count; ++slot)
        if (liteDrives[slot] == fullIndex)
            return slot;
    return -1;
}

Lite gateLiteTable()
{
    Lite lite;
    for (const auto& spec : fxp::list())
        lite.defaults.push_back (spec.defaultValue);
    if (lite.defaults.size() > fxp::mode)
        lite.defaults[fxp::mode] = 0.0f;
    if (lite.defaults.size() > fxp::ext)
        lite.defaults[fxp::ext] = 0.0f;
    for (int slot = 0; slot < liteSlot::count; ++slot)
        lite.link (slot, liteDrives[slot]);
    return lite;
}

std::unique_ptr<Engine> createGateLiteEngine (const std::vector<std::pair<int, float>>& fixed)
{
    auto lite = gateLiteTable();
    // Indexes outside the table are skipped; if one appears twice, the later value wins.
    for (const auto& [index, value] : fixed)
        if (index >= 0 && (size_t) index < lite.defaults.size())
            lite.defaults[(size_t) index] = value;
    return std::make_unique<LiteEngine> (std::move (lite), std::make_unique<gate::Engine>());
}
} // namespace qz
