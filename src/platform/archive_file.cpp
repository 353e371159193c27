#include "platform/archive_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fs.h"

namespace dirtally {

namespace {

constexpr std::string_view kSuffixChars =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// A new file takes the first of these names that is free: a leftover that
// could not be removed does not stop the next update.
constexpr int kNewFileSlots = 4;

// The new file is "<archive>." and six letters or digits drawn from the
// archive's name and the slot. So the next update finds a killed one's file
// by its name alone, without reading the folder, and a user's
// "archive.zip.backup" is never taken for one.
std::string newFileName(const std::string& path, std::string_view base, int slot) {
    std::uint64_t h = 14695981039346656037u;  // FNV-1a
    auto mix = [&h](std::string_view s) {
        for (char c : s) {
            h ^= static_cast<unsigned char>(c);
            h *= 1099511628211u;
        }
    };
    mix(base);
    mix(std::string_view("\0dirtally\0", 10));
    mix(std::string(1, static_cast<char>(slot)));
    std::string name = path + ".";
    for (int i = 0; i < 6; ++i) {
        name += kSuffixChars[h % kSuffixChars.size()];
        h /= kSuffixChars.size();
    }
    return name;
}

std::pair<std::string, std::string> splitPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string systemError(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// The names of the extended attributes of fd; false when they cannot be read
// (a file system without them has none).
bool attributeNames(int fd, std::vector<std::string>& names, int& error) {
    names.clear();
    for (;;) {
        const ssize_t need = ::flistxattr(fd, nullptr, 0);
        if (need < 0) {
            error = errno;
            return error == ENOTSUP;
        }
        std::string list(static_cast<std::size_t>(need), '\0');
        const ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got < 0 && errno == ERANGE) {
            continue;  // grew in between
        }
        if (got < 0) {
            error = errno;
            return false;
        }
        list.resize(static_cast<std::size_t>(got));
        for (std::size_t at = 0; at < list.size();) {
            const std::size_t end = list.find('\0', at);
            const std::size_t stop = end == std::string::npos ? list.size() : end;
            if (stop > at) {
                names.push_back(list.substr(at, stop - at));
            }
            at = stop + 1;
        }
        return true;
    }
}

// The value of one extended attribute; false with errno when it cannot be read.
bool attributeValue(int fd, const std::string& name, std::string& value) {
    for (;;) {
        const ssize_t need = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (need < 0) {
            return false;
        }
        value.assign(static_cast<std::size_t>(need), '\0');
        const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got < 0 && errno == ERANGE) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        value.resize(static_cast<std::size_t>(got));
        return true;
    }
}

}  // namespace

int openRegularFile(const std::string& path, struct stat* st, std::string* why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (why != nullptr) {
            *why = std::strerror(errno);
        }
        return -1;
    }
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        if (why != nullptr) {
            *why = std::string("not a regular file (") + fileKind(st->st_mode) + ")";
        }
        ::close(fd);
        return -1;
    }
    // Plain blocking reads from here on.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

void (*ArchiveFile::beforeCommitHook)() = nullptr;
void (*ArchiveFile::afterCommitHook)() = nullptr;

