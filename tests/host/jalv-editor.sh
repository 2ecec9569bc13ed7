#!/usr/bin/env bash
# The LV2's editor in Debian's jalv (GTK 3, through suil), on a JACK server of its own with no sound card,
# as a musician opens it: the plug-in's window inside jalv's must be the given size, fill the space jalv
# gives it, and show the face (face_in_window, poll.sh); closing jalv leaves nothing running.
#   jalv-editor.sh --editor WxH BUNDLES URI [SCREENSHOT]
# Run on a desktop of a given scale by tests/host/desktop-scale.sh. Skipped (77) where jalv or JACK is missing.
set -uo pipefail
source "$(dirname "$0")/poll.sh"
[ "${1:-}" = --editor ] && [ $# -ge 4 ] || { echo "usage: $0 --editor WxH BUNDLES URI [SCREENSHOT]" >&2; exit 2; }
editor=$2 bundles=$3 uri=$4 shot=${5:-}
command -v jalv.gtk3 > /dev/null && command -v jackd > /dev/null || { echo "no jalv.gtk3 or jackd here"; exit 77; }
home=$(mktemp -d)
server="zelvo-$$"
jackd -n "$server" -r -d dummy -r 48000 -p 1024 > "$home/jack.txt" 2>&1 &
jack=$!
host=""
finish() {
    [ -z "$host" ] || kill -9 "$host" 2> /dev/null
    kill $jack 2> /dev/null
    wait $jack 2> /dev/null
    rm -rf "$home"
}
trap finish EXIT
export JACK_DEFAULT_SERVER=$server JACK_NO_START_SERVER=1 LV2_PATH=$bundles HOME=$home \
       XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config
jack_wait -s "$server" -w -t 30 > /dev/null || { echo "the JACK server never started"; cat "$home/jack.txt"; exit 1; }

parent_of() { xwininfo -id "$1" -children | awk '/Parent window id:/ { print $4 }'; }
root=$(xwininfo -root | awk '/Window id:/ { print $4 }')

jalv.gtk3 "$uri" > "$home/jalv.txt" 2>&1 &
host=$!
# the plug-in's own window is the one of its name that sits inside another (jalv's top level has the
# name too); it is given its size a moment after it appears
inner="" sizes=""
for _ in $(seq 1 150); do
    for w in $(xdotool search --onlyvisible --name '^Zelvo Gate Lite$' 2> /dev/null); do
        [ "$(printf '0x%x' "$(parent_of "$w")")" != "$(printf '0x%x' "$root")" ] || continue
        sizes="$(window_size "$w") in $(window_size "$(parent_of "$w")")"
        [ "$(window_size "$w")" = "$editor" ] && [ "$(window_size "$(parent_of "$w")")" = "$editor" ] && inner=$w
    done
    [ -n "$inner" ] && break
    kill -0 $host 2> /dev/null || break
    sleep 0.2
done
if [ -z "$inner" ]; then
    echo "no plug-in window of $editor filling its space in jalv (last seen: ${sizes:-none})"
    cat "$home/jalv.txt"
    exit 1
fi
echo "the plug-in's window is $editor and fills the space jalv gives it"

filled=1
face_in_window "$inner" "$home/editor.png" || filled=""
[ -z "$shot" ] || cp "$home/editor.png" "$shot"
[ -n "$filled" ] || exit 1

# jalv quits on SIGINT as on its window's close; the editor's web view goes with it
helper=$(pgrep -P $host -f _juce_linux_subprocess | head -n 1)
kill -INT $host
for _ in $(seq 1 100); do kill -0 $host 2> /dev/null || break; sleep 0.2; done
kill -0 $host 2> /dev/null && { echo "jalv still running 20 s after being asked to quit"; exit 1; }
host=""
if [ -n "$helper" ]; then
    for _ in $(seq 1 50); do kill -0 "$helper" 2> /dev/null || break; sleep 0.2; done
    kill -0 "$helper" 2> /dev/null && { echo "the web view's helper is still running after jalv quit"; kill -9 "$helper"; exit 1; }
fi
echo "jalv quit and nothing of the plug-in is left running"
