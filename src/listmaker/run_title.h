#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace dirtally {

// The run title: the user's text (kept as typed), "  -  " and the date as
// "mmmm d, yyyy"; the date alone when the text is empty or the dialog skipped.
std::string makeRunTitle(const std::optional<std::string>& typed, std::time_t now);

}  // namespace dirtally
