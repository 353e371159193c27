#!/usr/bin/env python3
"""dirtally-cli list --format json against the text list of the same tree.

Every JSON Lines record is parsed with Python's json and with jq; the text
list is then rebuilt from the records alone, column by column, and must equal
the text list dirtally-cli writes for the same tree and options. Names that
are not UTF-8 must come back byte for byte from their Bytes fields.

Usage: list_json_test.py DIRTALLY_CLI
"""

import base64
import datetime
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

CLI = sys.argv[1]
FILE_TIME = 884822400  # 1998-01-15 00:00 UTC
ENV = dict(os.environ, TZ="UTC", LC_ALL="C")

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def make_zip(path, members):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for name, data in members:
            z.writestr(name, data)
    os.utime(path, (FILE_TIME, FILE_TIME))


def mp3_with_tag(artist, title):
    def frame(fid, text):
        body = b"\0" + text.encode("latin-1")
        return fid + struct.pack(">I", len(body)) + b"\0\0" + body
    frames = frame(b"TPE1", artist) + frame(b"TIT2", title)
    size = len(frames)
    syncsafe = bytes((size >> s) & 0x7F for s in (21, 14, 7, 0))
    return b"ID3\x03\0\0" + syncsafe + frames + b"\xFF\xFB\x90\x00" * 8


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (FILE_TIME, FILE_TIME))


def make_tree(root):
    # Box drawing in code page 437: a framed "HI".
    art = b"\xC9\xCD\xCD\xBB\r\n\xBA" + b"HI" + b"\xBA\r\n\xC8\xCD\xCD\xBC\r\n"
    make_zip(os.path.join(root, "art.zip"), [("FILE_ID.DIZ", art), ("a.txt", b"x")])
    make_zip(os.path.join(root, "CR.ZIP"), [("file_id.diz", b"  NICE TOOL v2\r\nSecond line\r\n")])
    make_zip(os.path.join(root, "nodiz.zip"), [("readme.txt", b"nothing")])
    write(os.path.join(root, "Song.mp3"), mp3_with_tag("The Band", "Blue Song"))
    write(os.path.join(root, "site.url"), b"[InternetShortcut]\r\nURL=http://example.com/\r\n")
    write(os.path.join(root, "empty.txt"), b"")
    write(os.path.join(root, "DirTally.txt"), b"an older list")
    write(os.path.join(root, "Long File Name.html"), b"hello")
    write(os.path.join(os.fsencode(root), b"caf\xe9.txt"), b"latin-1 name")
    os.mkdir(os.path.join(root, "sub"))
    write(os.path.join(root, "sub", "readme.txt"), b"1234567890")
    os.mkdir(os.path.join(root, "sub", "deeper"))
    write(os.path.join(root, "sub", "deeper", "z.bin"), b"z" * 70000)


def run(args, cwd):
    p = subprocess.run([CLI, "list"] + args, cwd=cwd, env=ENV, capture_output=True)
    check(p.returncode == 0, "exit code %d for %s: %s" % (p.returncode, args, p.stderr))
    return p.stdout


class Line:
    """The column rule of the text list: moving past a column ends the line."""

    def __init__(self):
        self.out = b""
        self.pos = 0

    def write(self, data):
        self.out += data
        self.pos += len(data.decode("utf-8")) if is_utf8(data) else len(data)

    def move_to(self, column):
        if self.pos > column - 1:
            self.end()
        self.out += b" " * (column - 1 - self.pos)
        self.pos = column - 1

    def end(self):
        self.out += b"\r\n"
        self.pos = 0


def is_utf8(data):
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def group(n):
    return "{:,}".format(n)


