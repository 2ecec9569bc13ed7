#!/usr/bin/env bash
# Builds (the same set-up and build as the README's commands) and writes what a musician installs into
# out/: the Debian package zelvo-gate-lite_<version>_amd64.deb and, for other distributions, the tarball
# zelvo-gate-lite-<version>-linux-x86_64.tar.gz with its own install.sh and uninstall.sh.
set -euo pipefail
source "$(dirname "$0")/env.sh"
configure_and_build --target ZelvoGateLite_VST3 ZelvoGateLite_LV2 ZelvoGateLite_CLAP ZelvoGateLite_Standalone zelvo-gate >&2
exec "$root/tools/packaging/make-packages.sh" "$build" "$root/out"
