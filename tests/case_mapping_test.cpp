#include <gtest/gtest.h>

#include <string>

#include "text/case_mapping.h"

namespace dirtally {
namespace {

TEST(CaseMapping, SimpleUnicodeMappingOnValidUtf8AsciiOnlyOtherwise) {
    struct Case {
        const char* text;
        const char* upper;
        const char* lower;
        const char* initial;
    } cases[] = {
        {"", "", "", ""},
        {"hello WORLD.zip", "HELLO WORLD.ZIP", "hello world.zip", "Hello world.zip"},
        {"\xC3\xA9"
         "cole",
         "\xC3\x89"
         "COLE",
         "\xC3\xA9"
         "cole",
         "\xC3\x89"
         "cole"},  // école
        {"stra\xC3\x9F"
         "e",
         "STRA\xC3\x9F"
         "E",
         "stra\xC3\x9F"
         "e",
         "Stra\xC3\x9F"
         "e"},  // ß stays
        {"\xCE\xB1\xCE\x92", "\xCE\x91\xCE\x92", "\xCE\xB1\xCE\xB2", "\xCE\x91\xCE\xB2"},  // αΒ
        {"\xC4\xB1x", "IX", "\xC4\xB1x", "Ix"},  // dotless ı: length in bytes changes
        // Past a first eight ASCII bytes.
        {"abcdefgH\xC3\xA9", "ABCDEFGH\xC3\x89", "abcdefgh\xC3\xA9", "Abcdefgh\xC3\xA9"},
        {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},
        // Not valid UTF-8: the lone byte stays, ASCII letters change.
        {"\xE9t\xE9 Ab", "\xE9T\xE9 AB", "\xE9t\xE9 ab", "\xE9t\xE9 ab"},
        {"ab\xC3", "AB\xC3", "ab\xC3", "Ab\xC3"},
        // An overlong "/" is invalid, and must not turn into a separator.
        {"a\xC0\xAF", "A\xC0\xAF", "a\xC0\xAF", "A\xC0\xAF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(upperCase(c.text), c.upper) << c.text;
        EXPECT_EQ(lowerCase(c.text), c.lower) << c.text;
        EXPECT_EQ(initialCapital(c.text), c.initial) << c.text;
        EXPECT_TRUE(upperCaseIs(c.text, c.upper)) << c.text;
        EXPECT_FALSE(upperCaseIs(c.text, std::string(c.upper) + "X")) << c.text;
    }
}

}  // namespace
}  // namespace dirtally
