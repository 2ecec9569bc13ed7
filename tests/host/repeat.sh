#!/usr/bin/env bash
# Runs a command N times in a row; each run must end normally (exit code 0, no signal). A program that
# opened a web view used to crash now and then as it quit.
set -uo pipefail
times=$1
shift
for i in $(seq 1 "$times"); do
    "$@" > /tmp/repeat.$$.log 2>&1
    code=$?
    if [ $code -ne 0 ]; then
        echo "run $i of $times ended with exit code $code"
        tail -n 30 /tmp/repeat.$$.log
        rm -f /tmp/repeat.$$.log
        exit 1
    fi
done
rm -f /tmp/repeat.$$.log
echo "$times runs, each ended normally"
