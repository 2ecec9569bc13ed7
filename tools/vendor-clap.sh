#!/usr/bin/env bash
# Brings the CLAP wrapper for JUCE (free-audio/clap-juce-extensions) and the two libraries it builds on
# (free-audio/clap, the format's headers, and free-audio/clap-helpers) into third_party/, at the commits
# below, with their licences, and applies our own fixes (third_party/patches, in the order of its series
# file, then the comments reworded by third_party/patches/*.lines). The result is committed: a fresh clone builds the CLAP plug-in with no network. Run it again only
# to move to other commits (change them here first); it replaces what third_party/ holds of these three.
#   tools/vendor-clap.sh              clone each repository from GitHub
#   tools/vendor-clap.sh MIRRORS      or read them from git directories MIRRORS/<owner>+<name>/repo
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dest="$here/third_party/clap-juce-extensions"
mirrors=${1:-}

# repository, commit, where it goes below $dest, and what of it we keep (the build files, the headers and
# sources, the licence; no examples, tests or download helpers)
wrapper=(free-audio/clap-juce-extensions 51a9359315298de632cf44e9d7524940868441e6 .
         "LICENSE.md README.md CMakeLists.txt cmake/ClapTargetHelpers.cmake include src")
clap=(free-audio/clap 29ffcc273be7c7c651f6c9953b99e69700e2387a clap-libs/clap # the tag 1.2.7
      "LICENSE README.md CMakeLists.txt clap.pc.in include")
helpers=(free-audio/clap-helpers a61bcdf0ecc2c8db1e80bfe8bf9cb7e8d9fd2bbc clap-libs/clap-helpers
         "LICENSE CMakeLists.txt cmake/clap-helpers-config.cmake include")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# a git directory holding the repository's history: the mirror's, or a fresh clone
repository() {
    local name=$1
    if [ -n "$mirrors" ]; then
        local dir="$mirrors/${name/\//+}/repo"
        [ -d "$dir" ] || { echo "vendor-clap: no mirror of $name at $dir" >&2; exit 1; }
        echo "$dir"
    else
        git clone --quiet --bare "https://github.com/$name.git" "$work/${name/\//+}" >&2
        echo "$work/${name/\//+}"
    fi
}

take() {
    local name=$1 commit=$2 into=$3 paths=$4 git
    git=$(repository "$name")
    git --git-dir="$git" cat-file -e "$commit^{commit}" 2>/dev/null ||
        { echo "vendor-clap: $name has no commit $commit" >&2; exit 1; }
    mkdir -p "$dest/$into"
    # shellcheck disable=SC2086 # the paths are a list
    git --git-dir="$git" archive "$commit" $paths | tar -x -C "$dest/$into"
    echo "$name $commit" >&2
}

rm -rf "$dest"
take "${wrapper[@]}"
# the wrapper's own tree names the commits of the two libraries it was made with: ours must be those
wrapper_git=$(repository "${wrapper[0]}")
for lib in clap helpers; do
    declare -n row=$lib
    named=$(git --git-dir="$wrapper_git" ls-tree "${wrapper[1]}" "${row[2]}" | awk '{ print $3 }')
    [ "$named" = "${row[1]}" ] ||
        { echo "vendor-clap: the wrapper names ${row[0]} at $named, not ${row[1]}" >&2; exit 1; }
    take "${row[@]}"
done

for p in $(grep -v '^#' "$here/third_party/patches/series"); do
    patch -d "$dest" -p1 --forward --quiet < "$here/third_party/patches/$p"
    echo "applied $p" >&2
done

# comments reworded by line (third_party/patches/*.lines, whose head says how): each file must first have
# the hash the entry names, so a line number never lands on other lines
for list in "$here"/third_party/patches/*.lines; do
    while read -r at file first count sum; do
        [ "$at" = "@" ] || continue
        [ "$(sha256sum < "$dest/$file" | cut -d ' ' -f 1)" = "$sum" ] ||
            { echo "vendor-clap: $file is not as $(basename "$list") expects" >&2; exit 1; }
        new=$(grep -A "$count" -F -x "@ $file $first $count $sum" "$list" | tail -n "$count")
        { head -n "$((first - 1))" "$dest/$file"; printf '%s\n' "$new"; tail -n "+$((first + count))" "$dest/$file"; } \
            > "$work/reworded"
        cat "$work/reworded" > "$dest/$file"
    done < "$list"
    echo "reworded by $(basename "$list")" >&2
done
