#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Makes the README's tables of what the program reads on lossy files: clips
# of known noise from `vuzudovu synth`, encoded with Debian's ffmpeg (x264 at
# several CRF values, MPEG-2, 4:2:0 chroma), and a 10-bit source (made here
# with numpy, since synth writes 8-bit samples) that the program converts to
# 8 bits for measuring. The encoders' cells give two readings: the temporal
# one (the estimate at the last frame) and the keyframe one (the median over
# the pairs across keyframes, of the summary line), with a keyframe every
# GOP frames. Prints Markdown tables; takes a minute or two. Not part of CI:
# the numbers move with the encoders' versions.
#   scripts/lossy-table.sh [PROGRAM]     (default build/tools/cli/vuzudovu)
# Environment: SIZE (default 640x360), FRAMES (default 90), GOP (default 15).
set -euo pipefail
program=$(realpath "${1:-build/tools/cli/vuzudovu}")
size=${SIZE:-640x360}
frames=${FRAMES:-90}
gop=${GOP:-15}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The estimate of PLANE at the last frame of FILE, or "floor" where it is the
# estimate of a clip without noise (the estimator's lowest level):
#   reading FILE PLANE [OPTION...]
reading() {
  local csv
  csv=$("$program" estimate "$1" --plane "$2" --format csv "${@:3}" 2>"$work/err") ||
    { cat "$work/err" >&2; exit 1; }
  awk -F, -v plane="$2" -v floor="${floor:-0}" '$3 == plane {s = $5}
    END {if (s - floor < 0.02) print "floor"; else printf "%.2f", s}' <<<"$csv"
}
# The temporal and the keyframe reading of PLANE in FILE, "temporal / keyframe";
# the keyframe reading "–" when too few pairs straddle keyframes or the file is
# not inter-coded:
#   readings FILE PLANE [OPTION...]
readings() {
  local line temporal keyframe
  line=$("$program" estimate "$1" --plane "$2" --summary - "${@:3}" \
    2>"$work/err") || { cat "$work/err" >&2; exit 1; }
  temporal=$(jq -r --arg p "$2" --argjson floor "${floor:-0}" '.planes[$p].sigma_end
    | if . == null or . - $floor < 0.02 then "floor" else (. * 100 | round / 100 | tostring) end' \
    <<<"$line")
  # Only an inter-coded file has a keyframe reading ("coding" turns "intra"
  # when every picture was intra-coded).
  keyframe=$(jq -r --arg p "$2" '.planes[$p].keyframes.median as $k
    | if .coding != "inter" or $k == null then "–" else ($k * 100 | round / 100 | tostring) end' \
    <<<"$line")
  printf '%s / %s' "$(two_decimals "$temporal")" "$(two_decimals "$keyframe")"
}
two_decimals() { # a number with two decimals; a word as it is
  case $1 in [0-9]*) printf '%.2f' "$1" ;; *) printf '%s' "$1" ;; esac
}
# The true sigma of PLANE that synth reports: synth_clip OUT PLANE [OPTION...]
synth_clip() {
  "$program" synth -o "$1" --size "$size" --frames "$frames" "${@:3}" |
    sed -n "s/.*true sigma.* \([0-9.]*\) ($2).*/\1/p" | awk '{printf "%.2f", $1}'
}
encode() { # encode IN OUT FFMPEG-OPTION...
  ffmpeg -nostdin -loglevel error -y -i "$1" "${@:3}" "$2"
}

synth_clip none.y4m y --sigma 0 >/dev/null
floor=$(reading none.y4m y)
echo "Luma (y) of a ${size} clip of $frames frames; the pan measured with --align."
echo "Encoded cells: temporal (the estimate at the last frame) / keyframe (median over"
echo "the pairs across keyframes, a keyframe every $gop frames; – too few pairs)."
echo "floor: the estimate of a clip without noise, $floor."
echo
codecs=("x264 CRF 18" "x264 CRF 23" "x264 CRF 28" "x264 CRF 23 grain" "x264 CRF 23 intra"
        "MPEG-2 q 3" "MPEG-2 q 8")
