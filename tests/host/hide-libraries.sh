#!/usr/bin/env bash
# Runs a command as on a musician's desktop, where libraries our build machine has are missing:
#   hide-libraries.sh [--dev-links] [--webkit] -- COMMAND [ARGS...]
# --dev-links hides every unversioned lib*.so link (what the -dev packages add: libwebkit2gtk-4.1.so,
# libgtk-3.so, ...), leaving the runtime packages' versioned names; --webkit hides WebKitGTK itself.
# The names are hidden in a private mount namespace only (an overlay over the library folder whose upper
# layer holds whiteouts), so nothing changes for anything else on the machine. Needs root; exits 77
# (skipped) where the namespace or the overlay cannot be made.
set -euo pipefail
dev_links=0 webkit=0
while [ $# -gt 0 ]; do
    case $1 in
        --dev-links) dev_links=1 ;;
        --webkit) webkit=1 ;;
        --) shift; break ;;
        *) echo "hide-libraries: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
[ $# -gt 0 ] || { echo "usage: $0 [--dev-links] [--webkit] -- COMMAND [ARGS...]" >&2; exit 2; }

libdir=/usr/lib/$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/upper" "$scratch/work"
hidden=()
if [ $dev_links -eq 1 ]; then
    while IFS= read -r link; do hidden+=("$(basename "$link")"); done \
        < <(find "$libdir" -maxdepth 1 -name 'lib*.so' -type l)
fi
if [ $webkit -eq 1 ]; then
    while IFS= read -r lib; do hidden+=("$(basename "$lib")"); done \
        < <(find "$libdir" -maxdepth 1 \( -name 'libwebkit2gtk-4.*' -o -name 'libjavascriptcoregtk-4.*' \))
fi
for name in "${hidden[@]}"; do
    [ -e "$scratch/upper/$name" ] || mknod "$scratch/upper/$name" c 0 0 2>/dev/null || { echo "hide-libraries: cannot make whiteouts here (not root?)"; exit 77; }
done
echo "hide-libraries: hiding ${#hidden[@]} names in $libdir"

# Inside the namespace: mount the overlay, check that the names are really gone, then run the command.
unshare -m bash -c '
    libdir=$1 scratch=$2 webkit=$3
    shift 3
    mount -t overlay overlay -o "lowerdir=$libdir,upperdir=$scratch/upper,workdir=$scratch/work" "$libdir" 2>/dev/null ||
        { echo "hide-libraries: no overlay mount here"; exit 77; }
    if [ "$webkit" -eq 1 ] && ls "$libdir"/libwebkit2gtk-4.* > /dev/null 2>&1; then
        echo "hide-libraries: WebKitGTK is still visible"; exit 1
    fi
    exec "$@"
' hide-libraries "$libdir" "$scratch" "$webkit" "$@"
