/*
 * Tests the conversion between code page 437 bytes and editor text. editorDisplayText turns each
 * CR LF pair into a line feed and every other byte into a glyph, and editorTextBytes maps the text
 * back. Every byte value must survive the round trip, and editorTextUnsavable names the typed
 * characters that would become "?".
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diz/editor_text.h"

namespace dirtally {
namespace {

using namespace std::string_literals;

TEST(EditorText, ShowsLinesAtCrLfAndGlyphsForEverythingElse) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"CR LF lines", "one\r\ntwo", "one\ntwo"},
        {"lone CR and lone LF as their glyphs", "a\rb\nc", "a\u266Ab\u25D9c"},
        {"LF CR is not a line end", "a\n\rb", "a\u25D9\u266Ab"},
        {"box drawing and control glyphs", "\xC9\xCD\xBB\x01\x00\t\x7F\xFF"s,
         "\u2554\u2550\u2557\u263A\u2205\t\u2302\u00A0"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(editorDisplayText(c.bytes), c.shown);
        // Checking the reverse direction as well makes every case a round trip.
        EXPECT_EQ(editorTextBytes(c.shown), c.bytes);
    }
}

TEST(EditorText, EveryByteSurvivesTheEditor) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    // The line ends mixed in after all 256 bytes check that "\r\r\n" splits into a lone CR and
    // then a line end.
    all += "\r\n\r\r\n\n";
    EXPECT_EQ(editorTextBytes(editorDisplayText(all)), all);
}

TEST(EditorText, TypedTextBecomesCodePageBytes) {
    // A typed LF and a lone typed CR both come out as CR LF, and the euro sign, which the code
    // page lacks, becomes "?".
    EXPECT_EQ(editorTextBytes("caf\u00E9\n\u20AC\r\nx\r"), "caf\x82\r\n?\r\nx\r\n");
    // The control picture of NUL, as text copied from elsewhere holds it.
    EXPECT_EQ(editorTextBytes("a\u2400b"), "a\0b"s);
}

TEST(EditorText, NamesTheCharactersCodePage437CannotHold) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<char32_t> lacking;
    } cases[] = {
        {"code page text, lines, lone CR and LF, NUL",
         "caf\u00E9 \u2554\n\u266A\u25D9\u2205\t",
         {}},
        {"each once, in order",
         "\u20AC 5 \u2026 \u20AC \u2192\n\u201Cq\u201D",
         {U'\u20AC', U'\u2026', U'\u201C', U'\u201D'}},
        {"beyond the basic plane", "\U0001F600", {U'\U0001F600'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(editorTextUnsavable(c.text), c.lacking);
        // Exactly these become "?".
        const std::string bytes = editorTextBytes(c.text);
        // Only whether any "?" appears is compared, which works because no input holds a "?" of
        // its own.
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '?') > 0, !c.lacking.empty());
    }
}

}  // namespace
}  // namespace dirtally
