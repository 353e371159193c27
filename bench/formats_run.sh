#!/usr/bin/env bash
# Measures dirtally-cli list --all-formats side by side with its peer in one
# run and prints the ratio: 1,000 7z + 1,000 tar.gz + 1,000 LZH archives, each
# with a FILE_ID.DIZ after a data member, in 30 folders of 100, against
# bench/formats_baseline, which only opens each archive with libarchive, walks
# its headers to FILE_ID.DIZ and reads it (wall time, target within 1.2x).
# The list runs with --no-cache: the baseline keeps nothing from one round
# to the next, and a cached round would read no archive at all.
# One archive of each format is made by 7z, tar and lha and copied under
# 1,000 names. The tree is built once under $DIRTALLY_BENCH_DIR (default
# /tmp/dirtally-bench); DIRTALLY_BENCH_RUNS runs each side (default 5).
# DIRTALLY_BENCH_COUNT=instructions counts instructions under callgrind
# instead of timing (one round: the counts repeat), for figures that hold on
# a busy machine.
set -euo pipefail
cd "$(dirname "$0")/.."

root=${DIRTALLY_BENCH_DIR:-/tmp/dirtally-bench}
runs=${DIRTALLY_BENCH_RUNS:-5}
build=build-bench

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDIRTALLY_GUI=OFF -DDIRTALLY_TESTS=OFF \
  >/dev/null
cmake --build "$build" -j "$(nproc)" --target dirtally-cli formats_baseline measure >/dev/null
cli=$build/src/dirtally-cli
measure=$build/bench/measure

tree=$root/formats3k
if [ ! -e "$tree.done" ]; then
  echo "building $tree ..." >&2
  rm -rf "$tree"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  head -c 30000 /dev/urandom >"$work/DATA.BIN"
  printf '  SOME PROGRAM v1.0 - does a thing\r\n  for DOS and Windows.\r\n' >"$work/FILE_ID.DIZ"
  printf 'Read me first.\r\n' >"$work/README.TXT"
  (cd "$work" && 7z a -bd -y one.7z DATA.BIN FILE_ID.DIZ README.TXT >/dev/null)
  (cd "$work" && tar -czf one.tar.gz DATA.BIN FILE_ID.DIZ README.TXT)
  (cd "$work" && lha a one.lzh DATA.BIN FILE_ID.DIZ README.TXT >/dev/null)
  for d in $(seq -w 1 30); do
    mkdir -p "$tree/d$d"
  done
  for kind in 7z tar.gz lzh; do
    for i in $(seq -w 0 999); do
      cp "$work/one.$kind" "$tree/d$(printf %02d $(( 10#$i % 30 + 1 )))/pack$i.$kind"
    done
  done
  touch "$tree.done"
fi

# Warm the page cache so both programs read the same cached tree.
find "$tree" -type f -exec cat {} + >/dev/null

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] }'; }

unit=s
if [ "${DIRTALLY_BENCH_COUNT:-seconds}" = instructions ]; then
  count() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
      awk '/Collected :/ { print $NF }'
  }
  t_base=$(count "$build/bench/formats_baseline" "$tree")
  t_list=$(count "$cli" list --all-formats --no-cache "$tree")
  unit=" instr"
else
  # The two side by side in each round, so a busy machine weighs on both
  # alike; the median of the rounds.
  base_times=() list_times=()
  for _ in $(seq "$runs"); do
    read -r t _ < <("$measure" 1 "$build/bench/formats_baseline" "$tree")
    base_times+=("$t")
    read -r t _ < <("$measure" 1 "$cli" list --all-formats --no-cache "$tree")
    list_times+=("$t")
  done
  t_base=$(printf '%s\n' "${base_times[@]}" | median)
  t_list=$(printf '%s\n' "${list_times[@]}" | median)
fi

printf '%-50s %15s %15s %7s %s\n' "benchmark" "DirTally" "peer" "ratio" "target"
printf '%-50s %15s %15s %7s %s\n' "3,000 7z/tar.gz/LZH: list vs libarchive baseline" \
  "$t_list$unit" "$t_base$unit" "$(ratio "$t_list" "$t_base")" "<= 1.20"
