#!/usr/bin/env bash
# The LV2's editor opened twice in a host that is not built on JUCE (Debian's jalv, on a JACK server of
# its own with no sound card), as a musician opens and closes a plug-in's window. WebKit keeps the
# page's data (its local storage among it) in a folder named after the program: the plug-in keeps one,
# named after it, where every editor opened used to leave a folder of its own in the user's home.
# Skipped (77) where jalv or JACK is missing.
set -uo pipefail
source "$(dirname "$0")/poll.sh"
bundles=$1 uri=$2 expected=$3
command -v jalv.gtk3 > /dev/null && command -v jackd > /dev/null || { echo "no jalv.gtk3 or jackd here"; exit 77; }
home=$(mktemp -d)
server="zelvo-$$"
jackd -n "$server" -r -d dummy -r 48000 -p 1024 > "$home/jack.txt" 2>&1 &
jack=$!
trap 'kill $jack 2>/dev/null; wait $jack 2>/dev/null; rm -rf "$home"' EXIT
export JACK_DEFAULT_SERVER=$server JACK_NO_START_SERVER=1 LV2_PATH=$bundles HOME=$home \
       XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config
jack_wait -s "$server" -w -t 30 > /dev/null || { echo "the JACK server never started"; cat "$home/jack.txt"; exit 1; }

status=0
for open in 1 2; do
    jalv.gtk3 "$uri" > "$home/jalv$open.txt" 2>&1 &
    host=$!
    # WebKit makes its data folder as its network process starts, below the editor's helper (found by
    # its name: the host may start other children, such as a session bus's launcher)
    helper=$(poll_for $host pgrep -P $host -f _juce_linux_subprocess)
    network=$([ -n "$helper" ] && poll_for $host pgrep -P "$helper" WebKitNetwork)
    if [ -z "$network" ]; then
        echo "editor $open: its web view never started (helper: ${helper:-none})"
        cat "$home/jalv$open.txt"
        ps --forest -o pid,ppid,args -g "$(ps -o sid= -p $host)" | cut -c1-160
        status=1
    fi
    # the host is closed once the network process has a file of the user's data folders open (a busy
    # machine takes its time, up to a minute): a folder of the editor's own would be there by then
    if [ -n "$network" ]; then
        used=$(poll_for $host bash -c 'ls -l /proc/$1/fd 2> /dev/null | grep -F -- "$2/" | sed "s|.*-> ||"' - "$network" "$home/data")
        echo "editor $open: its network process has ${used:-nothing} open"
    fi
    kill $host 2>/dev/null
    wait $host 2>/dev/null
done

folders=$(ls "$home/data" 2>/dev/null)
echo "data folders after two editors: ${folders:-none}"
[ "$folders" = "$expected" ] || { echo "expected one folder, \"$expected\""; status=1; }
exit $status
