#!/usr/bin/env bash
# The LV2 plug-in through lv2lint 0.17 (third_party/lv2lint, with our fixes to it), run as packagers
# and users run it: `lv2lint -Mpack -S all -I BUNDLE/ URI`, its UI checks on an X server of their own.
# lv2lint loads the plug-in and its UI and checks what the binary does against what the bundle's
# description says, and the real-time functions (connect_port, run, the worker's response) for calls
# that may block (malloc, free, locks, sleeps) and for system calls. Its report is printed whole, then
# each FAIL and WARN again with what it says; any FAIL fails the test, and so does a report that lacks
# the real-time or the UI checks (lv2lint built without them, or ended before them).
# lv2lint is built from its sources into BUILD (meson and ninja, outside the source tree) the first
# time, and again only where its sources changed.
#   lv2lint.sh SOURCE BUILD BUNDLE URI
# Skipped (77) where meson, ninja, xvfb-run or a library lv2lint needs (lilv, LV2, libelf, libX11) is missing.
set -uo pipefail
[ $# -eq 4 ] || { echo "usage: $0 SOURCE BUILD BUNDLE URI" >&2; exit 2; }
source_dir=$1 build=$2 bundle=${3%/} uri=$4

missing=""
for tool in meson ninja xvfb-run pkg-config cc setsid; do
    command -v "$tool" > /dev/null || missing="$missing $tool"
done
for module in lilv-0 lv2 libelf x11; do
    pkg-config --exists "$module" 2> /dev/null || missing="$missing $module(pkg-config)"
done
[ -z "$missing" ] || { echo "lv2lint cannot be built here: no$missing"; exit 77; }
[ -f "$source_dir/meson.build" ] || { echo "no lv2lint sources at $source_dir"; exit 1; }
[ -f "$bundle/manifest.ttl" ] || { echo "no LV2 bundle at $bundle"; exit 1; }

# the build: the checks for symbols and linking (libelf) and the UI's under X11 on, as the report's
# users had them; the online checks (libcurl, URIs fetched from the network) off
mkdir -p "$build"
build=$(cd "$build" && pwd)
if [ ! -f "$build/work/build.ninja" ]; then
    rm -rf "$build/work"
    meson setup "$build/work" "$source_dir" --prefix="$build/install" --libdir=lib \
          -Delf-tests=enabled -Dx11-tests=enabled -Donline-tests=disabled > "$build/setup.txt" 2>&1 ||
        { cat "$build/setup.txt"; echo "lv2lint's build could not be set up"; exit 1; }
fi
ninja -C "$build/work" install > "$build/build.txt" 2>&1 ||
    { cat "$build/build.txt"; echo "lv2lint did not build"; exit 1; }
lv2lint=$build/install/bin/lv2lint

home=$(mktemp -d)
session=""
# everything lv2lint starts (the X server, the plug-in's web view and its helpers) is in the session
# made for it below; whatever of it still runs is ended by its id
finish() {
    if [ -n "$session" ]; then
        for pid in $(ps -s "$session" -o pid=,stat= 2> /dev/null | awk '$2 !~ /^Z/ { print $1 }'); do
            kill -9 "$pid" 2> /dev/null
        done
    fi
    rm -rf "$home"
}
trap finish EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config \
       XDG_RUNTIME_DIR=$home/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# started in the background, setsid makes the session itself: its id is this process's
setsid -w xvfb-run -a "$lv2lint" -Mpack -S all -I "$bundle/" "$uri" > "$home/report.txt" 2> "$home/log.txt" &
session=$!
# a generous bound, for a plug-in call that never returns (lv2lint has none of its own)
for _ in $(seq 1 1200); do
    kill -0 "$session" 2> /dev/null || break
    sleep 0.2
done
if kill -0 "$session" 2> /dev/null; then
    cat "$home/report.txt" "$home/log.txt"
    echo "lv2lint had not finished after four minutes"
    exit 1
fi
wait "$session"
status=$?

cat "$home/report.txt"
grep -v -E '^(.*/lv2lint\.bin [0-9.]+|Copyright \(c\).*|Released under .*)$' "$home/log.txt"
echo "lv2lint exited with $status"

# each FAIL and WARN with what it belongs to (the plug-in, a port, a parameter, the UI) and what
# lv2lint says of it
summary=$(awk '
    /^<|^  [<{]/ { owner = $0; sub(/^ +/, "", owner); next }
    /^    \[(FAIL|WARN)\]/ { shown = 1; line = $0; sub(/^ +/, "", line); print owner "  " line; next }
    /^    \[/ { shown = 0; next }
    shown && /^              / { detail = $0; sub(/^ +/, "", detail); print "        " detail }
' "$home/report.txt")
fails=$(grep -c '^    \[FAIL\]' "$home/report.txt")
warns=$(grep -c '^    \[WARN\]' "$home/report.txt")
echo
echo "lv2lint: $fails FAIL, $warns WARN"
[ -z "$summary" ] || printf '%s\n' "$summary"

ok=1
# the report must hold the checks that need the plug-in loaded, run and its UI opened
for check in "Plugin Instantiation" "Plugin Run" "Plugin Syscall" "Plugin Symbols" "UI Instantiation"; do
    grep -q -E "^    \[[A-Z]+\]  $check\$" "$home/report.txt" ||
        { echo "the report has no \"$check\" check"; ok=""; }
done
[ "$fails" -eq 0 ] || { echo "lv2lint reports $fails FAIL"; ok=""; }
[ "$status" -eq 0 ] || { echo "lv2lint failed (exit $status)"; ok=""; }
[ -n "$ok" ]
