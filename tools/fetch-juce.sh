#!/usr/bin/env bash
# Fetches JUCE 8 as Debian ships it (the trixie source package, with Debian's patches applied) into a
# cache outside the clone, through a private apt configuration: the machine's own apt sources are
# only read, never changed. Prints the unpacked folder on its last line. Idempotent.
set -euo pipefail

cache=${ZELVO_CACHE:-$HOME/.cache/zelvo-gate}
want_version=8.0.6+ds-2
want_sha=4126ec8066866a1ccbc9cdd2beac712fd51e55ac7f24d8fdc45077b187a358ef
suite=trixie

# Our own fixes on top of Debian's (tools/juce-patches), in the order its series file lists them, each
# applied once: a stamp in the sources says so.
patches=$(cd "$(dirname "$0")" && pwd)/juce-patches
apply_patches() {
    local p name
    for p in $(grep -v '^#' "$patches/series"); do
        p="$patches/$p"
        [ -e "$p" ] || { echo "fetch-juce: the series names $p, which is missing" >&2; exit 1; }
        name=$(basename "$p" .patch)
        [ -f "$1/.zelvo-patch-$name" ] && continue
        patch -d "$1" -p1 --forward --quiet < "$p" >&2
        touch "$1/.zelvo-patch-$name"
    done
    for p in "$patches"/*.patch; do
        grep -qx "$(basename "$p")" "$patches/series" || { echo "fetch-juce: $p is not in the series" >&2; exit 1; }
    done
}

mkdir -p "$cache/juce"
stamp="$cache/juce/current"
if [ -s "$stamp" ] && [ -f "$(cat "$stamp")/CMakeLists.txt" ]; then
    apply_patches "$(cat "$stamp")"
    cat "$stamp"
    exit 0
fi

# The archive address comes from the machine's own sources, so a mirror set up there is used here too.
sources=/etc/apt/sources.list.d/debian.sources
uri=$(awk '/^URIs:/ { print $2; exit }' "$sources" 2>/dev/null || true)
if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list)
fi
[ -n "$uri" ] || { echo "fetch-juce: no Debian archive address found in $sources" >&2; exit 1; }

apt_dir="$cache/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/parts" "$apt_dir/prefs"
cat > "$apt_dir/sources.list" <<LIST
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $suite main
LIST
apt_opts=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/parts"
    -o "Dir::Etc::PreferencesParts=$apt_dir/prefs"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir"
    -o "Dir::Cache::archives=$apt_dir/archives"
    -o "Debug::NoLocking=1"
    -o "APT::Sandbox::User=root"
)
apt-get "${apt_opts[@]}" -qq update >&2

# Take the newest 8.x the archive offers; anything but the checked version is said loudly.
version=$(apt-cache "${apt_opts[@]}" showsrc juce 2>/dev/null | awk '/^Version:/ { print $2 }' |
          grep -E '^8\.' | sort -V | tail -n 1 || true)
[ -n "$version" ] || { echo "fetch-juce: the archive at $uri offers no JUCE 8 source package" >&2; exit 1; }
if [ "$version" != "$want_version" ]; then
    {
        echo "################################################################"
        echo "fetch-juce: WARNING: the archive now offers juce $version, not $want_version."
        echo "fetch-juce: building with $version; its tarball's checksum is not the checked one."
        echo "################################################################"
    } >&2
fi

work="$cache/juce/$version"
rm -rf "$work.tmp"
mkdir -p "$work.tmp"
( cd "$work.tmp" && apt-get "${apt_opts[@]}" -qq source --download-only "juce=$version" >&2 )

if [ "$version" = "$want_version" ]; then
    orig="$work.tmp/juce_8.0.6+ds.orig.tar.xz"
    got=$(sha256sum "$orig" | cut -d' ' -f1)
    if [ "$got" != "$want_sha" ]; then
        echo "fetch-juce: checksum mismatch for $(basename "$orig"): got $got, want $want_sha" >&2
        exit 1
    fi
fi

dsc=$(ls "$work.tmp"/juce_*.dsc | head -n 1)
( cd "$work.tmp" && dpkg-source --no-check -x "$(basename "$dsc")" src >&2 )
rm -rf "$work"
mv "$work.tmp/src" "$work"
rm -rf "$work.tmp"
apply_patches "$work"
echo "$work" > "$stamp"
echo "$work"
