#pragma once

// Code page 437, the character set descriptions were written in. The
// description editor shows every byte as its DOS glyph and encodes the text
// back with the inverse table, so an unedited description is saved byte for
// byte as it was loaded.

#include <string>
#include <string_view>

namespace dirtally {

// The mark shown for a NUL byte: "∅". The control picture U+2400 is missing
// from the usual monospaced fonts and would show as an empty box.
inline constexpr char32_t kNulMark = U'\u2205';

// Each byte as its glyph, in UTF-8: 0x80-0xFF the code page's letters and box
// drawing, 0x01-0x1F (except TAB, LF and CR) and 0x7F their graphic symbols,
// 0x00 as kNulMark. TAB, LF and CR stay control characters.
std::string cp437ToUtf8(std::string_view bytes);

// The inverse: every character the code page has becomes its byte (U+2400
// too becomes NUL); any other character, and any byte that is not valid
// UTF-8, becomes "?".
std::string utf8ToCp437(std::string_view text);

// Whether utf8ToCp437 has a byte for the character.
bool cp437HasByte(char32_t cp);

}  // namespace dirtally
