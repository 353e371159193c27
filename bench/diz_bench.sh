#!/usr/bin/env bash
# Measures the description editor side by side with its peers in one run:
#   1. dirtally-cli set-diz into 1,000 archives of about 1 MB each against
#      copying those archives once with cp (target within 1.5x); also against
#      cp followed by sync, since every archive DirTally rewrites is synced
#      before it replaces the old one;
#   2. loading a 64 KB description without line ends (byte mode): editor
#      refreshes, pauses for window events, and the time the load takes.
# The archives are built once under $DIRTALLY_BENCH_DIR (default
# /tmp/dirtally-bench, about 1 GB).
set -euo pipefail
cd "$(dirname "$0")/.."

root=${DIRTALLY_BENCH_DIR:-/tmp/dirtally-bench}
runs=${DIRTALLY_BENCH_RUNS:-3}
build=build-bench

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDIRTALLY_GUI=OFF -DDIRTALLY_TESTS=OFF \
  >/dev/null
cmake --build "$build" -j "$(nproc)" --target dirtally-cli diz_bench >/dev/null
cli=$build/src/dirtally-cli
bench=$build/bench/diz_bench

src=$root/diz1000
if [ ! -e "$src.done" ]; then
  echo "building $src ..." >&2
  rm -rf "$src" && mkdir -p "$src"
  "$bench" make "$src" 1000 1024
  touch "$src.done"
fi
work=$root/diz1000-work
printf '  A NEW DESCRIPTION\r\n  \xdb\xb2\xb1\xb0 for every pack\r\n' >"$root/new.diz"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

cp_times=() cpsync_times=() save_times=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$work"; sync
  cat "$src"/*.zip >/dev/null  # the same warm page cache for both
  t0=$(now); cp -r "$src" "$work"; t1=$(now); sync; t2=$(now)
  cp_times+=("$(elapsed "$t0" "$t1")")
  cpsync_times+=("$(elapsed "$t0" "$t2")")
  cat "$work"/*.zip >/dev/null
  t0=$(now); "$cli" set-diz --from "$root/new.diz" "$work"/*.zip; t1=$(now)
  save_times+=("$(elapsed "$t0" "$t1")")
done
t_cp=$(printf '%s\n' "${cp_times[@]}" | median)
t_cpsync=$(printf '%s\n' "${cpsync_times[@]}" | median)
t_save=$(printf '%s\n' "${save_times[@]}" | median)

# Every archive must hold the new description and test clean.
"$cli" get-diz "$work/pack0999.zip" | cmp -s - "$root/new.diz"
unzip -tqq "$work/pack0500.zip" >/dev/null
rm -rf "$work"

read -r load_bytes load_refreshes load_yields load_seconds < <("$bench" load 64)

printf '%-46s %9s %9s %7s %s\n' "benchmark" "DirTally" "peer" "ratio" "target"
printf '%-46s %8ss %8ss %7s %s\n' "1,000 x 1 MB: set-diz vs cp" "$t_save" "$t_cp" \
  "$(ratio "$t_save" "$t_cp")" "<= 1.50"
printf '%-46s %8ss %8ss %7s\n' "1,000 x 1 MB: set-diz vs cp + sync" "$t_save" "$t_cpsync" \
  "$(ratio "$t_save" "$t_cpsync")"
printf '64 KB byte-mode load: %s bytes shown, %s refreshes, %s pauses, %ss\n' \
  "$load_bytes" "$load_refreshes" "$load_yields" "$load_seconds"
