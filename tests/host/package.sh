#!/usr/bin/env bash
# The packages made from this build (tools/packaging/make-packages.sh), checked as a user's machine would
# see them: lintian finds no error or warning in the Debian package, which names its run-time needs; its
# files, unpacked, load as plug-ins (lilv's lv2info, JUCE's VST3 and LV2 hosting, our CLAP host), its programs run and its
# manual pages open; the tarball's install.sh puts everything in a scratch home, refuses to replace a file
# it did not install, and uninstall.sh takes it all away again.
set -uo pipefail
make_packages=$1 build=$2 host_tests=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*"; exit 1; }

"$make_packages" "$build" "$scratch/out" > "$scratch/made.txt" || fail "make-packages failed"
deb=$(ls "$scratch"/out/*.deb) tarball=$(ls "$scratch"/out/*.tar.gz)

# --- the Debian package ---
if command -v lintian > /dev/null; then
    lintian --tag-display-limit 0 "$deb" > "$scratch/lintian.txt" 2>&1
    if grep -E '^(E|W):' "$scratch/lintian.txt"; then fail "lintian reports the lines above"; fi
else
    fail "lintian is not installed (tools/setup.sh installs it)"
fi
depends=$(dpkg-deb -f "$deb" Depends) recommends=$(dpkg-deb -f "$deb" Recommends)
for need in libwebkit2gtk-4.1-0 libgtk-3-0 libc6 libstdc++6; do
    [[ ", $depends," == *", $need"[\ ,]* ]] || fail "Depends lacks $need: $depends"
done
[[ $recommends == *libjack* ]] || fail "JACK is not recommended: $recommends"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for path in "usr/lib/vst3/Zelvo Gate Lite.vst3/Contents/x86_64-linux/Zelvo Gate Lite.so" \
            "usr/lib/lv2/Zelvo Gate Lite.lv2/manifest.ttl" "usr/lib/clap/Zelvo Gate Lite.clap" usr/bin/zelvo-gate-lite usr/bin/zelvo-gate \
            usr/share/applications/zelvo-gate-lite.desktop usr/share/icons/hicolor/scalable/apps/zelvo-gate-lite.svg \
            usr/share/man/man1/zelvo-gate.1.gz usr/share/man/man1/zelvo-gate-lite.1.gz usr/share/doc/zelvo-gate-lite/copyright \
            "usr/share/vst3/presets/Tamsk/Zelvo Gate Lite/Drums, tight.vstpreset" \
            "usr/lib/lv2/Zelvo Gate Lite.lv2/preset-drums-tight.ttl"; do
    [ -e "$root/$path" ] || fail "the package lacks /$path"
done
file "$root/usr/bin/zelvo-gate" "$root/usr/bin/zelvo-gate-lite" "$root/usr/lib/clap/Zelvo Gate Lite.clap" | grep -v ', stripped' &&
    fail "a program or plug-in is not stripped"
LV2_PATH="$root/usr/lib/lv2" lv2info urn:tamsk:zelvo-gate-lite > "$scratch/lv2info.txt" 2>&1
grep -q 'Name: *Zelvo Gate Lite' "$scratch/lv2info.txt" || { head -n 20 "$scratch/lv2info.txt"; fail "lv2info does not find the gate"; }
grep -Eq '^\s+Drums, tight$' "$scratch/lv2info.txt" || fail "lv2info lists no factory presets in the packaged bundle"
grep -q 'lv2:GatePlugin' "$root/usr/lib/lv2/Zelvo Gate Lite.lv2/dsp.ttl" || fail "the packaged LV2 is not filed as a gate"
ZELVO_VST3_PATH="$root/usr/lib/vst3/Zelvo Gate Lite.vst3" ZELVO_LV2_PATH="$root/usr/lib/lv2/Zelvo Gate Lite.lv2" \
    ZELVO_CLAP_PATH="$root/usr/lib/clap/Zelvo Gate Lite.clap" ZELVO_VST3_PRESETS="$root/usr/share/vst3/presets/Tamsk/Zelvo Gate Lite" \
    "$host_tests" --gtest_filter='*DescribesItselfAsTheProduct*:*StateMovesBetweenInstances*:*FactoryPresets*:Clap.StateRoundTrips*' \
    > "$scratch/host.txt" 2>&1 ||
    { tail -n 20 "$scratch/host.txt"; fail "the packaged plug-ins do not load"; }
# outputs are read whole before looking in them: grep -q stopping early would end the writer with SIGPIPE
help=$("$root/usr/bin/zelvo-gate" --help) && [[ $help == *"zelvo-gate render"* ]] || fail "zelvo-gate --help"
manual=$(man -l "$root/usr/share/man/man1/zelvo-gate.1.gz" 2>/dev/null) && [[ $manual == *render* ]] || fail "the manual page of zelvo-gate"
desktop-file-validate "$root/usr/share/applications/zelvo-gate-lite.desktop" || fail "the menu entry"

# --- the tarball ---
tar -C "$scratch" -xzf "$tarball"
folder=$(ls -d "$scratch"/zelvo-gate-lite-*-linux-x86_64)
home="$scratch/home"
mkdir -p "$home"
run() { HOME="$home" XDG_DATA_HOME= "$@" > "$scratch/run.txt" 2>&1; }
run "$folder/install.sh" || { cat "$scratch/run.txt"; fail "install.sh failed"; }
run "$folder/install.sh" || { cat "$scratch/run.txt"; fail "install.sh failed the second time"; }
for path in ".vst3/Zelvo Gate Lite.vst3" ".vst3/presets/Tamsk/Zelvo Gate Lite/Drums, tight.vstpreset" \
            ".lv2/Zelvo Gate Lite.lv2/manifest.ttl" ".clap/Zelvo Gate Lite.clap" .local/bin/zelvo-gate-lite \
            .local/bin/zelvo-gate .local/share/applications/zelvo-gate-lite.desktop .local/share/man/man1/zelvo-gate.1.gz; do
    [ -e "$home/$path" ] || fail "install.sh did not install ~/$path"
done
grep -qx "Exec=\"$home/.local/bin/zelvo-gate-lite\"" "$home/.local/share/applications/zelvo-gate-lite.desktop" ||
    fail "the installed menu entry does not start the installed application"
run "$folder/uninstall.sh" || fail "uninstall.sh failed"
left=$(find "$home" -iname '*zelvo*' -o -path "$home/.vst3/presets*")
[ -z "$left" ] || fail "left after uninstall.sh: $left"

mkdir -p "$home/.local/bin"
echo "mine" > "$home/.local/bin/zelvo-gate"
run "$folder/install.sh" && fail "install.sh replaced a file it had not installed"
[ "$(cat "$home/.local/bin/zelvo-gate")" = mine ] || fail "the refused install changed the user's file"
[ ! -e "$home/.vst3/Zelvo Gate Lite.vst3" ] || fail "the refused install installed something"
echo "lintian clean, packaged plug-ins load, tarball installs, refuses a stranger's file and uninstalls cleanly"
