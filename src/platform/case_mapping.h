#pragma once

// Simple case mapping of one code point (one character to one character).

namespace dirtally {

char32_t upperCodePoint(char32_t cp);
char32_t lowerCodePoint(char32_t cp);

}  // namespace dirtally
