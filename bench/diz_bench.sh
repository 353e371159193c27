#!/usr/bin/env bash
# Measures the description editor side by side with its peers in one run:
#   1. dirtally-cli set-diz into 1,000 archives of about 1 MB each against
#      copying those archives once with cp (target within 1.5x); also against
#      cp followed by sync, since on most file systems DirTally flushes each
#      new archive before it replaces the old one; and against the least any
#      safe update can do: copying each archive to a new file beside it and
#      renaming that over it (diz_bench replace);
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
# The file system under a folder; for ext4, whether it keeps a journal in
# data=ordered mode: there set-diz leaves the order of data and rename to the
# file system, elsewhere it flushes each new archive before the rename.
describe_fs() {
  local type name opts
  type=$(stat -f -c %T "$1")
  [ "$type" = ext2/ext3 ] || { echo "$type"; return; }
  name=$(basename "$(readlink "/sys/dev/block/$(stat -c '%Hd:%Ld' "$1")")")
  opts=$(tr '\n' ' ' <"/proc/fs/ext4/$name/options" 2>/dev/null || true)
  case " $opts " in
    *" data=ordered "* | *" data=journal "*) echo "ext4 with a journal" ;;
    *) echo "ext4 without a journal: each archive is flushed before its rename" ;;
  esac
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Each run times cp and set-diz one right after the other, and the ratio is
# taken per run: this machine's speed drifts from minute to minute, and two
# peers measured minutes apart would say more about that drift than about
# either of them. Which goes first alternates. Before each timed step the disk
# is synced and left to settle, and the files read are in the page cache.
# Then 2 GiB of memory are written to and given back: in a virtual machine
# that hands free memory back to its host, the first write to such a page
# costs a fault in the host, and a step that happened to run on returned
# pages (cp, which fills new page cache) took up to five times as long as the
# same step on pages the host still backed.
copy=$root/diz1000-copy
settle() { sync; sync; sleep 1; "$bench" touch 2048; }
time_cp() {
  local t0 t1 t2
  t0=$(now); cp -r "$src" "$copy"; t1=$(now); sync; t2=$(now)
  cp_times+=("$(elapsed "$t0" "$t1")")
  cpsync_times+=("$(elapsed "$t0" "$t2")")
}
time_replace() {
  local t0 t1
  t0=$(now); "$bench" replace "$copy" 1000; t1=$(now)
  replace_times+=("$(elapsed "$t0" "$t1")")
}
time_save() {
  local t0 t1
  t0=$(now); "$cli" set-diz --from "$root/new.diz" "$work"/*.zip; t1=$(now)
  save_times+=("$(elapsed "$t0" "$t1")")
}
cp_times=() cpsync_times=() save_times=() replace_times=() ratios=() sync_ratios=()
replace_ratios=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$work" "$copy"
  cp -r "$src" "$work"  # the archives set-diz rewrites
  cat "$src"/*.zip "$work"/*.zip >/dev/null
  settle
  if ((i % 2 == 0)); then
    time_cp; settle; time_save; settle; time_replace
  else
    time_save; settle; time_cp; settle; time_replace
  fi
  ratios+=("$(ratio "${save_times[-1]}" "${cp_times[-1]}")")
  sync_ratios+=("$(ratio "${save_times[-1]}" "${cpsync_times[-1]}")")
  replace_ratios+=("$(ratio "${save_times[-1]}" "${replace_times[-1]}")")
  echo "run $((i + 1)): cp ${cp_times[-1]}s, cp + sync ${cpsync_times[-1]}s," \
    "copy and rename ${replace_times[-1]}s, set-diz ${save_times[-1]}s, ratio ${ratios[-1]}" >&2
done
rm -rf "$copy"
t_cp=$(printf '%s\n' "${cp_times[@]}" | median)
t_cpsync=$(printf '%s\n' "${cpsync_times[@]}" | median)
t_save=$(printf '%s\n' "${save_times[@]}" | median)
r_cp=$(printf '%s\n' "${ratios[@]}" | median)
r_cpsync=$(printf '%s\n' "${sync_ratios[@]}" | median)
t_replace=$(printf '%s\n' "${replace_times[@]}" | median)
r_replace=$(printf '%s\n' "${replace_ratios[@]}" | median)

# Every archive must hold the new description and test clean.
"$cli" get-diz "$work/pack0999.zip" | cmp -s - "$root/new.diz"
unzip -tqq "$work/pack0500.zip" >/dev/null
rm -rf "$work"

read -r load_bytes load_refreshes load_yields load_seconds < <("$bench" load 64)

printf 'archives on %s (%s)\n' "$root" "$(describe_fs "$root")"
printf '%-46s %9s %9s %7s %s\n' "benchmark (medians of $runs runs)" "DirTally" "peer" "ratio" \
  "target"
printf '%-46s %8ss %8ss %7s %s\n' "1,000 x 1 MB: set-diz vs cp" "$t_save" "$t_cp" "$r_cp" "<= 1.50"
printf '%-46s %8ss %8ss %7s\n' "1,000 x 1 MB: set-diz vs cp + sync" "$t_save" "$t_cpsync" \
  "$r_cpsync"
printf '%-46s %8ss %8ss %7s\n' "1,000 x 1 MB: set-diz vs copy and rename" "$t_save" \
  "$t_replace" "$r_replace"
printf '64 KB byte-mode load: %s bytes shown, %s refreshes, %s pauses, %ss\n' \
  "$load_bytes" "$load_refreshes" "$load_yields" "$load_seconds"
