#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Measures the temporal noise of a video with the vuzudovu program.
#   scripts/run-demo.sh VIDEO [estimate options]   measure VIDEO
#   scripts/run-demo.sh                            measure a synthesised demo
#                                                  clip of known noise sigma
# Installs what is missing (scripts/deps.sh, as root), then configures and
# builds in build/ (BUILD_DIR), reusing what is there. The demo leaves its
# clip, the chart of sigma over time, the picture of the noise profile and
# the HTML report in build/demo/ (DEMO_DIR) and says so; then it encodes the
# clip with x264 (Debian's ffmpeg, a keyframe every 15 frames) and measures
# that too, to show the two readings of a compressed file.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$repo/build}

"$repo/scripts/deps.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target vuzudovu_cli -j "${JOBS:-$(nproc)}" >/dev/null
vuzudovu=$build/tools/cli/vuzudovu
if [ ! -x "$vuzudovu" ]; then
  echo "run-demo: the program was not built; see the configure messages of cmake -S $repo -B $build" >&2
  exit 1
fi

if [ $# -gt 0 ]; then
  exec "$vuzudovu" estimate "$@"
fi

# The demo: a textured scene panning by a pixel a frame, with Gaussian noise
# of sigma 3.0, written losslessly, then measured following the pan.
out=${DEMO_DIR:-$build/demo}
mkdir -p "$out"
clip=$out/demo.mkv
made=$("$vuzudovu" synth -o "$clip" --sigma 3.0 --motion pan --size 640x360 --frames 100)
echo "$made"
true_sigma=$(sed -n 's/^true sigma \([0-9.]*\).*/\1/p' <<<"$made")
"$vuzudovu" estimate "$clip" --align --format summary --true-sigma "$true_sigma" \
  --plot "$out/sigma.png" --profile-plot "$out/profile.png" --report "$out/report.html"

# The same clip through an inter codec: x264 copies most of each picture
# from the one before, noise and all, so the temporal reading falls far
# below the true sigma; the keyframe reading (pairs across the keyframes,
# which are coded afresh) holds near it.
coded=$out/demo-x264.mkv
ffmpeg -nostdin -loglevel error -y -i "$clip" -c:v libx264 -crf 23 -g 15 -pix_fmt yuv420p "$coded"
echo
echo "The same clip encoded with x264 (CRF 23, a keyframe every 15 frames):"
"$vuzudovu" estimate "$coded" --align --format summary --true-sigma "$true_sigma"
cat <<EOF

In $out:
  demo.mkv      the clip measured
  demo-x264.mkv the clip encoded with x264, measured second
  sigma.png     sigma over time
  profile.png   the noise per brightness band and its correlation
  report.html   the report of the run, for a browser
The program is $vuzudovu; try
  $vuzudovu estimate $clip --align --frames 10 --format csv
or build the rest and install it all under a prefix of your own, on PATH:
  cmake --build $build && cmake --install $build --prefix ~/.local
  export PATH=~/.local/bin:\$PATH
EOF
