#!/usr/bin/env bash
# Writes the fuzz targets' seed corpus into OUTDIR: small ZIP archives made by
# real writers (Info-ZIP zip, Python's zipfile, bsdtar, 7z), with and without
# a FILE_ID.DIZ, in the layouts they produce (stored, deflated, bzip2, LZMA,
# comments, Zip64 records, a self-extractor's prefix, data descriptors,
# sub-folders, many members). A writer that is not installed is skipped.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
mkdir -p "$1"
out=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC

# The files the archives hold, with fixed dates so the seeds are the same on
# every run.
tree="$work/tree"
mkdir -p "$tree/docs/deep"
printf 'DirTally seed archive\r\nA short description.\r\n' >"$tree/file_id.diz"
printf 'Another description in a sub-folder.\r\n' >"$tree/docs/file_id.diz"
for i in 1 2 3 4 5 6 7 8; do echo "line $i of the read-me text"; done >"$tree/readme.txt"
printf 'x%.0s' $(seq 1 600) >"$tree/docs/repeat.txt"
head -c 300 /dev/zero | tr '\0' 'z' >"$tree/docs/deep/zeros.txt"
: >"$tree/empty.txt"
# Bytes that do not compress: a fixed pseudo-random sequence.
awk 'BEGIN { s = 7; for (i = 0; i < 400; i++) { s = (s * 1103515245 + 12345) % 2147483648; printf "%c", 33 + s % 90 } }' \
  >"$tree/docs/noise.bin"
find "$tree" -exec touch -d '2001-02-03 04:05:06' {} +


if command -v zip >/dev/null 2>&1; then
  (
    cd "$tree"
    zip -q -X -0 "$out/zip-stored.zip" file_id.diz readme.txt
    zip -q -X -9 "$out/zip-deflated.zip" file_id.diz readme.txt docs/repeat.txt
    zip -q -X -r "$out/zip-subfolders.zip" .
    zip -q -X -r "$out/zip-no-diz.zip" readme.txt docs
    zip -q -r "$out/zip-extra-fields.zip" file_id.diz docs/deep
    zip -q -X -D "$out/zip-only-nested-diz.zip" docs/file_id.diz readme.txt
    zip -q -X "$out/zip-diz-only.zip" file_id.diz
    zip -q -X -fz "$out/zip-zip64.zip" file_id.diz readme.txt
    zip -q -X -fz -0 "$out/zip-zip64-stored.zip" file_id.diz docs/noise.bin
    zip -q -X "$out/zip-comment.zip" file_id.diz readme.txt -z <<<'An archive comment.'
    zip -q -X -c "$out/zip-member-comments.zip" file_id.diz readme.txt <<<$'first\nsecond'
    # A self-extractor: a program in front, offsets adjusted by -A.
    head -c 700 /dev/zero | tr '\0' 'S' >"$work/sfx.zip"
    zip -q -X "$work/inner.zip" file_id.diz readme.txt
    cat "$work/inner.zip" >>"$work/sfx.zip"
    zip -q -A "$work/sfx.zip"
    cp "$work/sfx.zip" "$out/zip-sfx-adjusted.zip"
    # The same prefix without -A: offsets that miss the prefix.
    head -c 700 /dev/zero | tr '\0' 'S' >"$out/zip-prefix-unadjusted.zip"
    cat "$work/inner.zip" >>"$out/zip-prefix-unadjusted.zip"
    # Streamed to a pipe: data descriptors after each member.
    zip -q -X - file_id.diz readme.txt | cat >"$out/zip-streamed.zip"
    cat readme.txt | zip -q -X - - | cat >"$out/zip-streamed-stdin.zip"
    zip -q -X -fz - docs/repeat.txt file_id.diz | cat >"$out/zip-streamed-zip64.zip"
    # Upper-case and mixed-case descriptions, twice in one archive.
    mkdir -p "$work/case"
    cp file_id.diz "$work/case/FILE_ID.DIZ"
    cp readme.txt "$work/case/File_Id.Diz"
    (cd "$work/case" && zip -q -X "$out/zip-two-cases.zip" FILE_ID.DIZ File_Id.Diz)
  )
fi

python=""
for candidate in /usr/bin/python3 python3; do
  if command -v "$candidate" >/dev/null 2>&1 && "$candidate" -c 'import bz2, lzma' 2>/dev/null; then
    python=$candidate
    break
  fi
done
if [ -n "$python" ]; then
  "$python" - "$out" "$tree" <<'PY'
import os
import struct
import sys
import zipfile
import zlib

out, tree = sys.argv[1], sys.argv[2]
date = (2001, 2, 3, 4, 5, 6)

def read(name):
    with open(os.path.join(tree, name), "rb") as f:
        return f.read()

