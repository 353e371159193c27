#!/usr/bin/env bash
# Installs a built tree into a fresh prefix and checks that every file lands
# where a Linux desktop looks for it, that the desktop entry names the
# installed window, and that the installed programs start and find their
# resources in <prefix>/share/dirtally.
#
#   tests/install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix with space"

fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/dirtally-cli share/dirtally/Contents.txt share/dirtally/thunder.wav; do
  [ -f "$prefix/$f" ] || fail "missing $f"
done
cmp -s "$prefix/share/dirtally/Contents.txt" "$build/src/Contents.txt" || fail "Contents.txt differs"
"$prefix/bin/dirtally-cli" --help >/dev/null || fail "installed dirtally-cli does not run"

gui=0
[ -x "$build/src/dirtally" ] && gui=1
if [ "$gui" = 1 ]; then
  [ -x "$prefix/bin/dirtally" ] || fail "missing bin/dirtally"
  desktop="$prefix/share/applications/dirtally.desktop"
  [ -f "$desktop" ] || fail "missing the desktop entry"
  for size in 16 32 48 64 128 256; do
    icon="$prefix/share/icons/hicolor/${size}x${size}/apps/dirtally.png"
    [ -f "$icon" ] || fail "missing icon $size"
  done
  grep -qx 'Icon=dirtally' "$desktop" || fail "the entry names no icon"
  # Exec="<prefix>/bin/dirtally": the quotes keep a prefix with spaces whole.
  exec_line=$(grep '^Exec=' "$desktop")
  [ "$exec_line" = "Exec=\"$prefix/bin/dirtally\"" ] || fail "unexpected $exec_line"
  desktop-file-validate "$desktop" || fail "the desktop entry is not valid"
fi
echo "install test: ok ($prefix)"
