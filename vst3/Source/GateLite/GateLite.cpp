#include "GateLite.h"
#include "GateEngine/Engine.h"
#include "GateEngine/Params.h"
#include "QzShell/LiteEngine.h"

namespace qz
{
Lite gateLiteTable()
{
    Lite lite;
    for (const auto& spec : fxp::list())
        lite.defaults.push_back (spec.defaultValue);
    if (lite.defaults.size() > fxp::mode)
        lite.defaults[fxp::mode] = 0.0f;
    if (lite.defaults.size() > fxp::ext)
        lite.defaults[fxp::ext] = 0.0f;
    lite.link (0, fxp::threshold).link (1, fxp::range).link (2, fxp::release).link (3, fxp::bypass);
    return lite;
}

std::unique_ptr<Engine> createGateLiteEngine()
{
    return std::make_unique<LiteEngine> (gateLiteTable(), std::make_unique<gate::Engine>());
}
} // namespace qz
