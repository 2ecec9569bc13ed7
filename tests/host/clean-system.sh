#!/usr/bin/env bash
# The packages on a fresh, minimal Debian bookworm (debootstrap's minbase), as a user of a clean desktop
# gets them: `apt-get install ./zelvo-gate-lite_*.deb` brings what the package names and nothing else is
# there (no -dev package). Then, as a user who is not root, on a screen of the system's own Xvfb: the
# standalone started by its name from another folder, by its full path and through a symlink; the LV2's
# editor in Debian's jalv.gtk3 on a JACK server of its own; the VST3 through our host test; both editors
# again with TMPDIR on a noexec file system; the renderer; and the tarball's install.sh. Each editor must
# show the face (not a white box), run its web view's helper, and leave nothing running when it quits.
#   clean-system.sh PACKAGE_DIR HOST_TESTS [SHOTS_DIR]
#   clean-system.sh --make MAKE_PACKAGES BUILD_DIR HOST_TESTS [SHOTS_DIR]   (makes the packages first)
# SHOTS_DIR (or $ZELVO_SHOTS) keeps each case's screenshot. The system is made once and cached in
# ${ZELVO_CACHE:-~/.cache/zelvo-gate}/clean-system, with apt's downloads. Needs root; exits 77 (skipped)
# where it cannot run: not root, no debootstrap, no mount namespace, no archive for the first run.
set -uo pipefail
source "$(dirname "$0")/poll.sh"

# the host test to run in the system (for the hosted editor's: 'Formats/HostedEditor.*')
host_filter='Formats/HostedEditor.*'

started=$SECONDS
fail() { echo "$*"; exit 1; }
skip() { echo "skipped: $*"; exit 77; }
usage() { echo "usage: $0 PACKAGE_DIR HOST_TESTS [SHOTS_DIR] | --make MAKE_PACKAGES BUILD_DIR HOST_TESTS [SHOTS_DIR]" >&2; exit 2; }

[ "$(id -u)" -eq 0 ] || skip "not root (a system of its own needs chroot and mounts)"
command -v debootstrap > /dev/null || skip "no debootstrap here (tools/setup.sh installs it)"
# The mounts live in a mount namespace of our own: even a run that is killed leaves none on the machine.
if [ -z "${ZELVO_CLEAN_SYSTEM_NS:-}" ]; then
    unshare --mount --propagation private true 2> /dev/null || skip "no private mount namespace can be made here"
    ZELVO_CLEAN_SYSTEM_NS=1 exec unshare --mount --propagation private -- "$0" "$@"
fi

