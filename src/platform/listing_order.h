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

template <typename T>
void moveIntoOrder(std::vector<T>& items, const std::vector<std::size_t>& order) {
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (std::size_t index : order) {
        sorted.push_back(std::move(items[index]));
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
    std::vector<std::size_t> order;
    order.reserve(items.size());
    if (std::all_of(items.begin(), items.end(),
                    [&name](const T& item) { return detail::allAscii(name(item)); })) {
        struct Keyed {
            std::uint64_t prefix;
            std::size_t index;
        };
        std::vector<Keyed> keyed;
        keyed.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            keyed.push_back({detail::asciiKeyPrefix(name(items[i])), i});
        }
        std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
            return a.prefix != b.prefix ? a.prefix < b.prefix
                                        : listingLess(name(items[a.index]), name(items[b.index]));
        });
        for (const Keyed& k : keyed) {
            order.push_back(k.index);
        }
    } else {
        struct Keyed {
            std::u32string key;
            std::size_t index;
        };
        std::vector<Keyed> keyed;
        keyed.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            keyed.push_back({listingKey(name(items[i])), i});
        }
        std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
            const int byKey = a.key.compare(b.key);
            return byKey != 0 ? byKey < 0
                              : std::string_view(name(items[a.index])) <
                                    std::string_view(name(items[b.index]));
        });
        for (const Keyed& k : keyed) {
            order.push_back(k.index);
        }
    }
    detail::moveIntoOrder(items, order);
}

}  // namespace dirtally
