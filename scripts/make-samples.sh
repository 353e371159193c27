#!/usr/bin/env bash
# Rebuilds samples/, the small collection the demo lists: ZIP archives with
# FILE_ID.DIZ descriptions (CR LF lines, multi-line ASCII art, none at all),
# an MP3 file with an ID3v2 tag, a .url shortcut and a sub-directory; a 7z and
# an LZH archive with descriptions (listed with --all-formats) and a folder
# described by its DESCRIPT.ION (--description-files).
# Needs zip, 7z and lha (scripts/install-deps.sh installs them). The files are committed;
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

# tool_archive ARCHIVE COMMAND...: the files of $work, named after COMMAND,
# put into ARCHIVE by COMMAND, dated like the samples.
tool_archive() {
  local archive=$1; shift
  local files=("${@:2}")
  (cd "$work" && touch -t "$stamp" "${files[@]}")
  case "$1" in
    7z) (cd "$work" && 7z a -bd -y -mx9 -mtc=off -mta=off new.7z -- "${files[@]}" >/dev/null) ;;
    lha) (cd "$work" && lha a new.lzh "${files[@]}" >/dev/null) ;;
  esac
  mv "$work"/new.* "$out/$archive"
  touch -t "$stamp" "$out/$archive"
  (cd "$work" && rm -f "${files[@]}")
}

printf '  DEMO PACK 3 - four PC demos\r\n  from the 1996 party, VGA.\r\n' >"$work/FILE_ID.DIZ"
printf 'Run DEMO.EXE in each folder.\r\n' >"$work/DEMOS.TXT"
tool_archive demos.7z 7z FILE_ID.DIZ DEMOS.TXT

printf '  LHA TOOLS 2.55 - pack and unpack\r\n  LZH archives.\r\n' >"$work/FILE_ID.DIZ"
printf 'lha a ARCHIVE FILES\r\n' >"$work/LHA.DOC"
tool_archive lhatools.lzh lha FILE_ID.DIZ LHA.DOC

# A folder described by its DESCRIPT.ION: one line per file, a long name in
# quotes, and a two-line description in the 0x04 0xC2 form.
mkdir -p "$out/bbs"
printf 'Hayes AT commands in brief.\r\n' >"$out/bbs/modem.txt"
printf 'Door games that ran on the club BBS.\r\n' >"$out/bbs/Door games.txt"
{
  printf 'modem.txt Modem command summary\r\n'
  printf '"Door games.txt" DOOR GAMES of the club BBS\\nwith their sysop notes\x04\xc2\r\n'
} >"$out/bbs/DESCRIPT.ION"
touch -t "$stamp" "$out/bbs/modem.txt" "$out/bbs/Door games.txt" "$out/bbs/DESCRIPT.ION"
