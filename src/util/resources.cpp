#include "util/resources.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/fs.h"
#include "platform/join_path.h"

#ifndef DIRTALLY_DATADIR
#define DIRTALLY_DATADIR "/usr/local/share/dirtally"
#endif

namespace dirtally {

std::string executableFolder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) {
        return {};
    }
    return exe.parent_path().string();
}

std::vector<std::string> resourceFolders(const std::string& exeFolder) {
    std::vector<std::string> folders;
    auto add = [&folders](const std::filesystem::path& p) {
        std::string s = p.lexically_normal().string();
        while (s.size() > 1 && s.back() == '/') {
            s.pop_back();
        }
        if (!s.empty() && std::find(folders.begin(), folders.end(), s) == folders.end()) {
            folders.push_back(std::move(s));
        }
    };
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
