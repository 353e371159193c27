#pragma once

#include <string_view>

namespace dirtally {

// Listing order: names compared by their upper-case form code point by code
// point (bytes of invalid UTF-8 count as the code point of their value); ties
// by the raw bytes.
bool listingLess(std::string_view a, std::string_view b);

}  // namespace dirtally