make_packages="" build="" package_dir=""
if [ "${1:-}" = --make ]; then
    [ $# -ge 4 ] || usage
    make_packages=$2 build=$3
    shift 3
else
    [ $# -ge 2 ] || usage
    package_dir=$1
    shift
fi
host_tests=$1
shots=${2:-${ZELVO_SHOTS:-}}
[ -x "$host_tests" ] || fail "no host test program at '$host_tests'"

suite=bookworm
user=musician uid=1000
home=/home/$user
# From Debian's archive, what the checks below run in the system; the package brings the rest.
tools=(xvfb xauth x11-utils xdotool imagemagick procps jalv jackd2)
# The cached system is named after the suite, the tool list and the recipe's version (bump it when
# make_system changes), so that a change of any of them makes a new one.
recipe=1
key=$(printf '%s\n' "$suite" "$recipe" "${tools[@]}" | sha256sum | cut -c1-12)
cache=${ZELVO_CACHE:-$HOME/.cache/zelvo-gate}/clean-system
image="$cache/system-$suite-$key.tar"
archives="$cache/archives" lists="$cache/lists"

# The archive address comes from the machine's own sources, so a mirror set up there is used here too.
sources=/etc/apt/sources.list.d/debian.sources
mirror=$(awk '/^URIs:/ && $2 !~ /security/ { print $2; exit }' "$sources" 2> /dev/null)
security=$(awk '/^URIs:/ && $2 ~ /security/ { print $2; exit }' "$sources" 2> /dev/null)
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
    mirror=$(awk '$1 == "deb" && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list)
    security=$(awk '$1 == "deb" && $2 ~ /security/ { print $2; exit }' /etc/apt/sources.list)
fi
mkdir -p "$cache"
# the system's programs run from the scratch folder: not on a temporary folder mounted noexec
scratch=$(mktemp -d -t zelvo-clean-system.XXXXXX)
if findmnt -n -o OPTIONS -T "$scratch" | grep -qw noexec; then
    rmdir "$scratch"
    scratch=$(mktemp -d "$cache/run.XXXXXX")
fi
root=""
xvfb="" jack=""      # our own servers in the system: not counted as left over
failures=()

# ---------------------------------------------------------------------------------------------------
# mounts

mounts_under() { findmnt -rn -o TARGET | awk -v top="$1" 'index($0, top "/") == 1' | sort -r; }

mnt() { mount "$@" || fail "could not mount: mount $*"; }

# The kernel's file systems, a /dev of its own (a few nodes on a tmpfs: nothing that leads to the
# machine's own devices) and apt's caches, shared between runs, into the system at $1.
mount_system() {
    local r=$1 node
    mnt -t proc -o nosuid,nodev,noexec proc "$r/proc"
    mnt -t sysfs -o ro,nosuid,nodev,noexec sysfs "$r/sys"
    mnt -t tmpfs -o mode=0755,nosuid,size=64k tmpfs "$r/dev"
    for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
        IFS=: read -r name major minor <<< "$node"
        mknod -m 0666 "$r/dev/$name" c "$major" "$minor"
    done
    mkdir "$r/dev/pts" "$r/dev/shm"
    mnt -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5,nosuid,noexec devpts "$r/dev/pts"
    ln -s pts/ptmx "$r/dev/ptmx"
    mnt -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$r/dev/shm"
    ln -s /proc/self/fd "$r/dev/fd"
    ln -s /proc/self/fd/0 "$r/dev/stdin"
    ln -s /proc/self/fd/1 "$r/dev/stdout"
    ln -s /proc/self/fd/2 "$r/dev/stderr"
    mkdir -p "$archives/partial" "$lists/partial"
    mnt --bind "$archives" "$r/var/cache/apt/archives"
    mnt --bind "$lists" "$r/var/lib/apt/lists"
}

# Everything mounted under the scratch folder, deepest first; says what would not go.
unmount_all() {
    local target left
    for _ in 1 2 3; do
        left=$(mounts_under "$scratch")
        [ -z "$left" ] && return 0
        while IFS= read -r target; do umount "$target" 2> /dev/null; done <<< "$left"
        sleep 0.5
    done
    left=$(mounts_under "$scratch")
    [ -z "$left" ] && return 0
    echo "still mounted: $(echo $left)"
    return 1
}

# ---------------------------------------------------------------------------------------------------
# processes in the system

# The processes whose root is the system, but those given.
system_processes() {
    local p pid keep
    [ -n "$root" ] || return 0
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/root" 2> /dev/null)" = "$root" ] || continue
        pid=${p#/proc/}
        for keep in "$@"; do [ "$pid" = "$keep" ] && continue 2; done
        echo "$pid"
    done
}

# Ends every process in the system: TERM first, then KILL; whether none is left.
kill_system() {
    local pids
    for signal in TERM KILL KILL; do
        pids=$(system_processes)
        [ -z "$pids" ] && return 0
        kill -s $signal $pids 2> /dev/null
        for _ in $(seq 1 25); do
            [ -z "$(system_processes)" ] && return 0
            sleep 0.2
        done
    done
    [ -z "$(system_processes)" ]
}

cleanup() {
    local code=$?
    trap - EXIT
    if [ -n "$root" ] && ! kill_system; then
        echo "processes in the system would not end: $(system_processes | tr '\n' ' ')"
        code=1
    fi
    if unmount_all; then
        rm -rf --one-file-system "$scratch"
    else
        echo "$scratch is left in place: something in it is still mounted"
        code=1
    fi
    exit $code
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# As root in the system, with a clean environment.
in_root() {
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}

# As the user in the system, from their home, with the environment a desktop session gives; more
# variables (NAME=value) may come first. user_command only sets cmd, for a command started in the
# background, whose $! must be the program itself.
user_path=/usr/local/bin:/usr/bin:/bin
display=""
user_command() {
    cmd=(chroot --userspec=$uid:$uid "$root" env -i -C "$home" HOME="$home" USER=$user LOGNAME=$user
         SHELL=/bin/bash PATH="$user_path" LANG=C.UTF-8 DISPLAY="$display" XAUTHORITY="$home/.Xauthority"
         XDG_RUNTIME_DIR=/run/user/$uid "$@")
}
as_user() { local cmd; user_command "$@"; "${cmd[@]}"; }

# ---------------------------------------------------------------------------------------------------
# the system, made once and cached

# The system's apt sources: the machine's archive, for the suite with its updates and security fixes.
write_sources() {
    [ -n "$mirror" ] || return 0
    {
        printf 'Types: deb\nURIs: %s\nSuites: %s %s-updates\nComponents: main\nSigned-By: %s\n' \
            "$mirror" "$suite" "$suite" /usr/share/keyrings/debian-archive-keyring.gpg
        [ -z "$security" ] || printf '\nTypes: deb\nURIs: %s\nSuites: %s-security\nComponents: main\nSigned-By: %s\n' \
            "$security" "$suite" /usr/share/keyrings/debian-archive-keyring.gpg
    } > "$1/etc/apt/sources.list.d/debian.sources"
    rm -f "$1/etc/apt/sources.list"
}

make_system() {
    local tree="$scratch/make" log="$scratch/make.txt"
    [ -n "$mirror" ] || skip "no Debian archive address in $sources, and no system is cached yet"
    echo "making the system: debootstrap --variant=minbase $suite from $mirror, then ${tools[*]}"
    mkdir -p "$archives/partial" "$lists/partial"
    if ! debootstrap --variant=minbase --cache-dir="$archives" "$suite" "$tree" "$mirror" > "$log" 2>&1; then
        if grep -qiE 'Failed getting release file|Couldn.t download|Could not resolve|unable to fetch' "$log"; then
            skip "the archive at $mirror cannot be reached, and no system is cached yet"
        fi
        tail -n 20 "$log"
        fail "debootstrap failed (above)"
    fi
    write_sources "$tree"
    # no package's service may start in the system: it would outlive the run
    printf '#!/bin/sh\nexit 101\n' > "$tree/usr/sbin/policy-rc.d"
    chmod 0755 "$tree/usr/sbin/policy-rc.d"
    rm -rf "$tree/var/cache/apt/archives/"* "$tree/var/lib/apt/lists/"*
    mkdir -p "$tree/var/cache/apt/archives/partial" "$tree/var/lib/apt/lists/partial"

    root=$tree
    mount_system "$tree"
    in_root apt-get -qq update >> "$log" 2>&1 || { tail -n 20 "$log"; fail "apt-get update failed in the new system"; }
    in_root apt-get install -y -qq --no-install-recommends "${tools[@]}" >> "$log" 2>&1 ||
        { tail -n 20 "$log"; fail "the test tools did not install in the new system"; }
    kill_system || fail "something the tools' installation started would not end"
    unmount_all || fail "the new system's mounts would not go"
    root=""

    local compress=(-z)
    command -v zstd > /dev/null && compress=(-I 'zstd -T0 -3')
    tar -C "$tree" --numeric-owner "${compress[@]}" -cf "$image.part" . || fail "could not pack the new system into $image"
    mv "$image.part" "$image"
    # the systems of other tool lists are of no more use
    find "$cache" -maxdepth 1 -name "system-*.tar" ! -path "$image" -delete
    rm -rf --one-file-system "$tree"
}

# ---------------------------------------------------------------------------------------------------
# the cases

# ok LABEL TEXT / flunk LABEL TEXT: one line per case; a case that fails does not stop the others.
ok() { echo "ok    $1: $2"; }
flunk() { echo "FAIL  $1: $2"; failures+=("$1"); }
joined() { local text; text=$(printf '%s; ' "$@"); echo "${text%; }"; }
# the end of a program's output, without the lines every run has (no sound card, no JACK server for the
# standalone, jalv's dump of what the plug-in tells its editor, which its buffered output cuts into)
log_tail() {
    grep -viE 'jack|^ALSA lib|Cannot connect to server|^[[:space:]]|^$|^## |^\[\]$|xsd:' "$1" |
        tail -n 6 | sed 's/^/      | /'
}

# The X display: a number free both here and on the machine (the system's Xvfb shares the machine's
# abstract socket names), started as the user with a cookie of its own.
start_display() {
    local n cookie
    for n in $(seq 20 89); do
        [ -e "$root/tmp/.X$n-lock" ] || [ -e "/tmp/.X$n-lock" ] || grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix || break
    done
    display=:$n
    cookie=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
    as_user touch "$home/.Xauthority"
    as_user xauth -q -f "$home/.Xauthority" add "$display" . "$cookie" || fail "xauth could not write the cookie"
    # -noreset: a server that resets as its last client leaves turns away the next one for a moment
    user_command Xvfb "$display" -auth "$home/.Xauthority" -screen 0 1280x1024x24 -nolisten tcp -noreset
    "${cmd[@]}" > "$scratch/xvfb.txt" 2>&1 &
    xvfb=$!
    for _ in $(seq 1 100); do
        as_user xdpyinfo > /dev/null 2>&1 && return 0
        sleep 0.2
    done
    cat "$scratch/xvfb.txt"
    fail "Xvfb on $display never answered"
}

# painted NAME WINDOW PID: whether the face shows, judged on the screen, shot into the user's ~/shots/NAME.png
# (and kept in SHOTS_DIR). The face is dark, so almost no pixel of the screen is pure white (the bare
# screen is black), as standalone.sh judges it; a web view that has not drawn is white, and a host's
# window with no editor in it is GTK's light grey, so under a quarter of the window may be light; and a
# window that has not painted yet is one flat colour, where the face has thousands. Two shots in a row
# must pass, a second apart, so that the one kept is whole. A busy machine takes a while: 30 s, unless
# the program (PID) ends first. Sets seen to what the window looked like last.
painted() {
    local shot="$home/shots/$1.png" window=$2 pid=$3 geometry white="" colours="" light="" passed=0
    seen="never shot"
    as_user mkdir -p "$home/shots"
    for _ in $(seq 1 30); do
        kill -0 "$pid" 2> /dev/null || break
        geometry=$(as_user xdotool getwindowgeometry --shell "$window" 2> /dev/null |
                   awk -F= '{ v[$1] = $2 } END { printf "%sx%s+%s+%s", v["WIDTH"], v["HEIGHT"], v["X"], v["Y"] }')
        if as_user import -window root "$shot" 2> /dev/null; then
            white=$(as_user convert "$shot" -fill black +opaque white -format '%[fx:round(100 * mean)]' info:)
            colours=$(as_user convert "$shot" -crop "$geometry" +repage -format '%k' info:)
            light=$(as_user convert "$shot" -crop "$geometry" +repage -colorspace gray -threshold 85% \
                    -format '%[fx:round(100 * mean)]' info:)
            seen="$white% of the screen white, $light% of the window light, $colours colours in it"
            if [ "${white:-100}" -lt 1 ] && [ "${light:-100}" -lt 25 ] && [ "${colours:-0}" -gt 2000 ]; then
                passed=$((passed + 1))
                [ $passed -eq 2 ] && break
            else
                passed=0
            fi
        fi
        sleep 1
    done
    [ -n "$shots" ] && [ -f "$root$shot" ] && cp "$root$shot" "$shots/$1.png"
    [ $passed -eq 2 ]
}

# A JACK server of the dummy backend (no sound card) for one host, as the user; one per case, so that a
# host that brings its server down takes no other case with it.
start_jack() {
    local cmd
    user_command jackd -n zelvo -r -d dummy -r 48000 -p 1024
    "${cmd[@]}" > "$scratch/jack.txt" 2>&1 &
    jack=$!
    as_user jack_wait -s zelvo -w -t 30 > "$scratch/jack-wait.txt" 2>&1 ||
        { tail -n 5 "$scratch/jack.txt"; fail "the JACK server never started"; }
}
stop_jack() {
    stop $jack TERM > /dev/null 2>&1
    jack=""
}

# servers_alive: adds to problems a server of ours that has ended, with the last line of its output.
servers_alive() {
    [ -z "$jack" ] || kill -0 $jack 2> /dev/null || problems+=("the JACK server ended: $(tail -n 1 "$scratch/jack.txt")")
    [ -z "$xvfb" ] || kill -0 $xvfb 2> /dev/null || problems+=("the X server ended: $(tail -n 1 "$scratch/xvfb.txt")")
}

# nothing_left: no process of ours is left in the system but the X and JACK servers (WebKit's own
# processes take a moment to go after their helper); names and ends any that stayed.
nothing_left() {
    local left
    for _ in $(seq 1 50); do
        left=$(system_processes $xvfb $jack)
        [ -z "$left" ] && return 0
        sleep 0.2
    done
    left_names=$(ps -o pid=,user=,args= -p "$(echo $left | tr ' ' ,)" 2> /dev/null | cut -c1-120 | tr '\n' ';')
    kill -9 $left 2> /dev/null
    return 1
}

# stop PID SIGNAL: asks a program to quit; its exit code, or 124 if it was still there 30 s later.
stop() {
    kill -s "$2" "$1" 2> /dev/null
    for _ in $(seq 1 150); do
        kill -0 "$1" 2> /dev/null || break
        sleep 0.2
    done
    if kill -0 "$1" 2> /dev/null; then
        kill -9 "$1" 2> /dev/null
        wait "$1" 2> /dev/null
        return 124
    fi
    wait "$1"
}

# editor LABEL SHOT EXE HELPER SIGNAL EXIT-CODE ACTION [NAME=value...] COMMAND...: starts the program as
# the user, from their home; its window named "Zelvo Gate Lite" appears, the face shows, the program
# that runs is EXE and its web view's helper (a child whose command line has HELPER) runs; ACTION, when
# given, is run on the window then (it adds to problems); asked to quit (SIGNAL), the program ends with
# EXIT-CODE (any, when empty) and leaves nothing of ours running.
editor() {
    local label=$1 shot=$2 exe=$3 helper=$4 signal=$5 expected=$6 action=$7 log="$scratch/$2.txt"
    local pid window ran code cmd moved="" problems=()
    shift 7
    user_command "$@"
    "${cmd[@]}" > "$log" 2>&1 &
    pid=$!
    window=$(poll_for $pid as_user xdotool search --onlyvisible --name '^Zelvo Gate Lite$')
    if [ -z "$window" ]; then
        problems+=("no window named 'Zelvo Gate Lite' appeared")
    else
        painted "$shot" "$window" $pid || problems+=("the face never showed in 30 s ($seen; screenshot $shot.png)")
        if kill -0 $pid 2> /dev/null; then
            [ -n "$(pgrep -P $pid -f -- "$helper")" ] || problems+=("no web view helper ($helper) was running")
            ran=$(readlink "/proc/$pid/exe")
            [ "$ran" = "$root$exe" ] || problems+=("the program that ran was ${ran#"$root"}, not $exe")
            [ -z "$action" ] || $action
        fi
    fi
    if ! kill -0 $pid 2> /dev/null; then
        wait $pid
        code=$?
        problems+=("it ended by itself, exit code $code")
    else
        stop $pid "$signal"
        code=$?
        if [ $code -eq 124 ]; then
            problems+=("still running 30 s after being asked to quit")
        elif [ -n "$expected" ] && [ $code -ne "$expected" ]; then
            problems+=("quit with exit code $code")
        fi
    fi
    nothing_left || problems+=("left running after it quit: $left_names")
    servers_alive
    if [ ${#problems[@]} -eq 0 ]; then
        ok "$label" "the face showed, its web view's helper ran${moved}, it quit and left nothing running"
    else
        flunk "$label" "$(joined "${problems[@]}")"
        log_tail "$log"
    fi
    kill -0 $xvfb 2> /dev/null || fail "the X server has ended: nothing more can be shown"
}

# standalone LABEL SHOT EXE [NAME=value...] COMMAND...
standalone() { editor "$1" "$2" "$3" --juce-gtkwebkitfork-child INT 0 "" "${@:4}"; }

# jalv_editor LABEL SHOT [NAME=value...]: the LV2's editor in jalv.gtk3 on the system's JACK server,
# which dumps what the plug-in tells the editor (-d), a line at a time (its output to a file is otherwise
# held until a buffer fills, which a plug-in that says nothing at rest never does); inside a host the web
# view's helper is a temporary copy of itself.
jalv_editor() {
    start_jack
    editor "$1" "$2" /usr/bin/jalv.gtk3 _juce_linux_subprocess TERM "" move_threshold \
        JACK_DEFAULT_SERVER=zelvo JACK_NO_START_SERVER=1 "${@:3}" stdbuf -oL jalv.gtk3 -d urn:tamsk:zelvo-gate-lite
    stop_jack
}

# Five wheel steps up over the Threshold knob, as a musician turns it: the plug-in tells the host
# (patch:Set, in jalv's dump) a threshold that rises. The knob's centre is where the face at its
# default size (900 x 560) puts it, under jalv's menu bar, which takes the window's top.
move_threshold() {
    local height values
    height=$(as_user xdotool getwindowgeometry --shell "$window" 2> /dev/null | sed -n 's/^HEIGHT=//p')
    as_user xdotool mousemove --window "$window" 259 $((${height:-585} - 560 + 411)) 2> /dev/null
    for _ in 1 2 3 4 5; do
        as_user xdotool click 4 2> /dev/null
        sleep 0.2
    done
    # jalv writes each value it is sent; a busy machine takes a while to get them there, so its dump is read
    # until it shows the rise, for up to 30 s
    for _ in $(seq 1 150); do
        values=$(awk '/patch:property <urn:tamsk:zelvo-gate-lite:threshold>/ { getline; gsub(/"/, " "); print $2 }' "$log")
        awk 'NR == 1 { first = $1 } { last = $1; n++ } END { exit !(n >= 2 && last > first) }' <<< "$values" && break
        sleep 0.2
    done
    # the face after the move, for a person to see the knob turned
    as_user import -window root "$home/shots/$shot-moved.png" 2> /dev/null &&
        [ -n "$shots" ] && cp "$root$home/shots/$shot-moved.png" "$shots/"
    if [ -z "$values" ]; then
        problems+=("the wheel over the Threshold knob moved no threshold")
    elif ! awk 'NR == 1 { first = $1 } { last = $1; n++ } END { exit !(n >= 2 && last > first) }' <<< "$values"; then
        problems+=("the threshold did not rise with the wheel: $(echo $values)")
    else
        moved="; the wheel moved the Threshold to $(tail -n 1 <<< "$values") dB"
    fi
}

# host_test LABEL [NAME=value...]: our plug-in host test on the installed VST3; at least one test must run.
host_test() {
    local label=$1 log="$scratch/host-$RANDOM.txt" ran
    shift
    local code=0
    as_user ZELVO_VST3_PATH="/usr/lib/vst3/Zelvo Gate Lite.vst3" ZELVO_LV2_PATH="/usr/lib/lv2/Zelvo Gate Lite.lv2" \
        ZELVO_CLAP_PATH="/usr/lib/clap/Zelvo Gate Lite.clap" ZELVO_VST3_PRESETS="/usr/share/vst3/presets/Tamsk/Zelvo Gate Lite" "$@" \
        /opt/zelvo-tests/host_tests --gtest_filter="$host_filter" > "$log" 2>&1 || code=$?
    ran=$(sed -n 's/^\[==========\] \([0-9]*\) tests\? from .* ran\..*/\1/p' "$log")
    if [ $code -ne 0 ]; then
        flunk "$label" "host_tests --gtest_filter='$host_filter' failed (exit code $code)"
        grep -E -A2 'Failure' "$log" | head -n 12 | sed 's/^/      | /'
    elif [ "${ran:-0}" -lt 1 ]; then
        flunk "$label" "--gtest_filter='$host_filter' ran no test"
    elif ! kill -0 $xvfb 2> /dev/null; then
        fail "the X server ended during the host test: $(tail -n 1 "$scratch/xvfb.txt")"
    elif nothing_left; then
        ok "$label" "host_tests --gtest_filter='$host_filter': $ran passed, nothing left running"
    else
        flunk "$label" "left running after the host test: $left_names"
    fi
}

# ---------------------------------------------------------------------------------------------------
# the run

if [ -n "$make_packages" ]; then
    package_dir="$scratch/packages"
    "$make_packages" "$build" "$package_dir" > "$scratch/made.txt" 2>&1 || { tail -n 20 "$scratch/made.txt"; fail "make-packages failed"; }
fi
deb=$(ls "$package_dir"/zelvo-gate-lite_*_amd64.deb 2> /dev/null | head -n 1)
tarball=$(ls "$package_dir"/zelvo-gate-lite-*-linux-x86_64.tar.gz 2> /dev/null | head -n 1)
[ -n "$deb" ] || fail "no zelvo-gate-lite_*_amd64.deb in $package_dir"
[ -n "$tarball" ] || fail "no zelvo-gate-lite-*-linux-x86_64.tar.gz in $package_dir"
[ -z "$shots" ] || mkdir -p "$shots" || fail "cannot make the screenshots' folder $shots"

made=cached
if [ ! -f "$image" ]; then
    make_system
    made="made now"
fi
root="$scratch/root"
mkdir "$root"
tar -C "$root" --numeric-owner -xf "$image" || fail "could not unpack the cached system $image"
mount_system "$root"
# the machine's name servers, as they are now (a link in the system would lead out of it: replaced)
rm -f "$root/etc/resolv.conf"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
write_sources "$root"

# the package, as a user installs it; apt brings what it names
cp "$deb" "$root/tmp/"
in_root dpkg -s libwebkit2gtk-4.1-0 > /dev/null 2>&1 && fail "the system has WebKitGTK before the package is installed"
if ! in_root apt-get -qq update > "$scratch/apt.txt" 2>&1; then
    echo "note: apt-get update failed (using the lists of the last run)"
fi
in_root apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" >> "$scratch/apt.txt" 2>&1 ||
    { tail -n 20 "$scratch/apt.txt"; fail "apt-get install ./$(basename "$deb") failed in the clean system"; }
in_root dpkg -s libwebkit2gtk-4.1-0 > /dev/null 2>&1 || fail "installing the package did not bring libwebkit2gtk-4.1-0"
dev=$(in_root dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" && $2 ~ /-dev(:|$)/ { print $2 }')
[ -z "$dev" ] || fail "a -dev package is installed in the clean system: $(echo $dev)"
# the downloads that no longer match the archive's versions go: the cache keeps only what is current
in_root apt-get -qq autoclean > /dev/null 2>&1
echo "system $made; $(basename "$deb") installed with $(in_root dpkg-query -W -f '${binary:Package}\n' | wc -l) packages in all"

# the host test program, with what it links from the system's own libraries
mkdir -p "$root/opt/zelvo-tests"
cp "$host_tests" "$root/opt/zelvo-tests/host_tests"
chmod 0755 "$root/opt/zelvo-tests/host_tests"
missing=$(in_root ldd /opt/zelvo-tests/host_tests | awk '/not found/ { print $1 }')
[ -z "$missing" ] || fail "host_tests needs libraries the system lacks: $(echo $missing)"

# the user, with the run-time folder a desktop session makes (a tmpfs of their own, as logind mounts it;
# WebKit does without, but a desktop always has one, and a plug-in may keep its helper there)
in_root useradd -m -u $uid -U -s /bin/bash $user || fail "could not add the user $user"
mkdir -p "$root/run/user/$uid"
mnt -t tmpfs -o nosuid,nodev,size=64m,mode=0700,uid=$uid,gid=$uid tmpfs "$root/run/user/$uid"
install -d -m 1777 "$root/tmp/.X11-unix"
start_display

# --- the standalone application ---
app=/usr/bin/zelvo-gate-lite
standalone "by name (zelvo-gate-lite from ~, found on the PATH)" by-name $app zelvo-gate-lite
standalone "by full path (/usr/bin/zelvo-gate-lite)" full-path $app $app
as_user mkdir -p "$home/bin"
as_user ln -s /usr/bin/zelvo-gate-lite "$home/bin/gate"
standalone "through a symlink (~/bin/gate)" symlink $app "$home/bin/gate"

# --- the plug-ins' editors in hosts ---
jalv_editor "LV2 in jalv.gtk3" jalv
host_test "VST3 in host_tests"
host_filter='Clap.*' host_test "CLAP in our CLAP host"

noexec=/mnt/noexec-tmp
mkdir -p "$root$noexec"
mnt -t tmpfs -o noexec,nosuid,nodev,size=256m,mode=0700,uid=$uid,gid=$uid tmpfs "$root$noexec"
jalv_editor "LV2 in jalv.gtk3, TMPDIR noexec" jalv-noexec TMPDIR=$noexec
host_test "VST3 in host_tests, TMPDIR noexec" TMPDIR=$noexec
umount "$root$noexec" || fail "could not unmount $noexec"

# --- the renderer ---
label="zelvo-gate"
demo="$home/demo" problems=()
as_user zelvo-gate demo "$demo" > "$scratch/demo.txt" 2>&1 || problems+=("zelvo-gate demo failed (exit code $?)")
for f in noisy-drum-take.wav noisy-drum-take-gated.wav noisy-drum-take.png; do
    [ -s "$root$demo/$f" ] || problems+=("demo did not write $f")
done
as_user zelvo-gate render "$demo/noisy-drum-take.wav" "$demo/take.flac" > "$scratch/render.txt" 2>&1 ||
    problems+=("render to take.flac failed (exit code $?)")
[ "$(head -c 4 "$root$demo/take.flac" 2> /dev/null)" = fLaC ] || problems+=("take.flac is not a FLAC file")
as_user zelvo-gate render "$demo/take.flac" "$demo/gated.wav" --threshold -30 >> "$scratch/render.txt" 2>&1 ||
    problems+=("render of take.flac failed (exit code $?)")
[ "$(head -c 4 "$root$demo/gated.wav" 2> /dev/null)" = RIFF ] || problems+=("the render of take.flac wrote no WAV file")
help=$(as_user zelvo-gate --help 2>&1) && [[ $help == *"zelvo-gate render"* ]] || problems+=("zelvo-gate --help")
if [ ${#problems[@]} -eq 0 ]; then
    ok "$label" "demo wrote its three files, a FLAC rendered to FLAC and back to WAV, --help answered"
else
    flunk "$label" "$(joined "${problems[@]}")"
    log_tail "$scratch/demo.txt"
    log_tail "$scratch/render.txt"
fi

# --- the tarball, installed by the user after the Debian package is gone ---
in_root apt-get purge -y -qq zelvo-gate-lite > "$scratch/purge.txt" 2>&1 || fail "apt-get purge zelvo-gate-lite failed"
[ ! -e "$root/usr/bin/zelvo-gate-lite" ] || fail "/usr/bin/zelvo-gate-lite is still there after the purge"
cp "$tarball" "$root$home/"
chown $uid:$uid "$root$home/$(basename "$tarball")"
as_user tar -xzf "$(basename "$tarball")" || fail "the tarball did not unpack"
folder=$(basename "$tarball" .tar.gz)
user_path="$home/.local/bin:/usr/local/bin:/usr/bin:/bin"
as_user "./$folder/install.sh" > "$scratch/install.txt" 2>&1 || { cat "$scratch/install.txt"; fail "the tarball's install.sh failed"; }
standalone "tarball's install.sh, by name from ~/.local/bin" tarball "$home/.local/bin/zelvo-gate-lite" zelvo-gate-lite
standalone "tarball's install.sh, by full path ~/.local/bin/zelvo-gate-lite" tarball-full-path \
    "$home/.local/bin/zelvo-gate-lite" "$home/.local/bin/zelvo-gate-lite"
installed=$(cat "$root$home/.local/share/zelvo-gate-lite/installed" 2> /dev/null)
[ -n "$installed" ] || fail "install.sh wrote no list of what it installed"
left=()
if as_user "./$folder/uninstall.sh" > "$scratch/uninstall.txt" 2>&1; then
    while IFS= read -r path; do
        [ -e "$root$path" ] || [ -L "$root$path" ] && left+=("$path")
    done <<< "$installed"$'\n'"$home/.local/share/zelvo-gate-lite/installed"
    if [ ${#left[@]} -eq 0 ]; then
        ok "tarball's uninstall.sh" "removed the $(wc -l <<< "$installed") things install.sh had installed, and its list"
    else
        flunk "tarball's uninstall.sh" "left: ${left[*]}"
    fi
else
    flunk "tarball's uninstall.sh" "failed: $(tail -n 1 "$scratch/uninstall.txt")"
fi

echo "took $((SECONDS - started)) s (system $made)"
if [ ${#failures[@]} -gt 0 ]; then
    echo "failed on a clean bookworm: $(joined "${failures[@]}")"
    exit 1
fi
echo "on a clean bookworm with only the package's own dependencies, as a user: the standalone by name, by path and through a symlink, the LV2 in jalv and the VST3 in our host test (also with TMPDIR noexec) show the face and leave nothing running, the CLAP passes our CLAP host's checks; the renderer and the tarball's install.sh work"
