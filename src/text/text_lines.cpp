/*
 * Applies the shared text rules: widths go through the strict UTF-8 decoder, control bytes are
 * masked in place, and only CR ends a line.
 */
#include "text/text_lines.h"

#include "text/utf8.h"

namespace dirtally {

std::size_t columnWidth(std::string_view text) {
    // ASCII bytes are one column each, so the loop starts past them: for "abcé" the prefix gives 3
    // and é adds 1, so 4.
    const std::size_t ascii = utf8::asciiPrefix(text);
    std::size_t columns = ascii;
    for (std::size_t i = ascii; i < text.size(); ++columns) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t len = utf8::decode(text, i, cp);
        if (len == 0) {
            // One bad sequence anywhere makes the whole text count by bytes, the valid code points
            // before it included.
            return text.size();  // not valid UTF-8: one column per byte
        }
        i += len;
    }
    return columns;
}

std::string replaceControlChars(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            c = '?';
        }
    }
    return out;
}

std::vector<std::string> splitTextLines(std::string_view bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r') {
            continue;
        }
        lines.emplace_back(bytes.substr(start, i - start));
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            ++i;
        }
        start = i + 1;
    }
    // A text ending in CR adds no empty line: "a\r" gives {"a"}, while "a\r\r" gives {"a", ""}.
    if (start < bytes.size()) {
        lines.emplace_back(bytes.substr(start));
    }
    return lines;
}

}  // namespace dirtally
