#include "text/case_mapping.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <string>

#include "text/utf8.h"

namespace dirtally {

namespace {

// The C.UTF-8 locale carries the Unicode simple case mappings whatever the
// user's own locale is; made once, never freed. Null when the C library lacks
// it: then only ASCII letters change.
locale_t unicodeLocale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    return locale;
}

enum class Case { Upper, Lower, Initial };

std::string mapCase(std::string_view text, Case mode) {
    std::string out;
    bool first = true;
    // ASCII text, as most names and descriptions are, and text that is not
    // UTF-8 change only their ASCII letters, byte by byte.
    if (utf8::isAscii(text) || !utf8::isValid(text)) {
        out.resize(text.size());
        char* to = out.data();
        const char* from = text.data();
        const std::size_t size = text.size();
        const auto upper = [](char c) {
            return static_cast<char>(static_cast<unsigned char>(c - 'a') < 26 ? c - ('a' - 'A')
                                                                              : c);
        };
        const auto lower = [](char c) {
            return static_cast<char>(static_cast<unsigned char>(c - 'A') < 26 ? c + ('a' - 'A')
                                                                              : c);
        };
        std::size_t i = 0;
        if (mode == Case::Upper) {
            for (; i < size; ++i) {
                to[i] = upper(from[i]);
            }
            return out;
        }
        if (mode == Case::Initial && size > 0) {
            to[0] = upper(from[0]);
            i = 1;
        }
        for (; i < size; ++i) {
            to[i] = lower(from[i]);
        }
        return out;
    }
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        i += utf8::decode(text, i, cp);
        const bool upper = mode == Case::Upper || (mode == Case::Initial && first);
        utf8::append(out, upper ? upperCodePoint(cp) : lowerCodePoint(cp));
        first = false;
    }
    return out;
}

}  // namespace

char32_t upperCodePoint(char32_t cp) {
    if (cp < 0x80) {
        return (cp >= 'a' && cp <= 'z') ? cp - 'a' + 'A' : cp;
    }
    const locale_t locale = unicodeLocale();
    return locale ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), locale)) : cp;
}

char32_t lowerCodePoint(char32_t cp) {
    if (cp < 0x80) {
        return (cp >= 'A' && cp <= 'Z') ? cp - 'A' + 'a' : cp;
    }
    const locale_t locale = unicodeLocale();
    return locale ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), locale)) : cp;
}

std::string upperCase(std::string_view text) {
    return mapCase(text, Case::Upper);
}
std::string lowerCase(std::string_view text) {
    return mapCase(text, Case::Lower);
}
std::string initialCapital(std::string_view text) {
    return mapCase(text, Case::Initial);
}

bool upperCaseIs(std::string_view text, std::string_view upper) {
    // Every code point maps to one: up to text's first byte above ASCII, the
    // upper-case form is text's bytes upper-cased one by one.
    const std::size_t common = std::min(text.size(), upper.size());
    for (std::size_t i = 0; i < common; ++i) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            return upperCase(text) == upper;
        }
        const char cased =
            static_cast<unsigned char>(c - 'a') < 26 ? static_cast<char>(c - ('a' - 'A')) : c;
        if (cased != upper[i]) {
            return false;
        }
    }
    // The rest of the longer one: no more of upper, or more than nothing of
    // text's form.
    return text.size() == upper.size();
}

}  // namespace dirtally
