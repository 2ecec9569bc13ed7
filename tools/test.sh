#!/usr/bin/env bash
# Every test: sets the machine up, builds everything, runs the whole suite, then the native suites again
# under the sanitizers (tools/sanitize.sh).
set -euo pipefail
source "$(dirname "$0")/env.sh"
configure_and_build
# the saved-state fuzzer, built with clang and its sanitizers, replays its seeds (past findings among them)
"$root/tools/fuzz.sh" 0
# One X server for the whole suite, two tests at a time. Without -noreset it starts afresh whenever its
# last client leaves, and a program of the other test that connects just then finds no display.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --test-dir "$build" --output-on-failure -j2
# the native suites again under AddressSanitizer with UBSan, and where threads meet under ThreadSanitizer
"$root/tools/sanitize.sh" address
"$root/tools/sanitize.sh" thread
