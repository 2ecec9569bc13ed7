#!/usr/bin/env bash
# The LV2 as Debian bookworm's Audacity 3.2.4 loads and applies it, in audacity-lv2-host.c (built here with
# cc): the instance Audacity makes when it scans a new plug-in (44100 Hz, its block lengths as 8-byte
# atom:Int options), which decides whether Audacity lists the plug-in as "incompatible", and the one it
# makes to apply the effect, with its ports connected as Audacity connects them and the take run in its
# blocks of 8192 samples. Both instances must be made, the plug-in must report 2 ms of latency, and the
# gated take must be the renderer's at the defaults, late by that latency (Audacity never reads the
# latency, so it does not remove it), to within 1e-6.
#   audacity-lv2.sh BUNDLE URI ZELVO_GATE
# Skipped (77) where there is no C compiler or no lilv to build against.
set -uo pipefail
[ $# -eq 3 ] || { echo "usage: $0 BUNDLE URI ZELVO_GATE" >&2; exit 2; }
bundle=$1 uri=$2 renderer=$3
source=$(dirname "$0")/audacity-lv2-host.c
command -v cc > /dev/null && pkg-config --exists lilv-0 || { echo "no cc or no lilv-0 (liblilv-dev) here"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# the plug-in runs in a home of its own: nothing of the user's may change what it does
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CACHE_HOME=$work/home/cache XDG_CONFIG_HOME=$work/home/config
mkdir -p "$HOME"

# shellcheck disable=SC2046 # pkg-config's flags are words
cc -std=c11 -D_GNU_SOURCE -O2 -Wall -o "$work/host" "$source" $(pkg-config --cflags --libs lilv-0) -lm ||
    { echo "the host did not build"; exit 1; }
"$renderer" demo "$work" > /dev/null || { echo "the renderer made no take"; exit 1; }
take=$work/noisy-drum-take.wav
"$renderer" render "$take" "$work/rendered.wav" --align > /dev/null || { echo "the renderer could not gate the take"; exit 1; }

"$work/host" "$bundle" "$uri" "$take" "$work/gated.wav" > "$work/host.txt" 2>&1
status=$?
cat "$work/host.txt"
[ $status -eq 0 ] || { echo "the plug-in did not run as Audacity runs it"; exit 1; }

latency=$(awk '/^LATENCY / { print $2 }' "$work/host.txt")
rate=$(awk '/instantiate at/ { r = $3 } END { print r }' "$work/host.txt")
expected=$((rate * 2 / 1000))
[ "$latency" = "$expected" ] || { echo "the plug-in reports ${latency:-no} samples of latency, not 2 ms ($expected at $rate Hz)"; exit 1; }
"$work/host" --compare "$work/gated.wav" "$work/rendered.wav" "$latency" ||
    { echo "the take gated as Audacity runs the plug-in is not the renderer's, $latency samples later"; exit 1; }
echo "Audacity's instances were made and the take came out as the renderer gates it, $latency samples later"
