#!/usr/bin/env bash
# tools/install-plugins.sh in a scratch home, with the built plug-ins: twice, then --uninstall. Everything
# lands where hosts and the desktop look, the menu entry is valid and starts the installed application,
# and uninstalling removes all of it and nothing else.
set -uo pipefail
script=$1 artefacts=$2
[ -d "$artefacts/VST3" ] || { echo "no built plug-ins in '$artefacts'"; exit 1; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
fail() { echo "$*"; exit 1; }

mkdir -p "$home/.vst3/Other.vst3" "$home/.local/share/applications"
touch "$home/.local/share/applications/someone-else.desktop"
for run in 1 2; do
    HOME="$home" XDG_DATA_HOME= ZELVO_ARTEFACTS="$artefacts" "$script" > "$home/out.txt" 2>&1 ||
        { cat "$home/out.txt"; fail "install run $run failed"; }
done
entry="$home/.local/share/applications/zelvo-gate-lite.desktop"
for path in "$home/.vst3/Zelvo Gate Lite.vst3/Contents/x86_64-linux/Zelvo Gate Lite.so" \
            "$home/.lv2/Zelvo Gate Lite.lv2/manifest.ttl" "$home/.clap/Zelvo Gate Lite.clap" "$home/.local/bin/zelvo-gate-lite" "$entry" \
            "$home/.local/share/icons/hicolor/scalable/apps/zelvo-gate-lite.svg" \
            "$home/.vst3/presets/Tamsk/Zelvo Gate Lite/Drums, tight.vstpreset" \
            "$home/.lv2/Zelvo Gate Lite.lv2/preset-drums-tight.ttl"; do
    [ -e "$path" ] || fail "missing after install: $path"
done
[ -x "$home/.local/bin/zelvo-gate-lite" ] || fail "the application is not executable"
grep -qx "Exec=\"$home/.local/bin/zelvo-gate-lite\"" "$entry" || fail "the entry does not start the installed application"
grep -qx 'Categories=AudioVideo;Audio;' "$entry" || fail "the entry is not filed under Audio"
grep -qx 'StartupWMClass=Zelvo Gate Lite' "$entry" || fail "the entry's window class"
if command -v desktop-file-validate > /dev/null; then
    desktop-file-validate "$entry" || fail "desktop-file-validate"
fi

HOME="$home" XDG_DATA_HOME= "$script" --uninstall > "$home/out.txt" 2>&1 || { cat "$home/out.txt"; fail "uninstall failed"; }
left=$(find "$home" -iname '*zelvo*' -o -path "$home/.vst3/presets*")
[ -z "$left" ] || fail "left after uninstall: $left"
[ -d "$home/.vst3/Other.vst3" ] && [ -e "$home/.local/share/applications/someone-else.desktop" ] ||
    fail "uninstall removed something of someone else's"
HOME="$home" XDG_DATA_HOME= "$script" --uninstall > /dev/null 2>&1 || fail "a second uninstall failed"
echo "installed twice, valid menu entry, uninstalled cleanly"
