#pragma once

#include <string>
#include <string_view>

namespace dirtally {

// Joins a directory and a name with one "/", none added after a trailing "/".
std::string joinPath(std::string_view dir, std::string_view name);

}  // namespace dirtally
