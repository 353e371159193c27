#pragma once

#include <string_view>

namespace dirtally {

// DirTally's home page: "&Email me..." and "&Web page" both open it in the
// web browser.
inline constexpr std::string_view kHomePageUrl = "https://dirtally.example.org/";

}  // namespace dirtally
