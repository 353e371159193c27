#include "archive/archive_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_system.h"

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

}  // namespace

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
    FileSystem& real = realFileSystem();
    int options = -1;
    if (real.open(AT_FDCWD, optionsPath, O_RDONLY, 0, options) != 0) {
        return true;
    }
    std::string text;
    readToEnd(real, options, text, 4096);
    real.close(options);
    text = "\n" + text;
    const auto has = [&text](std::string_view option) {
        return text.find("\n" + std::string(option) + "\n") != std::string::npos;
    };
    const bool journal = has("data=ordered") || has("data=journal");
    return !(journal && has("auto_da_alloc"));
}

ArchiveFile::ArchiveFile(std::string path, FileSystem& fs) : fs_(fs), path_(std::move(path)) {}

ArchiveFile::~ArchiveFile() {
    rollback();
    if (readFd_ >= 0) {
        fs_.close(readFd_);  // lets the lock go
    }
}

ArchiveFile::Opened ArchiveFile::open(const std::function<bool()>& keepWaiting) {
    for (;;) {
        if (readFd_ >= 0) {
            fs_.close(readFd_);
            readFd_ = -1;
        }
        if (const int error = openRegular(fs_, AT_FDCWD, path_, O_RDONLY, 0, readFd_, original_);
            error) {
            error_ = openFailureText(error, original_);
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
        if (const int error = fs_.status(path_, now); error) {
            error_ = std::strerror(error);
            return Opened::Failed;
        }
        if (now.st_dev == original_.st_dev && now.st_ino == original_.st_ino) {
            fs_.statusOf(readFd_, original_);  // as it is now, under the lock
            return Opened::Ok;
        }
    }
}

void ArchiveFile::removeLeftovers() {
    const std::string base = splitPath(path_).second;
    for (int slot = 0; slot < kNewFileSlots; ++slot) {
        const std::string name = newFileName(path_, base, slot);
        struct stat st {};
        if (fs_.linkStatus(name, st) == 0 && S_ISREG(st.st_mode)) {
            fs_.remove(AT_FDCWD, name);
        }
    }
}

bool ArchiveFile::failWrite(const std::string& what, int error) {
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
    int error = fs_.open(AT_FDCWD, folder, O_TMPFILE | O_RDWR, 0600, writeFd_);
    if (error == 0) {
        unnamed_ = true;
        return true;
    }
    if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL && error != ENOENT) {
        return failWrite("", error);
    }
    const std::string base = splitPath(path_).second;
    for (int slot = 0; slot < kNewFileSlots; ++slot) {
        const std::string name = newFileName(path_, base, slot);
        error = fs_.open(AT_FDCWD, name, O_RDWR | O_CREAT | O_EXCL, 0600, writeFd_);
        if (error == 0) {
            newPath_ = name;
            return true;
        }
        if (error != EEXIST) {
            break;
        }
    }
    writeFd_ = -1;
    return failWrite("", error);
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
    if (const int error = fs_.write(writeFd_, data, length); error) {
        return failWrite("", error);
    }
    return true;
}

bool ArchiveFile::copyFromArchive(std::uint64_t offset, std::uint64_t length) {
    if (!flush()) {
        return false;
    }
    while (kernelCopy_ && length > 0) {
        std::size_t copied = 0;
        const int error =
            fs_.copy(readFd_, offset, writeFd_, static_cast<std::size_t>(length), copied);
        if (error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
            kernelCopy_ = false;  // not between these files: copy by reading
            break;
        }
        if (error != 0) {
            // The kernel does not say which side failed; the new file's is the
            // likely one (a full disk), and either way the archive stays.
            return failWrite("", error);
        }
        if (copied == 0) {
            error_ = "the archive is shorter than its directory says";
            return false;
        }
        offset += copied;
        length -= copied;
    }
    return length == 0 || copyByReading(offset, length);
}

