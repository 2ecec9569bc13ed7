#!/usr/bin/env bash
# The standalone application on a display with no sound card: it starts, shows its window, and quits
# cleanly when asked (SIGINT, which JUCE's standalone turns into a normal quit).
#   standalone.sh [--by-name] [--editor WxH] APP [SCREENSHOT]
# --by-name starts it as a user who types its name does: found on the PATH, from another folder; its web
# view's helper must then be running too (the program starts it as itself).
# --editor WxH: the editor inside the window must be W x H device pixels, and the face must fill it
# (face_in_window, poll.sh), as on a desktop whose scale makes the designed 900 x 560 that size
# (tests/host/desktop-scale.sh).
set -uo pipefail
source "$(dirname "$0")/poll.sh"
by_name=0 editor=""
while [ $# -gt 0 ]; do
    case $1 in
        --by-name) by_name=1 ;;
        --editor) editor=$2; shift ;;
        *) break ;;
    esac
    shift
done
app=$1
shot=${2:-}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

if [ $by_name -eq 1 ]; then
    folder=$(cd "$(dirname "$app")" && pwd)
    (cd "$home" && HOME="$home" PATH="$folder:$PATH" exec "$(basename "$app")") > "$home/log.txt" 2>&1 &
else
    HOME="$home" "$app" > "$home/log.txt" 2>&1 &
fi
pid=$!
window=$(poll_for $pid xdotool search --onlyvisible --name '^Zelvo Gate Lite$')
if [ -z "$window" ]; then
    echo "no window named 'Zelvo Gate Lite' appeared"
    cat "$home/log.txt"
    kill -9 $pid 2>/dev/null
    exit 1
fi
sleep 1
xwininfo -id "$window" | grep -E 'Width|Height'
if [ -n "$shot" ]; then
    # A busy machine takes a while to paint the window, and a web view that has not drawn yet is white.
    # The face and the install message are both dark, so the window is painted once almost no pixel of
    # the screen is pure white (the bare screen is black); a window that stays white is a fault.
    painted=""
    for _ in $(seq 1 30); do
        if import -window root "$shot" &&
           [ "$(convert "$shot" -fill black +opaque white -format '%[fx:mean < 0.01]' info:)" = 1 ]; then
            painted=1
            break
        fi
        sleep 1
    done
    echo "screenshot: $shot"
    if [ -z "$painted" ]; then
        echo "the window was still white after 30 s: the page never drew"
        kill -9 $pid 2>/dev/null
        exit 1
    fi
fi

if [ -n "$editor" ]; then
    # the editor is the window of that name (the outer one adds the wrapper's title and bars)
    inner=""
    for w in $(xdotool search --onlyvisible --name '^Zelvo Gate Lite$'); do
        size=$(window_size "$w")
        [ "$size" = "$editor" ] && inner=$w
        sizes="${sizes:-}$size "
    done
    [ -n "$inner" ] || { echo "no editor of $editor in the window (windows of that name: $sizes)"; kill -9 $pid; exit 1; }
    filled=1
    face_in_window "$inner" "$home/editor.png" || filled=""
    [ -n "$shot" ] && cp "$home/editor.png" "${shot%.png}-editor.png"
    [ -n "$filled" ] || { kill -9 $pid; exit 1; }
    echo "the editor is $editor"
fi

if [ $by_name -eq 1 ]; then
    helper=$(pgrep -P $pid -f -- --juce-gtkwebkitfork-child)
    [ -n "$helper" ] || { echo "started by its name, its web view's helper is not running"; cat "$home/log.txt"; kill -9 $pid; exit 1; }
    echo "web view helper: $(tr '\0' ' ' < /proc/$helper/cmdline)"
fi

kill -INT $pid
for _ in $(seq 1 150); do
    kill -0 $pid 2>/dev/null || break
    sleep 0.2
done
if kill -0 $pid 2>/dev/null; then
    echo "still running 30 s after being asked to quit"
    kill -9 $pid
    exit 1
fi
wait $pid
code=$?
[ $code -eq 0 ] || { echo "quit with exit code $code"; cat "$home/log.txt"; exit 1; }
echo "started, showed its window, quit cleanly"