def rebuild_text(records, long_names, multi_line):
    """The text list as the JSON records describe it."""
    out = Line()
    for r in records:
        t = r["type"]
        if t == "list":
            out.end()
            out.write(r["title"].encode())
            out.end()
        elif t == "folder":
            out.end()
            out.write(r["path"].encode())
            out.end()
        elif t == "file":
            is_mp3 = r["name"].lower().endswith((".mp3", ".mp2"))
            long_layout = long_names or is_mp3
            size_col, width, date_col, desc_col = (73, 11, 86, 94) if long_layout else (13, 9, 24, 34)
            size = group(r["size"]) if long_layout else str(r["size"])
            modified = datetime.datetime.fromisoformat(r["modified"])
            date = modified.strftime("%m-%d-%y")
            if "listedNameBytes" in r:
                out.write(base64.b64decode(r["listedNameBytes"]))
            else:
                out.write(r["listedName"].encode())
            out.move_to(size_col)
            out.write(size.rjust(width).encode())
            out.move_to(date_col)
            if r["source"] == "url":
                out.write(r["description"].encode())
                out.end()
                continue
            out.write(date.encode())
            out.move_to(desc_col)
            if r["source"] == "diz":
                lines = [l.encode("cp437") for l in r["description"].split("\n")]
                if multi_line:
                    for l in lines:
                        out.move_to(desc_col)
                        out.write(l)
                    out.end()
                else:
                    out.write(lines[0])
                    out.end()
            else:
                out.end()
    return out.out


SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "list.schema.json")


def check_schema(records, label):
    """Each record has the required fields of its type in the schema, and no others."""
    with open(SCHEMA) as f:
        schema = json.load(f)
    kinds = {k["properties"]["type"]["const"]: k for k in schema["oneOf"]}
    for r in records:
        kind = kinds.get(r["type"])
        check(kind is not None, label + ": type %r in the schema" % r["type"])
        if kind is None:
            continue
        check(set(kind["required"]) <= set(r), label + ": required fields of %r" % r)
        check(set(r) <= set(kind["properties"]), label + ": fields in the schema: %r" % r)


def check_records(records, root, label):
    check_schema(records, label)
    types = [r["type"] for r in records]
    check(types[0] == "list" and types[-1] == "total", label + ": list first, total last")
    check(set(types) <= {"list", "folder", "file", "folderEnd", "total"}, label + ": record types")
    folder = None
    files = bytes_ = 0
    all_files = all_bytes = 0
    folders = 0
    for r in records:
        if r["type"] == "folder":
            folder = r["path"]
            files = bytes_ = 0
            folders += 1
        elif r["type"] == "file":
            check(r["folder"] == folder, label + ": file in its folder")
            check(r["source"] in ("diz", "mp3", "url", "none"), label + ": source")
            files += 1
            bytes_ += r["size"]
            raw = base64.b64decode(r["nameBytes"]) if "nameBytes" in r else r["name"].encode()
            st = os.stat(os.path.join(os.fsencode(r["folder"]), raw))
            check(st.st_size == r["size"], label + ": size of %r" % raw)
            stamp = datetime.datetime.fromisoformat(r["modified"]).timestamp()
            check(stamp == st.st_mtime, label + ": modified of %r" % raw)
            check(r["name"].lower().endswith("zip") == ("archiveCode" in r),
                  label + ": archiveCode only for archives")
        elif r["type"] == "folderEnd":
            check(r["path"] == folder and (r["files"], r["bytes"]) == (files, bytes_),
                  label + ": folder totals of " + folder)
            all_files += files
            all_bytes += bytes_
        elif r["type"] == "total":
            check((r["folders"], r["files"], r["bytes"]) == (folders, all_files, all_bytes),
                  label + ": grand total")


def jq(args, data):
    p = subprocess.run(["jq"] + args, input=data, capture_output=True)
    check(p.returncode == 0, "jq %s: %s" % (args, p.stderr))
    return p.stdout.decode()


