#!/usr/bin/env bash
# Starts DirTally's window on a virtual X display, opened on a directory
# tree (samples/ by default), and saves a screenshot of the whole display.
#   scripts/screenshot.sh [tree] [out.png]
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$(realpath "${1:-samples}")
out=$(realpath -m "${2:-build/screenshot.png}")

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target dirtally >/dev/null

# A settings file of its own, so the window opens on the tree and the
# user's own settings stay untouched.
config=$(mktemp -d)
trap 'kill "${app:-}" "${xvfb:-}" 2>/dev/null || true; rm -rf "$config"' EXIT
mkdir -p "$config/dirtally"
printf '%s\r\n' "$tree" >"$config/dirtally/DirTally.ini"

display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 1024x700x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
DISPLAY=$display XDG_CONFIG_HOME=$config QT_QPA_PLATFORM=xcb build/src/dirtally &
app=$!
sleep 3
mkdir -p "$(dirname "$out")"
DISPLAY=$display import -window root "$out"
echo "$out"
