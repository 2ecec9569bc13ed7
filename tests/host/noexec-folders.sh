#!/usr/bin/env bash
# Runs a command as on a hardened desktop whose temporary folder does not allow programs to run:
#   noexec-folders.sh [--all] -- COMMAND [ARGS...]
# TMPDIR is a fresh tmpfs mounted noexec (in a private mount namespace, so nothing changes for the rest
# of the machine), and XDG_RUNTIME_DIR a folder that does allow them: the plug-in's web view must run its
# helper from there (ZELVO_EXPECT_HELPER_IN says where). With --all, XDG_RUNTIME_DIR and XDG_CACHE_HOME
# are on the noexec mount too, so the helper can run nowhere, and the editor must say so
# (ZELVO_EXPECT_PAGE_LOST). Needs root; exits 77 (skipped) where the namespace or the mount cannot be made.
set -euo pipefail
all=0
while [ $# -gt 0 ]; do
    case $1 in
        --all) all=1 ;;
        --) shift; break ;;
        *) echo "noexec-folders: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
[ $# -gt 0 ] || { echo "usage: $0 [--all] -- COMMAND [ARGS...]" >&2; exit 2; }
scratch=$(mktemp -d)
# the tmpfs lives in the namespace only, and has gone with it by now: nothing mounted is followed
trap 'rm -rf --one-file-system "$scratch"' EXIT

unshare -m bash -c '
    scratch=$1 all=$2
    shift 2
    mkdir -p "$scratch/noexec" "$scratch/runtime"
    mount -t tmpfs -o noexec,nosuid,nodev,size=64m tmpfs "$scratch/noexec" 2>/dev/null ||
        { echo "noexec-folders: no tmpfs mount here"; exit 77; }
    cp /bin/true "$scratch/noexec/true"
    if "$scratch/noexec/true" 2>/dev/null; then echo "noexec-folders: the mount runs programs after all"; exit 1; fi
    chmod 0700 "$scratch/runtime"
    export TMPDIR=$scratch/noexec
    if [ "$all" -eq 1 ]; then
        mkdir -m 0700 "$scratch/noexec/runtime" "$scratch/noexec/cache"
        export XDG_RUNTIME_DIR=$scratch/noexec/runtime XDG_CACHE_HOME=$scratch/noexec/cache ZELVO_EXPECT_PAGE_LOST=1
    else
        export XDG_RUNTIME_DIR=$scratch/runtime ZELVO_EXPECT_HELPER_IN=$scratch/runtime
    fi
    echo "noexec-folders: TMPDIR=$TMPDIR (noexec), XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR${XDG_CACHE_HOME:+, XDG_CACHE_HOME=$XDG_CACHE_HOME}"
    "$@"
' noexec-folders "$scratch" "$all" "$@"
