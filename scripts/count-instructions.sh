#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Instructions per noise_estimate call at three frame sizes, counted by
# callgrind (repeatable on a busy machine). The first two calls (grid set-up,
# full-ring first estimate) are left out by differencing two runs.
#   scripts/count-instructions.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
prog=$build/bench/estimate_calls
[ -x "$prog" ] || { echo "build $prog first (cmake --build $build --target estimate_calls)" >&2; exit 1; }
count() { # width height calls -> instructions inside noise_estimate
  local out
  out=$(mktemp)
  valgrind --tool=callgrind --toggle-collect=noise_estimate --callgrind-out-file="$out" \
    "$prog" "$1" "$2" "$3" >/dev/null 2>&1
  awk '/^summary:/ {print $2}' "$out"
  rm -f "$out"
}
printf '%-10s %14s\n' size instr/call
for size in 640x480 1920x1080 3840x2160; do
  w=${size%x*} h=${size#*x}
  a=$(count "$w" "$h" 12)
  b=$(count "$w" "$h" 52)
  printf '%-10s %14d\n' "$size" $(( (b - a) / 40 ))
done
