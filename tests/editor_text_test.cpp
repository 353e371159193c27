#include <gtest/gtest.h>

#include <string>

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
         "\u2554\u2550\u2557\u263A\u2400\t\u2302\u00A0"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(editorDisplayText(c.bytes), c.shown);
        EXPECT_EQ(editorTextBytes(c.shown), c.bytes);
    }
}

TEST(EditorText, EveryByteSurvivesTheEditor) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    all += "\r\n\r\r\n\n";
    EXPECT_EQ(editorTextBytes(editorDisplayText(all)), all);
}

TEST(EditorText, TypedTextBecomesCodePageBytes) {
    EXPECT_EQ(editorTextBytes("caf\u00E9\n\u20AC\r\nx\r"), "caf\x82\r\n?\r\nx\r\n");
}

}  // namespace
}  // namespace dirtally
