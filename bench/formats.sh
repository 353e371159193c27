#!/usr/bin/env bash
# Measures the list formats side by side in one run and prints the ratios:
#   1. 100,000 one-byte files in 1,000 directories: the web page and the
#      JSON Lines list against the text list of the same tree (wall time,
#      target within 1.3x);
#   2. peak resident memory of the web page of a 1,000,000-file tree against
#      that of the 100,000-file tree (target below 10% apart);
#   3. the 100,000-file page in headless Chromium: loaded until its rows
#      show, and a search typed until its answer shows (figures, no target).
# The trees are bench/run.sh's, built once under $DIRTALLY_BENCH_DIR (default
# /tmp/dirtally-bench). DIRTALLY_BENCH_BUILD names a build folder to use
# instead of building build-bench.
set -euo pipefail
cd "$(dirname "$0")/.."

root=${DIRTALLY_BENCH_DIR:-/tmp/dirtally-bench}
runs=${DIRTALLY_BENCH_RUNS:-5}
build=${DIRTALLY_BENCH_BUILD:-build-bench}

if [ -z "${DIRTALLY_BENCH_BUILD:-}" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDIRTALLY_GUI=OFF -DDIRTALLY_TESTS=OFF \
    >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target dirtally-cli make_tree measure >/dev/null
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
find "$root/files100k" "$root/files1m" -printf ''

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Text, web page and JSON taken one right after the other in each round, so
# a busy machine weighs on all three alike; the medians of the wall times
# and of the processor times are compared.
t_text=() t_html=() t_json=() c_text=() c_html=() c_json=()
export DIRTALLY_MEASURE_CPU=1
for ((i = 0; i < runs; i++)); do
  read -r t _ c < <("$measure" 1 "$cli" list "$root/files100k")
  t_text+=("$t") c_text+=("$c")
  read -r t _ c < <("$measure" 1 "$cli" list "$root/files100k" --format html)
  t_html+=("$t") c_html+=("$c")
  read -r t _ c < <("$measure" 1 "$cli" list "$root/files100k" --format json)
  t_json+=("$t") c_json+=("$c")
done
unset DIRTALLY_MEASURE_CPU
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
m_text=$(median "${t_text[@]}") p_text=$(median "${c_text[@]}")
m_html=$(median "${t_html[@]}") p_html=$(median "${c_html[@]}")
m_json=$(median "${t_json[@]}") p_json=$(median "${c_json[@]}")

read -r _ rss_100k < <("$measure" 1 "$cli" list "$root/files100k" --format html)
read -r t_1m rss_1m < <("$measure" 1 "$cli" list "$root/files1m" --format html)

page=$(mktemp --suffix=.html)
trap 'rm -f "$page"' EXIT
"$cli" list "$root/files100k" --format html >"$page"

printf '%-46s %9s %9s %7s %s\n' "benchmark" "DirTally" "peer" "ratio" "target"
printf '%-46s %8ss %8ss %7s %s\n' "100,000 files: web page vs text list" "$m_html" "$m_text" \
  "$(ratio "$m_html" "$m_text")" "<= 1.30"
printf '%-46s %8ss %8ss %7s %s\n' "100,000 files: JSON Lines vs text list" "$m_json" "$m_text" \
  "$(ratio "$m_json" "$m_text")" "<= 1.30"
printf '%-46s %8ss %8ss %7s %s\n' "  the same, processor time: web page" "$p_html" "$p_text" \
  "$(ratio "$p_html" "$p_text")" "<= 1.30"
printf '%-46s %8ss %8ss %7s %s\n' "  the same, processor time: JSON Lines" "$p_json" "$p_text" \
  "$(ratio "$p_json" "$p_text")" "<= 1.30"
printf '%-46s %7sKi %7sKi %7s %s\n' "web page peak RSS: 1,000,000 vs 100,000 files" "$rss_1m" \
  "$rss_100k" "$(ratio "$rss_1m" "$rss_100k")" "< 1.10"
printf '(1,000,000-file web page took %ss; the 100,000-file page is %s bytes)\n' "$t_1m" \
  "$(stat -c %s "$page")"
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" bench/html_page_bench.py "$page" "file0042"
