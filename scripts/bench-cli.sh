#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The command-line program on a 1080p clip: frames per second with the
# estimator and for decoding alone, and the estimator's share of the time,
# from the program's own summary. The clip is made by `vuzudovu synth`
# (FFV1); where the ffmpeg program is installed, the same clip as H.264 too.
#   scripts/bench-cli.sh [BUILD_DIR] [FRAMES]
set -euo pipefail
build=${1:-build}
frames=${2:-120}
prog=$build/tools/cli/vuzudovu
[ -x "$prog" ] || { echo "build $prog first" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$prog" synth -o "$tmp/clip.mkv" --size 1920x1080 --frames "$frames" --sigma 2 --motion object >/dev/null
clips=("$tmp/clip.mkv")
if command -v ffmpeg >/dev/null; then
  ffmpeg -loglevel error -i "$tmp/clip.mkv" -c:v libx264 -crf 16 -preset fast "$tmp/clip-h264.mkv"
  clips+=("$tmp/clip-h264.mkv")
fi
for clip in "${clips[@]}"; do
  for plane in y all; do
    echo "== $(basename "$clip"), --plane $plane, $frames frames of 1920x1080"
    # time  estimator E ms (e ms/frame), decoding D ms (d ms/frame): e is $5, d is $10
    "$prog" estimate "$clip" --plane "$plane" --format summary | awk '
      /^time/ {
        line = $0
        gsub(/[(),]/, "")
        est = $5; dec = $10
        print line
        printf "fps          %.1f with the estimator, %.1f decoding alone; estimator share %.2f%%\n",
               1000 / (est + dec), 1000 / dec, 100 * est / (est + dec)
      }'
  done
done
