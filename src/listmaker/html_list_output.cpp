/*
 * Streams the list as one HTML page: beginList writes the page head, the escaped title and the
 * start of a JSON object, each folder and entry then writes its own piece straight to the
 * ListFile, and endList closes the JSON and appends the script that renders it. The calls must
 * come in order (beginList, then per folder beginFolder, its entries and endFolder, then endList),
 * since each piece leaves arrays open for the next to close. firstFolder_ and firstEntry_ decide
 * whether a comma goes first, and unreadable_ carries a folder's read failure to its endFolder.
 * The script reads the JSON by position, so field order here is what the page relies on.
 */
#include "listmaker/html_list_output.h"

#include "listmaker/file_facts.h"
#include "listmaker/json_list_output.h"
#include "text/cp437.h"
#include "text/utf8.h"

namespace dirtally {

namespace {

// Everything before the data: the page's head with its styles, and the
// empty frame the script fills. No address outside the page is named, and
// the page's policy refuses every connection.
constexpr std::string_view kPageHead = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:">
<meta name="generator" content="DirTally">
<link rel="icon" href="data:,">
<style>
:root { --line: 18px; --pad: 6px; --node: 24px; color-scheme: light dark; }
* { box-sizing: border-box; }
html, body { height: 100%; margin: 0; }
body { display: flex; flex-direction: column; font: 14px/1.3 system-ui, "DejaVu Sans", sans-serif;
  background: Canvas; color: CanvasText; }
header { padding: 8px 12px; border-bottom: 1px solid #8884; display: flex; flex-wrap: wrap;
  align-items: baseline; gap: 4px 16px; }
h1 { font-size: 18px; margin: 0; }
#when, #total, #status { color: GrayText; }
#search { font: inherit; padding: 4px 8px; min-width: 22em; flex: 0 1 30em; margin-left: auto; }
main { flex: 1; display: flex; min-height: 0; }
#tree { width: 28%; min-width: 12em; max-width: 32em; overflow: auto; position: relative;
  border-right: 1px solid #8884; }
#files { flex: 1; display: flex; flex-direction: column; min-width: 0; }
#heading { padding: 6px 12px; font-weight: 600; overflow-wrap: anywhere; }
#heading span { font-weight: normal; color: GrayText; }
#rows { flex: 1; overflow: auto; position: relative; }
.spacer { position: relative; min-width: 100%; }
#rows .spacer { min-width: 75em; }
.cols, .row { display: grid; grid-template-columns: minmax(14em, 2fr) 10em 9em 10.5em minmax(46ch, 3fr);
  column-gap: 12px; padding: 0 12px; }
.cols { font-weight: 600; border-bottom: 1px solid #8884; padding-top: 4px; padding-bottom: 4px;
  min-width: 75em; position: sticky; top: 0; z-index: 1; background: Canvas; }
.row { position: absolute; left: 0; right: 0; padding-top: calc(var(--pad) / 2);
  line-height: var(--line); border-bottom: 1px solid #8882; }
.row > div { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.row .size { text-align: right; font-variant-numeric: tabular-nums; }
.cols .size { text-align: right; }
.row .desc { font-family: "DejaVu Sans Mono", "Liberation Mono", Consolas, monospace;
  white-space: pre; text-overflow: clip; }
.row.folder { display: block; font-weight: 600; background: #8881; cursor: pointer; }
.node { position: absolute; left: 0; right: 0; height: var(--node); line-height: var(--node);
  white-space: nowrap; overflow: hidden; text-overflow: ellipsis; cursor: pointer; padding-right: 8px; }
.node .count { color: GrayText; margin-left: 6px; }
.unreadable { color: #c00; font-weight: normal; margin-left: 8px; }
.node[aria-selected="true"] { background: Highlight; color: HighlightText; }
.node[aria-selected="true"] .count { color: inherit; }
#tree:focus-visible, #rows:focus-visible { outline: 2px solid Highlight; outline-offset: -2px; }
mark { background: #fd4; color: #000; }
</style>
)html";

constexpr std::string_view kPageBody = R"html(</head>
<body>
<header>
<h1 id="title"></h1>
<span id="when"></span>
<span id="total"></span>
<input id="search" type="search" placeholder="Search names and descriptions ( / )"
  aria-label="Search names and descriptions" autocomplete="off" spellcheck="false">
<span id="status" role="status" aria-live="polite"></span>
</header>
<main>
<nav id="tree" role="tree" aria-label="Folders" tabindex="0"></nav>
<section id="files" aria-labelledby="heading">
<div id="heading"></div>
<div id="rows" role="table" aria-labelledby="heading" tabindex="0"><div class="cols" role="row"><div role="columnheader">Name</div><div role="columnheader">Short name</div><div class="size" role="columnheader">Size</div><div role="columnheader">Modified</div><div role="columnheader">Description</div></div></div>
</section>
</main>
<script type="application/json" id="list-data">)html";

// After the data: the script that shows it.
constexpr std::string_view kPageScript = R"html(</script>
<script>
(function () {
  "use strict";
  var data = JSON.parse(document.getElementById("list-data").textContent);
  var folders = data.folders;
  var LINE = 18, PAD = 6, NODE = 24;
  function $(id) { return document.getElementById(id); }
  function fmt(n) { return n.toLocaleString("en-US"); }
  function count(n, one, many) { return fmt(n) + " " + (n === 1 ? one : many); }
  function shortDate(iso) { return iso.slice(0, 10) + " " + iso.slice(11, 16); }
  function lastPart(path) {
    var i = path.lastIndexOf("/");
    return i < 0 || i === path.length - 1 ? path : path.slice(i + 1);
  }
  function cell(cls, text, title) {
    var d = document.createElement("div");
    d.className = cls;
    d.setAttribute("role", "cell");
    d.textContent = text;
    if (title) { d.title = title; }
    return d;
  }
  function lineCount(text) {
    var n = 1;
    for (var i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) { n++; }
    return n;
  }

  // Rows of known heights in a scrolling box: only those in view, and a few
  // around them, are in the document.
  function VirtualList(box, render) {
    this.box = box;
    this.render = render;
    this.spacer = document.createElement("div");
    this.spacer.className = "spacer";
    box.appendChild(this.spacer);
    this.count = 0;
    this.tops = new Float64Array(1);
    this.shown = new Map();
    var self = this;
    box.addEventListener("scroll", function () { self.update(); }, { passive: true });
    window.addEventListener("resize", function () { self.update(); });
  }
  VirtualList.prototype.reset = function (count, heightOf) {
    var tops = new Float64Array(count + 1);
    for (var i = 0; i < count; i++) { tops[i + 1] = tops[i] + heightOf(i); }
    this.count = count;
    this.tops = tops;
    this.spacer.textContent = "";
    this.shown.clear();
    this.spacer.style.height = tops[count] + "px";
    this.box.scrollTop = 0;
    this.update();
  };
  VirtualList.prototype.indexAt = function (y) {
    var lo = 0, hi = this.count - 1;
    while (lo < hi) {
      var mid = (lo + hi + 1) >> 1;
      if (this.tops[mid] <= y) { lo = mid; } else { hi = mid - 1; }
    }
    return lo;
  };
  VirtualList.prototype.update = function () {
    if (this.count === 0) { return; }
    var top = this.box.scrollTop - this.spacer.offsetTop, bottom = top + this.box.clientHeight;
    var first = Math.max(0, this.indexAt(top) - 8);
    var last = Math.min(this.count - 1, this.indexAt(bottom) + 8);
    var shown = this.shown;
    shown.forEach(function (el, i) {
      if (i < first || i > last) { el.remove(); shown.delete(i); }
    });
    for (var i = first; i <= last; i++) {
      if (shown.has(i)) { continue; }
      var el = this.render(i);
      el.style.top = this.tops[i] + "px";
      el.style.height = (this.tops[i + 1] - this.tops[i]) + "px";
      this.spacer.appendChild(el);
      shown.set(i, el);
    }
  };
  VirtualList.prototype.bringIntoView = function (i) {
    var box = this.box, at = this.spacer.offsetTop;
    if (this.tops[i] + at < box.scrollTop) {
      box.scrollTop = this.tops[i] + at;
    } else if (this.tops[i + 1] + at > box.scrollTop + box.clientHeight) {
      box.scrollTop = this.tops[i + 1] + at - box.clientHeight;
    }
    this.update();
  };
  VirtualList.prototype.refresh = function () {
    this.spacer.textContent = "";
    this.shown.clear();
    this.update();
  };

  // The folder tree: every folder, indented by its depth.
  var selected = 0;
  var tree = new VirtualList($("tree"), function (i) {
    var f = folders[i];
    var node = document.createElement("div");
    node.className = "node";
    node.id = "folder-" + i;
    node.setAttribute("role", "treeitem");
    node.setAttribute("aria-level", String(f[1] + 1));
    node.setAttribute("aria-selected", i === selected ? "true" : "false");
    node.style.paddingLeft = (8 + f[1] * 16) + "px";
    node.title = f[0];
    node.appendChild(document.createTextNode(f[1] === 0 ? f[0] : lastPart(f[0])));
    var n = document.createElement("span");
    n.className = "count";
    n.textContent = fmt(f[3]);
    node.appendChild(n);
    if (f[5] !== undefined) {
      // A folder that could not be read: marked, with why on hover.
      var u = document.createElement("span");
      u.className = "unreadable";
      u.textContent = "unreadable";
      node.title = f[0] + "\n" + f[5];
      node.appendChild(u);
    }
    node.addEventListener("click", function () { selectFolder(i, true); });
    return node;
  });

  // The table: one folder's files, or every match of the search under the
  // heading of its folder.
  var rowsFolder = null, rowsFile = null;
  var table = new VirtualList($("rows"), function (i) {
    var f = folders[rowsFolder[i]];
    var row = document.createElement("div");
    row.setAttribute("role", "row");
    var k = rowsFile[i];
    if (k < 0) {
      row.className = "row folder";
      row.textContent = f[0] + "  \u2014  " + count(f[3], "file", "files") + ", " +
        count(f[4], "byte", "bytes");
      var at = rowsFolder[i];
      row.addEventListener("click", function () { selectFolder(at, true); });
      return row;
    }
    var e = f[2][k];
    row.className = "row file";
    row.appendChild(cell("name", e[0], e[0]));
    row.appendChild(cell("short", e[1]));
    row.appendChild(cell("size", fmt(e[2])));
    row.appendChild(cell("date", shortDate(e[3]), e[3]));
    row.appendChild(cell("desc", e[4]));
    return row;
  });
  function rowHeight(i) {
    var k = rowsFile[i];
    return (k < 0 ? 1 : lineCount(folders[rowsFolder[i]][2][k][4])) * LINE + PAD;
  }

  function showFolder(i) {
    var f = folders[i];
    var n = f[2].length;
    rowsFolder = new Int32Array(n).fill(i);
    rowsFile = new Int32Array(n);
    for (var k = 0; k < n; k++) { rowsFile[k] = k; }
    $("heading").textContent = f[0];
    var span = document.createElement("span");
    span.textContent = "  " + count(f[3], "file", "files") + ", " + count(f[4], "byte", "bytes");
    $("heading").appendChild(span);
    if (f[5] !== undefined) {
      var why = document.createElement("span");
      why.className = "unreadable";
      why.textContent = "could not be read: " + f[5];
      $("heading").appendChild(why);
    }
    $("status").textContent = "";
    table.reset(n, rowHeight);
  }

  function selectFolder(i, clearSearch) {
    if (i < 0 || i >= folders.length) { return; }
    selected = i;
    if (clearSearch) { $("search").value = ""; }
    $("tree").setAttribute("aria-activedescendant", "folder-" + i);
    tree.refresh();
    tree.bringIntoView(i);
    showFolder(i);
  }

  // Search: every word of the query in the name or the description, case
  // ignored. The lower-case texts are made on the first search.
  var haystack = null;
  function search(query) {
    var words = query.toLowerCase().split(/\s+/).filter(function (w) { return w.length > 0; });
    if (words.length === 0) { showFolder(selected); return; }
    if (haystack === null) {
      haystack = folders.map(function (f) {
        return f[2].map(function (e) { return (e[0] + "\n" + e[1] + "\n" + e[4]).toLowerCase(); });
      });
    }
    var fo = [], fi = [], matches = 0, inFolders = 0;
    for (var i = 0; i < folders.length; i++) {
      var texts = haystack[i], headed = false;
      for (var k = 0; k < texts.length; k++) {
        var t = texts[k], all = true;
        for (var w = 0; w < words.length && all; w++) { all = t.indexOf(words[w]) >= 0; }
        if (!all) { continue; }
        if (!headed) { fo.push(i); fi.push(-1); headed = true; inFolders++; }
        fo.push(i); fi.push(k); matches++;
      }
    }
    rowsFolder = Int32Array.from(fo);
    rowsFile = Int32Array.from(fi);
    $("heading").textContent = "Search results";
    $("status").textContent = count(matches, "file", "files") + " found in " +
      count(inFolders, "folder", "folders");
    table.reset(fo.length, rowHeight);
  }

  var t = data.total;
  document.title = data.title || "DirTally list";
  $("title").textContent = data.title;
  $("when").textContent = "listed " + data.time;
  $("total").textContent = count(t[0], "folder", "folders") + ", " + count(t[1], "file", "files") +
    ", " + count(t[2], "byte", "bytes");
  tree.reset(folders.length, function () { return NODE; });
  if (folders.length > 0) { selectFolder(0, true); }

  $("search").addEventListener("input", function () { search(this.value); });
  $("search").addEventListener("keydown", function (ev) {
    if (ev.key === "Escape") { this.value = ""; search(""); }
    if (ev.key === "Enter" || ev.key === "ArrowDown") { ev.preventDefault(); $("rows").focus(); }
  });
  $("tree").addEventListener("keydown", function (ev) {
    var page = Math.max(1, Math.floor($("tree").clientHeight / NODE) - 1);
    var to = { ArrowDown: selected + 1, ArrowUp: selected - 1, Home: 0, End: folders.length - 1,
      PageDown: Math.min(folders.length - 1, selected + page), PageUp: Math.max(0, selected - page) }[ev.key];
    if (to !== undefined) { ev.preventDefault(); selectFolder(to, true); }
    if (ev.key === "Enter" || ev.key === "ArrowRight") { ev.preventDefault(); $("rows").focus(); }
  });
  $("rows").addEventListener("keydown", function (ev) {
    if (ev.key === "ArrowLeft") { ev.preventDefault(); $("tree").focus(); }
  });
  document.addEventListener("keydown", function (ev) {
    if (ev.key === "/" && document.activeElement !== $("search")) {
      ev.preventDefault();
      $("search").focus();
      $("search").select();
    }
  });
})();
</script>
</body>
</html>
)html";

}  // namespace

// Copies text byte by byte, escaping the five markup characters; bytes from 0x80 up are handed to
// utf8::decode, and a sequence it accepts is copied whole. Here only the page title goes through
// it; the list data is written as JSON instead.
std::string htmlEscape(std::string_view text) {
    std::string out;
    // Each byte is copied, escaped or replaced by a longer sequence, so the input size is a lower
    // bound for the output.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            char32_t cp = 0;
            // A length of 0 means no valid sequence starts at i: the three replacement bytes go
            // out and only one byte is skipped, so decoding resumes at the very next byte; two
            // rejected bytes in a row give two replacements.
            const std::size_t len = utf8::decode(text, i, cp);
            out.append(len == 0 ? std::string_view("\xEF\xBF\xBD") : text.substr(i, len));
            i += len == 0 ? 1 : len;
            continue;
        }
        // An ASCII byte always advances by exactly one, done before the switch so every case, the
        // default included, moves on.
        ++i;
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            // Both quote kinds are escaped, so the result fits an attribute in either quoting as
            // well as element text.
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Writes everything up to the first folder: the head, a title element, the body markup, and the
// JSON object's title and time with the opening of its folders array.
void HtmlListOutput::beginList(const std::string& title, std::time_t when) {
    chunk_ = kPageHead;
    // An empty title falls back to the same name the script gives document.title, so the tab reads
    // alike before and after the script runs.
    chunk_ += "<title>" + htmlEscape(title.empty() ? "DirTally list" : title) + "</title>\n";
    chunk_ += kPageBody;
    chunk_ += "{\"title\":";
    appendJsonString(chunk_, title, true);
    // The script shows this time whole after "listed ", while entry times are cut to date and
    // minutes.
    chunk_ += ",\"time\":\"" + isoLocalTime(when) + "\",\"folders\":[\n";
    file_.write(chunk_);
}

// Only stores the message: the next endFolder writes it and then clears it, so it must arrive
// before that folder's endFolder and attaches to that folder alone.
void HtmlListOutput::folderUnreadable(const Status& why) {
    unreadable_ = why.message();
}

// Opens one folder's array and its entries array, both left open for entry and endFolder; the
// second folder "a/b" at depth 1 writes a comma, a newline, then ["a/b",1,[ with the path as
// appendJsonString renders it.
void HtmlListOutput::beginFolder(const std::string& folder, int depth) {
    // firstFolder_ is never set back, so one object writes one list.
    chunk_ = firstFolder_ ? "[" : ",\n[";
    firstFolder_ = false;
    firstEntry_ = true;
    appendJsonString(chunk_, folder, true);
    // The script indents a node by 8 + 16 × depth pixels, sets aria-level to depth + 1, and shows
    // the whole path only at depth 0, otherwise the part after the last "/" (the whole path when
    // it has none or ends in one).
    chunk_ += ',' + std::to_string(depth) + ",[";
    file_.write(chunk_);
}

// Appends one entry as [name, short name, size, modified time, description], the positions the
// table's render and the search read.
void HtmlListOutput::entry(const ListedEntry& entry) {
    // A folder's first entry gets no comma; beginFolder resets firstEntry_, so this holds per
    // folder.
    chunk_ = firstEntry_ ? "\n[" : ",\n[";
    firstEntry_ = false;
    appendJsonString(chunk_, entry.file.name, true);
    chunk_ += ',';
    appendJsonString(chunk_, entry.shortName(), true);
    // The script takes characters 0–9 and 11–15 of this time for the Modified column and shows the
    // whole text on hover, so isoLocalTime's layout must keep the date and the hours and minutes
    // at those places.
    chunk_ +=
        ',' + std::to_string(entry.file.size) + ",\"" + isoLocalTime(entry.file.mtime) + "\",";
    // What the page shows depends on options_ as well as on the facts; the lines are joined with
    // newlines into one string.
    const EntryDescription description = entryDescription(entry.facts, options_);
    std::string text;
    for (std::size_t i = 0; i < description.lines.size(); ++i) {
        if (i > 0) {
            text += '\n';
        }
        // Lines flagged as CP437 are converted to UTF-8 to suit the page's utf-8 charset. Each
        // line becomes one line of the row: the script sizes a row as lines × 18 + 6 pixels, so a
        // three-line description gets 60 pixels and an empty one 24.
        text += description.cp437 ? cp437ToUtf8(description.lines[i]) : description.lines[i];
    }
    // The search lowercases name, short name and this text joined together and requires every
    // query word somewhere in them, so all three are searchable.
    appendJsonString(chunk_, text, true);
    chunk_ += ']';
    file_.write(chunk_);
}

// Closes the entries array and adds the counts as fourth and fifth fields; they come from counts,
// not from the entries written, and the tree and headings show them.
void HtmlListOutput::endFolder(const std::string&, const ListCounts& counts) {
    chunk_ = "]," + std::to_string(counts.files) + ',' + std::to_string(counts.bytes);
    // A folder that could not be read carries why, as a sixth field.
    if (!unreadable_.empty()) {
        // Only a non-empty reason is written, so a Status with an empty message leaves the folder
        // unmarked; the script tests whether the sixth field exists.
        chunk_ += ',';
        appendJsonString(chunk_, unreadable_, true);
        // Cleared here so the reason does not carry over to the next folder.
        unreadable_.clear();
    }
    chunk_ += ']';
    file_.write(chunk_);
}

// Closes the folders array and the object, adding total as [folders, files, bytes] for the header
// line; with no folders the array is just "[", two newlines and "]", and the script then selects
// nothing.
void HtmlListOutput::endList(std::uint64_t folders, const ListCounts& counts) {
    chunk_ = "\n],\"total\":[" + std::to_string(folders) + ',' + std::to_string(counts.files) +
             ',' + std::to_string(counts.bytes) + "]}";
    // kPageScript starts with </script>, closing the data element left open at the end of
    // kPageBody.
    chunk_ += kPageScript;
    file_.write(chunk_);
}

}  // namespace dirtally
