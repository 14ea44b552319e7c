#!/usr/bin/env bash
# Checks the bash completion against the program's own --help: every
# command, every option of every command, the listed values of an option
# ({y,u,v,all}) and file names for an input are completed; a number is not.
#   check_completion.sh PROGRAM COMPLETION_FILE
set -euo pipefail
program=$(realpath "$1")
completion=$(realpath "$2")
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
expect() { # expect WHAT WANTED GOT
  checks=$((checks + 1))
  if ! grep -qxF -- "$2" <<<"$3"; then
    echo "FAIL: $1: '$2' not among: $(tr '\n' ' ' <<<"$3")"
    failures=$((failures + 1))
  fi
}
expect_none() { # expect_none WHAT GOT
  checks=$((checks + 1))
  if [ -n "$2" ]; then
    echo "FAIL: $1: offers $(tr '\n' ' ' <<<"$2")"
    failures=$((failures + 1))
  fi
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
  # Every option an option line of the help names, short and long.
  for opt in $(grep -E '^ +-' <<<"$help" | sed -E 's/^ +//; s/[ ].*//; s/,/ /g'); do
    expect "${c:-vuzudovu} $opt" "$opt" "$(complete_words "${words[@]}" "${opt:0:3}")"
  done
  # Every value an option lists in braces, after that option.
  while read -r opt values; do
    for v in ${values//,/ }; do
      expect "${c:-vuzudovu} $opt value" "$v" "$(complete_words "${words[@]}" "$opt" "")"
    done
  done < <(grep -oE '^ +--[a-z-]+ [A-Z]+:\{[^}]*\}' <<<"$help" | sed -E 's/^ +//; s/ [A-Z]+:\{/ /; s/\}$//')
  # A number is not completed at all.
  while read -r opt; do
    expect_none "${c:-vuzudovu} $opt value" "$(complete_words "${words[@]}" "$opt" "")"
  done < <(grep -oE '^ +--[a-z-]+ (INT|FLOAT)' <<<"$help" | awk '{print $1}')
  # A command with an input takes file names.
  if grep -q '^Positionals:' <<<"$help"; then
    expect "$c input" clip.y4m "$(complete_words "$c" cl)"
  fi
done

echo "$checks completions checked, $failures failed"
[ "$failures" -eq 0 ]
