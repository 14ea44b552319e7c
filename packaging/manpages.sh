#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Writes the manual pages of the program from its own --help: vuzudovu(1)
# and vuzudovu-COMMAND(1) for every command its --help lists, gzipped as
# Debian installs them. help2man reads the same text a user sees, so a page
# cannot drift from the program.
#   manpages.sh PROGRAM VERSION OUTDIR
set -euo pipefail
program=$1
version=$2
out=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"
source_date=${SOURCE_DATE_EPOCH:-$(date -u +%s)}
common=(--no-info --section=1 --manual="User Commands" --source="vuzudovu $version")

# The help is read whole before its first line is taken: head closing the
# pipe early would make the program's checked write fail (SIGPIPE, EPIPE).
help=$("$program" --help)
# The commands, as the program's --help lists them under "Subcommands:".
commands=$(awk '/^Subcommands:/ {on = 1; next} on && /^  [a-z]/ {print $1}' <<<"$help")

see_also=$work/see_also.h2m
{
  echo "[SEE ALSO]"
  first=1
  for c in $commands; do
    [ $first -eq 1 ] || printf ',\n'
    printf '.BR vuzudovu\\-%s (1)' "$c"
    first=0
  done
  printf '\n'
} >"$see_also"

SOURCE_DATE_EPOCH=$source_date help2man "${common[@]}" --include="$see_also" \
  --name="$(head -n 1 <<<"$help" | sed "s/^[^:]*: //")" \
  --version-string="$version" --output="$work/vuzudovu.1" "$program"

for c in $commands; do
  # help2man names a page after the program it runs, so each command gets
  # a wrapper called vuzudovu-COMMAND that asks the program for its help.
  wrapper=$work/vuzudovu-$c
  printf '#!/bin/sh\nexec "%s" %s --help\n' "$program" "$c" >"$wrapper"
  chmod +x "$wrapper"
  command_help=$("$program" "$c" --help)
  summary=$(head -n 1 <<<"$command_help")
  summary=$(printf '%s' "${summary:0:1}" | tr '[:upper:]' '[:lower:]')${summary:1}
  printf '[SEE ALSO]\n.BR vuzudovu (1)\n' >"$work/$c.h2m"
  SOURCE_DATE_EPOCH=$source_date help2man "${common[@]}" --include="$work/$c.h2m" \
    --name="$summary" --version-string="$version" --output="$work/vuzudovu-$c.1" "$wrapper"
done

for page in "$work"/*.1; do
  gzip -9n <"$page" >"$out/$(basename "$page").gz"
done
