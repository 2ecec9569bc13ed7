#!/usr/bin/env bash
# Builds the plug-ins and installs them for the current user: the VST3 bundle into ~/.vst3 and the LV2
# bundle into ~/.lv2, where hosts look. A bundle already there is replaced.
set -euo pipefail
source "$(dirname "$0")/env.sh"
configure_and_build --target ZelvoGateLite_VST3 ZelvoGateLite_LV2 ZelvoGateLite_Standalone >&2
artefacts="$build/vst3/Source/ZelvoGateLite_artefacts/Release"
install_bundle() {
    local bundle=$1 into=$2
    mkdir -p "$into"
    rm -rf "$into/$(basename "$bundle")"
    cp -R "$bundle" "$into/"
    echo "installed $into/$(basename "$bundle")"
}
install_bundle "$artefacts/VST3/Zelvo Gate Lite.vst3" "$HOME/.vst3"
install_bundle "$artefacts/LV2/Zelvo Gate Lite.lv2" "$HOME/.lv2"
echo "the standalone application is $artefacts/Standalone/Zelvo Gate Lite"
