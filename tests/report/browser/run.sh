#!/bin/sh
# The report in a real browser: makes a summary of a few made-up files and
# its report, then checks the page in headless chromium through puppeteer-
# core (installed from npm into the build tree on the first run; it drives
# the system chromium and downloads no browser).
#   run.sh VUZUDOVU REPORT_FIXTURE SOURCE_DIR WORK_DIR
# Exits 77 (skipped) without chromium or node.
set -eu
program=$1 fixture=$2 source=$3 work=$4
chromium=${CHROMIUM:-$(command -v chromium || true)}
if [ -z "$chromium" ] || ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "skipped: the browser test needs chromium, node and npm (scripts/deps.sh installs them)"
  exit 77
fi
mkdir -p "$work"
cp "$source/package.json" "$source/check_report.mjs" "$work/"
if [ ! -f "$work/node_modules/puppeteer-core/package.json" ]; then
  (cd "$work" && PUPPETEER_SKIP_DOWNLOAD=1 npm install --no-audit --no-fund --loglevel=error)
fi
"$fixture" 9 "$work/summary.jsonl"
"$program" report "$work/summary.jsonl" -o "$work/report.html"
CHROMIUM=$chromium node "$work/check_report.mjs" "$work/summary.jsonl" "$work/report.html" "$work"
echo "screenshots: $work/report-desktop.png $work/report-phone.png"