def write(name, members, compression=zipfile.ZIP_DEFLATED, comment=b"", **kwargs):
    with zipfile.ZipFile(os.path.join(out, name), "w", compression, **kwargs) as z:
        for m in members:
            member_name, data = m[0], m[1]
            info = zipfile.ZipInfo(member_name, date)
            info.compress_type = m[2] if len(m) > 2 else compression
            if len(m) > 3:
                info.comment = m[3]
            z.writestr(info, data)
        z.comment = comment

diz, readme, noise = read("file_id.diz"), read("readme.txt"), read("docs/noise.bin")
base = [("FILE_ID.DIZ", diz), ("readme.txt", readme), ("docs/noise.bin", noise)]
write("py-stored.zip", base, zipfile.ZIP_STORED)
write("py-deflated.zip", base)
write("py-bzip2.zip", base, zipfile.ZIP_BZIP2)
write("py-lzma.zip", base, zipfile.ZIP_LZMA)
write("py-mixed.zip", [("file_id.diz", diz, zipfile.ZIP_BZIP2), ("readme.txt", readme, zipfile.ZIP_STORED),
                       ("noise.bin", noise, zipfile.ZIP_LZMA), ("docs/", b"", zipfile.ZIP_STORED)])
write("py-comments.zip", [("file_id.diz", diz, zipfile.ZIP_DEFLATED, b"member comment"),
                          ("readme.txt", readme, zipfile.ZIP_DEFLATED, b"x" * 40)],
      comment=b"archive comment " * 8)
write("py-many.zip", [("m%03d.txt" % i, b"member %d\r\n" % i) for i in range(60)] + [("FILE_ID.DIZ", diz)],
      zipfile.ZIP_STORED)
