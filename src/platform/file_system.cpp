/*
 * Gives DirTally's core the system's own file system, by forwarding each FileSystem call to the
 * matching POSIX call and turning a failed call into its errno value. realFileSystem() hands out
 * that implementation. The helpers below it (openRegular, readToEnd, writeNewFile,
 * removeIfPresent, isReadOnlyDrive and the rest) take any FileSystem and build only on its calls,
 * so a fake put in its place drives them the same way. The last part finds the home directory, the
 * XDG configuration and state folders (made with mode 0700 when missing) and paths relative to the
 * running program.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/join_path.h"
#include "platform/posix_io.h"

namespace dirtally {

namespace {

// Maps a system call's 0-or-nonzero return to 0 or errno. It must run straight after that call,
// before anything else can change errno.
int result(int returned) {
    return returned == 0 ? 0 : errno;
}

class RealFileSystem final : public FileSystem {
  public:
    int open(int dirFd, const std::string& path, int flags, mode_t mode, int& fd) override {
        // On failure openat leaves fd at -1, so a caller that ignores the error still holds no
        // descriptor. O_CLOEXEC is always added, so no descriptor passes to a program started
        // later.
        fd = ::openat(dirFd, path.c_str(), flags | O_CLOEXEC, mode);
        return fd >= 0 ? 0 : errno;
    }
    int close(int fd) override { return result(::close(fd)); }

    int read(int fd, char* data, std::size_t size, std::size_t& got) override {
        const ssize_t n = readSome(fd, data, size);
        // A negative n is a failure, read from errno; got is clamped to 0 then, so a failed read
        // never reports bytes.
        got = n > 0 ? static_cast<std::size_t>(n) : 0;
        return n < 0 ? errno : 0;
    }
    int readAt(int fd, char* data, std::size_t size, std::uint64_t offset,
               std::size_t& got) override {
        const ssize_t n = readSomeAt(fd, data, size, offset);
        got = n > 0 ? static_cast<std::size_t>(n) : 0;
        return n < 0 ? errno : 0;
    }
    int write(int fd, const char* data, std::size_t size) override {
        return writeAll(fd, data, size);
    }
    int copy(int from, std::uint64_t offset, int to, std::size_t length,
             std::size_t& copied) override {
        // The same clamping as read: copied is 0 on failure as well as at the end of `from`.
        const ssize_t n = copySome(from, offset, to, length);
        copied = n > 0 ? static_cast<std::size_t>(n) : 0;
        return n < 0 ? errno : 0;
    }
    int flush(int fd) override { return result(::fdatasync(fd)); }

    int status(const std::string& path, struct stat& st) override {
        return result(::stat(path.c_str(), &st));
    }
    int linkStatus(const std::string& path, struct stat& st) override {
        return result(::lstat(path.c_str(), &st));
    }
    int statusOf(int fd, struct stat& st) override { return result(::fstat(fd, &st)); }
    int realPath(const std::string& path, std::string& real) override {
        // With a null buffer realpath allocates the result with malloc; it is copied into real and
        // then released with std::free.
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) {
            return errno;
        }
        real = resolved;
        std::free(resolved);
        return 0;
    }
    int checkWritable(const std::string& path) override {
        // AT_EACCESS checks against the effective user and group ids rather than the real ones,
        // the way open itself would decide.
        return result(::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS));
    }
    int freeSpace(const std::string& dir, std::uint64_t& available, bool& readOnly) override {
        struct statvfs vfs {};
        if (::statvfs(dir.c_str(), &vfs) != 0) {
            return errno;
        }
        // f_bavail counts the blocks left to unprivileged users, in units of f_frsize: 250 blocks
        // of 4096 bytes give 1,024,000.
        available = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        readOnly = (vfs.f_flag & ST_RDONLY) != 0;
        return 0;
    }
    DirListing listDirectory(int parentFd, const std::string& name, const std::string& dir,
                             int* dirFd, const std::atomic<bool>* stop) override {
        return readDirectoryAt(parentFd, name, dir, dirFd, stop);
    }

    int rename(const std::string& from, const std::string& to) override {
        return result(::rename(from.c_str(), to.c_str()));
    }
    int remove(int dirFd, const std::string& path) override {
        return result(::unlinkat(dirFd, path.c_str(), 0));
    }
    int linkUnnamed(int fd, const std::string& path) override {
        // Through /proc first: linking by AT_EMPTY_PATH needs a privilege
        // that ordinary users lack.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        // AT_SYMLINK_FOLLOW makes linkat follow the /proc/self/fd entry to the open file itself
        // instead of linking the entry.
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return 0;
        }
        // A taken name is returned at once, since the second way would fail the same way; any
        // other failure, such as no /proc, falls through to AT_EMPTY_PATH.
        if (errno == EEXIST) {
            return EEXIST;
        }
        return result(::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH));
    }

    int setMode(const std::string& path, mode_t mode) override {
        return result(::chmod(path.c_str(), mode));
    }
    int setModeOf(int fd, mode_t mode) override { return result(::fchmod(fd, mode)); }
    int setOwnerOf(int fd, uid_t uid, gid_t gid) override { return result(::fchown(fd, uid, gid)); }
    int setTimes(const std::string& path, const timespec times[2]) override {
        return result(::utimensat(AT_FDCWD, path.c_str(), times, 0));
    }
    int setTimesOf(int fd, const timespec times[2]) override {
        return result(::futimens(fd, times));
    }

    int attributeNames(int fd, std::vector<std::string>& names) override {
        names.clear();
        for (;;) {
            // A call with size 0 returns only the size the list needs.
            const ssize_t need = ::flistxattr(fd, nullptr, 0);
            if (need < 0) {
                return errno == ENOTSUP ? 0 : errno;  // a file system without them has none
            }
            std::string list(static_cast<std::size_t>(need), '\0');
            const ssize_t got = ::flistxattr(fd, list.data(), list.size());
            // ERANGE means the list outgrew the buffer between the two calls; the loop asks for
            // the size again.
            if (got < 0 && errno == ERANGE) {
                continue;  // grew in between
            }
            if (got < 0) {
                return errno;
            }
            list.resize(static_cast<std::size_t>(got));
            // The list is a run of NUL-terminated names: "user.a\0user.bb\0" gives "user.a" and
            // "user.bb". The min covers a last name without its NUL (find gives npos), and empty
            // pieces are skipped.
            for (std::size_t at = 0; at < list.size();) {
                const std::size_t end = std::min(list.find('\0', at), list.size());
                if (end > at) {
                    names.push_back(list.substr(at, end - at));
                }
                at = end + 1;
            }
            return 0;
        }
    }
    int attribute(int fd, const std::string& name, std::string& value) override {
        for (;;) {
            // The same two-step reading as attributeNames. A failure, such as a missing attribute,
            // returns its errno unchanged.
            const ssize_t need = ::fgetxattr(fd, name.c_str(), nullptr, 0);
            if (need < 0) {
                return errno;
            }
            value.assign(static_cast<std::size_t>(need), '\0');
            const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
            if (got < 0 && errno == ERANGE) {
                continue;
            }
            if (got < 0) {
                return errno;
            }
            value.resize(static_cast<std::size_t>(got));
            return 0;
        }
    }
    int setAttribute(int fd, const std::string& name, const std::string& value) override {
        return result(::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0));
    }
};

}  // namespace

FileSystem& realFileSystem() {
    // A function-local static is built once, safely even with concurrent first callers, and every
    // caller shares that one instance.
    static RealFileSystem fs;
    return fs;
}

int openRegularNonBlocking(FileSystem& fs, int dirFd, const std::string& path, int flags,
                           mode_t mode, int& fd, struct stat& st) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    if (const int error = fs.open(dirFd, path, flags | O_NONBLOCK | O_NOCTTY, mode, fd); error) {
        return error;
    }
    // fstat on the open descriptor tests what was actually opened, not whatever the name may point
    // to by then.
    if (const int error = fs.statusOf(fd, st); error) {
        fs.close(fd);
        fd = -1;
        return error;
    }
    if (!S_ISREG(st.st_mode)) {
        fs.close(fd);
        fd = -1;
        // fd is reset to -1, while st keeps the mode, so openFailureText can still name what was
        // there.
        return kNotRegularFile;
    }
    return 0;
}

int openRegular(FileSystem& fs, int dirFd, const std::string& path, int flags, mode_t mode, int& fd,
                struct stat& st) {
    const int error = openRegularNonBlocking(fs, dirFd, path, flags, mode, fd, st);
    if (error == 0) {
        // O_NONBLOCK is cleared only once the file is known to be regular.
        clearNonBlocking(fd);
    }
    return error;
}

std::string openFailureText(int error, const struct stat& st) {
    // kNotRegularFile (-1) is no errno value, so it is handled before strerror.
    if (error == kNotRegularFile) {
        return std::string("not a regular file (") + fileKind(st.st_mode) + ")";
    }
    return std::strerror(error);
}

int openRegularFile(const std::string& path, struct stat* st, std::string* why) {
    int fd = -1;
    // st is written through unconditionally, so it must point to a stat.
    if (const int error = openRegular(realFileSystem(), AT_FDCWD, path, O_RDONLY, 0, fd, *st);
        error) {
        if (why != nullptr) {
            *why = openFailureText(error, *st);
        }
        return -1;
    }
    return fd;
}

int readToEnd(FileSystem& fs, int fd, std::string& bytes, std::size_t maxBytes) {
    bytes.clear();
    char buffer[64 * 1024];
    while (bytes.size() < maxBytes) {
        // want never goes past maxBytes: with maxBytes 100001, no more than 100001 bytes are ever
        // appended, however long the file is.
        const std::size_t want = std::min(sizeof buffer, maxBytes - bytes.size());
        std::size_t got = 0;
        if (const int error = fs.read(fd, buffer, want, got); error) {
            bytes.clear();
            return error;
        }
        // A read of 0 bytes is the end of the file.
        if (got == 0) {
            break;
        }
        bytes.append(buffer, got);
    }
    return 0;
}

int writeNewFile(FileSystem& fs, int dirFd, const std::string& name, std::string_view bytes,
                 mode_t mode, bool* created) {
    if (created != nullptr) {
        *created = false;
    }
    int fd = -1;
    // O_EXCL never follows a link, not even a dangling one.
    if (const int error = fs.open(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode, fd);
        error) {
        return error;
    }
    if (created != nullptr) {
        *created = true;
    }
    int error = fs.write(fd, bytes.data(), bytes.size());
    // close runs even after a failed write; its error counts only when the write succeeded, so the
    // first error is the one returned.
    if (const int closed = fs.close(fd); error == 0) {
        error = closed;  // some file systems (NFS, quotas) report a failed write only here
    }
    if (error != 0) {
        // The removal's own result is ignored; the caller sees the write or close failure.
        fs.remove(dirFd, name);
    }
    return error;
}

int removeIfPresent(FileSystem& fs, int dirFd, const std::string& path) {
    const int error = fs.remove(dirFd, path);
    // ENOENT, a name already gone, counts as success; every other error passes through.
    return error == ENOENT ? 0 : error;
}

namespace {

bool isDirectory(const std::string& path, FileSystem& fs = realFileSystem()) {
    struct stat st;
    // status follows links, so a link to a directory counts as a directory.
    return fs.status(path, st) == 0 && S_ISDIR(st.st_mode);
}

// The path itself when it is a directory, else its nearest existing parent.
std::string nearestExistingDirectory(std::string path, FileSystem& fs) {
    // For "/a/b/c" where only /a exists: "/a/b/c" is no directory, so it is cut to "/a/b", then to
    // "/a", which is returned. "name" without a slash gives ".", and "/x" gives "/".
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
    // EEXIST is success only when what already stands there is a directory.
    if (::mkdir(path.c_str(), 0700) == 0 || (errno == EEXIST && isDirectory(path))) {
        return Status::ok();
    }
    return Status::error(std::string("cannot create the folder: ") + std::strerror(errno), path);
}

}  // namespace

bool isReadOnlyDrive(const std::string& path, FileSystem& fs) {
    std::uint64_t available = 0;
    bool readOnly = false;
    // A failed query returns false, so the drive counts as writable.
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
    // Only a file owned by the effective user and lacking owner write is changed; every other case
    // returns ok without a call.
    if (st.st_uid != ::geteuid() || (st.st_mode & S_IWUSR) != 0) {
        return Status::ok();  // another user's file stays as it is; that is no failure
    }
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type bits
    // before owner write is added: 0444 becomes 0644.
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
    // readlink does not add a NUL, and a result as long as the buffer may be cut off, so it is
    // refused along with an empty or failed read.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) {
        return {};
    }
    return std::string(target, static_cast<std::size_t>(n));
}

std::string besideProgram(const char* override, std::string_view way, std::string_view name,
                          std::string& why) {
    // secure_getenv gives null in a program run with raised privileges, so the override is ignored
    // there; an empty value is ignored too.
    if (const char* other = ::secure_getenv(override); other != nullptr && *other != '\0') {
        return other;
    }
    const std::string exe = programPath();
    if (exe.empty()) {
        why = "cannot tell where the running program is";
        return {};
    }
    // The link names the program's real path, without links or "..": each
    // ".." of the way takes one folder off it.
    std::string folder = exe.substr(0, exe.rfind('/'));
    // Each leading "../", or a bare "..", drops one folder: with /opt/dt/bin/dirtally, way
    // "../lib/dirtally" and name "x", the result is /opt/dt/lib/dirtally/x. When no slash is left,
    // erase removes nothing.
    while (way.substr(0, 3) == "../" || way == "..") {
        folder.erase(std::min(folder.size(), folder.rfind('/')));
        way.remove_prefix(std::min<std::size_t>(way.size(), 3));
    }
    std::string path = folder;
    if (!way.empty()) {
        path += '/';
        path += way;
    }
    path += '/';
    path += name;
    return path;
}

bool directoryExists(const std::string& path) {
    return isDirectory(path);
}

std::string defaultFolder() {
    const char* home = std::getenv("HOME");
    // HOME is used only when absolute and an existing directory; next the password entry of the
    // real user id is tried, under the same tests, then "/".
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
    // A relative or empty value falls back, as the XDG rules ask.
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        base = fallback;
    }
    std::string folder = joinPath(base, "dirtally");
    // Both levels are made only when the folder is missing, and their failures are ignored here.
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
    // The fallback ~/.local/state needs ~/.local first, and xdgFolder makes only its base and the
    // dirtally folder; with an absolute XDG_STATE_HOME it is not needed.
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg == nullptr || xdg[0] != '/') {
        makeDirectory(local);
    }
    return xdgFolder("XDG_STATE_HOME", joinPath(local, "state"));
}

const char* fileKind(unsigned int mode) {
    // Regular files and links, which none of these tests match, get the last text; character and
    // block devices share "a device".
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
