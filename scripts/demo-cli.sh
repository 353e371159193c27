#!/usr/bin/env bash
# Installs what is missing, builds dirtally-cli and lists samples/ on the
# standard output: DirTally's list run without the window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target dirtally-cli
build/src/dirtally-cli list samples "$@"
