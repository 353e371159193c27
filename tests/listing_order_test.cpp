#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "text/listing_order.h"

namespace dirtally {
namespace {

TEST(ListingLess, OrdersByUpperCaseFormThenBytes) {
    struct Case {
        const char* before;
        const char* after;
    } cases[] = {
        {"A", "b"},
        {"a", "B"},
        {"A", "a"},  // same upper-case form: bytes decide
        {"a", "_"},  // "A" (0x41) sorts before "_" (0x5F)
        {"Z", "_"},
        {"ab", "abc"},      // a prefix first
        {"f", "\xC3\xA9"},  // "é" ranks as "É" U+00C9, after "F"
        {"\xC3\xA9"
         "a",
         "\xC3\x89"
         "b"},
        {"\xC4\xB1", "j"},         // dotless "ı" upper-cases to "I"
        {"\xC3\xAA", "\xE9"},      // "ê" -> U+00CA; the lone byte 0xE9 counts as U+00E9
        {"\xC3\xA9", "\xC9"},      // U+00C9 both: bytes decide, 0xC3 < 0xC9
        {"\xCE\xB1", "\xCE\x92"},  // "α" -> "Α" U+0391 before "Β" U+0392
        {"\xE9"
         "b",
         "\xE9"
         "C"},  // invalid UTF-8: ASCII letters still fold
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(listingLess(c.before, c.after)) << c.before << " < " << c.after;
        EXPECT_FALSE(listingLess(c.after, c.before)) << c.after << " > " << c.before;
    }
    EXPECT_FALSE(listingLess("same", "same"));
    EXPECT_FALSE(listingLess("", ""));
    EXPECT_TRUE(listingLess("", "a"));
}

TEST(ListingLess, IsAStrictWeakOrderOverMixedNames) {
    std::vector<std::string> names = {"a",    "A",  "_",        "\xC3\xA9", "\xC3\x89", "\xE9",
                                      "\xC9", "ab", "AB",       "Ab",       "\xFF",     "z9",
                                      "Z10",  "",   "\xC4\xB1", "I",        "i",        "~"};
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end(), listingLess);
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(names.begin(), names.end(), rng);
        std::sort(names.begin(), names.end(), listingLess);
        ASSERT_EQ(names, expected);
    }
    for (std::size_t i = 0; i + 1 < expected.size(); ++i) {
        EXPECT_TRUE(listingLess(expected[i], expected[i + 1])) << i;  // no two names tie
    }
}

TEST(ListingLess, KeysOrderNamesAsTheComparisonDoes) {
    const std::vector<std::string> names = {
        "a",     "A",        "_",        "\xC3\xA9",     "\xC3\x89",     "\xE9",       "\xC9",
        "ab",    "AB",       "Ab",       "\xFF",         "z9",           "Z10",        "",
        "I",     "i",        "~",        "\xC4\xB1",     "\303\251a",    "\303\211b",  "\351b",
        "\351C", "\xCE\xB1", "\xCE\x92", "PACK0001.ZIP", "pack0001.zip", "PACK001.ZIP"};
    for (const std::string& a : names) {
        for (const std::string& b : names) {
            const std::u32string ka = listingKey(a);
            const std::u32string kb = listingKey(b);
            const bool byKey = ka != kb ? ka < kb : a < b;
            EXPECT_EQ(byKey, listingLess(a, b)) << '"' << a << "\" vs \"" << b << '"';
        }
    }
    // Sorted by keys, each item keeping what it carries (tag: where its name
    // stands in the list), as listingLess sorts: all the names, and the ASCII
    // ones alone, which are sorted by byte keys.
    std::vector<std::string> ascii;
    std::copy_if(names.begin(), names.end(), std::back_inserter(ascii), [](const std::string& n) {
        return std::all_of(n.begin(), n.end(), [](char c) { return (c & 0x80) == 0; });
    });
    const std::vector<std::string>* lists[] = {&names, &ascii};
    for (const std::vector<std::string>* list : lists) {
        struct Item {
            std::string name;
            std::size_t tag;
        };
        std::vector<Item> items;
        for (std::size_t i = list->size(); i-- > 0;) {
            items.push_back({(*list)[i], i});
        }
        sortForListing(items, [](const Item& item) -> const std::string& { return item.name; });
        std::vector<std::string> expected = *list;
        std::sort(expected.begin(), expected.end(), listingLess);
        ASSERT_EQ(items.size(), expected.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].name, expected[i]) << i;
            EXPECT_EQ((*list)[items[i].tag], items[i].name) << i;
        }
    }
}

}  // namespace
}  // namespace dirtally
