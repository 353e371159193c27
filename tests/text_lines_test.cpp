/*
 * Pins down three text helpers: how many columns a byte string takes, how control bytes are
 * masked, and where line ends fall in raw description bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/text_lines.h"

namespace dirtally {
namespace {

using std::string_literals::operator""s;

// Valid UTF-8 counts code points, so the first multi-byte case is five bytes but three columns; in
// the mixed case one invalid byte makes all three bytes count, giving 3, not 2.
TEST(ColumnWidth, CodePointsWhenValidBytesOtherwise) {
    struct Case {
        std::string text;
        std::size_t columns;
    } cases[] = {
        {"", 0},          {"abc", 3},          {"\xC3\xA9t\xC3\xA9", 3}, {"\xF0\x9F\x98\x80", 1},
        {"\xE9t\xE9", 3}, {"\xC3\xA9\xE9", 3},  // one bad byte makes every byte a column
        {"a\nb", 3},                            // a line feed is a column like any other
        {"a\0b"s, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(columnWidth(c.text), c.columns) << c.text;
    }
}

TEST(ReplaceControlChars, EveryControlByteBecomesQuestionMark) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    const std::string out = replaceControlChars(all);
    ASSERT_EQ(out.size(), all.size());
    for (int b = 0; b < 256; ++b) {
        // Only bytes below 0x20 and 0x7F count as control; bytes from 0x80 up pass unchanged, and
        // the output keeps the input's length.
        const bool control = b < 0x20 || b == 0x7F;
        EXPECT_EQ(out[b], control ? '?' : all[b]) << b;
    }
}

// A trailing line end adds no empty last line; in "\n\r\n\r" the CRLF ends the line "\n" and the
// final CR ends an empty one, giving two lines.
TEST(SplitTextLines, CrEndsALineCrLfIsOneEndLoneLfStays) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"one\r\n", {"one"}},
        {"one\r\ntwo", {"one", "two"}},
        {"one\rtwo\r", {"one", "two"}},
        {"one\r\r\nthree", {"one", "", "three"}},
        {"\r\n", {""}},
        {"a\nb\r\nc", {"a\nb", "c"}},
        {"a\n", {"a\n"}},
        {"\n\r\n\r", {"\n", ""}},
        {"x\0y\r"s, {"x\0y"s}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(splitTextLines(c.bytes), c.lines) << c.bytes;
    }
}

}  // namespace
}  // namespace dirtally
