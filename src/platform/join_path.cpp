/*
 * Builds and trims slash-separated paths by string work alone, without touching the file system.
 */
#include "platform/join_path.h"

namespace dirtally {

std::string joinPath(std::string_view dir, std::string_view name) {
    // An empty dir still gets a slash, so joinPath("", "a") gives "/a".
    const bool slash = dir.empty() || dir.back() != '/';
    std::string path;
    path.reserve(dir.size() + (slash ? 1 : 0) + name.size());
    path += dir;
    if (slash) {
        path += '/';
    }
    path += name;
    return path;
}

std::string withoutTrailingSlashes(std::string path) {
    // size > 1 keeps a lone "/" as the root.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

}  // namespace dirtally
