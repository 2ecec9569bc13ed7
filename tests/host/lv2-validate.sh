#!/usr/bin/env bash
# The LV2 bundle's description against the LV2 specifications Debian installs (lv2_validate, from
# lv2-dev, through sord_validate): every property in its domain and range, every property it uses
# defined and labelled, features and extension data each where they belong. Hosts that check less still
# read a description that passes.
#   lv2-validate.sh BUNDLE
# lv2_validate passes its file names on unquoted, so the bundle's Turtle files are copied into a folder
# whose path has no spaces first. Skipped (77) where lv2_validate or sord_validate is missing.
set -uo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUNDLE" >&2; exit 2; }
bundle=$1
command -v lv2_validate > /dev/null && command -v sord_validate > /dev/null ||
    { echo "no lv2_validate or sord_validate here"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$bundle"/*.ttl "$work/" || exit 1
lv2_validate "$work"/*.ttl > "$work/report.txt" 2>&1
status=$?
grep -v '^Skipping file' "$work/report.txt"
summary=$(grep -E '^Found [0-9]+ errors' "$work/report.txt")
[ -n "$summary" ] || { echo "lv2_validate said no summary (exit $status)"; exit 1; }
[ "$summary" = "${summary#Found 0 errors}" ] && { echo "the bundle's description has errors"; exit 1; }
grep -q '^error:' "$work/report.txt" && { echo "the bundle's description has errors"; exit 1; }
echo "lv2_validate: $(ls "$work"/*.ttl | wc -l) files of the bundle, no error"
