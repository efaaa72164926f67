#!/bin/sh
# psx-runtime on the OpenGL renderer, in a hidden window, runs the short demo to its end and exits
# 0 with GL presenting (no fall-back to the software renderer). Arguments: the program, the disc,
# then lines the program must print.
set -u
runtime=$1
disc=$2
shift 2
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
out=$("$runtime" --hidden-window --renderer opengl --disc "$disc" --memcard-dir "$dir" 2>&1)
rc=$?
printf '%s\n' "$out" | grep -v '^ALSA lib' | tail -n 25
[ "$rc" -eq 0 ] || { echo "psx-runtime exited with $rc"; exit 1; }
printf '%s\n' "$out" | grep -q 'GL GPU pipeline ready' || { echo "no GL pipeline"; exit 1; }
if printf '%s\n' "$out" | grep -q 'falling back to software'; then echo "fell back to software"; exit 1; fi
printf '%s\n' "$out" | grep -q 'demo: stopped after' || { echo "the demo did not reach its end"; exit 1; }
for line in "$@"; do
    printf '%s\n' "$out" | grep -qxF "$line" || { echo "missing: $line"; exit 1; }
done
exit 0
