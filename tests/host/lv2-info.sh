#!/usr/bin/env bash
# Lilv, the LV2 hosts' own library, reads the built bundle: its name, its class (a gate), its latency
# port, and its factory presets by name.
set -euo pipefail
bundle_dir=$(dirname "$1")
info=$(LV2_PATH="$bundle_dir:/usr/lib/lv2" lv2info urn:tamsk:zelvo-gate-lite)
fail=0
for want in 'Name: *Zelvo Gate Lite' 'Class: *Gate Plugin' 'Has latency: *yes' 'Symbol: *audio_in_2' 'Symbol: *enabled' \
            '^\s+Drums, tight$' '^\s+Toms, long ring$' '^\s+Vocal, gentle$' '^\s+Guitar amp hiss$' '^\s+Podcast room noise$'; do
    if ! grep -Eq "$want" <<< "$info"; then
        echo "lv2info does not say: $want"
        fail=1
    fi
done
[ $fail -eq 0 ] || { echo "$info"; exit 1; }
