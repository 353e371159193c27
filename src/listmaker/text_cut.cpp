/*
 * Cuts texts at code point boundaries when they are valid UTF-8, and at byte counts otherwise.
 */
#include "listmaker/text_cut.h"

#include "text/utf8.h"

namespace dirtally {

namespace {

bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string_view takeChars(std::string_view text, std::size_t n) {
    if (!utf8::isValid(text)) {
        return text.substr(0, n);
    }
    std::size_t i = 0;
    for (std::size_t count = 0; i < text.size() && count < n; ++count) {
        char32_t cp = 0;
        // Each decode moves i past one whole code point: "é" is two bytes, so takeChars("éa", 1)
        // ends with i at 2.
        i += utf8::decode(text, i, cp);
    }
    return text.substr(0, i);
}

std::string_view dropChars(std::string_view text, std::size_t n) {
    return text.substr(takeChars(text, n).size());
}

std::string_view dropLastChars(std::string_view text, std::size_t n) {
    if (!utf8::isValid(text)) {
        return text.substr(0, text.size() > n ? text.size() - n : 0);
    }
    std::size_t end = text.size();
    for (std::size_t count = 0; end > 0 && count < n; ++count) {
        // Steps back over continuation bytes to a lead byte, so each pass drops one whole code
        // point.
        do {
            --end;
        } while (end > 0 && isContinuation(text[end]));
    }
    return text.substr(0, end);
}

}  // namespace dirtally
