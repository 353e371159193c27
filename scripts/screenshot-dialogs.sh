#!/usr/bin/env bash
# Shows two of DirTally's dialogs as a user meets them and saves a shot of
# each: the question "File exists, append?" and the title box of a list run.
# The window runs on a virtual X display with the openbox window manager,
# on a copy of a tree (samples/ by default) that already holds a list.
#   scripts/screenshot-dialogs.sh [tree] [outdir]
# Writes outdir/append-question.png and outdir/title-box.png (outdir
# defaults to docs/screenshots). BUILD_DIR (default build) names the build.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$(realpath "${1:-samples}")
outdir=$(realpath -m "${2:-docs/screenshots}")
build=${BUILD_DIR:-build}

scripts/install-deps.sh
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target dirtally >/dev/null

work=$(mktemp -d)
trap 'kill "${app:-}" "${wm:-}" "${xvfb:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/config/dirtally" "$work/home"
cp -r "$source" "$work/home/tree"
tree=$work/home/tree
printf '\r\nAn earlier list\r\n' >"$tree/DirTally.txt"
printf '%s\r\n' "$tree" >"$work/config/dirtally/DirTally.ini"

display=:$((80 + RANDOM % 9))
Xvfb "$display" -screen 0 1024x700x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
DISPLAY=$display openbox >/dev/null 2>&1 &
wm=$!
sleep 1
DISPLAY=$display HOME=$work/home XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=xcb \
  "$build/src/dirtally" >/dev/null 2>&1 &
app=$!
x() { DISPLAY=$display xdotool "$@"; }
# The first visible window named exactly $1 other than $2, waited for.
find_window() {
  local found
  for _ in $(seq 100); do
    found=$(x search --onlyvisible --name "^$1\$" 2>/dev/null | grep -vx "${2:-none}" | head -1 || true)
    if [ -n "$found" ]; then
      echo "$found"
      return 0
    fi
    sleep 0.1
  done
  echo "no window named $1 came up" >&2
  return 1
}
# The whole screen: the dialog in its window manager's frame over the window.
shoot() {
  DISPLAY=$display import -window root "$1"
  echo "$1"
}
mkdir -p "$outdir"

window=$(find_window DirTally)
x windowactivate --sync "$window"
sleep 0.5

# Make list (Escape on the window), then the existing list in the chooser.
x key Escape
chooser=$(find_window "$tree")
x windowactivate --sync "$chooser"
x key ctrl+a
x type --delay 5 "$tree/DirTally.txt"
x key Return
find_window DirTally "$window" >/dev/null
sleep 1
shoot "$outdir/append-question.png"

# Yes: the title box comes up over the disabled main window.
x key Return
find_window Title >/dev/null
x type --delay 20 "Shareware CD 3"
sleep 1
shoot "$outdir/title-box.png"
x key Escape
sleep 1
