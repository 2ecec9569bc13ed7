#!/usr/bin/env bash
# The plug-in in Debian's Qtractor (0.9.31 on bookworm), as a musician uses it: a session with one stereo
# audio track holding the drum take and the plug-in inserted, its settings in the session (the plug-in's
# state, as Qtractor saves it), is opened; Qtractor must stay alive, its saved session must carry the
# settings back from the plug-in's processor, and the take exported through the plug-in (Track > Export
# Tracks > Audio, driven with the keyboard, 32-bit float WAV) must be bit for bit what the renderer makes
# of the take with the same settings. Qtractor does not remove the plug-in's look-ahead (96 samples at
# 48 kHz; its per-track latency compensation is off by default) and neither does the renderer without
# --align, so the two line up as they are. Quitting Qtractor leaves nothing running.
#   qtractor.sh clap PLUGIN.clap RENDERER
#   qtractor.sh lv2 LV2_FOLDER URI RENDERER
# Qtractor runs on an X server of its own (Xvfb) and a JACK server of its own (the dummy backend at
# 48 kHz), in a fresh home. It will not start its audio engine without an ALSA sequencer, and the
# machines these checks run on have none (no /dev/snd, no kernel modules, so no snd-dummy): it is given a
# stand-in, tests/host/alsa-seq-stand-in.c, built here and preloaded (LD_PRELOAD), which answers
# Qtractor's sequencer calls as a sequencer with no other clients and no ports would. Audio is untouched
# by it. Skipped (77) where Qtractor, JACK, Xvfb, xdotool, a C compiler or node is missing.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage() { echo "usage: $0 clap PLUGIN.clap RENDERER | $0 lv2 LV2_FOLDER URI RENDERER" >&2; exit 2; }
case "${1:-}" in
    clap) [ $# -eq 3 ] || usage; format=clap plugin=$(realpath "$2") renderer=$3 ;;
    lv2) [ $# -eq 4 ] || usage; format=lv2 folder=$(realpath "$2") plugin=$3 renderer=$4 ;;
    *) usage ;;
esac
for tool in qtractor jackd jack_wait Xvfb xdotool cc node; do
    command -v $tool > /dev/null || { echo "no $tool here"; exit 77; }
done
# the settings the session gives the plug-in: none of them a whole number, none a default
threshold=-33.5 range=52.5 release=87.5

home=$(mktemp -d)
xvfb="" jack="" host=""
finish() {
    if [ -n "$host" ] && kill -0 "$host" 2> /dev/null; then
        for child in $(pgrep -P "$host"); do kill -9 "$child" 2> /dev/null; done
        kill -9 "$host" 2> /dev/null
        wait "$host" 2> /dev/null
    fi
    [ -z "$jack" ] || { kill "$jack" 2> /dev/null; wait "$jack" 2> /dev/null; }
    [ -z "$xvfb" ] || { kill "$xvfb" 2> /dev/null; wait "$xvfb" 2> /dev/null; }
    rm -rf "$home"
}
trap finish EXIT
fail() {
    echo "$1"
    for log in qtractor jack; do [ ! -s "$home/$log.txt" ] || { echo "--- $log:"; tail -n 30 "$home/$log.txt"; }; done
    exit 1
}

cc -shared -fPIC -O1 -o "$home/alsa-seq-stand-in.so" "$here/alsa-seq-stand-in.c" 2> "$home/cc.txt" ||
    { cat "$home/cc.txt"; echo "the sequencer's stand-in does not build"; exit 1; }

# the take, and what the renderer makes of it with the session's settings (32-bit float, look-ahead kept)
mkdir -p "$home/session"
"$renderer" demo "$home/take" > /dev/null || fail "the renderer made no take"
# Qtractor fades in the first period it plays (the track's gain ramps up from nothing) and fades out the
# last period of a clip, each over a JACK period (1024 frames here): the take goes in with two periods of
# silence either side, where those ramps change nothing.
take=$home/take.wav
node "$here/qtractor-session.mjs" pad "$home/take/noisy-drum-take.wav" "$take" 2400 || fail "no padded take"
"$renderer" render "$take" "$home/rendered.wav" --threshold $threshold --range $range --release $release > /dev/null ||
    fail "the renderer could not gate the take"
node "$here/qtractor-session.mjs" session "$home/session/zelvo.qtr" $format "$plugin" "$take" \
    $threshold $range $release || fail "no session written"
cp "$home/session/zelvo.qtr" "$home/written.qtr"

export HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config \
       XDG_RUNTIME_DIR=$home/runtime
mkdir -p "$XDG_CONFIG_HOME/rncbc.org" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# Qtractor's settings for an unattended run: exports in 32-bit float WAV (the format list's fourth),
# no timed auto-save and no backup copies of the session
cat > "$XDG_CONFIG_HOME/rncbc.org/Qtractor.conf" << EOF
[AutoSave]
Enabled=false

[Default]
SessionBackup=false
SessionDir=$home/session

[Options]
Audio\\ExportExt=wav
Audio\\ExportFormat=3
EOF
if [ $format = clap ]; then
    export CLAP_PATH=$(dirname "$plugin")