gop_option=(-g "$gop")
options=("-c:v libx264 -crf 18" "-c:v libx264 -crf 23" "-c:v libx264 -crf 28"
         "-c:v libx264 -crf 23 -tune grain" "-c:v libx264 -crf 23 -g 1"
         "-c:v mpeg2video -q:v 3" "-c:v mpeg2video -q:v 8")
printf '| scene | true σ | lossless |'
printf ' %s |' "${codecs[@]}"
printf '\n|---|---|---|'
printf -- '---|%.0s' "${codecs[@]}"
printf '\n'
for motion in none pan; do
  align=()
  [ $motion = pan ] && align=(--align)
  for sigma in 1 2 4; do
    true_sigma=$(synth_clip src.y4m y --sigma "$sigma" --motion $motion)
    printf '| %s | %s | %s |' "$([ $motion = none ] && echo still || echo pan)" "$true_sigma" \
      "$(reading src.y4m y "${align[@]}")"
    for o in "${options[@]}"; do
      # shellcheck disable=SC2086
      # (a later -g wins: the intra column keeps -g 1)
      encode src.y4m out.mkv "${gop_option[@]}" $o -pix_fmt yuv420p
      printf ' %s |' "$(readings out.mkv y "${align[@]}")"
    done
    printf '\n'
  done
done

echo
echo "Chroma (u) of a 4:4:4 clip, as it is and subsampled to 4:2:0 (ffmpeg's default scaler)."
echo
echo '| true σ | 4:4:4 | 4:2:0 | 4:2:0, x264 CRF 23 |'
echo '|---|---|---|---|'
for sigma in 2 4; do
  true_sigma=$(synth_clip src444.y4m u --sigma "$sigma" --pix-fmt yuv444p)
  encode src444.y4m sub.mkv -c:v ffv1 -pix_fmt yuv420p
  encode src444.y4m sub264.mkv -c:v libx264 -crf 23 -g "$gop" -pix_fmt yuv420p
  printf '| %s | %s | %s | %s |\n' "$true_sigma" "$(reading src444.y4m u)" \
    "$(reading sub.mkv u)" "$(readings sub264.mkv u)"
done

echo
echo "A 10-bit source (σ in 8-bit levels): the program converts it to 8 bits itself."
echo
echo '| true σ | 10-bit FFV1 | 10-bit x264 CRF 23 | converted to 8 bits by ffmpeg first |'
echo '|---|---|---|---|'
w=${size%x*}
h=${size#*x}
for sigma in 0.5 1 2; do
  # The clean scene at 10 bits plus Gaussian noise of sigma 8-bit levels
  # (4 sigma at 10 bits), rounded; its true sigma measured as synth does.
  true_sigma=$(/usr/bin/python3 - none.y4m src10.yuv "$w" "$h" "$sigma" <<'PY'
import sys
import numpy as np
src, out, w, h, sigma = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
data = open(src, "rb").read()
frame_size = w * h * 3 // 2
body = data[data.index(b"\n") + 1:]
rng = np.random.default_rng(1)
diffs = []
with open(out, "wb") as f:
    while body.startswith(b"FRAME"):
        body = body[body.index(b"\n") + 1:]
        clean = np.frombuffer(body[:frame_size], np.uint8).astype(np.float64) * 4
        body = body[frame_size:]
        noisy = np.clip(np.rint(clean + rng.normal(0, 4 * sigma, clean.shape)), 0, 1023)
        diffs.append((noisy - clean)[: w * h])
        f.write(noisy.astype("<u2").tobytes())
print("%.2f" % (np.std(np.concatenate(diffs)) / 4))
PY
)
  raw=(-f rawvideo -pix_fmt yuv420p10le -s "$size" -r 25 -i src10.yuv)
  ffmpeg -nostdin -loglevel error -y "${raw[@]}" -c:v ffv1 src10.mkv
  ffmpeg -nostdin -loglevel error -y "${raw[@]}" -c:v libx264 -crf 23 -g "$gop" -pix_fmt yuv420p10le \
    x264-10.mkv
  ffmpeg -nostdin -loglevel error -y "${raw[@]}" -c:v ffv1 -pix_fmt yuv420p src8.mkv
  printf '| %s | %s | %s | %s |\n' "$true_sigma" "$(reading src10.mkv y)" \
    "$(readings x264-10.mkv y)" "$(reading src8.mkv y)"
done
