#!/usr/bin/env bash
# Rebuilds samples/, the small collection the demo lists: ZIP archives with
# FILE_ID.DIZ descriptions (CR LF lines, multi-line ASCII art, none at all),
# an MP3 file with an ID3v2 tag, a .url shortcut and a sub-directory.
# Needs zip (scripts/install-deps.sh installs it). The files are committed;
# run this only to change them.
set -euo pipefail
cd "$(dirname "$0")/.."

out=samples
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stamp=199812051200   # every sample file is dated December 5, 1998

rm -rf "$out"
mkdir -p "$out/games"

# zip_with ARCHIVE FILE...: a ZIP of the files in $work, without extra fields
# (so the bytes do not depend on who builds them), dated like the samples.
zip_with() {
  local archive=$1; shift
  (cd "$work" && touch -t "$stamp" "$@" && zip -q -X -D new.zip "$@")
  mv "$work/new.zip" "$out/$archive"
  touch -t "$stamp" "$out/$archive"
  (cd "$work" && rm -f "$@")
}

printf '  TOOLKIT v2.1 - Handy DOS utilities\r\n  for disk and file care.\r\n  Shareware, $15.\r\n' \
  >"$work/FILE_ID.DIZ"
printf 'Toolkit: a set of small utilities.\r\n' >"$work/TOOLKIT.DOC"
zip_with TOOLKIT.ZIP FILE_ID.DIZ TOOLKIT.DOC

printf '%s\r\n' \
  '  _____ ____  ____  ____   ___   _____' \
  ' |  _  |  _ \|  _ \|  _ \ / _ \ |_   _|' \
  ' | |_| | | | | |_) | |_) | | | |  | |' \
  ' |_| |_|_| |_|____/|____/ \___/   |_|' \
  '   ANSI art pack, 12 screens' >"$work/file_id.diz"
printf 'Screens for your BBS.\r\n' >"$work/screens.txt"
zip_with artpack.zip file_id.diz screens.txt

printf 'This archive carries no description.\r\n' >"$work/readme.txt"
zip_with nodesc.zip readme.txt

printf '  SPACE RESCUE 1.0 - arcade game\r\n  for VGA, sound card optional.\r\n' >"$work/FILE_ID.DIZ"
printf 'Rescue the stranded crew.\r\n' >"$work/RESCUE.TXT"
zip_with games/RESCUE.ZIP FILE_ID.DIZ RESCUE.TXT
printf 'Games collected from the club BBS.\r\n' >"$out/games/index.txt"
touch -t "$stamp" "$out/games/index.txt"

# An MP3 file: an ID3v2.3 tag (artist, title) and eight silent MPEG-1 Layer III
# frames (128 kbit/s, 44.1 kHz, 417 bytes each).
id3_frame() {  # ID TEXT: a text frame, ISO-8859-1
  local size=$(( ${#2} + 1 ))
  printf '%s' "$1"
  printf "\\x$(printf %02x $(( size >> 24 & 255 )))\\x$(printf %02x $(( size >> 16 & 255 )))"
  printf "\\x$(printf %02x $(( size >> 8 & 255 )))\\x$(printf %02x $(( size & 255 )))"
  printf '\x00\x00\x00%s' "$2"
}
id3_frame TPE1 'The Samples' >"$work/frames"
id3_frame TIT2 'Blue Song' >>"$work/frames"
frames_size=$(stat -c %s "$work/frames")
{
  printf 'ID3\x03\x00\x00'
  for shift in 21 14 7 0; do
    printf "\\x$(printf %02x $(( frames_size >> shift & 127 )))"
  done
  cat "$work/frames"
  for _ in 1 2 3 4 5 6 7 8; do
    printf '\xff\xfb\x90\x00'
    head -c 413 /dev/zero
  done
} >"$out/track01.mp3"
touch -t "$stamp" "$out/track01.mp3"

printf '[InternetShortcut]\r\nURL=https://example.com/dirtally/\r\n' >"$out/DirTally home page.url"
touch -t "$stamp" "$out/DirTally home page.url"
