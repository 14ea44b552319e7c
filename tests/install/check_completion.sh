#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Checks the bash completion against the program itself. From the help:
# every command, every option of every command, the listed values of an
# option ({y,u,v,all}) and file names for an input are completed, and a
# number or a size is not completed with file names. From the program:
# every word the completion offers is one it knows, every value offered
# after an option is one it takes (it parses the value, then --help stops
# it before any work), and no word holds a brace (--no-align{false}). With
# MANDIR, the manual pages, written from the same help, name every option as
# it is typed.
#   check_completion.sh PROGRAM COMPLETION_FILE [MANDIR]
set -euo pipefail
program=$(realpath "$1")
completion=$(realpath "$2")
mandir=${3:+$(realpath "$3")}
failures=0
checks=0

# complete WORD... : the completions of the last word, one per line.
complete_words() {
  COMP_WORDS=(vuzudovu "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _vuzudovu
  printf '%s\n' "${COMPREPLY[@]}"
}
fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}
expect() { # expect WHAT WANTED GOT
  checks=$((checks + 1))
  grep -qxF -- "$2" <<<"$3" || fail "$1: '$2' not among: $(tr '\n' ' ' <<<"$3")"
}
expect_none() { # expect_none WHAT GOT
  checks=$((checks + 1))
  [ -z "$2" ] || fail "$1: offers $(tr '\n' ' ' <<<"$2")"
}
# accepted WHAT ARGS...: the program takes ARGS followed by --help.
accepted() {
  local what=$1
  shift
  checks=$((checks + 1))
  "$program" "$@" --help >/dev/null 2>&1 || fail "$what: refused by the program: $*"
}
# known_option WHAT COMMAND OPTION: the program knows the option. --help
# would hide an unknown one (CLI11 reports extra arguments last), so the
# command runs without it, with what it requires (a run that stops on a
# usage error or a missing file) and with the option given a value or none.
known_option() {
  local what=$1 command=$2 option=$3 base values err
  checks=$((checks + 1))
  case $command in
    '') base="thresholds --level 0.1" ;;
    synth) base="-o clip.unknown" ;;
    report) base="missing.jsonl -o page.html" ;;
    *) base= ;;
  esac
  for values in "1" ""; do
    # shellcheck disable=SC2086
    err=$("$program" $command "$option" $values $base 2>&1 >/dev/null </dev/null) || true
    grep -q "not expected" <<<"$err" || return 0
  done
  fail "$what: the program does not know it: $err"
}

# shellcheck source=/dev/null
source "$completion"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch clip.y4m

commands=$("$program" --help | sed -n '/^Subcommands:/,$p' | grep -oE '^  [a-z]+' | tr -d ' ')
[ -n "$commands" ] || { echo "FAIL: no commands in --help"; exit 1; }
for c in $commands; do
  expect "command" "$c" "$(complete_words "${c:0:2}")"
done

for c in "" $commands; do
  if [ -z "$c" ]; then help=$("$program" --help); else help=$("$program" "$c" --help); fi
  words=(); [ -z "$c" ] || words=("$c")
  what=${c:-vuzudovu}
  # Every option an option line of the help names, short and long.
  for opt in $(grep -E '^ +-' <<<"$help" | sed -E 's/^ +//; s/[ ].*//; s/,/ /g'); do
    expect "$what $opt" "$opt" "$(complete_words "${words[@]}" "${opt:0:3}")"
  done
  # Every value an option lists in braces, after that option.
  while read -r opt values; do
    for v in ${values//,/ }; do
      expect "$what $opt value" "$v" "$(complete_words "${words[@]}" "$opt" "")"
    done
  done < <(grep -oE '^ +--[a-z-]+ [A-Z]+:\{[^}]*\}' <<<"$help" | sed -E 's/^ +//; s/ [A-Z]+:\{/ /; s/\}$//')
  # A number, a size or a rate is not completed with file names.
  while read -r opt; do
    expect_none "$what $opt value" "$(complete_words "${words[@]}" "$opt" "" | grep -xF clip.y4m)"
  done < <(grep -oE '^ +(-[a-z],)?--[a-z-]+ (INT|UINT|REAL|FLOAT|NUMBER|WxH|\[NxM\]|FPS|W,)' <<<"$help" |
    sed -E 's/^ +//; s/^-[a-z],//; s/ .*//')
  # A command with an input takes file names.
  if grep -q '^Positionals:' <<<"$help"; then
    expect "$c input" clip.y4m "$(complete_words "$c" cl)"
  fi

  # Every word offered is one the program takes, and so is every value
  # offered after an option.
  offered=$(complete_words "${words[@]}" "" | grep -vxF clip.y4m)
  [ -n "$offered" ] || fail "$what: nothing offered"
  for w in $offered; do
    case $w in *[{}]*) fail "$what: offers '$w', which holds a brace" ;; esac
    if [ -z "$c" ] && grep -qxF -- "$w" <<<"$commands"; then
      checks=$((checks + 1))
      grep -q "^Usage: vuzudovu $w " <<<"$("$program" "$w" --help)" || fail "command $w: not the program's"
      continue
    fi
    known_option "$what $w" "$c" "$w"
    # After a flag come the command's words again; after an option, its
    # values, each of which the program must take.
    after=$(complete_words "${words[@]}" "$w" "" | grep -vxF clip.y4m || true)
    [ -n "$after" ] && [ "$after" != "$offered" ] || continue
    for v in $after; do
      accepted "$what $w $v" "${words[@]}" "$w" "$v"
    done
  done

  # The manual page names every option as it is typed.
  if [ -n "$mandir" ]; then
    page=$mandir/vuzudovu${c:+-$c}.1.gz
    if [ ! -f "$page" ]; then
      fail "$what: no manual page $page"
      continue
    fi
    text=$(gzip -dc "$page" | sed -E 's/\\-/-/g; s/\\f[BIRP]//g')
    checks=$((checks + 1))
    if grep -qE -- '-[a-z-]+\{' <<<"$text"; then
      fail "$what: the manual page writes an option with a brace: $(grep -oE -- '-[a-z-]+\{[^}]*\}' <<<"$text" | head -n 1)"
    fi
    for w in $offered; do
      [[ $w == -* ]] || continue
      checks=$((checks + 1))
      grep -qF -- "$w" <<<"$text" || fail "$what: the manual page does not name $w"
    done
  fi
done

echo "$checks completions checked, $failures failed"
[ "$failures" -eq 0 ]
