#!/usr/bin/env bash
# The main job: sets the machine up, builds, then synthesises the noisy drum take, gates it and shows
# what changed. Arguments, if any, go to zelvo-gate instead (e.g. render IN OUT --threshold -30).
set -euo pipefail
source "$(dirname "$0")/env.sh"
configure_and_build --target zelvo-gate >&2
if [ $# -gt 0 ]; then
    exec "$build/bin/zelvo-gate" "$@"
fi
exec "$build/bin/zelvo-gate" demo "$root/out/demo"
