#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy on the C++ files changed
# since BASE (default: HEAD~1 when the history has it, else only what is not
# committed yet), using the compile commands of the build in
# $DIRTALLY_BUILD_DIR (default: build/). A changed header is checked through
# the source file of the same name. Exits 1 when clang-tidy finds anything.
#   scripts/tidy.sh [BASE]
set -euo pipefail
cd "$(dirname "$0")/.."

tidy=${CLANG_TIDY:-clang-tidy-14}
build=${DIRTALLY_BUILD_DIR:-build}
if ! command -v "$tidy" >/dev/null 2>&1; then
  echo "tidy.sh: $tidy not found (scripts/install-deps.sh installs it)" >&2
  exit 2
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy.sh: no $build/compile_commands.json; configure the build first" >&2
  exit 2
fi

if [ $# -ge 1 ]; then
  base=$1
elif git rev-parse -q --verify HEAD~1 >/dev/null; then
  base=HEAD~1
else
  base=HEAD
fi

# Changed, still present C++ files; a header stands for its own source file.
mapfile -t changed < <(git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.h' | sort -u)
sources=()
for file in "${changed[@]}"; do
  case "$file" in
    *.h) file=${file%.h}.cpp ;;
  esac
  [ -f "$file" ] && sources+=("$file")
done
[ ${#sources[@]} -gt 0 ] || { echo "tidy.sh: no C++ source changed since $base"; exit 0; }

# Only files the build compiles have compile commands.
mapfile -t sources < <(printf '%s\n' "${sources[@]}" | sort -u | python3 -c '
import json, os, sys
known = {os.path.realpath(e["file"]) for e in json.load(open(sys.argv[1]))}
for line in sys.stdin:
    path = line.strip()
    if os.path.realpath(path) in known:
        print(path)
    else:
        print("tidy.sh: not in this build, not checked: " + path, file=sys.stderr)
' "$build/compile_commands.json")
[ ${#sources[@]} -gt 0 ] || exit 0

echo "clang-tidy on ${#sources[@]} file(s) changed since $base"
# The build's commands are GCC's; clang does not know some of its warning
# options. Clang's count of the warnings it generated in system headers, all
# filtered out by the configuration, is left out too.
set +e
printf '%s\n' "${sources[@]}" |
  xargs -P "$(nproc)" -n 1 "$tidy" -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option \
    2>&1 | grep -Ev '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$'
codes=("${PIPESTATUS[@]}")
set -e
if [ "${codes[1]}" -ne 0 ]; then
  echo "tidy.sh: clang-tidy found problems" >&2
  exit 1
fi
