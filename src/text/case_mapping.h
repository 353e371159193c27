#pragma once

// Simple Unicode case mapping (one character to one character) on valid
// UTF-8; on text that is not valid UTF-8 only ASCII letters change.

#include <cstddef>
#include <string>
#include <string_view>

namespace dirtally {

std::string upperCase(std::string_view text);
std::string lowerCase(std::string_view text);
// First character upper-case, every other character lower-case.
std::string initialCapital(std::string_view text);

// Name tests that ignore case ("zip", ".url", FILE_ID.DIZ in an archive):
// ASCII letters compared without case, every other byte as it is.
inline bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return static_cast<unsigned char>(c - 'A') < 26 ? static_cast<char>(c + ('a' - 'A'))
                                                            : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

inline bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           equalsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// True when text's upper-case form is upper (which is upper-case already).
// ASCII text, as most names are, is compared without making that form.
bool upperCaseIs(std::string_view text, std::string_view upper);

// The mapping of one code point.
char32_t upperCodePoint(char32_t cp);
char32_t lowerCodePoint(char32_t cp);

}  // namespace dirtally
