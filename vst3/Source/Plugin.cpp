// Zelvo Gate Lite as the shell sees it: four host parameters of the full gate, a stereo effect whose
// engine fades to dry itself, and the Lite engine.
#include "GateEngine/Params.h"
#include "GateLite/GateLite.h"
#include "QzShell/Config.h"

#include <QzWeb.h>

namespace qz
{
namespace
{
    constexpr int designedWidth = 900, designedHeight = 560;
} // namespace

Config describePlugin()
{
    Config c;
    c.editorWidth = designedWidth;
    c.editorHeight = designedHeight;
    const auto full = fxp::list();
    for (const int index : liteDrives) // the host's parameters in the Lite table's slots
        c.params.push_back (full[(size_t) index]);
    c.engineBypass = true;
    c.sidechain = false;
    c.resourceNames = QzWeb::namedResourceList;
    c.resourceCount = QzWeb::namedResourceListSize;
    c.getResource = &QzWeb::getNamedResource;
    c.getResourceFilename = &QzWeb::getNamedResourceOriginalFilename;
    c.createEngine = [] { return createGateLiteEngine(); };
    return c;
}
} // namespace qz