bool ArchiveFile::needsFlushBeforeRename(int fd) {
    struct statfs fs {};
    struct stat st {};
    if (::fstatfs(fd, &fs) != 0 || ::fstat(fd, &st) != 0) {
        return true;
    }
    if (fs.f_type == TMPFS_MAGIC) {
        return false;  // nothing on it survives a crash
    }
    if (fs.f_type != EXT4_SUPER_MAGIC) {
        return true;
    }
    // ext4 lists its options, defaults included, under the device's name.
    // Read for every archive: a device may come back with another file
    // system, or the same one with other options.
    const std::string device = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                               std::to_string(minor(st.st_dev));
    char target[PATH_MAX];
    const ssize_t n = ::readlink(device.c_str(), target, sizeof target - 1);
    if (n <= 0) {
        return true;
    }
    const std::string_view link(target, static_cast<std::size_t>(n));
    const std::string optionsPath =
        "/proc/fs/ext4/" + std::string(link.substr(link.rfind('/') + 1)) + "/options";
    const int options = ::open(optionsPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (options < 0) {
        return true;
    }
    std::string text(4096, '\0');
    const ssize_t got = ::read(options, text.data(), text.size());
    ::close(options);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    text = "\n" + text;
    const auto has = [&text](std::string_view option) {
        return text.find("\n" + std::string(option) + "\n") != std::string::npos;
    };
    const bool journal = has("data=ordered") || has("data=journal");
    return !(journal && has("auto_da_alloc"));
}

ArchiveFile::ArchiveFile(std::string path) : path_(std::move(path)) {}

ArchiveFile::~ArchiveFile() {
    rollback();
    if (readFd_ >= 0) {
        ::close(readFd_);  // lets the lock go
    }
}

ArchiveFile::Opened ArchiveFile::open(const std::function<bool()>& keepWaiting) {
    for (;;) {
        if (readFd_ >= 0) {
            ::close(readFd_);
            readFd_ = -1;
        }
        readFd_ = openRegularFile(path_, &original_, &error_);
        if (readFd_ < 0) {
            return Opened::Failed;
        }
        while (::flock(readFd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EWOULDBLOCK) {
                // A file system without locks: nothing to wait for.
                break;
            }
            if (!keepWaiting()) {
                return Opened::Cancelled;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Another update may have replaced the archive while this one waited:
        // then the lock is on the old file, and the new one must be read.
        struct stat now {};
        if (::stat(path_.c_str(), &now) != 0) {
            error_ = std::strerror(errno);
            return Opened::Failed;
        }
        if (now.st_dev == original_.st_dev && now.st_ino == original_.st_ino) {
            ::fstat(readFd_, &original_);  // as it is now, under the lock
            return Opened::Ok;
        }
    }
}

void ArchiveFile::removeLeftovers() {
    const std::string base = splitPath(path_).second;
    for (int slot = 0; slot < kNewFileSlots; ++slot) {
        const std::string name = newFileName(path_, base, slot);
        struct stat st {};
        if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            ::unlink(name.c_str());
        }
    }
}

bool ArchiveFile::failWrite(const std::string& what) {
    const int error = errno;
    writeFailed_ = true;
    error_ = what.empty() ? std::string(std::strerror(error)) : systemError(what, error);
    return false;
}

bool ArchiveFile::beginWrite() {
    rollback();
    writeFailed_ = false;
    error_.clear();
    // Unnamed first: a kill before the rename then leaves nothing behind.
    const std::string folder = splitPath(path_).first;
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        writeFd_ = fd;
        unnamed_ = true;
        return true;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
        return failWrite("");
    }
    const std::string base = splitPath(path_).second;
    for (int slot = 0; slot < kNewFileSlots; ++slot) {
        const std::string name = newFileName(path_, base, slot);
        fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            writeFd_ = fd;
            newPath_ = name;
            return true;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return failWrite("");
}

bool ArchiveFile::write(const std::string& bytes) {
    // Small pieces are gathered and written in large blocks.
    if (writeBuffer_.size() + bytes.size() > kWriteBlock && !flush()) {
        return false;
    }
    if (bytes.size() >= kWriteBlock) {
        return writeDirect(bytes.data(), bytes.size());
    }
    writeBuffer_ += bytes;
    return true;
}

bool ArchiveFile::flush() {
    const bool ok = writeDirect(writeBuffer_.data(), writeBuffer_.size());
    writeBuffer_.clear();
    return ok;
}

bool ArchiveFile::writeDirect(const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(writeFd_, data, length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failWrite("");
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ArchiveFile::copyFromArchive(std::uint64_t offset, std::uint64_t length) {
    if (!flush()) {
        return false;
    }
    while (kernelCopy_ && length > 0) {
        auto in = static_cast<loff_t>(offset);
        const ssize_t n =
            ::copy_file_range(readFd_, &in, writeFd_, nullptr, static_cast<std::size_t>(length), 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
                kernelCopy_ = false;  // not between these files: copy by reading
                break;
            }
            // The kernel does not say which side failed; the new file's is the
            // likely one (a full disk), and either way the archive stays.
            return failWrite("");
        }
        if (n == 0) {
            error_ = "the archive is shorter than its directory says";
            return false;
        }
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::uint64_t>(n);
    }
    return length == 0 || copyByReading(offset, length);
}

bool ArchiveFile::copyByReading(std::uint64_t offset, std::uint64_t length) {
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, kWriteBlock)),
                       '\0');
    while (length > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
        const ssize_t n = ::pread(readFd_, buffer.data(), want, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error_ = n < 0 ? systemError("cannot read the archive", errno)
                           : "the archive is shorter than its directory says";
            return false;
        }
        if (!writeDirect(buffer.data(), static_cast<std::size_t>(n))) {
            return false;
        }
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::uint64_t>(n);
    }
    return true;
}

