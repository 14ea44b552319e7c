#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Writes the bash completion of the program from its own --help: the
# commands, each command's options, the values of options whose help lists
# them ({y,u,v,all}), file names for values that name files (FILE..., LIST,
# IN) and for inputs, and nothing for numbers and other values. Made from
# the text a user sees, it cannot drift from the program.
#   completion.sh PROGRAM OUTFILE
set -euo pipefail
export LC_ALL=C
program=$1
out=$2

commands=$("$program" --help | awk '/^Subcommands:/ {on = 1; next} on && /^  [a-z]/ {print $1}')

# One line per option of a help text: "NAME KIND CHOICES". KIND is flag,
# file (a value that names a file), choice, with the listed values in
# CHOICES, comma-separated, or value (a number, a size, a pixel format:
# nothing to complete). CLI11 puts one space between an option and its
# value's type, two or more before the description of a flag.
options() {
  awk '
    /^ +-/ {
      line = $0
      sub(/^ +/, "", line)
      name = line; sub(/[ ].*$/, "", name)
      rest = substr(line, length(name) + 1)
      kind = "flag"; choices = "-"
      if (rest ~ /^ [^ ]/) {
        type = rest; sub(/^ /, "", type); sub(/[ ].*$/, "", type)
        kind = (type ~ /^(FILE|LIST$|IN$)/) ? "file" : "value"
        if (match(type, /\{[^}]*\}/)) {
          kind = "choice"; choices = substr(type, RSTART + 1, RLENGTH - 2)
        }
      }
      n = split(name, names, ",")
      for (i = 1; i <= n; i++) print names[i], kind, choices
    }'
}

{
  echo "# bash completion for vuzudovu; written by packaging/completion.sh from the"
  echo "# program's --help."
  echo "_vuzudovu() {"
  echo '  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} cmd= i'
  echo '  for ((i = 1; i < COMP_CWORD; i++)); do'
  echo "    case \${COMP_WORDS[i]} in"
  echo "      $(echo $commands | tr ' ' '|')) cmd=\${COMP_WORDS[i]}; break ;;"
  echo "    esac"
  echo "  done"
  echo '  local words= files=0'
  echo '  case $cmd:$prev in'
  for c in "" $commands; do
    if [ -z "$c" ]; then help=$("$program" --help); else help=$("$program" "$c" --help); fi
    declare -A patterns=()
    while read -r name kind choices; do
      case $kind in
        flag) continue ;;
        value) action=: ;;
        file) action=files=1 ;;
        choice) action="words=\"${choices//,/ }\"" ;;
      esac
      patterns[$action]+="${patterns[$action]:+|}$c:$name"
    done < <(printf '%s\n' "$help" | options)
    while read -r action && [ -n "$action" ]; do
      echo "    ${patterns[$action]}) $action ;;"
    done < <(printf '%s\n' "${!patterns[@]}" | sort)
    unset patterns
  done
  echo "    *)"
  echo '      case $cmd in'
  for c in "" $commands; do
    if [ -z "$c" ]; then help=$("$program" --help); else help=$("$program" "$c" --help); fi
    opts=$(printf '%s\n' "$help" | options | awk '{print $1}' | tr '\n' ' ')
    if [ -z "$c" ]; then
      echo "        '') words=\"${opts}$(echo $commands)\" ;;"
    else
      # A command with positional arguments also takes file names.
      files=
      printf '%s\n' "$help" | grep -q '^Positionals:' && files='; [[ $cur == -* ]] || files=1'
      echo "        $c) words=\"${opts% }\"$files ;;"
    fi
  done
  echo "      esac ;;"
  echo "  esac"
  echo '  COMPREPLY=($(compgen -W "$words" -- "$cur"))'
  echo '  if ((files)); then'
  echo '    local names'
  echo '    mapfile -t names < <(compgen -f -- "$cur")'
  echo '    COMPREPLY+=("${names[@]}")'
  echo '    compopt -o filenames 2>/dev/null'
  echo '  fi'
  echo '  return 0'
  echo "}"
  echo "complete -F _vuzudovu vuzudovu"
} >"$out"
