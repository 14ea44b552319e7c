#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The HTML report of a folder of FILES made-up files (500 by default): its
# size, how long `vuzudovu report` takes to write it, and how long it takes
# to open and to sort in headless chromium. Needs a build with the tests
# (the fixture writer), chromium, node and npm; puppeteer-core is installed
# into the build tree as for the browser test.
#   scripts/bench-report.sh [BUILD_DIR] [FILES]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
files=${2:-500}
prog=$build/tools/cli/vuzudovu
fixture=$build/tests/report/report_fixture
for p in "$prog" "$fixture"; do [ -x "$p" ] || { echo "build $p first" >&2; exit 1; }; done
work=$build/bench/report
mkdir -p "$work"
cp tests/report/browser/package.json bench/report/open_report.mjs "$work/"
if [ ! -f "$work/node_modules/puppeteer-core/package.json" ]; then
  (cd "$work" && PUPPETEER_SKIP_DOWNLOAD=1 npm install --no-audit --no-fund --loglevel=error)
fi
"$fixture" "$files" "$work/summary.jsonl"
start=$(date +%s.%N)
"$prog" report "$work/summary.jsonl" -o "$work/report.html"
end=$(date +%s.%N)
bytes=$(stat -c %s "$work/report.html")
echo "== a report of $files files ($(stat -c %s "$work/summary.jsonl") bytes of summary)"
awk -v b="$bytes" -v s="$start" -v e="$end" 'BEGIN {
  printf "size       %d bytes (%.2f MB)\nwrite      %.0f ms for vuzudovu report\n", b, b / 1e6, (e - s) * 1000 }'
node "$work/open_report.mjs" "$work/report.html" 5
