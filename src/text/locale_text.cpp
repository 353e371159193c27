#include "text/locale_text.h"

#include <langinfo.h>
#include <locale.h>

#include <string>

namespace dirtally {

namespace {

// One category of the user's locale as the environment names it (LC_ALL,
// LC_<category>, LANG), read fresh on each call so a changed environment is
// seen. A locale that is not installed falls back to C.
std::string localeItem(int categoryMask, nl_item item) {
    locale_t locale = newlocale(categoryMask, "", locale_t(nullptr));
    if (locale == locale_t(nullptr)) {
        locale = newlocale(categoryMask, "C", locale_t(nullptr));
        if (locale == locale_t(nullptr)) {
            return {};
        }
    }
    std::string value = nl_langinfo_l(item, locale);
    freelocale(locale);
    return value;
}

}  // namespace

std::string thousandsSeparator() {
    std::string sep = localeItem(LC_NUMERIC_MASK, THOUSEP);
    return sep.empty() ? std::string(",") : sep;
}

std::string monthName(int month) {
    static const char* const english[] = {"January",   "February", "March",    "April",
                                          "May",       "June",     "July",     "August",
                                          "September", "October",  "November", "December"};
    if (month < 1 || month > 12) {
        return {};
    }
    std::string name = localeItem(LC_TIME_MASK, static_cast<nl_item>(MON_1 + month - 1));
    return name.empty() ? std::string(english[month - 1]) : name;
}

std::string groupThousands(std::uint64_t value, std::string_view separator) {
    const std::string digits = std::to_string(value);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3 * separator.size());
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out += separator;
        }
        out += digits[i];
    }
    return out;
}

}  // namespace dirtally
