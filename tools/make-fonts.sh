#!/usr/bin/env bash
# Remakes the page's font files from the npm font packages (run by hand when the packages change):
# Italiana as it comes, and Montserrat's variable font cut into the three static weights the page uses,
# Latin only, with their licence beside them; and the same cuts at 500 and 600 as plain TrueType for the
# renderer's pictures, which JUCE's font engine reads (it takes no WOFF2). Needs Debian's
# python3-fonttools and python3-brotli.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh" > /dev/null
fonts=$root/node_modules/@fontsource
cp "$fonts/italiana/files/italiana-latin-400-normal.woff2" "$root/web/Italiana-n400.woff2"
for weight in 400 500 600; do
    /usr/bin/python3 -m fontTools.varLib.instancer -q \
        "$fonts-variable/montserrat/files/montserrat-latin-wght-normal.woff2" "wght=$weight" \
        -o "$root/web/Montserrat-n$weight.woff2"
done
for weight in 500 600; do
    /usr/bin/python3 - "$fonts-variable/montserrat/files/montserrat-latin-wght-normal.woff2" "$weight" \
        "$root/tools/zelvo-gate/fonts/Montserrat-n$weight.ttf" <<'CUT'
import sys
from fontTools.ttLib import TTFont
from fontTools.varLib.instancer import instantiateVariableFont
font = instantiateVariableFont (TTFont (sys.argv[1]), { "wght": int (sys.argv[2]) })
font.flavor = None
font.save (sys.argv[3])
CUT
done
{
    echo "Italiana-n400.woff2:"; head -1 "$fonts/italiana/LICENSE"; echo
    echo "Montserrat-n400.woff2, Montserrat-n500.woff2, Montserrat-n600.woff2 (static cuts of the variable font),"
    echo "and tools/zelvo-gate/fonts/Montserrat-n500.ttf, Montserrat-n600.ttf (the same cuts as TrueType):"
    tail -n +1 "$fonts-variable/montserrat/LICENSE"
} > "$root/web/fonts-OFL.txt"
