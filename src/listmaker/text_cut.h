#pragma once

// Cutting texts by characters: code points when the text is valid UTF-8,
// bytes otherwise (the same rule that counts columns).

#include <cstddef>
#include <string_view>

namespace dirtally {

// The first n characters (all of text when it is shorter).
std::string_view takeChars(std::string_view text, std::size_t n);
// text without its first n characters (empty when it is shorter).
std::string_view dropChars(std::string_view text, std::size_t n);
// text without its last n characters (empty when it is shorter).
std::string_view dropLastChars(std::string_view text, std::size_t n);

}  // namespace dirtally
