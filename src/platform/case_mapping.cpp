/*
 * Changes the letter case of UTF-8 text and compares text without regard to ASCII case. upperCase,
 * lowerCase and initialCapital all go through mapCase. Text that is pure ASCII or not valid UTF-8
 * has only its ASCII letters changed, byte by byte. Other text is decoded one code point at a
 * time, mapped by upperCodePoint or lowerCodePoint, and encoded again; above ASCII these use the
 * C.UTF-8 locale's mappings.
 */
#include "platform/case_mapping.h"

#include <locale.h>
#include <wctype.h>

#include <string>

#include "platform/utf8.h"

namespace dirtally {

namespace {

// The C.UTF-8 locale carries the Unicode simple case mappings whatever the
// user's own locale is; made once, never freed. Null when the C library lacks
// it: then only ASCII letters change.
locale_t unicodeLocale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    return locale;
}

// Initial puts the first character in upper case and the rest in lower case.
enum class Case { Upper, Lower, Initial };

bool isAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

std::string mapCase(std::string_view text, Case mode) {
    std::string out;
    bool first = true;
    // ASCII text, as most names and descriptions are, and text that is not
    // UTF-8 change only their ASCII letters, byte by byte.
    if (isAscii(text) || !utf8::isValid(text)) {
        out.assign(text);
        std::size_t from = 0;
        // In Initial mode only byte 0 is raised, and the lowering loop goes on from 1, so "hELLO"
        // becomes "Hello". Upper skips the lowering loop. Empty Initial text skips the first loop.
        if (mode == Case::Upper || (mode == Case::Initial && !out.empty())) {
            const std::size_t end = mode == Case::Upper ? out.size() : 1;
            for (; from < end; ++from) {
                char& c = out[from];
                c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            }
        }
        if (mode != Case::Upper) {
            for (; from < out.size(); ++from) {
                char& c = out[from];
                c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            }
        }
        return out;
    }
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        i += utf8::decode(text, i, cp);
        // first is cleared after the first code point, so "éCOLE" becomes "École".
        const bool upper = mode == Case::Upper || (mode == Case::Initial && first);
        utf8::append(out, upper ? upperCodePoint(cp) : lowerCodePoint(cp));
        first = false;
    }
    return out;
}

}  // namespace

char32_t upperCodePoint(char32_t cp) {
    // ASCII code points never need the locale.
    if (cp < 0x80) {
        return (cp >= 'a' && cp <= 'z') ? cp - 'a' + 'A' : cp;
    }
    const locale_t locale = unicodeLocale();
    // Without the locale, code points above ASCII come back unchanged.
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

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Only ASCII letters are folded; other bytes must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    // The size check comes first, so substr never gets an offset past the end.
    return text.size() >= suffix.size() &&
           equalsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace dirtally
