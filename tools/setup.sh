#!/usr/bin/env bash
# Makes a fresh Debian machine ready to build and test: the apt packages the build needs and JUCE 8.
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache pkg-config dpkg-dev
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxcomposite-dev
    libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev libwebkit2gtk-4.1-dev
    libgtk-3-dev libglu1-mesa-dev libcurl4-openssl-dev zlib1g-dev libpng-dev libjpeg-dev libflac-dev libvorbis-dev
    xvfb xauth googletest libgtest-dev libbenchmark-dev clang-14 libclang-rt-14-dev lilv-utils lv2-dev
    x11-utils xdotool imagemagick chromium patch locales desktop-file-utils strace
    lintian help2man man-db sox flac vorbis-tools lame jalv jackd2 debootstrap xsettingsd liblilv-dev sordi ardour
    qtractor pipewire pipewire-bin wireplumber dbus-daemon audacity meson libelf-dev
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    echo "setup: installing ${missing[*]}"
    # another apt (a desktop's updater, a second checkout's set-up) may hold the lock: wait for it
    $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

# a German locale, for the tests that check that texts and numbers do not follow the desktop's language
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^de_DE\.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen > /dev/null
    $sudo locale-gen > /dev/null
fi

# node and npm for the page's tests (Debian's own when the machine has none)
command -v node > /dev/null && command -v npm > /dev/null || missing_node=1
if [ -n "${missing_node:-}" ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends nodejs npm
fi

"$(dirname "$0")/fetch-juce.sh" > /dev/null

# the page tests' npm packages (the Chromium driver, the fonts' source), again only when the lock changed
root=$(cd "$(dirname "$0")/.." && pwd)
if ! cmp -s "$root/package-lock.json" "$root/node_modules/.zelvo-lock"; then
    (cd "$root" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$root/package-lock.json" "$root/node_modules/.zelvo-lock"
fi
