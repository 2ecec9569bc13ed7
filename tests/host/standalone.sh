#!/usr/bin/env bash
# The standalone application on a display with no sound card: it starts, shows its window, and quits
# cleanly when asked (SIGINT, which JUCE's standalone turns into a normal quit).
set -uo pipefail
source "$(dirname "$0")/poll.sh"
app=$1
shot=${2:-}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

HOME="$home" "$app" > "$home/log.txt" 2>&1 &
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
    # a busy machine takes a while to paint the window: a blank screen has a colour or two
    for _ in $(seq 1 20); do
        import -window root "$shot" && [ "$(identify -format %k "$shot")" -gt 50 ] && break
        sleep 1
    done
    echo "screenshot: $shot"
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
