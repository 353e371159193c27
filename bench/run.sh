#!/usr/bin/env bash
# Measures dirtally-cli list side by side with its peers in one run and prints
# the ratios:
#   1. 100,000 one-byte files in 1,000 directories: dirtally-cli list against
#      find DIR -printf '%s %TD %p\n' (wall time, target within 2x);
#   2. 10,000 ZIP archives with a FILE_ID.DIZ: against bench/zip_baseline,
#      which only opens each archive and reads that member (target within 1.5x);
#      on one thread and without the description cache, so that every run
#      reads every archive as the baseline does (bench/cache_run.sh measures
#      the cache and the threads);
#   3. peak resident memory of the 100,000-file tree against a 1,000,000-file
#      tree of the same shape (100 files a directory): target below 10% apart.
# The trees are built once under $DIRTALLY_BENCH_DIR (default
# /tmp/dirtally-bench; the 1,000,000-file tree takes about 4 GB on ext4).
set -euo pipefail
cd "$(dirname "$0")/.."

root=${DIRTALLY_BENCH_DIR:-/tmp/dirtally-bench}
runs=${DIRTALLY_BENCH_RUNS:-5}
build=build-bench

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDIRTALLY_GUI=OFF -DDIRTALLY_TESTS=OFF \
  >/dev/null
cmake --build "$build" -j "$(nproc)" --target dirtally-cli make_tree zip_baseline measure >/dev/null
cli=$build/src/dirtally-cli
make_tree=$build/bench/make_tree
measure=$build/bench/measure

mkdir -p "$root"
tree() {  # NAME MAKE_TREE_ARGS...: builds $root/NAME once
  local name=$1; shift
  if [ ! -e "$root/$name.done" ]; then
    echo "building $root/$name ..." >&2
    rm -rf "${root:?}/$name"
    "$make_tree" "$1" "$root/$name" "${@:2}"
    touch "$root/$name.done"
  fi
}
tree files100k files 10 100 100
tree files1m files 100 100 100
tree zips10k zips 100 100

# Warm the page cache so every program reads the same cached tree.
find "$root" -printf '' 

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

read -r t_find _ < <("$measure" "$runs" find "$root/files100k" -printf '%s %TD %p\n')
read -r t_list rss_100k < <("$measure" "$runs" "$cli" list "$root/files100k")
read -r t_base _ < <("$measure" "$runs" "$build/bench/zip_baseline" "$root/zips10k")
read -r t_zips _ < <("$measure" "$runs" "$cli" list "$root/zips10k" --no-cache --jobs 1)
read -r t_1m rss_1m < <("$measure" 1 "$cli" list "$root/files1m")

printf '%-44s %9s %9s %7s %s\n' "benchmark" "DirTally" "peer" "ratio" "target"
printf '%-44s %8ss %8ss %7s %s\n' "100,000 files: list vs find -printf" "$t_list" "$t_find" \
  "$(ratio "$t_list" "$t_find")" "<= 2.00"
printf '%-44s %8ss %8ss %7s %s\n' "10,000 ZIPs: list vs libzip baseline" "$t_zips" "$t_base" \
  "$(ratio "$t_zips" "$t_base")" "<= 1.50"
printf '%-44s %7sKi %7sKi %7s %s\n' "peak RSS: 1,000,000 vs 100,000 files" "$rss_1m" "$rss_100k" \
  "$(ratio "$rss_1m" "$rss_100k")" "< 1.10"
printf '(1,000,000-file list took %ss)\n' "$t_1m"
