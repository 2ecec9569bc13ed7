#!/usr/bin/env bash
# Builds the plug-ins and installs them for the current user, where hosts and the desktop look: the VST3
# bundle into ~/.vst3 and its factory presets into ~/.vst3/presets/Tamsk/Zelvo Gate Lite (the LV2 bundle
# carries its own), the LV2 bundle into ~/.lv2, the CLAP plug-in into ~/.clap, the standalone application as ~/.local/bin/zelvo-gate-lite
# with a menu entry and its icon. A bundle or file of ours already there is replaced, so running it again
# is safe.
#   tools/install-plugins.sh              build and install
#   tools/install-plugins.sh --uninstall  remove everything it installed
# ZELVO_ARTEFACTS names a folder of built plug-ins to install instead of building (the tests use it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

data=${XDG_DATA_HOME:-$HOME/.local/share}
app="$HOME/.local/bin/zelvo-gate-lite"
entry="$data/applications/zelvo-gate-lite.desktop"
icon="$data/icons/hicolor/scalable/apps/zelvo-gate-lite.svg"
vst3="$HOME/.vst3/Zelvo Gate Lite.vst3"
presets="$HOME/.vst3/presets/Tamsk/Zelvo Gate Lite"
lv2="$HOME/.lv2/Zelvo Gate Lite.lv2"
clap="$HOME/.clap/Zelvo Gate Lite.clap"

# the desktop's menu and icon caches notice new files by themselves; these only make it immediate
refresh_menu() {
    command -v update-desktop-database > /dev/null && update-desktop-database -q "$data/applications" 2>/dev/null || true
    command -v gtk-update-icon-cache > /dev/null && gtk-update-icon-cache -q -t "$data/icons/hicolor" 2>/dev/null || true
}

if [ "${1:-}" = "--uninstall" ]; then
    for path in "$vst3" "$presets" "$lv2" "$clap" "$app" "$entry" "$icon"; do
        if [ -e "$path" ]; then
            rm -rf "$path"
            echo "removed $path"
        fi
    done
    # the company's and the presets' folders go too once nothing else is in them
    rmdir "$(dirname "$presets")" "$HOME/.vst3/presets" 2>/dev/null || true
    refresh_menu
    exit 0
fi
[ $# -eq 0 ] || { echo "usage: $0 [--uninstall]" >&2; exit 2; }

if [ -z "${ZELVO_ARTEFACTS:-}" ]; then
    source "$here/env.sh"
    configure_and_build --target ZelvoGateLite_VST3 ZelvoGateLite_LV2 ZelvoGateLite_CLAP ZelvoGateLite_Standalone >&2
    ZELVO_ARTEFACTS="$build/vst3/Source/ZelvoGateLite_artefacts/Release"
fi

install_bundle() {
    local bundle=$1 target=$2
    mkdir -p "$(dirname "$target")"
    rm -rf "$target"
    cp -R "$bundle" "$target"
    echo "installed $target"
}
install_bundle "$ZELVO_ARTEFACTS/VST3/Zelvo Gate Lite.vst3" "$vst3"
install_bundle "$ZELVO_ARTEFACTS/VST3 Presets" "$presets"
install_bundle "$ZELVO_ARTEFACTS/LV2/Zelvo Gate Lite.lv2" "$lv2"
install_bundle "$ZELVO_ARTEFACTS/CLAP/Zelvo Gate Lite.clap" "$clap"
install_bundle "$ZELVO_ARTEFACTS/Standalone/Zelvo Gate Lite" "$app"
install_bundle "$here/desktop/zelvo-gate-lite.svg" "$icon"

# The menu entry starts the installed application. Its window class (in the template) is the one the
# application's window carries, so the desktop puts its window under the entry's icon.
mkdir -p "$(dirname "$entry")"
sed -e "s|@EXEC@|$app|" "$here/desktop/zelvo-gate-lite.desktop.in" > "$entry"
echo "installed $entry"
refresh_menu
echo "the standalone application is $app (also in the desktop's menu, under Audio)"
