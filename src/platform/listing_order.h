#pragma once

#include <algorithm>
#include <cstddef>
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

// listingKey of a name that is all ASCII, as bytes: its upper-case form.
// Names of up to fifteen bytes, as most are, keep it without allocating.
std::string asciiListingKey(std::string_view name);

namespace detail {

template <typename Key, typename T, typename Name, typename MakeKey>
void sortByKeys(std::vector<T>& items, Name name, MakeKey makeKey) {
    struct Keyed {
        Key key;
        std::size_t index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        keyed.push_back({makeKey(name(items[i])), i});
    }
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        const int order = a.key.compare(b.key);
        return order != 0 ? order < 0
                          : std::string_view(name(items[a.index])) <
                                std::string_view(name(items[b.index]));
    });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (const Keyed& k : keyed) {
        sorted.push_back(std::move(items[k.index]));
    }
    items = std::move(sorted);
}

bool allAscii(std::string_view name);

}  // namespace detail

// Sorts items into listing order by name(item). Each name's key is made
// once, so a large directory is sorted without mapping case in every
// comparison, and the items themselves move once. ASCII keys compare as
// their code points do, so a folder of ASCII names, as most are, is sorted
// by byte keys.
template <typename T, typename Name>
void sortForListing(std::vector<T>& items, Name name) {
    if (std::all_of(items.begin(), items.end(),
                    [&name](const T& item) { return detail::allAscii(name(item)); })) {
        detail::sortByKeys<std::string>(items, name, asciiListingKey);
    } else {
        detail::sortByKeys<std::u32string>(items, name, listingKey);
    }
}

}  // namespace dirtally
