#!/usr/bin/env bash
# Builds the fuzz targets with clang 14 (libFuzzer, AddressSanitizer, UBSan) in their own build folder
# and runs the saved-state fuzzer: `tools/fuzz.sh [SECONDS]` (60 unless told; 0 runs the seeds only).
# What it learns is kept in the cache folder, so every run starts where the last one stopped.
set -euo pipefail
source "$(dirname "$0")/env.sh"
"$root/tools/setup.sh"
fuzz_build=${ZELVO_FUZZ_BUILD:-$root/build-fuzz}
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVO_FUZZ=ON \
    > "$fuzz_build.configure.log" 2>&1 || { cat "$fuzz_build.configure.log"; exit 1; }
cmake --build "$fuzz_build" --target state_fuzz

seconds=${1:-60}
seeds="$root/fuzz/corpus/state"
learned="$ZELVO_CACHE/fuzz/state"
mkdir -p "$learned"
if [ "$seconds" -eq 0 ]; then
    exec "$fuzz_build/fuzz/state_fuzz" -runs=0 "$seeds"
fi
exec "$fuzz_build/fuzz/state_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
    -artifact_prefix="$ZELVO_CACHE/fuzz/" "$learned" "$seeds"
