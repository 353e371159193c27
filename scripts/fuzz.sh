#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang 14 in build-fuzz/ and runs each
# for SECONDS (default 60), starting from the seed corpus that
# scripts/make-fuzz-corpus.sh writes into build-fuzz/seeds/ when it is
# missing. Each target keeps its corpus in build-fuzz/corpus/TARGET/ and
# writes the inputs it fails on to build-fuzz/findings/TARGET/. Prints each
# target's executions and findings; exits non-zero when any target failed
# (a finding, or the target itself did not run).
#
# DIRTALLY_FUZZ_KEEP_GOING=1 runs each target in libFuzzer's fork mode, which
# goes on after a finding and keeps every failing input. DIRTALLY_FUZZ_ALLOW
# and DIRTALLY_FUZZ_KEEP (fuzz/libzip_view.h) count known kinds of findings
# instead of stopping at them; they still count as findings here.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
case $seconds in
  '' | *[!0-9]*)
    echo "usage: $0 [SECONDS]" >&2
    exit 2
    ;;
esac

scripts/install-deps.sh

build=build-fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDIRTALLY_WERROR=ON -DDIRTALLY_FUZZ=ON -DDIRTALLY_GUI=OFF -DDIRTALLY_TESTS=OFF \
  -DDIRTALLY_BENCH=OFF >/dev/null
targets=(zip_directory_fuzzer zip_rewrite_fuzzer zip_direct_read_fuzzer archive_description_fuzzer
  rar5_headers_fuzzer)
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

if [ ! -d "$build/seeds" ] || [ -z "$(ls -A "$build/seeds")" ]; then
  scripts/make-fuzz-corpus.sh "$build/seeds"
fi

mode=()
if [ "${DIRTALLY_FUZZ_KEEP_GOING:-}" = 1 ]; then
  mode=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
failed=0
passed=0
summary=()
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  findings=$build/findings/$target
  log=$build/$target.log
  mkdir -p "$corpus" "$findings"
  before=$(find "$findings" -type f | wc -l)
  echo "== $target: ${seconds}s"
  status=0
  DIRTALLY_FUZZ_STATS=1 "$build/fuzz/$target" "${mode[@]}" -max_total_time="$seconds" \
    -timeout=30 -dict=fuzz/zip.dict -artifact_prefix="$findings/" -print_final_stats=1 \
    "$corpus" "$build/seeds" >"$log" 2>&1 || status=$?
  after=$(find "$findings" -type f | wc -l)
  counted=$(awk '/^allowed finding .*: [0-9]+$/ && $NF > 0 { n++ } END { print n + 0 }' "$log")
  new=$((after - before + counted))
  # The executions: libFuzzer's final count, else its last "#N" status line.
  runs=$(awk '/^stat::number_of_executed_units:/ { print "#" $2 }' "$log" | tail -n 1)
  if [ -z "$runs" ]; then
    runs=$(grep -oE '^#[0-9]+' "$log" | tail -n 1 || true)
  fi
  grep -E '^FINDING' "$log" | sort | uniq -c | sort -rn | head -n 20 || true
  grep -E '^(SUMMARY|stat::|allowed finding)' "$log" || true
  grep -E '^(zip|archive|rar5)_[a-z_0-9]+fuzzer: ' "$log" || true
  line="$target: ${runs:-#0} executions, $(find "$corpus" -type f | wc -l) in corpus, $new findings"
  if [ "$status" -ne 0 ] || [ "$new" -ne 0 ]; then
    failed=$((failed + 1))
    line="$line (exit $status; log $log, inputs in $findings/)"
  else
    passed=$((passed + 1))
  fi
  summary+=("$line")
done

echo "== summary"
printf '%s\n' "${summary[@]}"
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
