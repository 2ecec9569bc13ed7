#!/usr/bin/env bash
# The standalone application killed with its window open, as a crashing or killed host would be: its
# web view's helper process must not outlive it. Runs once with each signal given (TERM, KILL, ...).
set -uo pipefail
source "$(dirname "$0")/poll.sh"
app=$1
shift
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

status=0
for signal in "$@"; do
    HOME="$home" "$app" > "$home/log.txt" 2>&1 &
    pid=$!
    helper=$(poll_for $pid pgrep -P $pid -f -- '--juce-gtkwebkitfork-child')
    if [ -z "$helper" ]; then
        echo "SIG$signal: no web view helper appeared"
        cat "$home/log.txt"
        kill -9 $pid 2>/dev/null
        status=1
        continue
    fi
    sleep 1
    kill -s "$signal" $pid
    wait $pid 2>/dev/null
    gone=0
    for _ in $(seq 1 50); do
        kill -0 "$helper" 2>/dev/null || { gone=1; break; }
        sleep 0.2
    done
    if [ $gone -eq 1 ]; then
        echo "SIG$signal: the application and its helper are gone"
    else
        echo "SIG$signal: the helper $helper outlived the application"
        kill -9 "$helper" 2>/dev/null
        status=1
    fi
done
exit $status
