#!/usr/bin/env bash
# The LV2 in the real Audacity (Debian bookworm's 3.2.4), driven headless through its mod-script-pipe
# module, under Xvfb, in a home of its own: Audacity's scan of new plug-ins must find it valid (it listed
# it as "incompatible" where the plug-in refused the instance the scan makes), Audacity must offer it as a
# command, and the take it imports, gates with that command at the plug-in's defaults and exports as
# 32-bit float must be the renderer's at the defaults, 2 ms (96 samples at the take's 48 kHz) later:
# Audacity 3.2.4 connects the latency port to a scratch value and never removes the latency. Audacity
# quits when asked and nothing of it is left running.
#   audacity-real.sh BUNDLES URI ZELVO_GATE
# Audacity runs twice: the scan of a new plug-in runs in a child Audacity that loads the script module too
# and takes the pipe's name from the first, so the scan has a run of its own with the module off, and the
# second run, with nothing new to scan, is driven. The pipe's name is the same for every Audacity of a user
# (/tmp/audacity_script_pipe.{to,from}.UID), so this check needs the user's only Audacity: skipped (77)
# where another one runs, and where Audacity, its script module, xvfb-run, cc or lilv (for the comparing
# helper, audacity-lv2-host.c) is missing.
set -uo pipefail
[ $# -eq 3 ] || { echo "usage: $0 BUNDLES URI ZELVO_GATE" >&2; exit 2; }
bundles=$1 uri=$2 renderer=$3
here=$(dirname "$0")
command -v audacity > /dev/null && command -v xvfb-run > /dev/null || { echo "no audacity or xvfb-run here"; exit 77; }
command -v cc > /dev/null && pkg-config --exists lilv-0 || { echo "no cc or no lilv-0 (liblilv-dev) here"; exit 77; }
module=""
for m in /usr/lib/audacity/modules/mod-script-pipe.so /usr/lib/x86_64-linux-gnu/audacity/modules/mod-script-pipe.so; do
    [ -f "$m" ] && { module=$m; break; }
done
[ -n "$module" ] || { echo "no mod-script-pipe module for Audacity here"; exit 77; }
uid=$(id -u)
pgrep -u "$uid" -x audacity > /dev/null && { echo "another Audacity of this user is running; it has the same script pipe"; exit 77; }
to=/tmp/audacity_script_pipe.to.$uid from=/tmp/audacity_script_pipe.from.$uid

work=$(mktemp -d)
home=$work/home
xvfb="" app=""
# Audacity's own children (the scan) first, then Audacity; xvfb-run then ends its Xvfb itself
stop_audacity() {
    local p
    if [ -n "$app" ]; then
        for p in $(pgrep -P "$app"); do kill -9 "$p" 2> /dev/null; done
        kill "$app" 2> /dev/null
        for _ in $(seq 1 50); do kill -0 "$app" 2> /dev/null || break; sleep 0.2; done
        kill -9 "$app" 2> /dev/null
        app=""
    fi
    if [ -n "$xvfb" ]; then
        for _ in $(seq 1 50); do kill -0 "$xvfb" 2> /dev/null || break; sleep 0.2; done
        kill "$xvfb" 2> /dev/null
        wait "$xvfb" 2> /dev/null
        xvfb=""
    fi
}
finish() {
    exec 3>&- 4<&- 2> /dev/null
    stop_audacity
    # the pipes this run's Audacity made
    [ -p "$to" ] && [ "$to" -nt "$work" ] && rm -f "$to" "$from"
    rm -rf "$work"
}
trap finish EXIT

# started under its own Xvfb, in its own home, temporary folder (its unsaved projects) included
start_audacity() {
    (
        export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
               XDG_STATE_HOME=$home/state TMPDIR=$home/tmp LV2_PATH=$bundles
        exec xvfb-run -a -s "-screen 0 1280x1024x24" audacity
    ) > "$work/audacity-$1.txt" 2>&1 &
    xvfb=$!
    for _ in $(seq 1 300); do
        app=$(pgrep -P "$xvfb" -x audacity)
        [ -n "$app" ] && return 0
        kill -0 "$xvfb" 2> /dev/null || break
        sleep 0.2
    done
    echo "Audacity did not start"
    cat "$work/audacity-$1.txt"
    return 1
}

mkdir -p "$home/config/audacity" "$home/tmp"
# no splash screen (the version keeps it away), no question when an emptied project closes, WAV exported
# as 32-bit float, and the script module known but off for the scan
cat > "$home/config/audacity/audacity.cfg" << EOF
[Version]
Major=3
Minor=2
Micro=4
[GUI]
ShowSplashScreen=0
EmptyCanBeDirty=0
[FileFormats/ExportFormat_SF1_Type]
WAV_10000=6
[Module]
mod-script-pipe=0
[ModulePath]
mod-script-pipe=$module
[ModuleDateTime]
mod-script-pipe=$(date -r "$module" +%Y-%m-%dT%H:%M:%S)
EOF

# shellcheck disable=SC2046 # pkg-config's flags are words
cc -std=c11 -D_GNU_SOURCE -O2 -Wall -o "$work/host" "$here/audacity-lv2-host.c" $(pkg-config --cflags --libs lilv-0) -lm ||
    { echo "the comparing helper did not build"; exit 1; }
"$renderer" demo "$work" > /dev/null || { echo "the renderer made no take"; exit 1; }
take=$work/noisy-drum-take.wav
"$renderer" render "$take" "$work/rendered.wav" --align > /dev/null || { echo "the renderer could not gate the take"; exit 1; }

# the scan: the plug-in's entry in Audacity's registry, once the scan is over (its child gone)
registry=$home/config/audacity/pluginregistry.cfg
entry() { awk -v path="Path=$uri" '$0 == path { on = 1; next } /^\[/ { on = 0 } on' "$registry" 2> /dev/null; }
start_audacity scan || exit 1
valid=""
for _ in $(seq 1 600); do
    valid=$(entry | sed -n 's/^Valid=//p')
    [ -n "$valid" ] && [ -z "$(pgrep -P "$app")" ] && break
    kill -0 "$app" 2> /dev/null || break
    sleep 0.2
done
stop_audacity
if [ -z "$valid" ]; then
    echo "Audacity's scan never registered <$uri> from $bundles"
    cat "$work/audacity-scan.txt"
    exit 1
fi
if [ "$valid" != 1 ]; then
    echo "Audacity's scan found the plug-in incompatible:"
    entry
    exit 1
fi
echo "Audacity's scan found the plug-in valid"

# the driven run
sed -i 's/^mod-script-pipe=0$/mod-script-pipe=1/' "$home/config/audacity/audacity.cfg"
rm -rf "$home/tmp"/audacity-* # the scan's unsaved empty project, which would be offered for recovery
rm -f "$to" "$from"
start_audacity driven || exit 1
for _ in $(seq 1 300); do
    [ -p "$to" ] && [ -p "$from" ] && break
    kill -0 "$app" 2> /dev/null || break
    sleep 0.2
done
[ -p "$to" ] && [ -p "$from" ] || { echo "Audacity opened no script pipe"; cat "$work/audacity-driven.txt"; exit 1; }
# read and write at once, so that neither end waits for the other to open
exec 3<> "$to" 4<> "$from"

# ask COMMAND [SECONDS]: sends a command, puts Audacity's answer in $answer; fails unless it ends "OK"
ask() {
    local line
    answer=""
    printf '%s\n' "$1" >&3
    while IFS= read -r -t "${2:-120}" -u 4 line; do
        answer+="$line"$'\n'
        case $line in "BatchCommand finished: OK") IFS= read -r -t 2 -u 4 line; return 0 ;;
                      "BatchCommand finished:"*) IFS= read -r -t 2 -u 4 line; return 1 ;; esac
    done
    return 1
}
# a command that comes while Audacity is still starting is lost: ask until one is answered, then let any
# late answer go by
ready=""
for _ in $(seq 1 60); do
    ask "Help: Command=Help" 2 && { ready=1; break; }
    kill -0 "$app" 2> /dev/null || break
