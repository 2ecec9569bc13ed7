#!/usr/bin/env bash
# The plug-in's parameters in Debian's Ardour 7.3, as a sound engineer meets them, on Ardour's own
# "None (Dummy)" backend (no sound card) in a fresh home:
# 1. ardour7-lua makes a session with a mono track holding the plug-in as LV2 and as VST3, sets
#    Threshold, Range and Release to -41 dB, 23 dB and 321 ms, saves it and quits;
# 2. a new ardour7-lua opens it again and reads every parameter as Ardour reads it: the VST3's (values
#    Ardour keeps itself) must be back as saved. An LV2 patch property is another matter: Ardour 7.3
#    keeps no value of its own for one (it saves none, and never takes the plug-in's own patch:Set
#    into its control), so it reads 0 for them whatever the plug-in does; that is printed, not held
#    against the plug-in. A parameter the LV2 gives as a control port instead is held to its value.
# 3. Ardour's window opens the session with the LV2's generic panel open, for a few seconds of
#    processing. The panel asks the plug-in for its parameters (patch:Get) and Ardour 7.3 prints
#    "property change for property with no control" for every patch:Set the plug-in sends it, the
#    only trace there is of the plug-in's messages: the answer must name all four parameters (four
#    lines), and nothing more may come while nothing changes (a plug-in that sends Bypass on every
#    block printed one a block, 47 a second). Eight lines are allowed: the answer, and one report of
#    each parameter the session's loading set.
# Everything started is ended. Skipped (77) where Ardour 7.3's tools or xdotool are missing.
#   ardour-parameters.sh LV2-FOLDER LV2-URI VST3-BUNDLE    (on an X display, e.g. under xvfb-run -a)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/poll.sh"
usage() { echo "usage: $0 LV2-FOLDER LV2-URI VST3-BUNDLE   (on an X display, e.g. under xvfb-run -a)" >&2; exit 2; }
[ $# -eq 3 ] && [ -d "$1" ] && [ -d "$3" ] || usage
lv2_folder=$1 uri=$2 vst3=$3
scanner=/usr/lib/ardour7/ardour-vst3-scanner
for tool in ardour7-lua ardour xdotool; do
    command -v $tool > /dev/null || { echo "no $tool here"; exit 77; }
done
[ -x "$scanner" ] || { echo "no $scanner here"; exit 77; }
[ -n "${DISPLAY:-}" ] || { echo "no X display (run it under xvfb-run -a)"; exit 2; }

host_home
session=$home/session
export LV2_PATH=$lv2_folder VST3_PATH=$(dirname "$vst3") ZELVO_SESSION=$session ZELVO_LV2_URI=$uri \
       ZELVO_VST3_NAME=$(basename "$vst3" .vst3)

# Ardour looks a VST3 up in its cache of scanned plug-ins, which its own scanner fills (the program
# does so at start-up, ardour7-lua never)
LD_LIBRARY_PATH=/usr/lib/ardour7${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} "$scanner" -q -f "$vst3" > "$home/scan.txt" 2>&1 ||
    { echo "Ardour's VST3 scanner failed on $vst3"; cat "$home/scan.txt"; exit 1; }

# run_lua PHASE: the Lua script in a new ardour7-lua, its output in $home/PHASE.txt; up to 2 minutes
run_lua() {
    ZELVO_PHASE=$1 ardour7-lua "$here/ardour-parameters.lua" > "$home/$1.txt" 2>&1 &
    host=$!
    for _ in $(seq 1 600); do kill -0 $host 2> /dev/null || break; sleep 0.2; done
    kill -0 $host 2> /dev/null && { echo "ardour7-lua ($1) still running after 2 minutes"; exit 1; }
    wait $host
    host=""
    grep -q '^done$' "$home/$1.txt" || { echo "ardour7-lua ($1) failed:"; cat "$home/$1.txt"; exit 1; }
}
run_lua make
run_lua load

status=0
# value FORMAT KIND NAME VALUE, as Ardour read it after setting (make) and after loading (load)
values() { awk '$1 == "value" { print $2, $3, $4, $5 }' "$home/$1.txt"; }
for format in LV2 VST3; do
    for name in threshold range release; do
        saved=$(values make | awk -v f=$format -v n=$name '$1 == f && $3 == n { print $4 }')
        line=$(values load | awk -v f=$format -v n=$name '$1 == f && $3 == n')
        read -r _ kind _ read_back <<< "$line"
        if [ -z "$saved" ] || [ -z "$line" ]; then
            echo "$format $name: Ardour lists no such parameter (saved: ${saved:-none}, read: ${read_back:-none})"
            status=1
            continue
        fi
        same=$(awk -v a="$saved" -v b="$read_back" 'BEGIN { d = a - b; print (d < 0 ? -d : d) < 1e-4 ? "yes" : "no" }')
        if [ "$kind" = property ]; then
            echo "$format $name (a patch property): Ardour read $saved when set, $read_back after loading" \
                 "(Ardour 7.3 keeps no value for a patch property: not held against the plug-in)"
        elif [ "$same" = yes ]; then
            echo "$format $name: $read_back after loading, as saved"
        else
            echo "$format $name: Ardour reads $read_back after loading, $saved was saved"
            status=1
        fi
    done
done

# Ardour's window: first start without questions (the new user's wizard, the audio setup) on the dummy
# backend, which Ardour hides unless told and takes as set up when its client is named "Unit-Test"
mkdir -p "$XDG_CONFIG_HOME/ardour7"
touch "$XDG_CONFIG_HOME/ardour7/.a7"
cat > "$XDG_CONFIG_HOME/ardour7/config" << EOF
<?xml version="1.0" encoding="UTF-8"?>
<Ardour version="7003">
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device=""
               sample-rate="48000" buffer-size="1024" n-periods="2" input-latency="0" output-latency="0"
               lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="" lru="$(date +%s)"/>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
EOF
# the LV2's generic panel is a window Ardour reopens with the session when it was open at saving
read -r route insert <<< "$(awk '$1 == "ids" { print $2, $3; exit }' "$home/make.txt")"
grep -q '<Extra>' "$session/zelvo.ardour" && { echo "the session has window state already"; exit 1; }
sed -i "s|</Session>|<Extra><UI><Window name=\"P-$route-$insert\" visible=\"1\" x-off=\"0\" y-off=\"0\" x-size=\"400\" y-size=\"300\" custom-ui=\"0\"/></UI></Extra></Session>|" \
    "$session/zelvo.ardour"
ardour -c Unit-Test "$session/zelvo.ardour" > "$home/ardour.txt" 2>&1 &
host=$!
panel=$(poll_for $host xdotool search --name 'Zelvo Gate Lite.*\[LV2\]')
if [ -z "$panel" ]; then
    echo "Ardour never opened the LV2's panel"
    grep -v INFO "$home/ardour.txt" | tail -n 20
    exit 1
fi
warning='property change for property with no control'
count() { grep -c "$warning" "$home/ardour.txt"; }
# five seconds of processing with the panel open: about 230 blocks
sleep 5
printed=$(count)
if [ "$printed" -gt 8 ]; then
    echo "Ardour printed \"$warning\" $printed times in the five seconds after opening the LV2's panel"
    status=1
elif [ "$printed" -lt 4 ]; then
    echo "Ardour printed \"$warning\" $printed times after opening the LV2's panel: the plug-in's answer to" \
         "the panel does not name all four parameters in patch:Set messages"
    status=1
else
    echo "the LV2's panel: $printed messages from the plug-in in five seconds (its answer to the panel)"
fi

kill -TERM $host
for _ in $(seq 1 100); do kill -0 $host 2> /dev/null || break; sleep 0.2; done
kill -0 $host 2> /dev/null && { echo "Ardour still running 20 s after being asked to quit"; kill -9 $host; }
wait $host 2> /dev/null
host=""
exit $status
