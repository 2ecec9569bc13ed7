#!/usr/bin/env bash
# Runs a command on a screen of its own that says "scale N" the way GNOME, Cinnamon and KDE say it on a
# HiDPI desktop: an XSETTINGS manager (Debian's xsettingsd) publishing Gdk/WindowScalingFactor (the scale's
# whole part) and Xft/DPI (96 per unit of scale), and the root's _NET_WORKAREA, which every
# window manager sets.
#   desktop-scale.sh [--no-workarea] SCALE -- COMMAND [ARGS...]
# SCALE is 1, 1.5, 2, ...; the screen is 2560 x 1600. The command sees DESKTOP_SCALE and DESKTOP_WINDOW_SCALE
# (GTK's whole window scale). --no-workarea leaves _NET_WORKAREA unset, as a bare X
# server and some tiling window managers do. Skipped (77) where xsettingsd is missing.
set -uo pipefail
workarea=1
[ "${1:-}" = --no-workarea ] && { workarea=0; shift; }
[ $# -ge 3 ] && [ "$2" = -- ] || { echo "usage: $0 [--no-workarea] SCALE -- COMMAND [ARGS...]" >&2; exit 2; }
scale=$1
shift 2
# GTK's window scale is whole: the desktop publishes the whole part of its scale (1 at 1.5, as KDE does)
window_scale=${scale%%.*}
command -v xsettingsd > /dev/null || { echo "no xsettingsd here (tools/setup.sh installs it)"; exit 77; }
scratch=$(mktemp -d)
xvfb="" settings=""
cleanup() {
    [ -z "$settings" ] || kill "$settings" 2> /dev/null
    [ -z "$xvfb" ] || { kill "$xvfb" 2> /dev/null; wait "$xvfb" 2> /dev/null; }
    rm -rf "$scratch"
}
trap cleanup EXIT

# a server of our own, on a display number it picks itself and tells once it is ready (two of these run
# at a time: a number chosen here could be taken by the other before its server had started)
Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp -noreset 3> "$scratch/display" > "$scratch/xvfb.txt" 2>&1 &
xvfb=$!
for _ in $(seq 1 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
export DISPLAY=:$(tr -dc 0-9 < "$scratch/display")
xdpyinfo > /dev/null 2>&1 || { cat "$scratch/xvfb.txt"; echo "desktop-scale: Xvfb on $DISPLAY never answered"; exit 1; }

{
    # GTK takes whole window scales only; the fraction is told by the text's DPI (Xft/DPI) alone
    echo "Gdk/WindowScalingFactor $window_scale"
    awk -v s="$scale" -v w="$window_scale" 'BEGIN { printf "Xft/DPI %d\nGdk/UnscaledDPI %d\n", s * 96 * 1024, s / w * 96 * 1024 }'
} > "$scratch/xsettingsd.conf"
xsettingsd -c "$scratch/xsettingsd.conf" > "$scratch/xsettingsd.txt" 2>&1 &
settings=$!
for _ in $(seq 1 50); do grep -q "Took ownership" "$scratch/xsettingsd.txt" && break; sleep 0.1; done
grep -q "Took ownership" "$scratch/xsettingsd.txt" || { cat "$scratch/xsettingsd.txt"; echo "desktop-scale: xsettingsd did not start"; exit 1; }
[ $workarea -eq 0 ] || xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA "0, 0, 2560, 1600"
echo "desktop-scale: $DISPLAY at scale $scale ($(tr '\n' ' ' < "$scratch/xsettingsd.conf"))$([ $workarea -eq 1 ] || echo ", no work area")"
export DESKTOP_SCALE=$scale DESKTOP_WINDOW_SCALE=$window_scale
"$@"