done
[ -n "$ready" ] || { echo "Audacity never answered on its script pipe"; cat "$work/audacity-driven.txt"; exit 1; }
while IFS= read -r -t 1 -u 4 _; do :; done

ask "GetInfo: Type=Commands Format=JSON" || { echo "GetInfo failed: $answer"; exit 1; }
command=$(printf '%s' "$answer" | tr -d '\n' | grep -o '"id":"[^"]*",[[:space:]]*"name":"Zelvo Gate Lite"' | cut -d'"' -f4)
[ -n "$command" ] || { echo "Audacity offers no command for Zelvo Gate Lite"; exit 1; }
echo "Audacity offers the plug-in as the command $command"
out=$work/audacity.wav
for c in "Import2: Filename=\"$take\"" "SelectAll:" "$command:" "Export2: Filename=\"$out\" NumChannels=2" \
         "SelectAll:" "RemoveTracks:"; do
    ask "$c" || { echo "Audacity did not do \"$c\": $answer"; exit 1; }
    echo "$c: done"
done
printf 'Exit:\n' >&3
for _ in $(seq 1 150); do kill -0 "$app" 2> /dev/null || break; sleep 0.2; done
kill -0 "$app" 2> /dev/null && { echo "Audacity did not quit when asked"; exit 1; }
app=""
stop_audacity
echo "Audacity quit"

# 2 ms at the take's 48 kHz
"$work/host" --compare "$out" "$work/rendered.wav" 96 ||
    { echo "the take Audacity gated with the plug-in is not the renderer's, 96 samples later"; exit 1; }
echo "the take Audacity gated with the plug-in is the renderer's, 96 samples later"
