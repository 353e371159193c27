#include "platform/fs.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file_system.h"
#include "platform/join_path.h"

namespace dirtally {

namespace {

bool isDirectory(const std::string& path, FileSystem& fs = realFileSystem()) {
    struct stat st;
    return fs.status(path, st) == 0 && S_ISDIR(st.st_mode);
}

// The path itself when it is a directory, else its nearest existing parent.
std::string nearestExistingDirectory(std::string path, FileSystem& fs) {
    for (;;) {
        if (path.empty()) {
            return ".";
        }
        if (isDirectory(path, fs)) {
            return path;
        }
        path = withoutTrailingSlashes(std::move(path));
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) {
            return ".";
        }
        if (slash == 0) {
            return "/";
        }
        path.resize(slash);
    }
}

Status makeDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0 || (errno == EEXIST && isDirectory(path))) {
        return Status::ok();
    }
    return Status::error(std::string("cannot create the folder: ") + std::strerror(errno), path);
}

}  // namespace

bool isReadOnlyDrive(const std::string& path, FileSystem& fs) {
    std::uint64_t available = 0;
    bool readOnly = false;
    if (fs.freeSpace(nearestExistingDirectory(path, fs), available, readOnly) != 0) {
        return false;
    }
    return readOnly || available < 1000;
}

Status setAttributesNormal(const std::string& path, FileSystem& fs) {
    struct stat st;
    if (const int error = fs.status(path, st); error) {
        return Status::error(std::string("cannot read the attributes: ") + std::strerror(error),
                             path);
    }
    if (st.st_uid != ::geteuid() || (st.st_mode & S_IWUSR) != 0) {
        return Status::ok();  // another user's file stays as it is; that is no failure
    }
    if (const int error = fs.setMode(path, (st.st_mode & 07777) | S_IWUSR); error) {
        return Status::error(std::string("cannot change the attributes: ") + std::strerror(error),
                             path);
    }
    return Status::ok();
}

Status removeFile(const std::string& path, FileSystem& fs) {
    // Unlike Windows, a file's own write permission never stops its removal;
    // the directory's permission decides. So nothing needs resetting first.
    if (const int error = removeIfPresent(fs, AT_FDCWD, path); error) {
        return Status::error(std::string("cannot delete the file: ") + std::strerror(error), path);
    }
    return Status::ok();
}

bool fileExists(const std::string& path, FileSystem& fs) {
    struct stat st;
    return fs.status(path, st) == 0 && S_ISREG(st.st_mode);
}

std::string programPath() {
    char target[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) {
        return {};
    }
    return std::string(target, static_cast<std::size_t>(n));
}

bool directoryExists(const std::string& path) {
    return isDirectory(path);
}

std::string defaultFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/' && isDirectory(home)) {
        return home;
    }
    if (const passwd* pw = ::getpwuid(::getuid());
        pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/' && isDirectory(pw->pw_dir)) {
        return pw->pw_dir;
    }
    return "/";
}

namespace {

// $VARIABLE/dirtally, or fallback/dirtally when the variable is unset or
// relative (the XDG rules ignore a relative value). Only the last two
// levels are made here; a missing home is not ours to create. A failure
// shows when the first file is written there.
std::string xdgFolder(const char* variable, const std::string& fallback) {
    std::string base;
    const char* xdg = std::getenv(variable);
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        base = fallback;
    }
    std::string folder = joinPath(base, "dirtally");
    if (!isDirectory(folder)) {
        makeDirectory(base);
        makeDirectory(folder);
    }
    return folder;
}

}  // namespace

std::string applicationFolder() {
    return xdgFolder("XDG_CONFIG_HOME", joinPath(defaultFolder(), ".config"));
}

std::string stateFolder() {
    const std::string local = joinPath(defaultFolder(), ".local");
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg == nullptr || xdg[0] != '/') {
        makeDirectory(local);
    }
    return xdgFolder("XDG_STATE_HOME", joinPath(local, "state"));
}

const char* fileKind(unsigned int mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    return "not a plain file";
}

}  // namespace dirtally
