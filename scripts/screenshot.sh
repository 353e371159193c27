#!/usr/bin/env bash
# Starts DirTally's window on a virtual X display, opened on a directory
# tree (samples/ by default), and saves a screenshot of the whole display.
# With --diz, the first file of the file pane is double-clicked first (in
# samples/ an archive, whose description then fills the editor); with
# --about, the About box is opened (Ctrl+A) and shot while it plays; with
# --run, a list of the tree is made through the window (its dialogs answered
# in code) and the window is shot half way (out.png) and after the run
# (out-done.png); with --scale F, the window is drawn at F times its size
# (QT_SCALE_FACTOR) on a 1920x1080 screen, as on a high-density display.
#   scripts/screenshot.sh [--diz] [--about] [--run] [--scale F] [tree] [out.png]
# BUILD_DIR (default build) names the build tree to use.
set -euo pipefail
cd "$(dirname "$0")/.."
about=0
diz=0
run=0
scale=
while [ $# -gt 0 ]; do
  case $1 in
    --scale) scale=$2; shift ;;
    --about) about=1 ;;
    --diz) diz=1 ;;
    --run) run=1 ;;
    *) break ;;
  esac
  shift
done
tree=$(realpath "${1:-samples}")
build=${BUILD_DIR:-build}
out=$(realpath -m "${2:-$build/screenshot.png}")

scripts/install-deps.sh
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target dirtally >/dev/null
if [ "$run" = 1 ]; then
  cmake --build "$build" -j "$(nproc)" --target window_list_run >/dev/null
fi

# A settings file of its own, so the window opens on the tree and the
# user's own settings stay untouched.
config=$(mktemp -d)
trap 'kill "${app:-}" "${xvfb:-}" 2>/dev/null || true; rm -rf "$config"' EXIT
mkdir -p "$config/dirtally"
printf '%s\r\n' "$tree" >"$config/dirtally/DirTally.ini"

display=:$((90 + RANDOM % 9))
screen=1024x700x24
if [ -n "$scale" ]; then
  screen=1920x1080x24
  export QT_SCALE_FACTOR=$scale
fi
Xvfb "$display" -screen 0 "$screen" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
if [ "$run" = 1 ]; then
  mkdir -p "$(dirname "$out")"
  DISPLAY=$display XDG_CONFIG_HOME=$config XDG_STATE_HOME=$config/state QT_QPA_PLATFORM=xcb \
    "$build/bench/window_list_run" "$tree" "$config/DirTally.txt" "$out"
  echo "$out ${out%.png}-done.png"
  exit 0
fi
DISPLAY=$display XDG_CONFIG_HOME=$config XDG_STATE_HOME=$config/state QT_QPA_PLATFORM=xcb \
  "$build/src/dirtally" &
app=$!
sleep 3
window=$(DISPLAY=$display xdotool search --sync --onlyvisible --name '^DirTally' | head -1)
if [ "$diz" = 1 ]; then
  # The first row of the file pane in the window's default layout.
  DISPLAY=$display xdotool mousemove --window "$window" $((40 * ${scale:-1})) \
    $((270 * ${scale:-1})) click --repeat 2 1
  sleep 1.5
fi
if [ "$about" = 1 ]; then
  DISPLAY=$display xdotool windowfocus --sync "$window" key ctrl+a
  sleep 1
fi
mkdir -p "$(dirname "$out")"
DISPLAY=$display import -window root "$out"
# Keep the main window's area only (the About box sits inside it).
geometry=$(DISPLAY=$display xdotool getwindowgeometry --shell "$window")
eval "$geometry"
convert "$out" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out"
echo "$out"
