#!/usr/bin/env bash
# The VST3 bundle through Steinberg's validator (the VST3 SDK's own, built by cmake/vst3-validator.cmake
# from third_party/vst3sdk): the factory and its classes, buses and speaker arrangements, parameters,
# units and programs, state and bypass persistence, and processing at every block size and sample
# format, once with its usual tests and once with the extended ones (-e). Hosts differ in what they
# forgive; what the validator passes, Steinberg's own hosts expect. Fails on any failed test, as the
# validator's summary line counts them, and where it ends without a summary (a crash, a bundle it
# cannot load).
#   vst3-validator.sh VALIDATOR BUNDLE
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 VALIDATOR BUNDLE" >&2; exit 2; }
validator=$1 bundle=$2
source "$(dirname "$0")/poll.sh"
[ -x "$validator" ] || { echo "no validator at $validator (cmake/vst3-validator.cmake builds it)"; exit 1; }
[ -d "$bundle" ] || { echo "no VST3 bundle at $bundle"; exit 1; }
# the plug-in may write below the home; the validator gets one of its own, removed with it
host_home

status=0
for run in usual extended; do
    options=()
    [ "$run" = extended ] && options=(-e)
    "$validator" "${options[@]}" "$bundle" > "$home/$run.txt" 2>&1 &
    host=$!
    wait "$host"
    code=$?
    host=""
    summary=$(grep -E '^Result: [0-9]+ tests passed, [0-9]+ tests failed' "$home/$run.txt" | tail -n 1)
    if [ -z "$summary" ]; then
        echo "$run tests: the validator ended (exit $code) without a summary; its last words:"
        tail -n 30 "$home/$run.txt"
        status=1
        continue
    fi
    passed=$(sed -E 's/^Result: ([0-9]+) tests passed.*/\1/' <<< "$summary")
    failed=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<< "$summary")
    echo "$run tests (${options[*]:-no option}): $passed passed, $failed failed (exit $code)"
    # each failed test by name, with the errors it gave
    awk '/^\[/ && !/^\[(Succeeded|XXXXXXX Failed)\]$/ { name = $0; said = "" }
         /^ERROR:/ { said = said "\n    " $0 }
         /^\[XXXXXXX Failed\]$/ { print "  failed: " name said }' "$home/$run.txt"
    grep -E '^Warning:' "$home/$run.txt" | sed 's/^/  /'
    if [ "$failed" -ne 0 ] || [ "$passed" -eq 0 ] || [ "$code" -ne 0 ]; then
        status=1
    fi
done
exit $status
