#!/usr/bin/env bash
# The built window program on its own X display (Xvfb) under a window
# manager (openbox), as a desktop user meets it:
#  - at 200 % on a 1920x1080 screen the first window, frame and all, is on
#    the screen; it comes back at the size and place it had when it closed,
#    kept in $XDG_STATE_HOME/dirtally, while DirTally.ini keeps its one line;
#  - `dirtally FOLDER` opens on FOLDER, and a second start given a folder
#    hands it to the running window.
# Skipped (77) where Xvfb, openbox or xdotool is missing.
#
#   tests/window_desktop_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
gui="$build/src/dirtally"
for tool in Xvfb openbox xdotool xwininfo xprop; do
  command -v "$tool" >/dev/null || { echo "window desktop test: skipped, no $tool"; exit 77; }
done
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "window desktop test: $*" >&2; exit 1; }

# A display number nobody uses.
for n in $(seq 140 199); do
  [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ] && { display=:$n; break; }
done
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
mkdir -p "$work/home" "$work/tree/a" "$work/tree/b"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
export XDG_CACHE_HOME="$work/cache" QT_QPA_PLATFORM=xcb QT_NO_XDG_DESKTOP_PORTAL=1
unset WAYLAND_DISPLAY
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

# Starts DirTally with the given arguments (environment first, as env takes
# them); sets app (its pid) and win (its window) once the window is mapped.
start() {
  env "$@" &
  app=$!
  pids+=("$app")
  win=$(timeout 20 xdotool search --sync --onlyvisible --pid "$app" --name '^DirTally$' | head -1) ||
    fail "no window from: $*"
  sleep 1  # the window manager places and decorates it
}
# Closes it as logging out does (SIGTERM: as Exit) and waits for its end.
stop() {
  kill -TERM "$app"
  wait "$app" || [ $? = 143 ] || fail "DirTally ended badly"
}
# The frame of win, left top right bottom, in screen pixels.
frame() {
  local x y w h extents l r t b
  eval "$(xwininfo -id "$win" | awk -F: '
    /Absolute upper-left X/ {print "x=" $2+0} /Absolute upper-left Y/ {print "y=" $2+0}
    /Width/ {print "w=" $2+0} /Height/ {print "h=" $2+0}')"
  extents=$(xprop -id "$win" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ' ')
  IFS=, read -r l r t b <<<"${extents:-0,0,0,0}"
  echo "$((x - l)) $((y - t)) $((x + w + r)) $((y + h + b)) $w $h"
}

# --- 200 %: the first window fits the screen ---------------------------------
start QT_SCALE_FACTOR=2 "$gui" "$work/tree"
read -r left top right bottom width height <<<"$(frame)"
echo "first window at 200 %: frame $left,$top to $right,$bottom (inside ${width}x$height)"
[ "$left" -ge 0 ] && [ "$top" -ge 0 ] && [ "$right" -le 1920 ] && [ "$bottom" -le 1080 ] ||
  fail "the first window at 200 % leaves the 1920x1080 screen: $left,$top to $right,$bottom"

# It shrinks to half of a 1280-pixel screen (640 wide) at 100 %; at 200 %
# to 1280 device pixels.
xdotool windowsize --sync "$win" 1280 800 || true
sleep 0.5
read -r left top right bottom width height <<<"$(frame)"
[ "$width" -le 1280 ] || fail "the window at 200 % cannot be made 1280 pixels wide: $width"
xdotool windowmove --sync "$win" 100 60 || true
sleep 0.5
read -r left top right bottom width height <<<"$(frame)"
kept="$left $top $width $height"
stop
[ "$(cat "$XDG_CONFIG_HOME/dirtally/DirTally.ini")" = "$work/tree"$'\r' ] ||
  fail "DirTally.ini is not its one line: $(od -c "$XDG_CONFIG_HOME/dirtally/DirTally.ini")"
[ -s "$XDG_STATE_HOME/dirtally/window.state" ] || fail "no window state kept"

# --- the next start comes back where the last one closed ---------------------
start QT_SCALE_FACTOR=2 "$gui"
read -r left top right bottom width height <<<"$(frame)"
[ "$left $top $width $height" = "$kept" ] ||
  fail "the window came back at $left $top ${width}x$height, not at $kept"
stop

# --- dirtally FOLDER, and a folder handed to the running window --------------
start "$gui" "$work/tree/a"
stop
[ "$(cat "$XDG_CONFIG_HOME/dirtally/DirTally.ini")" = "$work/tree/a"$'\r' ] ||
  fail "dirtally FOLDER did not open on FOLDER: $(cat "$XDG_CONFIG_HOME/dirtally/DirTally.ini")"
start "$gui"
(cd "$work/tree" && timeout 20 "$gui" b) || fail "the second start did not hand over"
sleep 0.5
stop
[ "$(cat "$XDG_CONFIG_HOME/dirtally/DirTally.ini")" = "$work/tree/b"$'\r' ] ||
  fail "the running window did not go to the folder handed over: $(cat "$XDG_CONFIG_HOME/dirtally/DirTally.ini")"
echo "window desktop test: ok"
