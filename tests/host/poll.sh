# Sourced by the host checks.
# host_home: a fresh home (and XDG folders) for a host under test, exported; on exit the process whose
# id is in $host, if any, is killed and the home removed. Sets home and host.
host_home() {
    home=$(mktemp -d)
    host=""
    trap '[ -z "$host" ] || kill -9 "$host" 2> /dev/null; rm -rf "$home"' EXIT
    export HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config
}

# poll_for PID COMMAND...: runs COMMAND every 0.2 s, up to a minute (a loaded machine starts WebKit
# slowly), until it prints something, and prints the first line of that; stops early once process PID
# has ended. Prints nothing if it never answered.
poll_for() {
    local pid=$1 out=""
    shift
    for _ in $(seq 1 300); do
        out=$("$@" 2>/dev/null | head -n 1)
        [ -n "$out" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.2
    done
    printf '%s' "$out"
}

# window_size WINDOW: an X window's size, as WxH
window_size() { xwininfo -id "$1" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'; }

# face_in_window WINDOW PICTURE: takes pictures of an X window's area, every half second for up to 30 s,
# until one shows the face: thousands of colours, almost no white (a web view that never drew) and no one
# colour over half of it (a page that covers only part of its window leaves the web view's empty grey).
# The last picture stays in PICTURE; prints what it saw. Returns 1 if it never showed the face.
face_in_window() {
    local window=$1 picture=$2 size area colours white commonest
    size=$(window_size "$window")
    area=$(xwininfo -id "$window" | awk '/Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 } END { print x "+" y }')
    for _ in $(seq 1 60); do
        import -window root -crop "$size+$area" +repage "$picture"
        colours=$(convert "$picture" -format '%k' info:)
        white=$(convert "$picture" -fill black +opaque white -format '%[fx:round(1000 * mean)]' info:)
        commonest=$(convert "$picture" -format %c histogram:info:- | sort -rn | head -n 1 |
                    awk -v s="$size" '{ split(s, d, "x"); printf "%d", 1000 * $1 / (d[1] * d[2]) }')
        if [ "$colours" -gt 2000 ] && [ "$white" -lt 10 ] && [ "$commonest" -lt 500 ]; then
            echo "the face fills the $size window ($colours colours, the commonest on $commonest per mille)"
            return 0
        fi
        sleep 0.5
    done
    echo "the face does not fill the $size window: $colours colours, $white per mille white, the commonest colour on $commonest per mille"
    return 1
}
