# Sourced by the standalone application's checks.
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