else
    export LV2_PATH=$folder
fi

# a server of our own, on a display number it picks itself and tells once it is ready
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3> "$home/display" > "$home/xvfb.txt" 2>&1 &
xvfb=$!
for _ in $(seq 1 100); do [ -s "$home/display" ] && break; sleep 0.1; done
export DISPLAY=:$(tr -dc 0-9 < "$home/display")
xdpyinfo > /dev/null 2>&1 || fail "Xvfb on $DISPLAY never answered"

server="zelvo-qtractor-$$"
jackd -n "$server" -r -d dummy -r 48000 -p 1024 > "$home/jack.txt" 2>&1 &
jack=$!
export JACK_DEFAULT_SERVER=$server JACK_NO_START_SERVER=1
jack_wait -s "$server" -w -t 30 > /dev/null 2>&1 || fail "the JACK server never started"

LD_PRELOAD=$home/alsa-seq-stand-in.so qtractor "$home/session/zelvo.qtr" > "$home/qtractor.txt" 2>&1 &
host=$!

# ended: Qtractor is gone; says how, and fails
gone() {
    wait "$host"
    local status=$?
    host=""
    [ $status -gt 128 ] && fail "Qtractor died of signal $((status - 128)) $1"
    fail "Qtractor ended (status $status) $1"
}
# window NAME: the id of the first window whose name matches NAME, polled for up to a minute; fails at
# once on Qtractor's error box (its audio engine did not start, say)
window() {
    local id=""
    for _ in $(seq 1 300); do
        id=$(xdotool search --name "$1" 2> /dev/null | head -n 1)
        [ -n "$id" ] && break
        kill -0 "$host" 2> /dev/null || break
        [ -z "$(xdotool search --name '^Error — Qtractor' 2> /dev/null)" ] || fail "Qtractor shows an error box"
        sleep 0.2
    done
    printf '%s' "$id"
}
# save: Qtractor saves its session on SIGUSR1 (as session managers ask it); waits until the file changed
save() {
    local before
    before=$(md5sum < "$home/session/zelvo.qtr")
    kill -USR1 "$host"
    for _ in $(seq 1 300); do
        kill -0 "$host" 2> /dev/null || gone "while saving the session"
        [ "$(md5sum < "$home/session/zelvo.qtr")" != "$before" ] && grep -q '</session>' "$home/session/zelvo.qtr" && return 0
        sleep 0.2
    done
    fail "Qtractor did not save its session within a minute of being asked"
}

main=$(window 'zelvo\.qtr')
[ -n "$main" ] || { kill -0 "$host" 2> /dev/null && fail "no Qtractor window with the session in a minute"; gone "while opening the session"; }
echo "Qtractor opened the session with the $format plug-in and is running"

# what the plug-in's processor holds, as Qtractor saves it from the plug-in's state
save
saved=$(node "$here/qtractor-session.mjs" state "$home/session/zelvo.qtr") || fail "no state of the plug-in in the saved session"
echo "Qtractor saved the plug-in's settings: $saved"
[ "$saved" = "threshold=$threshold range=$range release=$release" ] ||
    fail "the plug-in does not hold the session's settings (threshold=$threshold range=$range release=$release)"

# Track > Export Tracks > Audio..., into a file of our own, from the Master bus (the dialog's only
# output, selected with the keyboard: Session range, then three tabs to the list, space), OK
export_file=$home/session/exported.wav
xdotool windowfocus --sync "$main" key alt+t x a
dialog=$(window '^Export Audio Tracks')
[ -n "$dialog" ] || { kill -0 "$host" 2> /dev/null && fail "no export dialog"; gone "on the way to the export dialog"; }
xdotool windowfocus --sync "$dialog" key ctrl+a BackSpace
xdotool type --delay 10 "$export_file"
xdotool key --delay 100 alt+s Tab Tab Tab space Return
for _ in $(seq 1 600); do
    kill -0 "$host" 2> /dev/null || gone "while exporting"
    [ -s "$export_file" ] && [ -z "$(xdotool search --name '^Export Audio Tracks' 2> /dev/null)" ] && break
    sleep 0.2
done
[ -s "$export_file" ] || fail "Qtractor exported nothing in two minutes"
echo "Qtractor exported the track"

# quitting: Qtractor quits on SIGTERM (as session managers end it), asking about changes first
save
kill -TERM "$host"
for _ in $(seq 1 150); do kill -0 "$host" 2> /dev/null || break; sleep 0.2; done
kill -0 "$host" 2> /dev/null && fail "Qtractor still running 30 s after being asked to quit"
wait "$host"
status=$?
host=""
[ $status -eq 0 ] || fail "Qtractor quit with status $status"
left=$(pgrep -f -a "alsa-seq-stand-in|$home" | grep -v "^$$ " || true)
[ -z "$left" ] || fail "left running after Qtractor quit: $left"
echo "Qtractor quit and nothing of it is left running"

node "$here/qtractor-session.mjs" compare "$export_file" "$home/rendered.wav" ||
    fail "the export is not what the renderer makes of the take with the session's settings"
echo "the export is the renderer's output with the session's settings"
