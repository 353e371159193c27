#include "platform/fs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/join_path.h"

namespace dirtally {

namespace {

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path itself when it is a directory, else its nearest existing parent.
std::string nearestExistingDirectory(std::string path) {
    for (;;) {
        if (path.empty()) {
            return ".";
        }
        if (isDirectory(path)) {
            return path;
        }
        while (path.size() > 1 && path.back() == '/') {
            path.pop_back();
        }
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

bool isReadOnlyDrive(const std::string& path) {
    struct statvfs vfs;
    if (::statvfs(nearestExistingDirectory(path).c_str(), &vfs) != 0) {
        return false;
    }
    if (vfs.f_flag & ST_RDONLY) {
        return true;
    }
    return static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize < 1000;
}

Status setAttributesNormal(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        return Status::error(std::string("cannot read the attributes: ") + std::strerror(errno),
                             path);
    }
    if (st.st_uid != ::geteuid() || (st.st_mode & S_IWUSR) != 0) {
        return Status::ok();  // another user's file stays as it is; that is no failure
    }
    if (::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) {
        return Status::error(std::string("cannot change the attributes: ") + std::strerror(errno),
                             path);
    }
    return Status::ok();
}

Status removeFile(const std::string& path) {
    // Unlike Windows, a file's own write permission never stops its removal;
    // the directory's permission decides. So nothing needs resetting first.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) {
        return Status::ok();
    }
    return Status::error(std::string("cannot delete the file: ") + std::strerror(errno), path);
}

bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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

std::string applicationFolder() {
    std::string config;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        config = xdg;  // a relative value is ignored, as the XDG rules say
    } else {
        config = joinPath(defaultFolder(), ".config");
    }
    std::string folder = joinPath(config, "dirtally");
    if (!isDirectory(folder)) {
        // Only the last two levels are made here; a missing home is not ours
        // to create. A failure shows when the first file is written there.
        makeDirectory(config);
        makeDirectory(folder);
    }
    return folder;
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
