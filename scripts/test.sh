#!/usr/bin/env bash
# Installs what is missing, builds DirTally with warnings as errors, runs every
# test and clang-tidy on the files the last commit changed (scripts/tidy.sh),
# then builds again with the address and undefined-behaviour sanitizers and
# runs every test there too; then builds the tests whose runs read on
# several threads with clang and the thread sanitizer, which also checks the
# locking the code states (-Wthread-safety), and runs them
# (DIRTALLY_SKIP_TSAN=1 skips that); last, runs each fuzz target for 30
# seconds (DIRTALLY_SKIP_FUZZ=1 skips that).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDIRTALLY_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

run_suite build
scripts/tidy.sh
if [ "${DIRTALLY_SKIP_SANITIZE:-}" != 1 ]; then
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_suite build-sanitize -DDIRTALLY_SANITIZE=ON -DDIRTALLY_BENCH=OFF
fi
if [ "${DIRTALLY_SKIP_TSAN:-}" != 1 ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDIRTALLY_WERROR=ON -DDIRTALLY_TSAN=ON -DDIRTALLY_GUI=OFF -DDIRTALLY_BENCH=OFF >/dev/null
  cmake --build build-tsan -j "$jobs" --target dirtally_thread_tests
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
    build-tsan/tests/dirtally_thread_tests
fi
if [ "${DIRTALLY_SKIP_FUZZ:-}" != 1 ]; then
  scripts/fuzz.sh 30
fi
