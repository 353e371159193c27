#pragma once

#include <string>
#include <string_view>

namespace dirtally {

// Joins a directory and a name with one "/", none added after a trailing "/".
std::string joinPath(std::string_view dir, std::string_view name);

// A directory path as the panes carry it: without final "/"s, except the
// root "/" itself.
std::string withoutTrailingSlashes(std::string path);

}  // namespace dirtally
