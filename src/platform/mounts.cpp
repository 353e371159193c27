#include "platform/mounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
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
    std::string device;  // major:minor
    std::string source;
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
        std::string type, source;
        if (!(fields >> type)) {
            continue;
        }
        fields >> source;
        mounts.push_back(Mount{unescape(point), type, device, unescape(source)});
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

// The first line of a small file (sysfs), without its line end; nullopt
// when it cannot be read.
std::optional<std::string> firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return std::nullopt;
    }
    return line;
}

// FNV-1a, 64 bits: a digest of a medium's first sectors.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = 0xcbf29ce484222325) {
    for (const char c : bytes) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
    }
    return hash;
}

std::string hex(std::uint64_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, n >>= 4) {
        out[static_cast<std::size_t>(i)] = kDigits[n & 15];
    }
    return out;
}

// The image file behind a loop device, told by its name and its state;
// nothing when dev is no loop device in use.
std::optional<std::string> loopImage(const std::string& sys, bool& isLoop) {
    std::optional<std::string> backing = firstLine(sys + "/loop/backing_file");
    isLoop = backing.has_value();
    if (!backing) {
        return std::nullopt;
    }
    struct stat st {};
    if (::stat(backing->c_str(), &st) != 0) {
        return std::nullopt;  // the image was deleted or moved meanwhile
    }
    const std::string offset = firstLine(sys + "/loop/offset").value_or("0");
    return "loop " + *backing + " " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) +
           " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
           std::to_string(st.st_ctim.tv_nsec) + " @" + offset;
}

// Whether the block device (or the disk a partition is on) says its medium
// can be taken out.
bool isRemovable(const std::string& sys) {
    if (firstLine(sys + "/removable") == "1") {
        return true;
    }
    struct stat st {};
    return ::stat((sys + "/partition").c_str(), &st) == 0 &&
           firstLine(sys + "/../removable") == "1";
}

// A digest of the medium's first sectors: the volume descriptors of a
// disc (ISO 9660 at 32 KiB, UDF's anchor at sector 256), a squashfs or FAT
// superblock. Nothing when the device cannot be read.
std::optional<std::string> mediumHead(const std::string& source, dev_t dev) {
    const int fd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::string> digest;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == dev) {
        std::string buffer(64 * 1024, '\0');
        std::uint64_t hash = fnv1a({});
        bool read = true;
        for (const off_t at : {off_t{0}, off_t{256 * 2048}}) {
            const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), at);
            if (got < 0) {
                read = false;
                break;
            }
            hash = fnv1a(std::string_view(buffer.data(), static_cast<std::size_t>(got)), hash);
            hash = fnv1a(std::to_string(got), hash);
        }
        if (read) {
            digest = "head " + hex(hash);
        }
    }
    ::close(fd);
    return digest;
}

}  // namespace

std::optional<std::string> mediumIdentity(dev_t dev) {
    const unsigned major = ::major(dev);
    const unsigned minor = ::minor(dev);
    if (major == 0) {
        return std::string();  // no block device: memory, network, FUSE, a btrfs subvolume
    }
    const std::string device = std::to_string(major) + ":" + std::to_string(minor);
    const std::string sys = "/sys/dev/block/" + device;
    bool isLoop = false;
    if (std::optional<std::string> image = loopImage(sys, isLoop); isLoop) {
        return image;
    }
    std::optional<Mount> mount;
    for (Mount& m : readMounts()) {
        if (m.device == device) {
            mount = std::move(m);
            break;
        }
    }
    const bool discType = mount && (mount->type == "iso9660" || mount->type == "udf" ||
                                    mount->type == "squashfs" || mount->type == "cramfs");
    if (!discType && !isRemovable(sys)) {
        return std::string();
    }
    if (!mount) {
        return std::nullopt;
    }
    // A file system that names itself (ext4, btrfs: from its UUID) says so
    // in its id; most others give the device number there.
    struct statfs fs {};
    if (::statfs(mount->point.c_str(), &fs) == 0) {
        const auto low = static_cast<unsigned>(fs.f_fsid.__val[0]);
        const auto high = static_cast<unsigned>(fs.f_fsid.__val[1]);
        const unsigned encoded = (minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12);
        if ((low != 0 || high != 0) && !(low == encoded && high == 0)) {
            return "fsid " + mount->type + " " + hex(std::uint64_t{high} << 32 | low);
        }
    }
    return mediumHead(mount->source, dev);
}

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
