# Shared by the project's scripts: where the build and the caches live (outside the clone).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export ZELVO_CACHE=${ZELVO_CACHE:-$HOME/.cache/zelvo-gate}
export CCACHE_DIR=${CCACHE_DIR:-$ZELVO_CACHE/ccache}
# paths inside the clone count as relative, so another clone of the project (CI's) reuses the cache
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=1
build=${ZELVO_BUILD:-$root/build}

# How many compilers a build runs at once: one a core and two more, as ninja would, but no more than the
# free memory holds at KB each (a JUCE module takes up to some 1.5 GB to compile, 2.5 GB with
# AddressSanitizer), so a machine with many cores and little memory for each does not run out of it
build_jobs() {
    awk -v cores="$(nproc)" -v each="${1:-1500000}" '/^MemAvailable:/ {
        jobs = int($2 / each); if (jobs > cores + 2) jobs = cores + 2; if (jobs < 1) jobs = 1; print jobs }' /proc/meminfo
}

configure_and_build() {
    "$root/tools/setup.sh"
    mkdir -p "$build"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > "$build/configure.log" 2>&1 ||
        { cat "$build/configure.log"; return 1; }
    # the LV2 step loads the plug-in to write its description, so the build gets a display
    xvfb-run -a cmake --build "$build" -j "$(build_jobs)" "$@"
}
