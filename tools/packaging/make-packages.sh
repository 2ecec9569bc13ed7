#!/usr/bin/env bash
# Packs an existing build into what a musician installs:
#   make-packages.sh BUILD_DIR OUT_DIR
# writes OUT_DIR/zelvo-gate-lite_<version>_amd64.deb (Debian's own tools: dpkg-shlibdeps for the linked
# libraries, dpkg-deb to build) and OUT_DIR/zelvo-gate-lite-<version>-linux-x86_64.tar.gz (the same files
# under one folder, with install.sh and uninstall.sh for a per-user install). tools/package.sh builds
# first and calls this; the tests call it on the test build.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR OUT_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tools=$(dirname "$here")

package=zelvo-gate-lite
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "make-packages: no project version in $build/CMakeCache.txt" >&2; exit 1; }
artefacts="$build/vst3/Source/ZelvoGateLite_artefacts/Release"
renderer="$build/bin/zelvo-gate"
for f in "$artefacts/VST3/Zelvo Gate Lite.vst3" "$artefacts/VST3 Presets" "$artefacts/LV2/Zelvo Gate Lite.lv2" \
         "$artefacts/CLAP/Zelvo Gate Lite.clap" "$artefacts/Standalone/Zelvo Gate Lite" "$renderer"; do
    [ -e "$f" ] || { echo "make-packages: $f is not built" >&2; exit 1; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The installed tree, laid out as on a Debian system; the tarball takes the same files.
root="$scratch/root"
doc="$root/usr/share/doc/$package"
# VST3 hosts look for a system's presets in /usr/share/vst3/presets/<company>/<plug-in>
presets="usr/share/vst3/presets/Tamsk/Zelvo Gate Lite"
mkdir -p "$root/usr/lib/vst3" "$root/$presets" "$root/usr/lib/lv2" "$root/usr/lib/clap" "$root/usr/bin" "$root/usr/share/applications" \
         "$root/usr/share/icons/hicolor/scalable/apps" "$root/usr/share/man/man1" "$doc"
cp -R "$artefacts/VST3/Zelvo Gate Lite.vst3" "$root/usr/lib/vst3/"
cp "$artefacts/VST3 Presets/"*.vstpreset "$root/$presets/"
cp -R "$artefacts/LV2/Zelvo Gate Lite.lv2" "$root/usr/lib/lv2/"
cp "$artefacts/CLAP/Zelvo Gate Lite.clap" "$root/usr/lib/clap/"
cp "$artefacts/Standalone/Zelvo Gate Lite" "$root/usr/bin/zelvo-gate-lite"
cp "$renderer" "$root/usr/bin/zelvo-gate"
cp "$tools/desktop/zelvo-gate-lite.svg" "$root/usr/share/icons/hicolor/scalable/apps/"
sed -e 's|@EXEC@|/usr/bin/zelvo-gate-lite|' \
    "$tools/desktop/zelvo-gate-lite.desktop.in" > "$root/usr/share/applications/zelvo-gate-lite.desktop"

# Stripped of symbols and of the sections Debian's policy has no use for.
while IFS= read -r -d '' binary; do
    strip --strip-unneeded --remove-section=.comment --remove-section=.note "$binary"
done < <(find "$root/usr" -type f \( -name '*.so' -o -name '*.clap' -o -path '*/usr/bin/*' \) -print0)

# The manual pages come from the programs' own help, so they cannot drift from it.
help2man --no-info --version-string="$version" --section=1 \
    --name="gate audio files through Zelvo Gate Lite's processor" \
    "$root/usr/bin/zelvo-gate" | gzip -9n > "$root/usr/share/man/man1/zelvo-gate.1.gz"
sed "s/@VERSION@/$version/" "$here/zelvo-gate-lite.1" | gzip -9n > "$root/usr/share/man/man1/zelvo-gate-lite.1.gz"

# the fonts' licence in full, as the copyright file's continuation lines: indented, blank lines as " ."
cp "$here/copyright" "$doc/copyright"
sed -n '/^This Font Software is licensed/,$p' "$tools/../web/fonts-OFL.txt" | sed -e 's/[[:space:]]*$//' -e 's/^$/./' -e 's/^/ /' \
    >> "$doc/copyright"
printf '%s (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- Tamsk <packages@tamsk.example>  %s\n' \
    "$package" "$version" "$version" "$(date -R -d @"${SOURCE_DATE_EPOCH:-$(stat -c %Y "$build/CMakeCache.txt")}")" \
    | gzip -9n > "$doc/changelog.gz"

find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root/usr/bin/"*

# --- the Debian package ---
deb="$scratch/deb"
cp -a "$root" "$deb"
mkdir -p "$deb/DEBIAN"
# dpkg-shlibdeps reads the libraries the binaries link; it wants a source package's control file
mkdir -p "$scratch/src/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: amd64\n' "$package" "$package" > "$scratch/src/debian/control"
linked=$(cd "$scratch/src" && dpkg-shlibdeps -O -e "$deb/usr/bin/zelvo-gate-lite" -e "$deb/usr/bin/zelvo-gate" \
             -e "$deb/usr/lib/vst3/Zelvo Gate Lite.vst3/Contents/x86_64-linux/Zelvo Gate Lite.so" \
             -e "$deb/usr/lib/lv2/Zelvo Gate Lite.lv2/libZelvo Gate Lite.so" -e "$deb/usr/lib/clap/Zelvo Gate Lite.clap" 2>/dev/null |
         sed -n 's/^shlibs:Depends=//p')
# the editor opens WebKitGTK and GTK itself when it shows the page, so they are not among the linked ones
depends="$linked, libwebkit2gtk-4.1-0, libgtk-3-0"
size=$(du -sk --exclude=DEBIAN "$deb" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@DEPENDS@/$depends/" -e "s/@SIZE@/$size/" "$here/control" > "$deb/DEBIAN/control"
(cd "$deb" && find usr -type f -print0 | sort -z | xargs -0 md5sum > DEBIAN/md5sums)
chmod 0644 "$deb/DEBIAN/control" "$deb/DEBIAN/md5sums"
debfile="$out/${package}_${version}_amd64.deb"
dpkg-deb --root-owner-group -Zxz --build "$deb" "$debfile.part" > /dev/null
mv "$debfile.part" "$debfile"
echo "$debfile"

# --- the tarball for other distributions ---
name="$package-$version-linux-x86_64"
tree="$scratch/$name"
mkdir -p "$tree"
cp -R "$root/usr/lib/vst3/Zelvo Gate Lite.vst3" "$root/usr/lib/lv2/Zelvo Gate Lite.lv2" "$root/usr/lib/clap/Zelvo Gate Lite.clap" "$tree/"
cp -R "$root/$presets" "$tree/VST3 Presets"
mkdir -p "$tree/bin" "$tree/share"
cp "$root/usr/bin/zelvo-gate-lite" "$root/usr/bin/zelvo-gate" "$tree/bin/"
cp "$root/usr/share/icons/hicolor/scalable/apps/zelvo-gate-lite.svg" "$root/usr/share/man/man1/"*.gz "$tree/share/"
cp "$tools/desktop/zelvo-gate-lite.desktop.in" "$tree/share/"
cp "$here/install.sh" "$here/uninstall.sh" "$tree/"
cp "$doc/copyright" "$tree/COPYRIGHT"
sed "s/@VERSION@/$version/" "$here/README.tarball" > "$tree/README"
chmod 0755 "$tree/install.sh" "$tree/uninstall.sh"
tarball="$out/$name.tar.gz"
tar -C "$scratch" --owner=0 --group=0 --numeric-owner -czf "$tarball.part" "$name"
mv "$tarball.part" "$tarball"
echo "$tarball"
