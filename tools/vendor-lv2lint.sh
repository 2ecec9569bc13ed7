#!/usr/bin/env bash
# Brings lv2lint 0.17 (Open Music Kontrollers' LV2 lint, at the commit below of its public copy
# amsynth/lv2lint, whose meson_options.txt says 0.17.71; no tag marks it) into third_party/lv2lint/,
# with its licences and those of the two small libraries it builds in (subprojects/mapper.lv2 and
# subprojects/varchunk), and applies our fixes (third_party/patches/lv2lint, in the order of its series
# file). The tests build it from there (tests/host/lv2lint.sh), so a fresh clone needs no network. Run it
# again only to move to another commit (change it here first); it replaces third_party/lv2lint/ whole.
#   tools/vendor-lv2lint.sh              clone the repository from GitHub
#   tools/vendor-lv2lint.sh MIRRORS      or read it from the git directory MIRRORS/amsynth+lv2lint/repo
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dest="$here/third_party/lv2lint"
patches="$here/third_party/patches/lv2lint"
mirrors=${1:-}

name=amsynth/lv2lint
commit=ec29cfed3193a89a8091a4c18e22bb36e6b43b24 # 0.17.71: the code of every 0.17 commit, the README tidied
# the sources, build files, man page and licences; no CI files
keep="ChangeLog LICENSES README.md meson.build meson_options.txt ardour.lv2 kx.lv2 lv2lint man sh src subprojects"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -n "$mirrors" ]; then
    git="$mirrors/${name/\//+}/repo"
    [ -d "$git" ] || { echo "vendor-lv2lint: no mirror of $name at $git" >&2; exit 1; }
else
    git="$work/${name/\//+}"
    git clone --quiet --bare "https://github.com/$name.git" "$git" >&2
fi
git --git-dir="$git" cat-file -e "$commit^{commit}" 2>/dev/null ||
    { echo "vendor-lv2lint: $name has no commit $commit" >&2; exit 1; }

rm -rf "$dest"
mkdir -p "$dest"
# shellcheck disable=SC2086 # the paths are a list
git --git-dir="$git" archive "$commit" $keep | tar -x -C "$dest"
rm -rf "$dest"/subprojects/*/gitlab-ci
rm -f "$dest"/subprojects/*/.gitlab-ci.yml "$dest"/subprojects/*/.gitignore
echo "$name $commit" >&2

grep -v '^#' "$patches/series" | while read -r p; do
    patch -d "$dest" -p1 --forward --quiet < "$patches/$p"
    echo "applied $p" >&2
done
