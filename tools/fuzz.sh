#!/usr/bin/env bash
# Builds the fuzz targets with clang 14 (libFuzzer, AddressSanitizer, UBSan) in their own build folder
# and runs them: `tools/fuzz.sh [SECONDS] [TARGET]` gives each target (state, page_event) SECONDS (60
# unless told; 0 replays the seeds only). What they learn is kept in the cache folder, so every run
# starts where the last one stopped; what they find is written there too.
set -euo pipefail
source "$(dirname "$0")/env.sh"
"$root/tools/setup.sh"
fuzz_build=${ZELVO_FUZZ_BUILD:-$root/build-fuzz}
mkdir -p "$fuzz_build"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVO_FUZZ=ON \
    > "$fuzz_build/configure.log" 2>&1 || { cat "$fuzz_build/configure.log"; exit 1; }
seconds=${1:-60}
targets=${2:-"state page_event"}
for t in $targets; do
    cmake --build "$fuzz_build" --target "${t}_fuzz"
done

for t in $targets; do
    seeds="$root/fuzz/corpus/${t%_event}" # state, page
    learned="$ZELVO_CACHE/fuzz/$t"
    mkdir -p "$learned"
    if [ "$seconds" -eq 0 ]; then
        "$fuzz_build/fuzz/${t}_fuzz" -runs=0 "$seeds"
    else
        "$fuzz_build/fuzz/${t}_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
            -artifact_prefix="$ZELVO_CACHE/fuzz/$t-" "$learned" "$seeds"
    fi
done
