#!/usr/bin/env bash
# Installs Zelvo Gate Lite for the current user, from the folder this script is in: the VST3 bundle into
# ~/.vst3 and its factory presets into ~/.vst3/presets/Tamsk/Zelvo Gate Lite, the LV2 bundle into ~/.lv2,
# the CLAP plug-in into ~/.clap, zelvo-gate-lite and zelvo-gate into ~/.local/bin, the menu entry,
# icon and manual pages into ~/.local/share. What it installs is listed in
# ~/.local/share/zelvo-gate-lite/installed, so that running it again replaces only its own files and
# uninstall.sh removes exactly them; it refuses to replace anything it did not install.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
data=${XDG_DATA_HOME:-$HOME/.local/share}
list="$data/zelvo-gate-lite/installed"

# source in this folder, and where it goes
sources=("Zelvo Gate Lite.vst3" "VST3 Presets" "Zelvo Gate Lite.lv2" "Zelvo Gate Lite.clap" bin/zelvo-gate-lite bin/zelvo-gate
         share/zelvo-gate-lite.svg share/zelvo-gate.1.gz share/zelvo-gate-lite.1.gz share/zelvo-gate-lite.desktop.in)
targets=("$HOME/.vst3/Zelvo Gate Lite.vst3" "$HOME/.vst3/presets/Tamsk/Zelvo Gate Lite" "$HOME/.lv2/Zelvo Gate Lite.lv2"
         "$HOME/.clap/Zelvo Gate Lite.clap" "$HOME/.local/bin/zelvo-gate-lite"
         "$HOME/.local/bin/zelvo-gate" "$data/icons/hicolor/scalable/apps/zelvo-gate-lite.svg"
         "$data/man/man1/zelvo-gate.1.gz" "$data/man/man1/zelvo-gate-lite.1.gz"
         "$data/applications/zelvo-gate-lite.desktop")

ours() { [ -f "$list" ] && grep -qxF -- "$1" "$list"; }

# First make sure nothing of somebody else's is in the way: either all goes in, or nothing changes.
for target in "${targets[@]}"; do
    if [ -e "$target" ] || [ -L "$target" ]; then
        ours "$target" || { echo "install.sh: $target is there already and was not installed by this script; nothing was changed" >&2; exit 1; }
    fi
done

mkdir -p "$(dirname "$list")"
: > "$list.new"
for i in "${!sources[@]}"; do
    source="$here/${sources[$i]}" target=${targets[$i]}
    mkdir -p "$(dirname "$target")"
    rm -rf "$target"
    if [ "${sources[$i]}" = share/zelvo-gate-lite.desktop.in ]; then
        sed -e "s|@EXEC@|$HOME/.local/bin/zelvo-gate-lite|" "$source" > "$target"
    else
        cp -R "$source" "$target"
    fi
    echo "$target" >> "$list.new"
    echo "installed $target"
done
mv "$list.new" "$list"

command -v update-desktop-database > /dev/null && update-desktop-database -q "$data/applications" 2>/dev/null || true
case ":$PATH:" in
    *":$HOME/.local/bin:"*) ;;
    *) echo "note: $HOME/.local/bin is not on your PATH; add it to start zelvo-gate-lite and zelvo-gate by name" ;;
esac
