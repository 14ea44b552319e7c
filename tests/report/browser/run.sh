#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The report in a real browser: measures a small folder with the program
# itself (clips it makes, one sampled with a profile, one of every plane,
# one damaged, one missing, one whose name holds what a script must not
# read raw, one coded by ffmpeg's libx264 with keyframes), makes its report, then checks the page in headless chromium
# through puppeteer-core (installed from npm into the build tree on the
# first run; it drives the system chromium and downloads no browser).
#   run.sh VUZUDOVU SOURCE_DIR WORK_DIR
# Exits 77 (skipped) without chromium or node.
set -eu
program=$1 source=$2 work=$3
chromium=${CHROMIUM:-$(command -v chromium || true)}
if [ -z "$chromium" ] || ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "skipped: the browser test needs chromium, node and npm (scripts/deps.sh installs them)"
  exit 77
fi
if ! ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libx264; then
  echo "skipped: the browser test needs the ffmpeg program with libx264"
  exit 77
fi
mkdir -p "$work"
cp "$source/package.json" "$source/check_report.mjs" "$work/"
if [ ! -f "$work/node_modules/puppeteer-core/package.json" ]; then
  (cd "$work" && PUPPETEER_SKIP_DOWNLOAD=1 npm install --no-audit --no-fund --loglevel=error)
fi

# The folder, measured as a user would; the summary keeps a line per file.
folder=$work/folder
rm -rf "$folder" && mkdir -p "$folder/odd<"
odd=$(printf 'odd</script> \342\200\250 \342\200\251 <!--.mkv')
synth() { "$program" synth -o "$folder/$1" --size 160x120 --sigma "$2" --frames "$3" >/dev/null; }
synth calm.mkv 1 48
synth grainy.mkv 4 48
synth film.mkv 2.5 240
synth "$odd" 3 40
synth whole.mkv 2 48
# An inter-coded clip, as a camera or an editor writes one, with a keyframe
# every 15 pictures: the keyframe reading and which reading stands.
"$program" synth -o "$folder/shaky.y4m" --size 320x240 --sigma 3 --frames 90 >/dev/null
ffmpeg -v error -y -i "$folder/shaky.y4m" -c:v libx264 -g 15 -preset veryfast "$folder/shaky.mp4"
rm "$folder/shaky.y4m"
head -c 400000 "$folder/whole.mkv" >"$folder/damaged.mkv"
summary=$work/summary.jsonl
: >"$summary"
measure() { (cd "$work" && "$program" estimate "$@" --summary - 2>/dev/null >>"$summary") || true; }
measure folder/calm.mkv folder/grainy.mkv folder/missing.mkv
measure folder/grainy.mkv --plane all
measure folder/film.mkv --sample 3x24 --profile "$work/film.json"
measure "folder/$odd" --profile "$work/odd.json"
measure folder/damaged.mkv --tolerate-errors
measure folder/shaky.mp4 --plane all
"$program" report "$summary" -o "$work/report.html"
CHROMIUM=$chromium node "$work/check_report.mjs" "$summary" "$work/report.html" "$work"
echo "screenshots: $work/report-desktop.png $work/report-file.png $work/report-phone.png"
