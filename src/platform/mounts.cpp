#include "platform/mounts.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace dirtally {

namespace {

struct Mount {
    std::string point;
    std::string type;
};

// mountinfo writes space, tab, line feed and backslash in paths as \ooo.
std::string unescape(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::vector<Mount> readMounts() {
    std::vector<Mount> mounts;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::istringstream fields(line);
        std::string id, parent, device, root, point, options, word;
        if (!(fields >> id >> parent >> device >> root >> point >> options)) {
            continue;
        }
        while (fields >> word && word != "-") {
        }
        std::string type;
        if (!(fields >> type)) {
            continue;
        }
        mounts.push_back(Mount{unescape(point), type});
    }
    return mounts;
}

bool isUnder(std::string_view path, std::string_view dir) {
    if (dir == "/") {
        return !path.empty() && path.front() == '/';
    }
    return path.size() >= dir.size() && path.substr(0, dir.size()) == dir &&
           (path.size() == dir.size() || path[dir.size()] == '/');
}

// Kernel and memory file systems nobody keeps a collection on.
bool isPseudo(const Mount& m) {
    static const char* const pseudoTypes[] = {
        "proc",      "sysfs",       "cgroup",   "cgroup2",         "devpts",
        "devtmpfs",  "securityfs",  "debugfs",  "tracefs",         "pstore",
        "bpf",       "configfs",    "fusectl",  "mqueue",          "hugetlbfs",
        "autofs",    "binfmt_misc", "efivarfs", "rpc_pipefs",      "nsfs",
        "selinuxfs", "ramfs",       "squashfs", "fuse.gvfsd-fuse", "fuse.portal"};
    for (const char* type : pseudoTypes) {
        if (m.type == type) {
            return true;
        }
    }
    // Run-time state of the system; removable media mount under /run/media.
    for (const char* dir : {"/proc", "/sys", "/dev"}) {
        if (isUnder(m.point, dir)) {
            return true;
        }
    }
    return isUnder(m.point, "/run") && !isUnder(m.point, "/run/media");
}

// The canonical form of path, or of its nearest existing ancestor.
std::string canonical(std::string path) {
    char resolved[PATH_MAX];
    for (;;) {
        if (::realpath(path.c_str(), resolved) != nullptr) {
            return resolved;
        }
        const std::size_t slash = path.find_last_of('/');
        if (slash == 0) {
            return "/";
        }
        if (slash == std::string::npos) {
            // A relative name that does not exist: the current directory.
            return ::realpath(".", resolved) != nullptr ? std::string(resolved) : std::string("/");
        }
        path.resize(slash);
    }
}

bool isDirectoryPath(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string mountPointOf(const std::string& path) {
    const std::string target = canonical(path.empty() ? std::string(".") : path);
    std::string best = "/";
    for (const Mount& m : readMounts()) {
        if (m.point.size() > best.size() && isUnder(target, m.point)) {
            best = m.point;
        }
    }
    return best;
}

std::vector<std::string> mountPoints() {
    std::vector<std::string> points{"/"};
    for (const Mount& m : readMounts()) {
        // Files bind-mounted over files (containers do this) are no drives.
        if (m.point != "/" && !isPseudo(m) && isDirectoryPath(m.point)) {
            points.push_back(m.point);
        }
    }
    std::sort(points.begin() + 1, points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

}  // namespace dirtally
