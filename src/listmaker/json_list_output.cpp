/*
 * Writes the list as JSON Lines. Each ListOutput call builds one object in line_, and endRecord
 * closes it and hands the whole line to the ListFile in one write. Names go through appendName,
 * which adds a base64 copy of the raw bytes when they are not valid UTF-8, because the escaped
 * string has replaced them. folderUnreadable only stores its message; the next beginFolder writes
 * and clears it, so the call must come just before the block it marks. Listed names, descriptions
 * and times come from the shared helpers in list_output.
 */
#include "listmaker/json_list_output.h"

#include <functional>

#include "listmaker/file_facts.h"
#include "text/cp437.h"
#include "text/utf8.h"

namespace dirtally {

void appendJsonString(std::string& out, std::string_view text, bool forHtml) {
    // Runs of characters that need nothing are copied whole.
    auto plain = [forHtml](unsigned char c) {
        return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' &&
               !(forHtml && (c == '<' || c == '>' || c == '&'));
    };
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t run = i;
        while (run < text.size() && plain(static_cast<unsigned char>(text[run]))) {
            ++run;
        }
        out.append(text.data() + i, run - i);
        i = run;
        if (i == text.size()) {
            break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        // utf8::decode gives the length of the sequence starting at i, or 0 when it is not valid
        // UTF-8.
        if (c >= 0x80) {
            char32_t cp = 0;
            const std::size_t len = utf8::decode(text, i, cp);
            if (len == 0) {
                // The UTF-8 bytes of U+FFFD. Only the one bad byte is skipped, so decoding starts
                // again at the next byte.
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text.data() + i, len);
                i += len;
            }
            continue;
        }
        ++i;
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        static constexpr char kHex[] = "0123456789abcdef";
        const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(escaped, sizeof escaped);
    }
    out += '"';
}

// Each full group of three bytes becomes four digits, and a tail of one or two bytes is padded to
// four with '='. For "Ma", v = 0x4D6100, the digits 19, 22 and 4 give "TWE", and one '=' follows.
std::string base64(std::string_view bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
    // With one byte left, both of the last two places are '='; with two bytes left, only the last
    // is.
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) {
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// key is written without escaping, so it must be plain ASCII. The Bytes field keeps the exact
// name, which the U+FFFD replacements have lost.
void JsonListOutput::appendName(const char* key, std::string_view text) {
    line_ += '"';
    line_ += key;
    line_ += "\":";
    appendJsonString(line_, text);
    if (!utf8::isValid(text)) {
        line_ += ",\"";
        line_ += key;
        line_ += "Bytes\":\"";
        line_ += base64(text);
        line_ += '"';
    }
}

// Records reach the file only here and always whole; ListFile buffers them into larger writes.
void JsonListOutput::endRecord() {
    line_ += "}\n";
    file_.write(line_);
    line_.clear();
}

void JsonListOutput::beginList(const std::string& title, std::time_t when) {
    // A list cut off inside a record keeps its torn line as it is; this run
    // starts on a line of its own, so that every record of it reads whole.
    line_ = file_.endsInsideLine() ? "\n" : "";
    line_ += "{\"type\":\"list\",\"version\":1,";
    appendName("title", title);
    line_ += ",\"time\":\"" + isoLocalTime(when) + '"';
    endRecord();
}

void JsonListOutput::folderUnreadable(const Status& why) {
    unreadable_ = why.message();
}

void JsonListOutput::beginFolder(const std::string& folder, int depth) {
    line_ = "{\"type\":\"folder\",";
    appendName("path", folder);
    line_ += ",\"depth\":" + std::to_string(depth);
    // Set by folderUnreadable just before this call; clearing it keeps the mark on this one
    // folder.
    if (!unreadable_.empty()) {
        line_ += ",\"unreadable\":";
        appendJsonString(line_, unreadable_);
        unreadable_.clear();
    }
    endRecord();
}

void JsonListOutput::entry(const ListedEntry& entry) {
    const FileFacts& facts = entry.facts;
    line_ = "{\"type\":\"file\",";
    appendName("folder", entry.folder);
    line_ += ',';
    appendName("name", entry.file.name);
    line_ += ',';
    // Made once: the listed name of a short-layout entry is made from it.
    const std::string shortName = entry.shortName();
    // Hands the name already made to listedName, so the folder's names are not read a second time
    // for the short layout.
    const std::function<std::string()> madeShortName = [&shortName] {
        return std::string(shortName);
    };
    appendName("shortName", shortName);
    line_ += ',';
    appendName("listedName",
               listedName({entry.file, entry.facts, entry.folder, entry.separator, madeShortName},
                          options_));
    line_ += ",\"size\":" + std::to_string(entry.file.size);
    line_ += ",\"modified\":\"" + isoLocalTime(entry.file.mtime) + '"';
    const EntryDescription description = entryDescription(facts, options_);
    line_ += ",\"source\":\"";
    line_ += descriptionSourceName(description.source);
    line_ += "\",\"description\":";
    std::string text;
    // Lines are joined by LF into one string, and code page 437 lines are converted to UTF-8
    // first. With no description the field is "".
    for (std::size_t i = 0; i < description.lines.size(); ++i) {
        if (i > 0) {
            text += '\n';
        }
        text += description.cp437 ? cp437ToUtf8(description.lines[i]) : description.lines[i];
    }
    appendJsonString(line_, text);
    // Only archive entries carry the result code, and it is written even when a description was
    // found.
    if (facts.archive || facts.otherArchive != ArchiveFormat::None) {
        line_ += ",\"archiveCode\":" + std::to_string(facts.description.result);
    }
    endRecord();
}

void JsonListOutput::endFolder(const std::string& folder, const ListCounts& counts) {
    line_ = "{\"type\":\"folderEnd\",";
    appendName("path", folder);
    line_ += ",\"files\":" + std::to_string(counts.files);
    line_ += ",\"bytes\":" + std::to_string(counts.bytes);
    endRecord();
}

void JsonListOutput::endList(std::uint64_t folders, const ListCounts& counts) {
    line_ = "{\"type\":\"total\",\"folders\":" + std::to_string(folders);
    line_ += ",\"files\":" + std::to_string(counts.files);
    line_ += ",\"bytes\":" + std::to_string(counts.bytes);
    endRecord();
}

}  // namespace dirtally
