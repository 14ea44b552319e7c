#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Runs the fuzzers for a long time, all at once, each in its own process.
#
#   scripts/fuzz-long.sh [SECONDS [FUZZER...]]
#
# SECONDS per fuzzer (default 1800); FUZZER names, as in fuzz/fuzz_NAME.cpp
# (default: every one there). Each fuzzer grows its corpus in
# build-rel-fuzz/corpus/NAME/ (kept between runs) and leaves any finding in
# build-rel-fuzz/findings/NAME/. Move a finding to fuzz/regressions/NAME/ and
# write the test that it becomes; ctest replays that folder in every build
# configured with -DVUZUDOVU_FUZZ=ON. WORKERS (default 1) runs that many
# processes per fuzzer on a shared corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-1800}
shift || true
fuzzers=("$@")
if [ ${#fuzzers[@]} -eq 0 ]; then
  for source in fuzz/fuzz_*.cpp; do
    name=${source#fuzz/fuzz_}
    fuzzers+=("${name%.cpp}")
  done
fi
workers=${WORKERS:-1}

scripts/ci-reliability.sh fuzz-build

pids=()
for name in "${fuzzers[@]}"; do
  corpus=build-rel-fuzz/corpus/$name findings=build-rel-fuzz/findings/$name
  mkdir -p "$corpus" "$findings"
  inputs=("$corpus" "fuzz/corpus/$name")
  [ -d "fuzz/regressions/$name" ] && inputs+=("fuzz/regressions/$name")
  extra=()
  [ "$workers" -gt 1 ] && extra=(-jobs="$workers" -workers="$workers")
  echo "fuzz_$name: $seconds s, log build-rel-fuzz/$name.long.log"
  build-rel-fuzz/fuzz/fuzz_"$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$findings/" "${extra[@]}" "${inputs[@]}" \
    >"build-rel-fuzz/$name.long.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || failed=1
done
for name in "${fuzzers[@]}"; do
  log=build-rel-fuzz/$name.long.log
  echo "-- fuzz_$name: $(grep -E '^stat::number_of_executed_units' "$log" | tail -n 1 || true)" \
       "$(grep -cE '^#[0-9]+.*NEW' "$log" || true) new inputs," \
       "corpus $(find "build-rel-fuzz/corpus/$name" -type f | wc -l) files"
  if ls "build-rel-fuzz/findings/$name"/* >/dev/null 2>&1; then
    echo "   findings: $(ls "build-rel-fuzz/findings/$name")"
    failed=1
  fi
done
exit "$failed"
