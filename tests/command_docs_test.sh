#!/usr/bin/env bash
# Checks what the programs say about themselves against their manual pages
# and the help text (Help > Contents): --version prints the project's
# version, `dirtally --help` answers without a display, each manual page
# renders without a warning from man, and every option that a program's
# --help names is in its manual page and in the help text, as is every type
# of list that `list --format` makes. (The window's menus are checked
# against the help text by form1_menus_test.)
#
#   tests/command_docs_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
help_text=$(cd "$(dirname "$0")/../resources" && pwd)/Contents.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "command docs test: $*" >&2; exit 1; }

cli="$build/src/dirtally-cli"
gui="$build/src/dirtally"
has_gui=0
[ -x "$gui" ] && has_gui=1

# The options a --help text names: "-o,--output TEXT", "-h, --help  text".
options_of() {
  sed -nE 's/^ +(-[^ ]+( --[^ ]+)?).*/\1/p' | tr ', ' '\n\n' | sed '/^$/d' | sort -u
}

# A manual page as a reader sees it, and what man says while rendering it.
render() {
  local page=$1 out=$2
  MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" >"$out" 2>"$out.warnings" ||
    fail "man cannot render $page"
  [ ! -s "$out.warnings" ] || fail "man warns about $(basename "$page"): $(cat "$out.warnings")"
  [ -s "$out" ] || fail "$(basename "$page") renders empty"
}

# Every option of the help text on standard input appears in the rendered
# page, or in the text named by a third argument.
all_in_page() {
  local page_text=$1 what=$2 where=${3:-the manual page} option
  local options
  options=$(options_of)
  [ -n "$options" ] || fail "no options found in the help of $what"
  for option in $options; do
    grep -qE -- "(^|[^A-Za-z0-9-])$option([^A-Za-z0-9-]|$)" "$page_text" ||
      fail "$what: $option is missing from $where"
  done
}

[ -s "$help_text" ] || fail "no help text at $help_text"
# Each --help, the same way, against the help text.
all_in_help() { all_in_page "$help_text" "$1" "the help text (Contents.txt)"; }

[ "$("$cli" --version)" = "dirtally-cli $version" ] || fail "dirtally-cli --version: $("$cli" --version)"

render "$build/man/dirtally-cli.1" "$work/dirtally-cli.txt"
grep -q "DirTally $version" "$work/dirtally-cli.txt" || fail "dirtally-cli(1) names no version $version"
"$cli" --help | all_in_page "$work/dirtally-cli.txt" "dirtally-cli --help"
for command in list get-diz set-diz; do
  grep -qE "^ +$command" "$work/dirtally-cli.txt" || fail "dirtally-cli(1) has no section for $command"
  "$cli" "$command" --help | all_in_page "$work/dirtally-cli.txt" "dirtally-cli $command --help"
  "$cli" "$command" --help | all_in_help "dirtally-cli $command --help"
  grep -qE "^ +dirtally-cli $command " "$help_text" || fail "the help text has no section for $command"
done
"$cli" --help | all_in_help "dirtally-cli --help"

# Every list type: the chooser's "*.txt", "*.html", "*.json", and the
# value of --format that makes it.
formats=$("$cli" list --help | sed -nE 's/^ +--format ([a-z|]+) .*/\1/p' | tr '|' ' ')
[ -n "$formats" ] || fail "list --help names no formats"
for format in $formats; do
  case $format in text) ending=txt ;; *) ending=$format ;; esac
  grep -qF "(*.$ending)" "$help_text" || fail "the help text names no list type *.$ending"
  grep -qE -- "--format .*$format" "$help_text" || fail "the help text does not name --format $format"
done

if [ "$has_gui" = 1 ]; then
  # Without any display the window program could not start; these two
  # answer before it tries.
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$gui" --version 2>&1) ||
    fail "dirtally --version failed: $out"
  [ "$out" = "dirtally $version" ] || fail "dirtally --version: $out"
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$gui" --help >"$work/gui-help" 2>&1 ||
    fail "dirtally --help failed: $(cat "$work/gui-help")"
  grep -q '^Usage: dirtally ' "$work/gui-help" || fail "dirtally --help has no usage line"

  render "$build/man/dirtally.1" "$work/dirtally.txt"
  grep -q "DirTally $version" "$work/dirtally.txt" || fail "dirtally(1) names no version $version"
  all_in_page "$work/dirtally.txt" "dirtally --help" <"$work/gui-help"
  all_in_help "dirtally --help" <"$work/gui-help"
  # What the window opens: FOLDER, in its usage, its manual and the help.
  grep -q '^Usage: dirtally .*\[FOLDER\]' "$work/gui-help" || fail "dirtally --help names no FOLDER"
  grep -q 'dirtally \[FOLDER\]' "$help_text" || fail "the help text names no dirtally [FOLDER]"
  grep -qE '^ *dirtally .*\[FOLDER\]' "$work/dirtally.txt" || fail "dirtally(1) names no FOLDER"
fi
echo "command docs test: ok"
