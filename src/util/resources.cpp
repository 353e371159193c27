/*
 * Lists the folders where read-only data may live, in search order, and returns the first path
 * there that fileExists accepts; the one-argument findResource takes the folder from programPath.
 */
#include "util/resources.h"

#include <algorithm>
#include <filesystem>

#include "platform/file_system.h"
#include "platform/join_path.h"

#ifndef DIRTALLY_DATADIR
#define DIRTALLY_DATADIR "/usr/local/share/dirtally"
#endif

namespace dirtally {

std::string executableFolder() {
    const std::string exe = programPath();
    const std::size_t slash = exe.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    // "/usr/bin/dirtally" gives "/usr/bin", "/dirtally" gives "/", and a path without "/" gives
    // empty.
    return slash == 0 ? "/" : exe.substr(0, slash);
}

std::vector<std::string> resourceFolders(const std::string& exeFolder) {
    std::vector<std::string> folders;
    auto add = [&folders](const std::filesystem::path& p) {
        // Normalizing makes "/opt/bin/../share/dirtally" equal "/opt/share/dirtally", so a folder
        // reached two ways is listed once.
        std::string s = withoutTrailingSlashes(p.lexically_normal().string());
        if (!s.empty() && std::find(folders.begin(), folders.end(), s) == folders.end()) {
            folders.push_back(std::move(s));
        }
    };
    // Without an executable folder only DIRTALLY_DATADIR is searched.
    if (!exeFolder.empty()) {
        const std::filesystem::path exe(exeFolder);
        add(exe);
        add(exe / ".." / "share" / "dirtally");
    }
    add(DIRTALLY_DATADIR);
    return folders;
}

std::string findResource(std::string_view name, const std::string& exeFolder) {
    for (const std::string& folder : resourceFolders(exeFolder)) {
        std::string path = joinPath(folder, name);
        if (fileExists(path)) {
            return path;
        }
    }
    return {};
}

std::string findResource(std::string_view name) {
    return findResource(name, executableFolder());
}

}  // namespace dirtally
