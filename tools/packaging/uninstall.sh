#!/usr/bin/env bash
# Removes what install.sh installed for the current user, and nothing else: the files its list names.
set -euo pipefail
data=${XDG_DATA_HOME:-$HOME/.local/share}
list="$data/zelvo-gate-lite/installed"
if [ ! -f "$list" ]; then
    echo "uninstall.sh: nothing to remove (no $list)"
    exit 0
fi
while IFS= read -r target; do
    [ -n "$target" ] || continue
    if [ -e "$target" ] || [ -L "$target" ]; then
        rm -rf -- "$target"
        echo "removed $target"
    fi
done < "$list"
rm -f "$list"
rmdir "$(dirname "$list")" 2>/dev/null || true
# the presets' company folder and the presets folder, once nothing else is in them
rmdir "$HOME/.vst3/presets/Tamsk" "$HOME/.vst3/presets" 2>/dev/null || true
command -v update-desktop-database > /dev/null && update-desktop-database -q "$data/applications" 2>/dev/null || true
