#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dirtally {

// Listing order: names compared by their upper-case form code point by code
// point (bytes of invalid UTF-8 count as the code point of their value); ties
// by the raw bytes.
bool listingLess(std::string_view a, std::string_view b);

// The upper-case code points listingLess compares a name by: two names are
// in listing order when their keys are, or, with equal keys, their bytes.
std::u32string listingKey(std::string_view name);

namespace detail {

bool allAscii(std::string_view name);

// The first eight bytes of an ASCII name's upper-case form as a number that
// orders as they do (a shorter name padded with zeros, which no name holds).
std::uint64_t asciiKeyPrefix(std::string_view name);

// Sorts items by a key made once for each, ties broken by tie(item, item),
// and moves them into that order.
template <typename T, typename MakeKey, typename Tie>
void sortByKeys(std::vector<T>& items, MakeKey makeKey, Tie tie) {
    using Key = decltype(makeKey(items.front()));
    struct Keyed {
        Key key;
        std::size_t index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        keyed.push_back({makeKey(items[i]), i});
    }
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        return a.key != b.key ? a.key < b.key : tie(items[a.index], items[b.index]);
    });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (const Keyed& k : keyed) {
        sorted.push_back(std::move(items[k.index]));
    }
    items = std::move(sorted);
}

}  // namespace detail

// Sorts items into listing order by name(item), the items themselves moved
// once. A folder of ASCII names, as most are, is sorted by their first eight
// upper-case bytes as numbers, the names compared only where those are the
// same; other names by their keys, each made once, so that case is never
// mapped in a comparison.
template <typename T, typename Name>
void sortForListing(std::vector<T>& items, Name name) {
    if (std::all_of(items.begin(), items.end(),
                    [&name](const T& item) { return detail::allAscii(name(item)); })) {
        detail::sortByKeys(
            items, [&name](const T& item) { return detail::asciiKeyPrefix(name(item)); },
            [&name](const T& a, const T& b) { return listingLess(name(a), name(b)); });
    } else {
        detail::sortByKeys(
            items, [&name](const T& item) { return listingKey(name(item)); },
            [&name](const T& a, const T& b) {
                return std::string_view(name(a)) < std::string_view(name(b));
            });
    }
}

}  // namespace dirtally
