#include "platform/archive_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>
#include <utility>

namespace dirtally {

namespace {

constexpr std::string_view kSuffixChars =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Updates running side by side (or killed ones) each need a name of their
// own; a new file takes the first of these that is free.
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

}  // namespace

void (*ArchiveFile::beforeCommitHook)() = nullptr;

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

ArchiveFile::ArchiveFile(std::string path, int fd, const struct stat& st)
    : path_(std::move(path)), readFd_(fd), original_(st) {}

ArchiveFile::~ArchiveFile() {
    rollback();
    if (readFd_ >= 0) {
        ::close(readFd_);
    }
}

void ArchiveFile::removeLeftovers(const std::string& path) {
    const std::string base = splitPath(path).second;
    for (int slot = 0; slot < kNewFileSlots; ++slot) {
        const std::string name = newFileName(path, base, slot);
        const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat st {};
        // A running update holds a lock on its new file; a killed one does not.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::unlink(name.c_str());
        }
        ::close(fd);
    }
}

bool ArchiveFile::beginWrite() {
    rollback();
    writeFailed_ = false;
    const std::string base = splitPath(path_).second;
    for (int slot = 0; slot < kNewFileSlots; ++slot) {
        const std::string name = newFileName(path_, base, slot);
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX | LOCK_NB);
            writeFd_ = fd;
            newPath_ = name;
            return true;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    writeFailed_ = true;
    return false;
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
            writeFailed_ = true;
            return false;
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
            writeFailed_ = true;
            return false;
        }
        if (n == 0) {
            return false;  // the archive is shorter than its directory says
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

bool ArchiveFile::commit() {
    if (!flush()) {
        rollback();
        return false;
    }
    if (beforeCommitHook) {
        beforeCommitHook();
    }
    // The archive's permission bits and, where allowed, its owner; a file
    // that belongs to another user keeps ours, as any new file would.
    if (::fchown(writeFd_, original_.st_uid, original_.st_gid) != 0) {
        ::fchown(writeFd_, static_cast<uid_t>(-1), original_.st_gid);
    }
    // Best effort: a file system without Unix permissions (vfat) refuses
    // them, and the archive is still worth saving there.
    ::fchmod(writeFd_, original_.st_mode & 07777);
    if (needsFlushBeforeRename(writeFd_) && ::fdatasync(writeFd_) != 0 && errno != EINVAL) {
        writeFailed_ = true;
        rollback();
        return false;
    }
    // Renamed while still open and locked, so no other update can take it for
    // a leftover in between. The folder is not flushed: after a crash the
    // rename may be lost, which leaves the old archive, whole, and that is all
    // this promises.
    if (::rename(newPath_.c_str(), path_.c_str()) != 0) {
        writeFailed_ = true;
        rollback();
        return false;
    }
    newPath_.clear();
    ::close(writeFd_);
    writeFd_ = -1;
    return true;
}

void ArchiveFile::rollback() {
    writeBuffer_.clear();
    if (writeFd_ >= 0) {
        ::close(writeFd_);
        writeFd_ = -1;
    }
    if (!newPath_.empty()) {
        ::unlink(newPath_.c_str());
        newPath_.clear();
    }
}

}  // namespace dirtally
