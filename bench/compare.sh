#!/usr/bin/env bash
# Compares this checkout with an earlier revision on the benchmarks' ratios,
# side by side in one run:
#   list     dirtally-cli list of 100,000 files      vs find -printf
#   zips     dirtally-cli list of 10,000 ZIPs        vs bench/zip_baseline
#   save     set-diz into 1,000 archives of 1 MB     vs copy and rename
#   window   the window's list run of 100,000 files  vs dirtally-cli
# Each ratio is taken within one round, the two versions one right after the
# other (which goes first alternates); the medians over the rounds are
# printed with how far this checkout's ratio lies from the earlier one's.
#
#   bench/compare.sh REV        (DIRTALLY_BENCH_RUNS rounds, default 3)
#
# DIRTALLY_BENCH_COUNT=instructions counts instructions under callgrind
# instead of timing: the figures then hold on a busy machine, where times
# do not, but leave out what the disk and the kernel cost (the save's
# flushes among them). One round is enough, they repeat exactly.
#
# The earlier revision is built in a detached worktree under
# $DIRTALLY_BENCH_DIR (default /tmp/dirtally-bench); the trees are the ones
# bench/run.sh and bench/diz_bench.sh build there.
set -euo pipefail
cd "$(dirname "$0")/.."

rev=${1:?usage: bench/compare.sh REV}
root=${DIRTALLY_BENCH_DIR:-/tmp/dirtally-bench}
runs=${DIRTALLY_BENCH_RUNS:-3}
targets=(dirtally-cli diz_bench zip_baseline make_tree measure window_list_run)

build() {  # SOURCE BUILD
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DDIRTALLY_TESTS=OFF >/dev/null
  cmake --build "$2" -j "$(nproc)" --target "${targets[@]}" >/dev/null
}
old_src=$root/compare-$(git rev-parse --short "$rev")
if [ ! -d "$old_src" ]; then
  git worktree add --detach "$old_src" "$rev" >/dev/null
fi
build . build-bench-compare
build "$old_src" "$old_src/build-bench-compare"
new=build-bench-compare
old=$old_src/build-bench-compare
tools=$new/bench

mkdir -p "$root"
tree() {  # NAME MAKE_TREE_ARGS...: builds $root/NAME once
  if [ ! -e "$root/$1.done" ]; then
    echo "building $root/$1 ..." >&2
    rm -rf "${root:?}/$1"
    "$tools/make_tree" "$2" "$root/$1" "${@:3}"
    touch "$root/$1.done"
  fi
}
tree files100k files 10 100 100
tree zips10k zips 100 100
if [ ! -e "$root/diz1000.done" ]; then
  rm -rf "$root/diz1000" && mkdir -p "$root/diz1000"
  "$tools/diz_bench" make "$root/diz1000" 1000 1024
  touch "$root/diz1000.done"
fi
printf '  A NEW DESCRIPTION\r\n  \xdb\xb2\xb1\xb0 for every pack\r\n' >"$root/new.diz"
find "$root/files100k" "$root/zips10k" -printf ''

export QT_QPA_PLATFORM=offscreen
out=$(mktemp -d)
trap 'rm -rf "$out" "$root"/compare-work-*' EXIT
count=${DIRTALLY_BENCH_COUNT:-seconds}
if [ "$count" = instructions ]; then
  command -v valgrind >/dev/null || { echo "compare.sh: valgrind is needed" >&2; exit 2; }
  seconds() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
      awk '/Collected :/ { print $NF }'
  }
  timed() { seconds "$@"; }
else
  seconds() { "$tools/measure" 1 "$@" 2>/dev/null | cut -d' ' -f1; }
  timed() {
    local t0 t1
    t0=$(date +%s.%N); "$@" >/dev/null; t1=$(date +%s.%N)
    awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
  }
fi
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One round of one version: prints its four ratios.
round() {  # BUILD
  local b=$1 t_list t_find t_zips t_base t_win t_cli t_save t_copy w
  t_find=$(seconds find "$root/files100k" -printf '%s %TD %p\n')
  t_list=$(seconds "$b/src/dirtally-cli" list "$root/files100k")
  t_base=$(seconds "$b/bench/zip_baseline" "$root/zips10k")
  # Every archive read, on one thread, where the revision has a cache and
  # threads.
  local reading=()
  if "$b/src/dirtally-cli" list --help | grep -q -- --no-cache; then
    reading=(--no-cache --jobs 1)
  fi
  t_zips=$(seconds "$b/src/dirtally-cli" list "$root/zips10k" "${reading[@]}")
  t_cli=$(seconds "$b/src/dirtally-cli" list "$root/files100k" -o "$out/cli.txt" --replace)
  t_win=$(seconds "$b/bench/window_list_run" "$root/files100k" "$out/window.txt")
  w=$root/compare-work-save
  rm -rf "$w" "$w-copy" && cp -r "$root/diz1000" "$w" && cp -r "$root/diz1000" "$w-copy"
  sync
  t_save=$(timed "$b/src/dirtally-cli" set-diz --from "$root/new.diz" "$w"/*.zip)
  sync
  t_copy=$(timed "$tools/diz_bench" replace "$w-copy" 1000)
  rm -rf "$w" "$w-copy"
  echo "$(ratio "$t_list" "$t_find") $(ratio "$t_zips" "$t_base") $(ratio "$t_save" "$t_copy")" \
    "$(ratio "$t_win" "$t_cli")"
}

names=(list zips save window)
: >"$out/old" && : >"$out/new"
for ((i = 0; i < runs; i++)); do
  if ((i % 2 == 0)); then
    round "$old" >>"$out/old"; round "$new" >>"$out/new"
  else
    round "$new" >>"$out/new"; round "$old" >>"$out/old"
  fi
  echo "round $((i + 1)): $rev: $(tail -n 1 "$out/old") | this checkout: $(tail -n 1 "$out/new")" >&2
done

printf '%-8s %12s %14s %9s\n' ratio "$(git rev-parse --short "$rev")" "this checkout" change
for k in 1 2 3 4; do
  o=$(awk -v k=$k '{ print $k }' "$out/old" | median)
  n=$(awk -v k=$k '{ print $k }' "$out/new" | median)
  printf '%-8s %12s %14s %8s%%\n' "${names[k - 1]}" "$o" "$n" \
    "$(awk -v a="$o" -v b="$n" 'BEGIN { printf "%+.1f", (b / a - 1) * 100 }')"
done
