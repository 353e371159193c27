#!/usr/bin/env bash
# Measures the description cache and the reading threads of dirtally-cli list
# side by side with their peers in one run and prints the ratios:
#   1. a warm re-run over 10,000 unchanged ZIP archives (the cache filled by a
#      run before) against find DIR -printf '%s %TD %p\n' on the same tree
#      (target within 1.1x);
#   2. a first run over the 10,000 archives (empty cache) on 2 threads against
#      bench/zip_baseline, which reads the member on one thread (target 0.7x
#      or less);
#   3. a first run on a cold page cache, 2 threads against 1 (as root only:
#      the page cache is dropped before each run);
#   4. the peak resident memory of a warm re-run over 1,000,000 archives
#      against one over 100,000, every description served by the cache
#      (target below 10% apart);
#   5. the size of the database of the 100,000 archives.
# Parts 1 and 2 run their commands in turn, round after round, and take each
# one's median. The trees are bench/run.sh's, built once under
# $DIRTALLY_BENCH_DIR (default /tmp/dirtally-bench); the caches go to a
# temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."

root=${DIRTALLY_BENCH_DIR:-/tmp/dirtally-bench}
runs=${DIRTALLY_BENCH_RUNS:-5}
build=build-bench

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDIRTALLY_GUI=OFF -DDIRTALLY_TESTS=OFF \
  >/dev/null
cmake --build "$build" -j "$(nproc)" --target dirtally-cli make_tree zip_baseline measure >/dev/null
cli=$(realpath "$build/src/dirtally-cli")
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
tree zips10k zips 100 100
tree zips100k zips 100 1000
tree zips1m zips 1000 1000

caches=$(mktemp -d)
trap 'rm -rf "$caches"' EXIT
export XDG_CONFIG_HOME=$caches/config

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# A list run with its own cache folder: cached CACHE ARGS...
cached() { XDG_CACHE_HOME=$caches/$1 "$cli" list "${@:2}" >/dev/null; }

find "$root" -printf ''  # the page cache holds every tree

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# in_turn RUNS FUNCTION...: calls the functions one after the other, RUNS
# rounds, so that all meet the machine in the same state, and prints the
# median time of each. Each function runs its command once through measure.
# Every other round goes in the opposite order: a run is slowed or sped up by
# the one just before it, and each then follows each as often.
in_turn() {
  local runs=$1 i f t
  shift
  local -A times=()
  local order=("$@") reversed=()
  for ((i = $#; i > 0; i--)); do
    reversed+=("${!i}")
  done
  for ((i = 0; i < runs; i++)); do
    if ((i % 2 == 1)); then
      order=("${reversed[@]}")
    else
      order=("$@")
    fi
    for f in "${order[@]}"; do
      read -r t _ < <("$f")
      times[$f]+="$t "
    done
  done
  for f in "$@"; do
    # shellcheck disable=SC2086
    printf '%s ' "$(median ${times[$f]})"
  done
  echo
}

# 1. Warm re-run against find: short runs, taken in turn, many of them.
cached zips "$root/zips10k"
find_once() { "$measure" 1 find "$root/zips10k" -printf '%s %TD %p\n'; }
warm_once() { XDG_CACHE_HOME=$caches/zips "$measure" 1 "$cli" list "$root/zips10k"; }
read -r t_find t_warm < <(in_turn $((runs * 6)) find_once warm_once)

# 2. First runs on 2 threads and on 1 against the one-thread libzip reader,
# taken in turn; each run starts with an empty cache.
first_run() {  # RUNS JOBS: the median of runs that each fill an empty cache
  DIRTALLY_MEASURE_BEFORE="rm -rf '$caches/first'" XDG_CACHE_HOME=$caches/first \
    "$measure" "$1" "$cli" list --jobs "$2" "$root/zips10k"
}
baseline_once() { "$measure" 1 "$build/bench/zip_baseline" "$root/zips10k"; }
first2_once() { first_run 1 2; }
first1_once() { first_run 1 1; }
read -r t_base t_first2 t_first1 < <(in_turn $((runs * 2)) baseline_once first2_once first1_once)

# 3. Cold page cache, 1 thread and 2 threads.
cold() {  # JOBS: the median of runs on a dropped page cache
  local times=()
  for _ in 1 2 3; do
    sync
    echo 3 >/proc/sys/vm/drop_caches
    read -r t _ < <(first_run 1 "$1")
    times+=("$t")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 2p
}
if [ "$(id -u)" -eq 0 ]; then
  t_cold1=$(cold 1)
  t_cold2=$(cold 2)
  find "$root" -printf ''
fi

# 4. Peak memory of warm re-runs.
cached m100k "$root/zips100k"
cached m1m "$root/zips1m"
read -r _ rss_100k < <(XDG_CACHE_HOME=$caches/m100k "$measure" 1 "$cli" list "$root/zips100k")
read -r t_1m rss_1m < <(XDG_CACHE_HOME=$caches/m1m "$measure" 1 "$cli" list "$root/zips1m")

# 5. The database of 100,000 entries.
db=$caches/m100k/dirtally/descriptions.sqlite
rows=$(find "$root/zips100k" -iname '*.zip' | wc -l)
# What the log still holds counts too (a run merges it when it ends).
db_bytes=$(( $(stat -c %s "$db") + $(stat -c %s "$db-wal" 2>/dev/null || echo 0) ))
per100k=$(awk -v b="$db_bytes" -v r="$rows" 'BEGIN { printf "%.1f", b / r * 100000 / 1048576 }')

printf '%-52s %9s %9s %7s %s\n' "benchmark" "DirTally" "peer" "ratio" "target"
printf '%-52s %8ss %8ss %7s %s\n' "10,000 ZIPs warm re-run vs find -printf" "$t_warm" "$t_find" \
  "$(ratio "$t_warm" "$t_find")" "<= 1.10"
printf '%-52s %8ss %8ss %7s %s\n' "10,000 ZIPs first run, 2 jobs vs libzip baseline" "$t_first2" \
  "$t_base" "$(ratio "$t_first2" "$t_base")" "<= 0.70"
printf '%-52s %8ss %8ss %7s %s\n' "10,000 ZIPs first run, 1 job vs libzip baseline" "$t_first1" \
  "$t_base" "$(ratio "$t_first1" "$t_base")" "(report)"
if [ -n "${t_cold1:-}" ]; then
  printf '%-52s %8ss %8ss %7s %s\n' "cold page cache first run, 2 jobs vs 1 job" "$t_cold2" \
    "$t_cold1" "$(ratio "$t_cold2" "$t_cold1")" "(report)"
else
  echo "cold page cache: not measured (dropping the page cache needs root)"
fi
printf '%-52s %7sKi %7sKi %7s %s\n' "peak RSS warm: 1,000,000 vs 100,000 archives" "$rss_1m" \
  "$rss_100k" "$(ratio "$rss_1m" "$rss_100k")" "< 1.10"
printf 'database: %s bytes for %s entries, %s MiB per 100,000\n' "$db_bytes" "$rows" "$per100k"
printf '(1,000,000-archive warm re-run took %ss; %s cores)\n' "$t_1m" "$(nproc)"
