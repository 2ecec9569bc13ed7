#!/usr/bin/env bash
# Runs a command on a screen of its own that says "scale N" the way GNOME, Cinnamon and KDE say it on a
# HiDPI desktop: an XSETTINGS manager (Debian's xsettingsd) publishing Gdk/WindowScalingFactor for a whole
# scale and Xft/DPI (96 per unit of scale) for every scale, and the root's _NET_WORKAREA, which every
# window manager sets (JUCE reads the displays' scale only where it finds it).
#   desktop-scale.sh SCALE -- COMMAND [ARGS...]
# SCALE is 1, 1.5, 2, ...; the screen is 2560 x 1600. Skipped (77) where xsettingsd is missing.
set -uo pipefail
[ $# -ge 3 ] && [ "$2" = -- ] || { echo "usage: $0 SCALE -- COMMAND [ARGS...]" >&2; exit 2; }
scale=$1
shift 2
command -v xsettingsd > /dev/null || { echo "no xsettingsd here (tools/setup.sh installs it)"; exit 77; }
scratch=$(mktemp -d)
xvfb="" settings=""
cleanup() {
    [ -z "$settings" ] || kill "$settings" 2> /dev/null
    [ -z "$xvfb" ] || { kill "$xvfb" 2> /dev/null; wait "$xvfb" 2> /dev/null; }
    rm -rf "$scratch"
}
trap cleanup EXIT

# a display number nobody uses, for a server of our own
for n in $(seq 40 99); do
    [ -e "/tmp/.X$n-lock" ] || grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix || break
done
Xvfb ":$n" -screen 0 2560x1600x24 -nolisten tcp -noreset > "$scratch/xvfb.txt" 2>&1 &
xvfb=$!
export DISPLAY=:$n
for _ in $(seq 1 100); do xdpyinfo > /dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo > /dev/null 2>&1 || { cat "$scratch/xvfb.txt"; echo "desktop-scale: Xvfb on $DISPLAY never answered"; exit 1; }

{
    # GTK takes whole window scales only; a fractional scale is the text's (Xft/DPI) alone, as on KDE
    case $scale in *.*) ;; *) echo "Gdk/WindowScalingFactor $scale" ;; esac
    awk -v s="$scale" 'BEGIN { printf "Xft/DPI %d\n", s * 96 * 1024 }'
} > "$scratch/xsettingsd.conf"
xsettingsd -c "$scratch/xsettingsd.conf" > "$scratch/xsettingsd.txt" 2>&1 &
settings=$!
for _ in $(seq 1 50); do grep -q "Took ownership" "$scratch/xsettingsd.txt" && break; sleep 0.1; done
grep -q "Took ownership" "$scratch/xsettingsd.txt" || { cat "$scratch/xsettingsd.txt"; echo "desktop-scale: xsettingsd did not start"; exit 1; }
xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA "0, 0, 2560, 1600"
echo "desktop-scale: $DISPLAY at scale $scale ($(tr '\n' ' ' < "$scratch/xsettingsd.conf"))"
"$@"