bool ArchiveFile::finishWriting() {
    return flush();
}

// Owner and group first (a change of owner clears set-id bits), then the
// extended attributes (an access list among them sets the group bits), then
// the permission bits as the archive had them.
bool ArchiveFile::keepMetadata() {
    struct stat mine {};
    if (::fstat(writeFd_, &mine) != 0) {
        return failWrite("");
    }
    if ((mine.st_uid != original_.st_uid || mine.st_gid != original_.st_gid) &&
        ::fchown(writeFd_, original_.st_uid, original_.st_gid) != 0) {
        // Saving would hand the archive to whoever saves it: refused.
        return failWrite("cannot keep the archive's owner (user " +
                         std::to_string(original_.st_uid) + ", group " +
                         std::to_string(original_.st_gid) + ")");
    }
    std::vector<std::string> names;
    int listError = 0;
    if (!attributeNames(readFd_, names, listError)) {
        errno = listError;
        return failWrite("cannot read the archive's extended attributes");
    }
    std::string value;
    std::string present;
    for (const std::string& name : names) {
        if (!attributeValue(readFd_, name, value)) {
            return failWrite("cannot read the archive's extended attribute " + name);
        }
        // A label the new file was given already as it stands is left alone.
        if (attributeValue(writeFd_, name, present) && present == value) {
            continue;
        }
        if (::fsetxattr(writeFd_, name.c_str(), value.data(), value.size(), 0) != 0) {
            return failWrite("cannot keep the archive's extended attribute " + name);
        }
    }
    // Best effort: a file system without Unix permissions (vfat) refuses
    // them, and the archive is still worth saving there.
    ::fchmod(writeFd_, original_.st_mode & 07777);
    if (modified_) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, *modified_};
        if (::futimens(writeFd_, times) != 0) {
            return failWrite("cannot set the archive's date");
        }
    }
    return true;
}

bool ArchiveFile::commit() {
    if (!flush() || !keepMetadata()) {
        rollback();
        return false;
    }
    if (needsFlushBeforeRename(writeFd_) && ::fdatasync(writeFd_) != 0 && errno != EINVAL) {
        failWrite("");
        rollback();
        return false;
    }
    if (unnamed_) {
        // The new file gets a name only now, under the archive's lock; a kill
        // before the rename below leaves it for the next update to remove.
        const std::string base = splitPath(path_).second;
        const std::string self = "/proc/self/fd/" + std::to_string(writeFd_);
        for (int slot = 0; slot < kNewFileSlots && newPath_.empty(); ++slot) {
            const std::string name = newFileName(path_, base, slot);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
                ::linkat(writeFd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) {
                newPath_ = name;
            } else if (errno != EEXIST) {
                break;
            }
        }
        if (newPath_.empty()) {
            failWrite("");
            rollback();
            return false;
        }
        unnamed_ = false;
    }
    if (beforeCommitHook) {
        beforeCommitHook();
    }
    // The folder is not flushed: after a crash the rename may be lost, which
    // leaves the old archive, whole, and that is all this promises.
    if (::rename(newPath_.c_str(), path_.c_str()) != 0) {
        failWrite("");
        rollback();
        return false;
    }
    newPath_.clear();
    ::close(writeFd_);
    writeFd_ = -1;
    if (afterCommitHook) {
        afterCommitHook();
    }
    return true;
}

void ArchiveFile::rollback() {
    writeBuffer_.clear();
    if (writeFd_ >= 0) {
        ::close(writeFd_);
        writeFd_ = -1;
    }
    unnamed_ = false;
    if (!newPath_.empty()) {
        ::unlink(newPath_.c_str());
        newPath_.clear();
    }
}

}  // namespace dirtally
