#!/usr/bin/env bash
# A list run through the main window (offscreen) against dirtally-cli on the
# same tree, 100,000 one-byte files in 1,000 directories, in one run: wall
# time of each whole process, median of several runs, and their ratio
# (target: the window within 2x of the command line).
# The tree is built once under $DIRTALLY_BENCH_DIR (default /tmp/dirtally-bench),
# shared with bench/run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

root=${DIRTALLY_BENCH_DIR:-/tmp/dirtally-bench}
runs=${DIRTALLY_BENCH_RUNS:-5}
build=build-bench-window

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDIRTALLY_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target dirtally-cli window_list_run make_tree measure >/dev/null
measure=$build/bench/measure

mkdir -p "$root"
if [ ! -e "$root/files100k.done" ]; then
  echo "building $root/files100k ..." >&2
  rm -rf "${root:?}/files100k"
  "$build/bench/make_tree" files "$root/files100k" 10 100 100
  touch "$root/files100k.done"
fi
tree=$root/files100k
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Warm the page cache so both read the same cached tree.
find "$tree" -printf ''

export QT_QPA_PLATFORM=offscreen
read -r t_cli _ < <("$measure" "$runs" "$build/src/dirtally-cli" list "$tree" -o "$out/cli.txt" --replace)
read -r t_win rss_win < <("$measure" "$runs" "$build/bench/window_list_run" "$tree" "$out/window.txt" 2>/dev/null)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf '%-48s %9s %9s %7s %s\n' "benchmark" "window" "cli" "ratio" "target"
printf '%-48s %8ss %8ss %7s %s\n' "100,000 files: window (offscreen) vs dirtally-cli" "$t_win" "$t_cli" \
  "$(ratio "$t_win" "$t_cli")" "<= 2.00"
printf '(window peak RSS %s KiB)\n' "$rss_win"