bool ArchiveFile::copyByReading(std::uint64_t offset, std::uint64_t length) {
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, kWriteBlock)),
                       '\0');
    while (length > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
        std::size_t got = 0;
        const int error = fs_.readAt(readFd_, buffer.data(), want, offset, got);
        if (error != 0 || got == 0) {
            error_ = error != 0 ? systemError("cannot read the archive", error)
                                : "the archive is shorter than its directory says";
            return false;
        }
        if (!writeDirect(buffer.data(), got)) {
            return false;
        }
        offset += got;
        length -= got;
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
    if (const int error = fs_.statusOf(writeFd_, mine); error) {
        return failWrite("", error);
    }
    if (mine.st_uid != original_.st_uid || mine.st_gid != original_.st_gid) {
        if (const int error = fs_.setOwnerOf(writeFd_, original_.st_uid, original_.st_gid); error) {
            // Saving would hand the archive to whoever saves it: refused.
            return failWrite("cannot keep the archive's owner (user " +
                                 std::to_string(original_.st_uid) + ", group " +
                                 std::to_string(original_.st_gid) + ")",
                             error);
        }
    }
    std::vector<std::string> names;
    if (const int error = fs_.attributeNames(readFd_, names); error) {
        return failWrite("cannot read the archive's extended attributes", error);
    }
    std::string value;
    std::string present;
    for (const std::string& name : names) {
        if (const int error = fs_.attribute(readFd_, name, value); error) {
            return failWrite("cannot read the archive's extended attribute " + name, error);
        }
        // A label the new file was given already as it stands is left alone.
        if (fs_.attribute(writeFd_, name, present) == 0 && present == value) {
            continue;
        }
        if (const int error = fs_.setAttribute(writeFd_, name, value); error) {
            return failWrite("cannot keep the archive's extended attribute " + name, error);
        }
    }
    // Best effort: a file system without Unix permissions (vfat) refuses
    // them, and the archive is still worth saving there.
    fs_.setModeOf(writeFd_, original_.st_mode & 07777);
    if (modified_) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, *modified_};
        if (const int error = fs_.setTimesOf(writeFd_, times); error) {
            return failWrite("cannot set the archive's date", error);
        }
    }
    return true;
}

bool ArchiveFile::commit() {
    if (!flush() || !keepMetadata()) {
        rollback();
        return false;
    }
    if (needsFlushBeforeRename(writeFd_)) {
        if (const int error = fs_.flush(writeFd_); error != 0 && error != EINVAL) {
            failWrite("", error);
            rollback();
            return false;
        }
    }
    if (unnamed_) {
        // The new file gets a name only now, under the archive's lock; a kill
        // before the rename below leaves it for the next update to remove.
        const std::string base = splitPath(path_).second;
        int error = 0;
        for (int slot = 0; slot < kNewFileSlots && newPath_.empty(); ++slot) {
            const std::string name = newFileName(path_, base, slot);
            error = fs_.linkUnnamed(writeFd_, name);
            if (error == 0) {
                newPath_ = name;
            } else if (error != EEXIST) {
                break;
            }
        }
        if (newPath_.empty()) {
            failWrite("", error);
            rollback();
            return false;
        }
        unnamed_ = false;
    }
    if (beforeCommitHook) {
        beforeCommitHook();
    }
    // The lock keeps DirTally's own updates out, not other programs: one that
    // wrote into the archive while it was copied (a download or a sync tool
    // writing in place), or put another file in its place, would lose that
    // write to the rename. Checked last, so as little time as can be passes
    // between the check and the rename.
    if (changedSinceOpened()) {
        error_ = "changed by another program while saving; nothing was written";
        rollback();
        return false;
    }
    // The folder is not flushed: after a crash the rename may be lost, which
    // leaves the old archive, whole, and that is all this promises.
    if (const int error = fs_.rename(newPath_, path_); error) {
        failWrite("", error);
        rollback();
        return false;
    }
    newPath_.clear();
    fs_.close(writeFd_);
    writeFd_ = -1;
    if (afterCommitHook) {
        afterCommitHook();
    }
    return true;
}

bool ArchiveFile::changedSinceOpened() {
    struct stat now {};
    struct stat named {};
    if (fs_.statusOf(readFd_, now) != 0 || fs_.status(path_, named) != 0) {
        return true;
    }
    const auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return now.st_size != original_.st_size || !same(now.st_mtim, original_.st_mtim) ||
           !same(now.st_ctim, original_.st_ctim) || named.st_dev != original_.st_dev ||
           named.st_ino != original_.st_ino;
}

void ArchiveFile::rollback() {
    writeBuffer_.clear();
    if (writeFd_ >= 0) {
        fs_.close(writeFd_);
        writeFd_ = -1;
    }
    unnamed_ = false;
    if (!newPath_.empty()) {
        fs_.remove(AT_FDCWD, newPath_);
        newPath_.clear();
    }
}

}  // namespace dirtally
