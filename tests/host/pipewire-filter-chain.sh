#!/usr/bin/env bash
# The LV2 in PipeWire's filter-chain, as a desktop user sets up a gated microphone: a PipeWire server of
# its own (Debian's, with WirePlumber, a private session bus, a null sink and no sound card) loads the
# plug-in through a filter-chain drop-in whose graph is the one lv2 node between a virtual sink and a
# virtual source. The filter-chain runs the plug-in inside the server and leaves its event (atom) ports
# unconnected, so a plug-in that touches them there takes the server, and WirePlumber with it, down at
# the first audio buffer. The drum take is played into the filter's sink while the filter's source is
# recorded; checked: the server and WirePlumber stay up throughout and after, the recording is the take
# gated at the plug-in's defaults (threshold -26 dB, range 40 dB): where the input has been quiet long
# enough for the gate to be shut, its noise comes out at least 38 dB lower, and every hit comes through
# within 1 dB. Everything started here is ended when the script ends, however it ends.
# The server sees an X display of its own (Xvfb), as a desktop's does: the plug-in's JUCE connects to
# one even without an editor (to :0.0 where DISPLAY is unset), and the server ends when that display
# does. With --display-ends that display is ended after the first take, and the server must stay up and
# gate the take again.
#   pipewire-filter-chain.sh [--display-ends] RENDERER LV2_FOLDER URI
# RENDERER is build/bin/zelvo-gate (it makes the take); LV2_FOLDER the folder holding the bundle.
# Skipped (77) where PipeWire, WirePlumber, dbus-daemon, Xvfb, sox or node is missing.
set -uo pipefail
display_ends=""
[ "${1:-}" = --display-ends ] && { display_ends=1; shift; }
[ $# -eq 3 ] || { echo "usage: $0 [--display-ends] RENDERER LV2_FOLDER URI" >&2; exit 2; }
renderer=$1 uri=$3
# lilv takes only whole paths in LV2_PATH (a relative one brings the server down as it starts)
bundles=$(cd "$2" 2> /dev/null && pwd) || { echo "no folder $2"; exit 2; }
for tool in pipewire wireplumber pw-play pw-record pw-cli pw-link pw-metadata dbus-daemon Xvfb sox node; do
    command -v $tool > /dev/null || { echo "no $tool here"; exit 77; }
done
ls /usr/lib/*/pipewire-0.3/libpipewire-module-filter-chain.so > /dev/null 2>&1 ||
    { echo "no PipeWire filter-chain module here"; exit 77; }

home=$(mktemp -d)
xvfb="" bus="" pw="" wp="" rec="" play=""
# asks a process to end, waits for it (up to 10 s) and kills it if it will not
stop() {
    [ -n "$1" ] || return 0
    kill "$1" 2> /dev/null
    for _ in $(seq 1 50); do kill -0 "$1" 2> /dev/null || break; sleep 0.2; done
    kill -9 "$1" 2> /dev/null
    wait "$1" 2> /dev/null
}
finish() {
    stop "$play"; stop "$rec"; stop "$wp"; stop "$pw"; stop "$bus"; stop "$xvfb"
    rm -rf "$home"
}
trap finish EXIT
trap 'exit 1' INT TERM HUP

# A home, runtime folder, session bus and X display of its own: nothing of the machine's own PipeWire,
# desktop or plug-in folders is seen (LV2_PATH names only the bundle's folder).
mkdir -p "$home/run" "$home/config/pipewire/pipewire.conf.d" "$home/data" "$home/cache" "$home/state"
chmod 700 "$home/run"
unset WAYLAND_DISPLAY PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR PIPEWIRE_CONFIG_DIR PIPEWIRE_CONFIG_NAME \
      PIPEWIRE_CONFIG_PREFIX PULSE_SERVER JACK_DEFAULT_SERVER
export HOME=$home XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data \
       XDG_CACHE_HOME=$home/cache XDG_STATE_HOME=$home/state \
       DBUS_SESSION_BUS_ADDRESS=unix:path=$home/run/bus

"$renderer" demo "$home/take" > "$home/demo.txt" 2>&1 && [ -f "$home/take/noisy-drum-take.wav" ] ||
    { echo "the renderer made no take"; cat "$home/demo.txt"; exit 1; }
take=$home/take/noisy-drum-take.wav

# WirePlumber will not run without a session bus; this one starts no services (no service folders)
cat > "$home/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$home/run/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF

# a null sink for a default output where the machine has no sound card, and the gated microphone
cat > "$home/config/pipewire/pipewire.conf.d/50-zelvo-gate.conf" <<EOF
context.objects = [
    { factory = adapter
        args = {
            factory.name   = support.null-audio-sink
            node.name      = "zelvo-null-sink"
            media.class    = Audio/Sink
            audio.position = [ FL FR ]
            object.linger  = true
        }
    }
]
context.modules = [
    { name = libpipewire-module-filter-chain
        args = {
            node.description = "Gated microphone"
            media.name       = "Gated microphone"
            audio.channels   = 2
            audio.position   = [ FL FR ]
            filter.graph = {
                nodes = [
                    { type = lv2 name = gate plugin = "$uri" }
                ]
            }
            capture.props = {
                node.name   = "zelvo-gate-sink"
                media.class = Audio/Sink
            }
            playback.props = {
                node.name   = "zelvo-gate-source"
                media.class = Audio/Source
            }
        }
    }
]
EOF

# died NAME PID: says so, with how it ended, if process PID (once started) has ended; it is then reaped
died() {
    [ -n "$2" ] || return 1
    kill -0 "$2" 2> /dev/null && return 1
    wait "$2" 2> /dev/null
    local code=$?
    if [ $code -gt 128 ] && kill -l $((code - 128)) > /dev/null 2>&1; then echo "$1 died (signal $(kill -l $((code - 128))))"
    else echo "$1 ended (exit code $code)"; fi
    return 0
}
down=""
check_up() {
    local what=$1
    died "the PipeWire server" "$pw" && { pw=""; down=1; }
    died "WirePlumber" "$wp" && { wp=""; down=1; }
    [ -z "$down" ] && return 0
    echo "... $what"
    echo "--- the server's log:"; tail -n 20 "$home/pipewire.txt"
    [ ! -f "$home/wireplumber.txt" ] || { echo "--- WirePlumber's log:"; tail -n 10 "$home/wireplumber.txt"; }
    exit 1
}
# wait_for WHAT COMMAND...: runs COMMAND every 0.2 s, up to a minute, until it succeeds; fails the test if
# the server or WirePlumber goes meanwhile, or it never does. The queries that COMMAND makes are bounded
# (timeout): PipeWire's tools can wait for ever on a server that is not there.
wait_for() {
    local what=$1
    shift
    for _ in $(seq 1 300); do
        "$@" > /dev/null 2>&1 && return 0
        check_up "while waiting for $what"
        sleep 0.2
    done
    echo "$what never happened"
    tail -n 20 "$home/pipewire.txt" "$home/wireplumber.txt" 2> /dev/null
    exit 1
}

# Xvfb on a free display from 200 up, away from :0 (where JUCE in other programs without a DISPLAY
# would find it) and from xvfb-run's (99 up); it writes its number down once it listens
for n in $(seq 200 299); do
    [ -e /tmp/.X$n-lock ] && continue
    Xvfb :$n -displayfd 3 -nolisten tcp -screen 0 640x480x24 3> "$home/display" > "$home/xvfb.txt" 2>&1 &
    xvfb=$!
    for _ in $(seq 1 150); do [ -s "$home/display" ] && break; kill -0 $xvfb 2> /dev/null || break; sleep 0.2; done
    [ -s "$home/display" ] && break
    stop $xvfb
    xvfb=""
done
[ -n "$xvfb" ] || { echo "Xvfb never started"; cat "$home/xvfb.txt"; exit 1; }
export DISPLAY=:$(head -n 1 "$home/display")

dbus-daemon --config-file="$home/bus.conf" --nofork --nopidfile > "$home/bus.txt" 2>&1 &
bus=$!
for _ in $(seq 1 150); do [ -S "$home/run/bus" ] && break; sleep 0.2; done
[ -S "$home/run/bus" ] || { echo "the session bus never started"; cat "$home/bus.txt"; exit 1; }

LV2_PATH=$bundles pipewire > "$home/pipewire.txt" 2>&1 &
pw=$!
node_named() { timeout 10 pw-cli ls Node | grep -q "node.name = \"$1\""; }
wait_for "the filter's sink" node_named zelvo-gate-sink
wait_for "the filter's source" node_named zelvo-gate-source
echo "the PipeWire server is up with the filter-chain of $uri"

wireplumber > "$home/wireplumber.txt" 2>&1 &
wp=$!
# WirePlumber chooses the default sink once its policy runs
wait_for "WirePlumber to choose a default sink" sh -c 'timeout 10 pw-metadata -n default 0 default.audio.sink | grep -q zelvo-null-sink'
echo "WirePlumber is up"

# The take and the recording compared, as 48 kHz stereo float samples. The recording starts with the
# silence before the take came and is later by the plug-in's delay; a cycle the graph missed on a busy
# machine would make it slip further at one point, so each hit is aligned on its own (the best match of
# its first 100 ms, within 50 ms of where the one before it was found). The hits are found in the take:
# a 5 ms block over -20 dBFS that peaks at least 4.5 dB over the two blocks before it (a tom struck
# while the one before still rings rises by about 5 dB), 150 ms or more after the hit before. The gate
# is shut where the take has stayed under the threshold for 350 ms (its hold and 180 ms release are
# over by then) until 20 ms before the next hit (it opens ahead of a hit by its look-ahead): those
# stretches, 100 ms or longer, are where its noise must come out 38 dB lower or more. Ends with 3 where
# it fails where the recording slipped: the graph dropped a cycle, and the take is to be played again.
cat > "$home/compare.mjs" <<'EOF'
import fs from 'node:fs';
const read = f => { const b = fs.readFileSync(f); return new Float32Array(b.buffer, b.byteOffset, b.length >> 2); };
const [x, y] = process.argv.slice(2).map(read);
const rate = 48000, nx = x.length >> 1, ny = y.length >> 1, ms = n => Math.round(n * rate / 1000);
const db = v => 20 * Math.log10(Math.max(v, 1e-12));
const threshold = 10 ** (-26 / 20), loud = 10 ** (-20 / 20);
const peak = (s, a, b) => { let p = 0; for (let i = 2 * Math.max(a, 0); i < 2 * b; i++) p = Math.max(p, Math.abs(s[i])); return p; };
const energy = (s, a, b) => { let e = 0; for (let i = 2 * a; i < 2 * b; i++) e += s[i] * s[i]; return e; };
let failed = 0, slipped = false;
const fail = text => { console.log(text); failed = 1; };

const block = ms(5), hits = peak(x, 0, block) >= loud ? [0] : [];
for (let b = 2; (b + 1) * block <= nx; b++) {
    const p = peak(x, b * block, (b + 1) * block), before = peak(x, (b - 2) * block, b * block);
    if (p >= loud && p >= 10 ** (4.5 / 20) * before && (hits.length === 0 || b * block - hits.at(-1) >= ms(150)))
        hits.push(b * block);
}
if (hits.length < 5) { console.log(`the take should have hits: found ${hits.length}`); process.exit(1); }

// the lag of the recording behind the take, near `around` (within `reach`), from the first 100 ms of a
// hit: where the recording matches it best, its own loudness set aside (a louder hit beside it is no match)
const lagAt = (start, around, reach) => {
    const end = Math.min(start + ms(100), nx);
    let best = -Infinity, lag = null;
    for (let l = Math.max(around - reach, -start); l <= around + reach; l++) {
        if (end + l > ny) break;
        let d = 0, e = 0;
        for (let i = 2 * start; i < 2 * end; i++) { const v = y[i + 2 * l]; d += x[i] * v; e += v * v; }
        const score = d / Math.sqrt(e + 1e-20);
        if (score > best) { best = score; lag = l; }
    }
    return lag;
};
let first = 0;
while (first < ny && Math.abs(y[2 * first]) < loud && Math.abs(y[2 * first + 1]) < loud) first++;
if (first === ny) { console.log('the recording has nothing as loud as the take\'s hits: ' + `peak ${db(peak(y, 0, ny)).toFixed(1)} dBFS`); process.exit(1); }
const lags = [];
let around = first - hits[0];
for (const h of hits) {
    const lag = lagAt(h, around, lags.length ? ms(50) : ms(20));
    if (lag === null) { fail(`the recording ends before the hit at ${(h / rate).toFixed(2)} s`); break; }
    if (lags.length && Math.abs(lag - around) > 32) slipped = true, console.log(`  (the recording slipped by ${lag - around} samples before ${(h / rate).toFixed(2)} s)`);
    lags.push(lag);
    around = lag;
}
console.log(`the recording follows the take by ${lags[0]} samples`);

hits.slice(0, lags.length).forEach((h, k) => {
    const a = db(peak(x, h, h + ms(20))), b = db(peak(y, h + lags[k], h + lags[k] + ms(20)));
    const ok = Math.abs(a - b) <= 1;
    console.log(`  hit at ${(h / rate).toFixed(2)} s: ${a.toFixed(1)} dBFS in, ${b.toFixed(1)} dBFS recorded${ok ? '' : '  <- should come through'}`);
    if (!ok) failed = 1;
});

const gaps = [];
let lastLoud = -Infinity, k = 0;
for (let i = 0, start = -1; i <= nx; i++) {
    while (k < hits.length && hits[k] <= i) k++;
    const shut = i < nx && i - lastLoud >= ms(350) && (k >= hits.length || hits[k] - i >= ms(20));
    if (shut && start < 0) start = i;
    if (!shut && start >= 0) {
        if (i - start >= ms(100) && k - 1 < lags.length) gaps.push([start, i, lags[Math.min(k, lags.length - 1)]]);
        start = -1;
    }
    if (i < nx && (Math.abs(x[2 * i]) >= threshold || Math.abs(x[2 * i + 1]) >= threshold)) lastLoud = i;
}
if (gaps.length === 0) fail('the take has no stretch where the gate should be shut');
for (const [a, b, lag] of gaps) {
    const ein = energy(x, a, b), eout = energy(y, a + lag, b + lag);
    const down = 10 * Math.log10(ein / Math.max(eout, 1e-30)), ok = down >= 38;
    console.log(`  gap ${(a / rate).toFixed(2)}-${(b / rate).toFixed(2)} s: noise ${(10 * Math.log10(ein / (2 * (b - a)))).toFixed(1)} dBFS in, ` +
                `${(10 * Math.log10(Math.max(eout, 1e-30) / (2 * (b - a)))).toFixed(1)} dBFS recorded, ${down.toFixed(1)} dB lower${ok ? '' : '  <- should be 38 dB or more'}`);
    if (!ok) failed = 1;
}
process.exit(failed && slipped ? 3 : failed);
EOF
sox "$take" -t f32 -c 2 "$home/take.raw" 2> /dev/null || { echo "sox could not read the take"; exit 1; }

# play_and_record N: plays the take into the filter's sink while the filter's source is recorded into
# recording-N.raw
play_and_record() {
    local wav=$home/recording-$1.wav played size
    pw-record --target zelvo-gate-source --rate 48000 --channels 2 --format f32 \
              -P '{ node.name = "zelvo-recorder" }' "$wav" > "$home/record.txt" 2>&1 &
    rec=$!
    wait_for "the recorder to be linked to the filter's source" linked zelvo-gate-source zelvo-recorder
    echo "recording the filter's source"

    # pw-play returns once it has played it all (bounded, should it hang)
    timeout 120 pw-play --target zelvo-gate-sink -P '{ node.name = "zelvo-player" }' "$take" > "$home/play.txt" 2>&1 &
    play=$!
    wait $play
    played=$?
    play=""
    check_up "while the take played"
    [ $played -eq 0 ] || { echo "pw-play failed ($played)"; cat "$home/play.txt"; exit 1; }
    echo "played the take into the filter's sink"

    # the plug-in's delay and the graph's buffers hold the take's end back: half a second more recorded
    # (at 8 bytes a frame) and it has come through
    size=$(stat -c %s "$wav")
    wait_for "half a second more in the recording" grown "$wav" $((size + 24000 * 8))
    kill -INT $rec
    for _ in $(seq 1 150); do kill -0 $rec 2> /dev/null || break; sleep 0.2; done
    wait $rec 2> /dev/null
    rec=""
    check_up "after recording"
    sox "$wav" -t f32 -c 2 "$home/recording-$1.raw" 2> /dev/null ||
        { echo "sox could not read the recording"; soxi "$wav"; exit 1; }
}
linked() { timeout 10 pw-link -l | grep -A4 "^$1:" | grep -q "$2:"; }
grown() { [ "$(stat -c %s "$1")" -ge "$2" ]; }

# the take, gated (0), or not (1); one spoilt by a cycle the graph dropped (a busy machine) is played
# again, up to three times
recordings=0
take_gated() {
    local status
    for attempt in 1 2 3; do
        recordings=$((recordings + 1))
        play_and_record $recordings
        node "$home/compare.mjs" "$home/take.raw" "$home/recording-$recordings.raw"
        status=$?
        [ $status -eq 3 ] && [ $attempt -lt 3 ] && { echo "a dropout spoilt the recording: once more"; continue; }
        break
    done
    [ $status -eq 0 ] && echo "the recording is the take, gated" || echo "the recording is not the take gated"
    [ $status -eq 0 ]
}

take_gated
status=$?
if [ $status -eq 0 ] && [ -n "$display_ends" ]; then
    stop "$xvfb"
    xvfb=""
    check_up "when the X display ended"
    echo "the X display ended; the take again"
    take_gated || status=1
fi
check_up "at the end"
echo "the PipeWire server and WirePlumber stayed up"
exit $status
