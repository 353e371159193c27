#!/usr/bin/env bash
# Installs what is missing, builds DirTally and runs its main job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target dirtally-cli
build/src/dirtally-cli list samples "$@"
