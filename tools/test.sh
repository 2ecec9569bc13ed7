#!/usr/bin/env bash
# Every test: sets the machine up, builds everything, runs the whole suite.
set -euo pipefail
source "$(dirname "$0")/env.sh"
configure_and_build
# the saved-state fuzzer, built with clang and its sanitizers, replays its seeds (past findings among them)
"$root/tools/fuzz.sh" 0
xvfb-run -a ctest --test-dir "$build" --output-on-failure -j2
