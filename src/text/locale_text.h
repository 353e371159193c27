#pragma once

// Text that comes from the user's locale.

#include <cstdint>
#include <string>
#include <string_view>

namespace dirtally {

// The locale's thousands separator ("," where the locale has none), and the
// full month name (1-12) from the locale, English in the C locale.
std::string thousandsSeparator();
std::string monthName(int month);

// "1,234,567" with the given separator.
std::string groupThousands(std::uint64_t value, std::string_view separator);

}  // namespace dirtally