def check_append(root, tmp):
    """An appended run starts on a line of its own, after a whole list or a torn one.

    A full disk or a kill can leave a list's last record cut off; that line
    stays as it was (it is the user's data), and every line of the new run
    is a whole record for json and jq.
    """
    whole = run([root, "--format", "json", "--title", "First"], tmp)
    for label, old, new_line in [
        ("after a whole list", whole, False),
        ("after a record cut off", whole[:whole.rindex(b"{\"type\":\"folderEnd\"") + 20], True),
        ("after a cut line feed", whole[:-1], True),
        ("after a lone carriage return", whole[:-1] + b"\r", True),
        ("to an empty file", b"", False),
    ]:
        path = os.path.join(tmp, "appended.jsonl")
        with open(path, "wb") as f:
            f.write(old)
        run([root, "--format", "json", "--title", "Second", "-o", path, "--append"], tmp)
        with open(path, "rb") as f:
            data = f.read()
        check(data.startswith(old), label + ": the old list kept byte for byte")
        # The file's lines: the old whole ones, the torn one as it was, then
        # the new run's, each a whole record.
        lines = data.split(b"\n")
        whole_lines = old.count(b"\n")
        torn = old.split(b"\n")[-1]
        check(lines[:whole_lines] == old.split(b"\n")[:whole_lines], label + ": old lines kept")
        if new_line:
            check(lines[whole_lines] == torn, label + ": the torn line stays on its own: %r"
                  % lines[whole_lines][-60:])
            whole_lines += 1
        added = [l for l in lines[whole_lines:] if l]
        try:
            records = [json.loads(l) for l in added]
        except ValueError as e:
            check(False, label + ": every line of the appended run parses: %s" % e)
            continue
        check(records[0]["type"] == "list" and records[0]["title"].startswith("Second"),
              label + ": the appended run starts with its list record")
        check_records(records, root, label)
        check(jq(["select(.type == \"list\") | .title | startswith(\"Second\")"],
                 b"\n".join(added)).split() == ["true"], label + ": jq reads the appended run")


def main():
    if shutil.which("jq") is None:
        print("jq is not installed (scripts/install-deps.sh installs it)")
        return 1
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "tree")
        os.mkdir(root)
        make_tree(root)
        for label, options, long_names, multi_line in [
            ("short", ["--mp3-tags"], False, False),
            ("long", ["--long-names", "--mp3-tags", "--no-uppercase", "--title", "CD 3"], True, False),
            ("multi-line", ["--multi-line"], False, True),
        ]:
            text = run([root] + options, tmp)
            data = run([root, "--format", "json"] + options, tmp)
            lines = data.decode("utf-8").splitlines()
            records = [json.loads(l) for l in lines]
            check(len(records) == data.count(b"\n"), label + ": one record per line")
            check_records(records, root, label)
            # The non-UTF-8 name is left out of the comparison's name column
            # only where its alias is not ASCII; its bytes must come back.
            cafe = [r for r in records if r.get("nameBytes")]
            check(len(cafe) == 1 and base64.b64decode(cafe[0]["nameBytes"]) == b"caf\xe9.txt"
                  and cafe[0]["name"] == "caf\ufffd.txt", label + ": lossless name bytes")
            rebuilt = rebuild_text(records, long_names, multi_line)
            check(rebuilt == text, label + ": text rebuilt from JSON equals the text list\n"
                  + repr(rebuilt) + "\n" + repr(text))

            # jq reads the same stream: every line an object, the same files.
            check(jq(["-e", "type == \"object\" and has(\"type\")"], data).split()
                  == ["true"] * len(records), label + ": jq reads every record")
            names = jq(["-r", "select(.type == \"file\") | \"\\(.folder)/\\(.name)\\t\\(.size)\""],
                       data).splitlines()
            expected = ["%s/%s\t%d" % (r["folder"], r["name"], r["size"]) for r in records
                        if r["type"] == "file"]
            check(names == expected, label + ": jq sees the files")
            total = jq(["-r", "select(.type == \"total\") | .files"], data).strip()
            check(total == str(len(expected)), label + ": jq total")

        check_append(root, tmp)

        art = [json.loads(l) for l in run([root, "--format", "json", "--multi-line"], tmp).splitlines()]
        art = [r for r in art if r.get("name") == "art.zip"][0]
        check(art["description"] == "\u2554\u2550\u2550\u2557\n\u2551HI\u2551\n\u255a\u2550\u2550\u255d",
              "art decoded from code page 437: %r" % art["description"])
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
