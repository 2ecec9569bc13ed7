#!/usr/bin/env bash
# What the LV2 plug-in tells its host about its parameters. A host's or a UI's generic panel asks with
# patch:Get and shows what comes back, so the plug-in must answer with every parameter (threshold, range,
# release, bypass) at its true value, not the defaults; and it must say a parameter's value only when it
# changed, or a host records a stream of changes nobody made (it used to send Bypass on every block).
# The plug-in starts from one of its presets with the host's "enabled" port off (Bypass on), so no value
# is its default.
#  1. Debian's jalv.gtk3 with its generic UI, which asks with patch:Get as it opens, on a JACK server of
#     its own with no sound card; its dump of the plug-in's messages to the UI must hold each parameter's
#     true value, and, over the start and ten seconds at rest, at most two patch:Set of each parameter:
#     one as the preset and the port change it, one answering the UI. jalv asks only as the plug-in
#     starts, when the preset's values go out anyway, so it cannot tell an answer from a change.
#  2. Our small lilv host (lv2-patch-host.c), which asks once the plug-in has run ten seconds at rest:
#     the one block after the patch:Get must hold exactly one patch:Set of each parameter, at its true
#     value, and the ten seconds before and after it none at all. It counts blocks, not time.
#   jalv-patch-traffic.sh BUNDLES URI [PATCH_HOST]
# BUNDLES is the folder holding the LV2 bundle; without PATCH_HOST only the first part runs. Runs on a
# screen of its own (xvfb-run) where none is given. Skipped (77) where jalv, JACK or xvfb-run is missing.
set -uo pipefail
[ $# -ge 2 ] && [ $# -le 3 ] || { echo "usage: $0 BUNDLES URI [PATCH_HOST]" >&2; exit 2; }
bundles=$1 uri=$2 patch_host=${3:-}
command -v jalv.gtk3 > /dev/null && command -v jackd > /dev/null && command -v stdbuf > /dev/null ||
    { echo "no jalv.gtk3, jackd or stdbuf here"; exit 77; }
if [ -z "${DISPLAY:-}" ]; then
    command -v xvfb-run > /dev/null || { echo "no screen and no xvfb-run"; exit 77; }
    exec xvfb-run -a "$0" "$@"
fi
[ -z "$patch_host" ] || [ -x "$patch_host" ] || { echo "no host program $patch_host"; exit 2; }

preset="$uri:preset:drums-tight"
preset_file=$(grep -l -Z "^<$preset>" "$bundles"/*.lv2/*.ttl 2> /dev/null | xargs -0 -r grep -l 'state:state' | head -n 1)
[ -n "$preset_file" ] || { echo "no preset <$preset> in $bundles"; exit 1; }
# the true values: the preset's, and Bypass on (the host's "enabled" port is off)
declare -A want
for name in threshold range release; do
    want[$name]=$(sed -n "s|.*<$uri:$name> \"\\([-0-9.]*\\)\"^^xsd:float.*|\\1|p" "$preset_file")
    [ -n "${want[$name]}" ] || { echo "the preset has no $name"; exit 1; }
done
want[bypass]=1
echo "true values: threshold ${want[threshold]}, range ${want[range]}, release ${want[release]}, bypass 1"

home=$(mktemp -d)
server="zelvo-$$"
jackd -n "$server" -r -d dummy -r 48000 -p 1024 > "$home/jack.txt" 2>&1 &
jack=$!
host="" rest=""
finish() {
    [ -z "$rest" ] || kill "$rest" 2> /dev/null
    [ -z "$host" ] || kill -9 "$host" 2> /dev/null
    kill $jack 2> /dev/null
    wait $jack 2> /dev/null
    rm -rf "$home"
}
trap finish EXIT
# a test stopped (its time out, ^C) still ends what it started
trap 'exit 1' INT TERM HUP
export JACK_DEFAULT_SERVER=$server JACK_NO_START_SERVER=1 LV2_PATH=$bundles HOME=$home \
       XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config
jack_wait -s "$server" -w -t 30 > "$home/jack-wait.txt" 2>&1 || { echo "the JACK server never started"; cat "$home/jack.txt"; exit 1; }

# sets FILE: the plug-in's patch:Set messages to the UI in jalv's dump, one "PROPERTY VALUE" a line
sets() {
    sed 's/\x1b\[[0-9;]*m//g' "$1" | awk -v prefix="$uri:" '
        /^## / { to_ui = /Plugin => UI/; set = 0; property = "" }
        to_ui && /a patch:Set/ { set = 1 }
        set && /patch:property/ { property = $2; gsub(/[<>]/, "", property); sub("^" prefix, "", property) }
        set && /patch:value/ { match($0, /"[^"]*"/); print property, substr($0, RSTART + 1, RLENGTH - 2); set = 0 }'
}
status=0
# the same to within the float's precision
near() { awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= 1e-3 * (1 + (b < 0 ? -b : b))) }'; }

# -s shows the ports hidden from UIs, "enabled" among them, which -c then sets; stdout a line at a time,
# to be read while jalv runs
stdbuf -oL jalv.gtk3 -g -d -s --preset "$preset" -c enabled=0 "$uri" > "$home/jalv.txt" 2>&1 &
host=$!
seen=""
for _ in $(seq 1 300); do
    if grep -q 'a patch:Get' "$home/jalv.txt" &&
       [ "$(sets "$home/jalv.txt" | awk '{ print $1 }' | sort -u | grep -c -x -E 'threshold|range|release|bypass')" = 4 ]; then
        seen=1
        break
    fi
    kill -0 $host 2> /dev/null || break
    sleep 0.2
done
if [ -z "$seen" ]; then
    echo "jalv: no patch:Get to the plug-in, or not all four parameters back from it"
    tail -n 40 "$home/jalv.txt"
    exit 1
fi
# ten seconds at rest: nothing changes, so nothing more may come (waited on, so that a signal ends it)
sleep 10 &
rest=$!
wait $rest
rest=""
kill -INT $host
for _ in $(seq 1 100); do kill -0 $host 2> /dev/null || break; sleep 0.2; done
kill -0 $host 2> /dev/null && { echo "jalv still running 20 s after being asked to quit"; exit 1; }
wait $host 2> /dev/null
host=""

sets "$home/jalv.txt" > "$home/jalv-sets.txt"
echo "jalv: the UI sent $(grep -c 'a patch:Get' "$home/jalv.txt") patch:Get; the plug-in sent $(wc -l < "$home/jalv-sets.txt") patch:Set over the start and 10 s at rest"
for name in threshold range release bypass; do
    count=$(awk -v n="$name" '$1 == n' "$home/jalv-sets.txt" | wc -l)
    last=$(awk -v n="$name" '$1 == n { v = $2 } END { print v }' "$home/jalv-sets.txt")
    echo "  $name: $count patch:Set, the last $last"
    near "$last" "${want[$name]}" || { echo "  jalv shows $name at $last, not ${want[$name]}"; status=1; }
    [ "$count" -le 2 ] || { echo "  $name sent $count times where it changed once"; status=1; }
done
others=$(awk '$1 !~ /^(threshold|range|release|bypass)$/' "$home/jalv-sets.txt" | sort | uniq -c)
[ -z "$others" ] || { echo "  patch:Set of other properties:"; echo "$others"; status=1; }

if [ -n "$patch_host" ]; then
    "$patch_host" "$uri" --preset "$preset" --control enabled=0 > "$home/host.txt" 2> "$home/host-errors.txt"
    code=$?
    if [ $code -ne 0 ] || ! grep -q '^after end' "$home/host.txt"; then
        echo "our lilv host failed ($code)"
        cat "$home/host-errors.txt"
        exit 1
    fi
    echo "our lilv host: patch:Set from the plug-in, phase by phase:"
    awk '$2 == "set" { n[$1]++ } END { printf "  start %d, rest %d, get %d, after %d\n", n["start"], n["rest"], n["get"], n["after"] }' "$home/host.txt"
    for phase in rest after; do
        count=$(awk -v p=$phase '$1 == p && $2 == "set"' "$home/host.txt" | wc -l)
        [ "$count" = 0 ] || { echo "  $count patch:Set over 10 s at rest ($phase), where nothing changed:"
                              awk -v p=$phase '$1 == p && $2 == "set" { print $3 }' "$home/host.txt" | sort | uniq -c
                              status=1; }
    done
    for name in threshold range release bypass; do
        count=$(awk -v p="$uri:$name" '$1 == "start" && $2 == "set" && $3 == p' "$home/host.txt" | wc -l)
        [ "$count" -le 1 ] || { echo "  $name sent $count times as the plug-in started, where it changed once"; status=1; }
        answers=$(awk -v p="$uri:$name" '$1 == "get" && $2 == "set" && $3 == p { print $4 }' "$home/host.txt")
        if [ "$(echo "$answers" | grep -c .)" != 1 ]; then
            echo "  the answer to patch:Get holds $(echo "$answers" | grep -c .) patch:Set of $name, not one"
            status=1
        elif ! near "$answers" "${want[$name]}"; then
            echo "  the answer to patch:Get gives $name $answers, not ${want[$name]}"
            status=1
        else
            echo "  answer to patch:Get: $name $answers"
        fi
    done
    extra=$(awk -v p="$uri:" '$1 == "get" && $2 == "set" && index($3, p) != 1' "$home/host.txt")
    [ -z "$extra" ] || { echo "  the answer to patch:Get holds other properties: $extra"; status=1; }
fi

[ $status = 0 ] && echo "the plug-in answers patch:Get with every parameter's true value and is quiet at rest"
exit $status
