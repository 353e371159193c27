/*
 * Formats the local date of now as month name, day and year, after the typed text when there is
 * any.
 */
#include "listmaker/run_title.h"

#include <string>

#include "text/locale_text.h"

namespace dirtally {

std::string makeRunTitle(const std::optional<std::string>& typed, std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    // tm_mon counts from 0 and tm_year from 1900, hence the added offsets.
    std::string date = monthName(local.tm_mon + 1) + " " + std::to_string(local.tm_mday) + ", " +
                       std::to_string(local.tm_year + 1900);
    if (!typed || typed->empty()) {
        return date;
    }
    return *typed + "  -  " + date;
}

}  // namespace dirtally
