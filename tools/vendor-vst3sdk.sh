#!/usr/bin/env bash
# Brings the part of Steinberg's VST3 SDK that builds its validator (the program that checks a VST3
# plug-in as Steinberg's hosts expect it to behave) into third_party/vst3sdk/, at the tag v3.7.12_build_20:
# the SDK JUCE 8.0.6 carries, so the plug-in is checked against the interfaces it was built with. The
# SDK is a superproject (steinbergmedia/vst3sdk) whose tree names one commit of each part it is made
# of; the validator needs four of them (the CMake modules, base, pluginterfaces and public.sdk), and
# of each only the build files, the sources the validator and its libraries compile and the licence:
# no VSTGUI, no example plug-ins, no documentation. The result is committed: a fresh clone builds the
# validator with no network (cmake/vst3-validator.cmake). Run it again only to move to another tag
# (change the commits here first); it replaces what third_party/vst3sdk/ holds.
#   tools/vendor-vst3sdk.sh              clone each repository from GitHub
#   tools/vendor-vst3sdk.sh MIRRORS      or read them from git directories MIRRORS/<owner>+<name>/repo
# shellcheck disable=SC2034 # the rows of the parts are read by name (declare -n)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dest="$here/third_party/vst3sdk"
mirrors=${1:-}

# repository, commit, where it goes below $dest, and what of it we keep
sdk=(steinbergmedia/vst3sdk cc2adc90382dded9e347caf74e4532f1458715db . # the tag v3.7.12_build_20
     "LICENSE.txt CMakeLists.txt")
modules=(steinbergmedia/vst3_cmake 2022b265cdbcd90b37294d3fb397f9766dbe4c06 cmake
         "LICENSE.txt modules")
base=(steinbergmedia/vst3_base f0998e7b8424b32ba275cf4218aa56beef29821c base
      "LICENSE.txt CMakeLists.txt source thread")
interfaces=(steinbergmedia/vst3_pluginterfaces 151ecde4d6ee1c457dcce848342b162461944fe6 pluginterfaces
            "LICENSE.txt CMakeLists.txt base gui test vst")
# the SDK's libraries (sdk_common, sdk, sdk_hosting) and the validator with the test suite it runs; the
# CMake files the SDK's own build walks through are kept too (with the options the build sets, they add
# nothing), since it stops where one is missing
public=(steinbergmedia/vst3_public_sdk 3fce096d6ee575479753f1aab23033d2e2ffdc6e public.sdk
        "LICENSE.txt CMakeLists.txt source/common source/main source/vst/hosting source/vst/moduleinfo
         source/vst/testsuite source/vst/utility :(glob)source/vst/*.cpp :(glob)source/vst/*.h
         source/vst/interappaudio/CMakeLists.txt samples/vst-hosting/CMakeLists.txt
         samples/vst-hosting/validator samples/vst-utilities/CMakeLists.txt")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# a git directory holding the repository's history: the mirror's, or a fresh clone
repository() {
    local name=$1
    if [ -n "$mirrors" ]; then
        local dir="$mirrors/${name/\//+}/repo"
        [ -d "$dir" ] || { echo "vendor-vst3sdk: no mirror of $name at $dir" >&2; exit 1; }
        echo "$dir"
    else
        [ -d "$work/${name/\//+}" ] ||
            git clone --quiet --bare "https://github.com/$name.git" "$work/${name/\//+}" >&2
        echo "$work/${name/\//+}"
    fi
}

take() {
    local name=$1 commit=$2 into=$3 paths=$4 git
    git=$(repository "$name")
    git --git-dir="$git" cat-file -e "$commit^{commit}" 2>/dev/null ||
        { echo "vendor-vst3sdk: $name has no commit $commit" >&2; exit 1; }
    mkdir -p "$dest/$into"
    # the paths are a list, split at spaces; their wildcards are git's (":(glob)"), not the shell's
    set -f
    # shellcheck disable=SC2086
    git --git-dir="$git" archive "$commit" -- $paths | tar -x -C "$dest/$into"
    set +f
    echo "$name $commit" >&2
}

rm -rf "$dest"
take "${sdk[@]}"
# the superproject's tree names the commit of each part: ours must be those
sdk_git=$(repository "${sdk[0]}")
for part in modules base interfaces public; do
    declare -n row=$part
    named=$(git --git-dir="$sdk_git" ls-tree "${sdk[1]}" "${row[2]}" | awk '{ print $3 }')
    [ "$named" = "${row[1]}" ] ||
        { echo "vendor-vst3sdk: the SDK names ${row[0]} at $named, not ${row[1]}" >&2; exit 1; }
    take "${row[@]}"
done
echo "third_party/vst3sdk: $(du -sh "$dest" | cut -f 1), $(find "$dest" -type f | wc -l) files" >&2