write("py-many-deflated.zip", [("dir%d/f%02d.txt" % (i % 4, i), readme[: i + 1]) for i in range(40)])
write("py-utf8-names.zip", [("d\u00e9j\u00e0 vu.txt", readme), ("file_id.diz", diz), ("\u65e5\u672c.txt", noise[:50])])
write("py-empty.zip", [])
write("py-empty-comment.zip", [], comment=b"nothing here")
write("py-diz-in-folder.zip", [("docs/file_id.diz", diz), ("FILE_ID.DIZ.bak", diz), ("file_id.dizz", diz)])
write("py-zip64.zip", base, zipfile.ZIP_DEFLATED, allowZip64=True)
# Zip64 records forced on small members.
with zipfile.ZipFile(os.path.join(out, "py-zip64-forced.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    for name, data in base:
        with z.open(zipfile.ZipInfo(name, date), "w", force_zip64=True) as f:
            f.write(data)
# Written to a stream that cannot seek: data descriptors.
class Unseekable:
    def __init__(self, f):
        self.f = f
    def write(self, b):
        return self.f.write(b)
    def flush(self):
        self.f.flush()
with open(os.path.join(out, "py-streamed.zip"), "wb") as raw:
    with zipfile.ZipFile(Unseekable(raw), "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in base:
            z.writestr(zipfile.ZipInfo(name, date), data)
# A second archive appended after a first one.
with open(os.path.join(out, "py-deflated.zip"), "rb") as f:
    first = f.read()
with open(os.path.join(out, "py-stored.zip"), "rb") as f:
    second = f.read()
with open(os.path.join(out, "py-concatenated.zip"), "wb") as f:
    f.write(first + second)
# An archive stored in another one's comment.
with zipfile.ZipFile(os.path.join(out, "py-archive-in-comment.zip"), "w") as z:
    for name, data in base:
        z.writestr(zipfile.ZipInfo(name, date), data)
    z.comment = second
# A name with an Info-ZIP Unicode path field in both headers, as Windows
# zippers write a name beyond ASCII.
stored, shown = "caf\x82.txt".encode("latin-1"), "caf\u00e9.txt".encode("utf-8")
field = b"\x01" + struct.pack("<I", zlib.crc32(stored)) + shown
info = zipfile.ZipInfo("cafX.txt", date)
info.extra = struct.pack("<HH", 0x7075, len(field)) + field
with zipfile.ZipFile(os.path.join(out, "py-unicode-path.zip"), "w") as z:
    z.writestr(info, b"coffee")
    for name, data in base:
        z.writestr(zipfile.ZipInfo(name, date), data)
with open(os.path.join(out, "py-unicode-path.zip"), "rb") as f:
    b = f.read()
with open(os.path.join(out, "py-unicode-path.zip"), "wb") as f:
    f.write(b.replace(b"cafX.txt", stored))
PY
fi

if command -v bsdtar >/dev/null 2>&1; then
  (
    cd "$tree"
    bsdtar --format zip -cf "$out/bsdtar-deflated.zip" file_id.diz readme.txt docs
    bsdtar --format zip --options zip:compression=store -cf "$out/bsdtar-stored.zip" file_id.diz readme.txt
    bsdtar --format zip -cf "$out/bsdtar-no-diz.zip" readme.txt docs/repeat.txt
    bsdtar --format zip -cf - file_id.diz readme.txt | cat >"$out/bsdtar-streamed.zip"
  )
fi

if command -v 7z >/dev/null 2>&1; then
  (
    cd "$tree"
    7z a -tzip -bd -bso0 "$out/7z-deflated.zip" file_id.diz readme.txt docs/repeat.txt
    7z a -tzip -bd -bso0 -mx0 "$out/7z-stored.zip" file_id.diz readme.txt
    7z a -tzip -bd -bso0 -mm=BZip2 "$out/7z-bzip2.zip" file_id.diz docs/noise.bin
    7z a -tzip -bd -bso0 -mm=Deflate64 "$out/7z-deflate64.zip" file_id.diz readme.txt
    7z a -tzip -bd -bso0 -r "$out/7z-subfolders.zip" docs readme.txt
    7z a -tzip -bd -bso0 -mx0 -mem=AES256 -pseed "$out/7z-aes.zip" file_id.diz empty.txt
  )
fi

# Seeds of the other archive formats for archive_description_fuzzer: a first
# byte that picks the format (0 7z, 1 RAR, 2 LHA, 3 CAB, 4 tar, 5 ISO 9660),
# then the archive. Small archives from the real writers that are installed
# (no ISO 9660 image: the smallest is some 300 KB).
seed() {  # SELECTOR NAME: $work/NAME behind its selector byte
  { printf "\\x0$1"; cat "$work/$2"; } >"$out/formats-$2.seed"
}
(
  cd "$tree"
  if command -v 7z >/dev/null 2>&1; then
    7z a -bd -bso0 -mx1 "$work/a.7z" file_id.diz readme.txt docs/repeat.txt && seed 0 a.7z
    7z a -bd -bso0 -mx0 "$work/stored.7z" readme.txt file_id.diz && seed 0 stored.7z
  fi
  if command -v lha >/dev/null 2>&1; then
    lha a "$work/a.lzh" readme.txt file_id.diz >/dev/null && seed 2 a.lzh
  fi
  if command -v gcab >/dev/null 2>&1; then
    gcab -c -z "$work/a.cab" readme.txt file_id.diz && seed 3 a.cab
  fi
  tar -cf "$work/a.tar" readme.txt file_id.diz && seed 4 a.tar
  tar -czf "$work/a.tar.gz" docs file_id.diz && seed 4 a.tar.gz
)

# RAR 5 seeds, written from the format's description (no free tool writes
# RAR): rar5_headers_fuzzer takes the archive after its signature,
# archive_description_fuzzer the selector byte 1 and the whole archive.
python3 - "$out" <<'PY'
import os, sys, zlib
out = sys.argv[1]
def vint(n):
    b = bytearray()
    while True:
        byte = n & 0x7f
        n >>= 7
        if n:
            b.append(byte | 0x80)
        else:
            b.append(byte)
            return bytes(b)
def header(fields):
    sized = vint(len(fields)) + fields
    return zlib.crc32(sized).to_bytes(4, "little") + sized
def file_header(name, data, directory=False, encrypted=False):
    extra = b""
    if encrypted:
        record = vint(1) + vint(0) + vint(0) + b"\x0f" + b"\x22" * 16 + b"\x33" * 16
        extra = vint(len(record)) + record
    flags = 0x2 | (0x1 if extra else 0)
    h = vint(2) + vint(flags) + (vint(len(extra)) if extra else b"") + vint(len(data))
    h += vint(0x4 | (0x1 if directory else 0)) + vint(len(data)) + vint(0x20)
    h += zlib.crc32(data).to_bytes(4, "little") + vint(0) + vint(0)
    h += vint(len(name)) + name + extra
    return header(h) + data
main = header(vint(1) + vint(0) + vint(0))
end = header(vint(5) + vint(0) + vint(0))
archives = {
    "a": main + file_header(b"docs", b"", directory=True)
         + file_header(b"docs/readme.txt", b"read me\r\n")
         + file_header(b"FILE_ID.DIZ", b"DirTally seed\r\n") + end,
    "encrypted": main + file_header(b"FILE_ID.DIZ", os.urandom(0) + b"\x5a" * 32, encrypted=True) + end,
}
for name, body in archives.items():
    with open(os.path.join(out, "rar5-" + name + ".seed"), "wb") as f:
        f.write(body)
    with open(os.path.join(out, "formats-" + name + ".rar.seed"), "wb") as f:
        f.write(b"\x01Rar!\x1a\x07\x01\x00" + body)
PY

echo "make-fuzz-corpus: $(find "$out" -type f | wc -l) seeds in $out"
