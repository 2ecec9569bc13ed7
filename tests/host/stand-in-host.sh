#!/usr/bin/env bash
# The plug-in in the stand-in host (bench/EditorPlaying.cpp) for a sanitizer build: the take playing in
# real time on the audio thread while the message thread automates all four parameters, closes the
# editor and opens it again every 8 s and resizes its window every 5 s, for 40 s. With --face the editor
# must show the face each time it opens (ASan; under TSan the web view's helper cannot start, so only the
# editor's own side runs). Passes if the host ends by itself with code 0 (a sanitizer's finding ends it
# with another) and says how its audio thread did.
#   stand-in-host.sh EDITOR_PLAYING [--face]
set -uo pipefail
source "$(dirname "$0")/poll.sh"
[ $# -ge 1 ] || { echo "usage: $0 EDITOR_PLAYING [--face]" >&2; exit 2; }
program=$1 face=${2:-}
seconds=40 reopen=8
host_home

"$program" --automate --watch-stolen --reopen-every $reopen --resize-every 5 --seconds $seconds > "$home/host.txt" 2> "$home/errors.txt" &
host=$!
if [ "$face" = --face ]; then
    # each opening's window, once its web view has started: 40 s hold five of them. Each opening makes a
    # window of its own, so the next one looked at must be another window than the last.
    last=""
    for opening in 1 2 3; do
        window=$(poll_for $host bash -c "xdotool search --onlyvisible --name '^Zelvo Gate Lite\$' | grep -v -x -e '${last:-none}'")
        [ -n "$window" ] || { echo "opening $opening: the editor's window never showed"; cat "$home/errors.txt"; exit 1; }
        face_in_window "$window" "$home/editor.png" > /dev/null || { echo "opening $opening: no face"; exit 1; }
        echo "opening $opening showed the face (window $window)"
        last=$window
    done
fi
wait $host
code=$?
host=""
# a web view helper forked from the host (never exec'd) cannot have its threads stopped by LeakSanitizer
# as it ends: that message is not a finding, every other line of the sanitizers is
grep -v -e 'LeakSanitizer has encountered a fatal error' -e 'HINT: ' -e 'was not suspended. False leaks' \
    -e '^Tracer caught signal' -e 'starting new threads after multi-threaded fork' "$home/errors.txt"
[ $code -eq 0 ] || { echo "the stand-in host ended with code $code"; exit 1; }
grep -q '^late blocks: ' "$home/host.txt" || { echo "the stand-in host did not say how its audio thread did"; exit 1; }
cat "$home/host.txt"
echo "the stand-in host played ${seconds} s with its editor reopened every ${reopen} s and ended cleanly"
