#!/usr/bin/env bash
# Installs what is missing, builds DirTally and starts its window.
# (scripts/demo-cli.sh lists samples/ with dirtally-cli instead.)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target dirtally
exec build/src/dirtally
