/*
 * Tests the two-way conversion between code page 437 bytes and UTF-8 text. Each of the 256 bytes
 * must map to a glyph of its own and come back unchanged. A UTF-8 character the code page has no
 * byte for falls back to one question mark.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "text/cp437.h"

namespace dirtally {
namespace {

TEST(Cp437, EveryByteSurvivesTheRoundTrip) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    // The whole 256-byte string, zero byte included, goes there and back in one call, so no byte
    // may be dropped or merged with its neighbour.
    EXPECT_EQ(utf8ToCp437(cp437ToUtf8(all)), all);

    std::set<std::string> glyphs;
    for (int b = 0; b < 256; ++b) {
        const std::string glyph = cp437ToUtf8(std::string(1, static_cast<char>(b)));
        EXPECT_EQ(utf8ToCp437(glyph), std::string(1, static_cast<char>(b))) << b;
        // A set of the glyphs shows any two bytes sharing a glyph as a set smaller than 256.
        glyphs.insert(glyph);
    }
    EXPECT_EQ(glyphs.size(), 256u);  // no two bytes look alike
}

TEST(Cp437, BytesShowAsTheirDosGlyphs) {
    struct Case {
        std::string bytes;
        const char* text;
    } cases[] = {
        {std::string(1, '\0'), "\xE2\x88\x85"},  // ∅
        {"\x01", "\xE2\x98\xBA"},                // ☺
        {"\x1F", "\xE2\x96\xBC"},                // ▼
        {"\t\n\r", "\t\n\r"},
        {"A~", "A~"},
        {"\x7F", "\xE2\x8C\x82"},                                  // ⌂
        {"\x80\x82", "\xC3\x87\xC3\xA9"},                          // Çé
        {"\xC9\xCD\xBB", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},  // ╔═╗
        {"\xE1", "\xC3\x9F"},                                      // ß
        {"\xFF", "\xC2\xA0"},                                      // no-break space
    };
    // In these cases tab, line feed and carriage return stay as themselves, while the other
    // control bytes, such as 0x00, 0x01 and 0x1F, become pictures.
    for (const Case& c : cases) {
        EXPECT_EQ(cp437ToUtf8(c.bytes), c.text);
    }
}

TEST(Cp437, CharactersTheCodePageLacksBecomeQuestionMarks) {
    struct Case {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"caf\xC3\xA9", "caf\x82"},
        {"\xE2\x82\xAC 5", "? 5"},           // €
        {"\xE6\x97\xA5\xE6\x9C\xAC", "??"},  // 日本: one "?" per character
        {"\xCE\xB2", "?"},                   // β is not ß
        {"a\xFF"
         "b",
         "a?b"},        // a stray byte
        {"\x01", "?"},  // a raw control character has no glyph here
        {"line\r\nnext", "line\r\nnext"},
    };
    // The raw 0x01 case and the CR LF case together show the reverse direction: CR and LF pass
    // through, but another control character is refused, because byte 0x01 already stands for a
    // glyph.
    for (const Case& c : cases) {
        EXPECT_EQ(utf8ToCp437(c.text), c.bytes) << c.text;
    }
}

}  // namespace
}  // namespace dirtally
