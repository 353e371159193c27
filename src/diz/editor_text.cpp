/*
 * Converts between a description's raw bytes and the UTF-8 text the editor holds. Both converters
 * share one pattern: start marks the first byte not yet copied, and flush(end) converts the run
 * from start up to end in one call, so the code page conversion only ever sees text without line
 * breaks or glyphs. editorTextUnsavable checks the same text ahead of editorTextBytes.
 */
#include "diz/editor_text.h"

#include <algorithm>

#include "text/cp437.h"
#include "text/utf8.h"

namespace dirtally {
namespace {

constexpr std::string_view kLoneCrGlyph = "\u266A";  // the DOS glyph of 0x0D
constexpr std::string_view kLoneLfGlyph = "\u25D9";  // the DOS glyph of 0x0A

}  // namespace

// Example: the bytes "A\r\nB\rC" show as "A\nB♪C", the CR LF pair becoming one "\n" and the lone
// CR its glyph.
std::string editorDisplayText(std::string_view bytes) {
    std::string shown;
    shown.reserve(bytes.size() + bytes.size() / 4);
    std::size_t start = 0;
    auto flush = [&](std::size_t end) { shown += cp437ToUtf8(bytes.substr(start, end - start)); };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n') {
            continue;
        }
        flush(i);
        // A CR followed by an LF is consumed as one line end; a CR at the very end of the bytes is
        // lone.
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            shown += '\n';
            ++i;
        } else {
            shown += c == '\r' ? kLoneCrGlyph : kLoneLfGlyph;
        }
        start = i + 1;
    }
    flush(bytes.size());
    return shown;
}

std::string editorTextBytes(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    std::size_t start = 0;
    auto flush = [&](std::size_t end) { bytes += utf8ToCp437(text.substr(start, end - start)); };
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string_view rest = text.substr(i);
        // A lone "\r" or "\n" in the text also becomes CR LF, so "A\nB" and "A\r\nB" both give
        // "A", CR LF, "B".
        if (rest[0] == '\n' || rest[0] == '\r') {
            // Any line break the editor gives back is a CR LF line end.
            flush(i);
            bytes += "\r\n";
            if (rest[0] == '\r' && rest.size() > 1 && rest[1] == '\n') {
                ++i;
            }
            start = i + 1;
        } else if (rest.starts_with(kLoneCrGlyph) || rest.starts_with(kLoneLfGlyph)) {
            flush(i);
            bytes += rest.starts_with(kLoneCrGlyph) ? '\r' : '\n';
            i += kLoneCrGlyph.size() - 1;  // both glyphs take three bytes
            start = i + 1;
        }
    }
    flush(text.size());
    return bytes;
}

std::vector<char32_t> editorTextUnsavable(std::string_view text) {
    std::vector<char32_t> lacking;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = utf8::decode(text, i, cp);
        if (len == 0) {
            cp = U'\uFFFD';  // bytes that are no character at all
        }
        // Steps at least one byte, so undecodable input cannot stall the loop.
        i += std::max<std::size_t>(len, 1);
        // Line breaks and the two glyphs pass because editorTextBytes turns them into bytes
        // itself.
        const bool kept =
            cp == U'\n' || cp == U'\r' || cp == U'\u266A' || cp == U'\u25D9' || cp437HasByte(cp);
        if (!kept && std::find(lacking.begin(), lacking.end(), cp) == lacking.end()) {
            lacking.push_back(cp);
        }
    }
    return lacking;
}

}  // namespace dirtally
