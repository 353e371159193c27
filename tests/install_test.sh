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

for f in bin/dirtally-cli share/dirtally/Contents.txt share/dirtally/thunder.wav \
         share/man/man1/dirtally-cli.1.gz share/bash-completion/completions/dirtally-cli \
         share/fish/vendor_completions.d/dirtally-cli.fish share/zsh/vendor-completions/_dirtally-cli \
         share/doc/dirtally/copyright share/doc/dirtally/changelog.gz; do
  [ -f "$prefix/$f" ] || fail "missing $f"
done
cmp -s "$prefix/share/dirtally/Contents.txt" "$build/src/Contents.txt" || fail "Contents.txt differs"
"$prefix/bin/dirtally-cli" --help >/dev/null || fail "installed dirtally-cli does not run"

# The MP3 tag module lands in <libdir>/dirtally, and the installed program
# loads that one (not the build's) the first time it reads a tag.
module=$(find "$prefix" -name dirtally-mp3tags.so)
[ "$(wc -l <<<"$module")" = 1 ] && [ -f "$module" ] || fail "expected one MP3 tag module: $module"
[[ $module == "$prefix"/lib*/dirtally/dirtally-mp3tags.so ]] || fail "the MP3 tag module is at $module"
mkdir "$work/songs"
printf x >"$work/songs/song.mp3"  # an empty file has no tag to read
XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" LD_DEBUG=files \
  "$prefix/bin/dirtally-cli" list "$work/songs" --long-names --mp3-tags >/dev/null 2>"$work/tags.log" ||
  { cat "$work/tags.log" >&2; fail "installed dirtally-cli cannot list an MP3 file"; }
grep -qF "file=$module " "$work/tags.log" || fail "installed dirtally-cli does not load $module"
if grep -q "MP3 tag module" "$work/tags.log"; then
  cat "$work/tags.log" >&2
  fail "installed dirtally-cli cannot use its MP3 tag module"
fi

# The archive reader lands beside it, and the installed program reads the
# other formats through that one.
reader=$(find "$prefix" -name dirtally-reader)
[ "$(wc -l <<<"$reader")" = 1 ] && [ -x "$reader" ] || fail "expected one archive reader: $reader"
[[ $reader == "$prefix"/lib*/dirtally/dirtally-reader ]] || fail "the archive reader is at $reader"
mkdir "$work/tarred"
printf 'tarred\r\n' >"$work/tarred/FILE_ID.DIZ"
tar -cf "$work/a.tar" -C "$work/tarred" FILE_ID.DIZ
[ "$("$prefix/bin/dirtally-cli" get-diz "$work/a.tar")" = $'tarred\r' ] ||
  fail "installed dirtally-cli cannot read a tar archive"
# The installed one: without it the reading cannot start.
mv "$reader" "$reader.off"
if "$prefix/bin/dirtally-cli" get-diz "$work/a.tar" >/dev/null 2>"$work/reader.log" ||
   ! grep -q "cannot start the archive reader" "$work/reader.log"; then
  mv "$reader.off" "$reader"
  fail "installed dirtally-cli does not run $reader"
fi
mv "$reader.off" "$reader"

gui=0
[ -x "$build/src/dirtally" ] && gui=1
if [ "$gui" = 1 ]; then
  [ -x "$prefix/bin/dirtally" ] || fail "missing bin/dirtally"
  [ -f "$prefix/share/man/man1/dirtally.1.gz" ] || fail "missing the manual page dirtally.1"
  [ -f "$prefix/share/metainfo/org.example.dirtally.metainfo.xml" ] || fail "missing the metainfo"
  desktop="$prefix/share/applications/dirtally.desktop"
  [ -f "$desktop" ] || fail "missing the desktop entry"
  for size in 16 32 48 64 128 256; do
    icon="$prefix/share/icons/hicolor/${size}x${size}/apps/dirtally.png"
    [ -f "$icon" ] || fail "missing icon $size"
  done
  grep -qx 'Icon=dirtally' "$desktop" || fail "the entry names no icon"
  # Exec="<prefix>/bin/dirtally" %F: the quotes keep a prefix with spaces
  # whole; %F takes the folders of a file manager's "Open with".
  exec_line=$(grep '^Exec=' "$desktop")
  [ "$exec_line" = "Exec=\"$prefix/bin/dirtally\" %F" ] || fail "unexpected $exec_line"
  desktop-file-validate "$desktop" || fail "the desktop entry is not valid"

  # The entry's command starts the installed window, which keeps running
  # (offscreen, with settings of its own).
  home="$work/home"
  mkdir -p "$home"
  command=$(sed -n 's/^Exec="\(.*\)" %F$/\1/p' "$desktop")
  rc=0
  HOME="$home" XDG_CONFIG_HOME="$home/.config" QT_QPA_PLATFORM=offscreen \
    timeout 4 "$command" >/dev/null 2>&1 || rc=$?
  [ "$rc" = 124 ] || fail "the installed window ended by itself (status $rc)"

  # Help > Contents of a window run from <prefix>/bin opens the installed
  # help text: the window's own command, run by its test from there.
  if [ -x "$build/tests/util_commands_test" ]; then
    cp "$build/tests/util_commands_test" "$prefix/bin/"
    HOME="$home" XDG_CONFIG_HOME="$home/.config" QT_QPA_PLATFORM=offscreen \
      DIRTALLY_EXPECT_HELP="$prefix/share/dirtally/Contents.txt" \
      "$prefix/bin/util_commands_test" contentsOpensTheHelpText >"$work/help.log" 2>&1 ||
      { cat "$work/help.log" >&2; fail "the installed window does not find its help text"; }
  fi
fi
echo "install test: ok ($prefix)"
