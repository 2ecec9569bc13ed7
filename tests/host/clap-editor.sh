#!/usr/bin/env bash
# The CLAP plug-in's editor in our CLAP host (clap_editor_host), as a musician opens it: the editor is the
# designed 900 x 560 and shows the face (face_in_window, poll.sh); five wheel steps up over the Threshold
# knob send the host a threshold that rises; closing the host's window (SIGTERM) leaves nothing running.
#   clap-editor.sh HOST PLUGIN.clap [SCREENSHOT]
set -uo pipefail
source "$(dirname "$0")/poll.sh"
[ $# -ge 2 ] || { echo "usage: $0 HOST PLUGIN.clap [SCREENSHOT]" >&2; exit 2; }
program=$1 plugin=$2 shot=${3:-}
host_home

"$program" "$plugin" > "$home/host.txt" 2>&1 &
host=$!
opened=$(poll_for $host grep -m 1 '^editor ' "$home/host.txt")
[ "$opened" = "editor 900x560" ] || { echo "the editor did not open at 900x560: ${opened:-nothing}"; cat "$home/host.txt"; exit 1; }
window=$(poll_for $host xdotool search --onlyvisible --name '^Our CLAP host$')
[ -n "$window" ] || { echo "the host's window never showed"; exit 1; }
[ "$(window_size "$window")" = 900x560 ] || { echo "the host's window is $(window_size "$window"), not 900x560"; exit 1; }
face_in_window "$window" "$home/editor.png" || { [ -z "$shot" ] || cp "$home/editor.png" "$shot"; exit 1; }

# the knob's centre, where the face at its designed size puts it
xdotool mousemove --window "$window" 259 411
for _ in 1 2 3 4 5; do
    xdotool click 4
    sleep 0.2
done
# the host writes each value it is sent; a busy machine takes a while to get them there, so the values are
# read until they show the rise, for up to 30 s
raised() {
    values=$(awk '$1 == "THRESHOLD" { print $2 }' "$home/host.txt")
    awk 'NR == 1 { first = $1 } { last = $1; n++ } END { exit !(n >= 2 && last > first && first > -26) }' <<< "$values"
}
for _ in $(seq 1 150); do raised && break; sleep 0.2; done
[ -z "$shot" ] || import -window root -crop "900x560+0+0" +repage "$shot"
if ! raised; then
    echo "the wheel over the Threshold knob did not raise the threshold from -26 dB: $(echo $values)"
    exit 1
fi
echo "the wheel raised the Threshold to $(tail -n 1 <<< "$values") dB"

helper=$(pgrep -P $host -f _juce_linux_subprocess | head -n 1)
[ -n "$helper" ] || { echo "no web view helper ran for the editor"; exit 1; }
kill -TERM $host
for _ in $(seq 1 100); do kill -0 $host 2> /dev/null || break; sleep 0.2; done
kill -0 $host 2> /dev/null && { echo "the host still runs 20 s after being asked to quit"; exit 1; }
wait $host || { echo "the host ended with code $?"; cat "$home/host.txt"; exit 1; }
host=""
for _ in $(seq 1 50); do kill -0 "$helper" 2> /dev/null || break; sleep 0.2; done
kill -0 "$helper" 2> /dev/null && { echo "the web view's helper still runs after the host quit"; kill -9 "$helper"; exit 1; }
echo "the host quit and nothing of the plug-in is left running"
