#!/usr/bin/env bash
# The command-line program on a 1080p clip: time spent in the estimator
# against decoding, from the program's own summary.
#   scripts/bench-cli.sh [BUILD_DIR] [FRAMES]
set -euo pipefail
build=${1:-build}
frames=${2:-120}
prog=$build/tools/cli/vuzudovu
[ -x "$prog" ] || { echo "build $prog first" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$prog" synth -o "$tmp/clip.mkv" --size 1920x1080 --frames "$frames" --sigma 2 --motion object >/dev/null
for plane in y all; do
  echo "== --plane $plane, $frames frames of 1920x1080 FFV1"
  "$prog" estimate "$tmp/clip.mkv" --plane "$plane" --format summary | grep -E '^time|^frames'
done
