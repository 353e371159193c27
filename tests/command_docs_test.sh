#!/usr/bin/env bash
# Checks what the programs say about themselves against their manual pages:
# --version prints the project's version, `dirtally --help` answers without
# a display, each manual page renders without a warning from man, and every
# option that a program's --help names is in its manual page.
#
#   tests/command_docs_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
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

# Every option of the help text on standard input appears in the rendered page.
all_in_page() {
  local page_text=$1 what=$2 option
  local options
  options=$(options_of)
  [ -n "$options" ] || fail "no options found in the help of $what"
  for option in $options; do
    grep -qE -- "(^|[^A-Za-z0-9-])$option([^A-Za-z0-9-]|$)" "$page_text" ||
      fail "$what: $option is missing from the manual page"
  done
}

[ "$("$cli" --version)" = "dirtally-cli $version" ] || fail "dirtally-cli --version: $("$cli" --version)"

render "$build/man/dirtally-cli.1" "$work/dirtally-cli.txt"
grep -q "DirTally $version" "$work/dirtally-cli.txt" || fail "dirtally-cli(1) names no version $version"
"$cli" --help | all_in_page "$work/dirtally-cli.txt" "dirtally-cli --help"
for command in list get-diz set-diz; do
  grep -qE "^ +$command" "$work/dirtally-cli.txt" || fail "dirtally-cli(1) has no section for $command"
  "$cli" "$command" --help | all_in_page "$work/dirtally-cli.txt" "dirtally-cli $command --help"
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
fi
echo "command docs test: ok"
