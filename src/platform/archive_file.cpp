#include "platform/archive_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

namespace dirtally {

namespace {

constexpr std::string_view kSuffixChars =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The new file is "<archive>." and six letters or digits: four random ones
// and two that check them against the archive's name. Only a name that passes
// the check counts as ours, so a user's "archive.zip.backup" is never taken
// for a leftover.
std::string checkChars(std::string_view base, std::string_view random4) {
    std::uint32_t h = 2166136261u;  // FNV-1a
    auto mix = [&h](std::string_view s) {
        for (char c : s) {
            h ^= static_cast<unsigned char>(c);
            h *= 16777619u;
        }
    };
    mix(base);
    mix(std::string_view("\0dirtally\0", 10));
    mix(random4);
    const std::size_t n = kSuffixChars.size();
    return {kSuffixChars[h % n], kSuffixChars[(h / n) % n]};
}

bool isOurSuffix(std::string_view base, std::string_view suffix) {
    if (suffix.size() != 6) {
        return false;
    }
    for (char c : suffix) {
        if (kSuffixChars.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return checkChars(base, suffix.substr(0, 4)) == suffix.substr(4);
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

ArchiveFile::ArchiveFile(std::string path, int fd, const struct stat& st)
    : path_(std::move(path)), readFd_(fd), original_(st) {
    zip_error_init(&error_);
}

ArchiveFile::~ArchiveFile() {
    rollback();
    if (readFd_ >= 0) {
        ::close(readFd_);
    }
    zip_error_fini(&error_);
}

void ArchiveFile::removeLeftovers(const std::string& path) {
    const auto [dir, base] = splitPath(path);
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        return;
    }
    std::vector<std::string> leftovers;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name(e->d_name);
        if (name.size() == base.size() + 7 && name.substr(0, base.size()) == base &&
            name[base.size()] == '.' && isOurSuffix(base, name.substr(base.size() + 1))) {
            leftovers.emplace_back(name);
        }
    }
    ::closedir(d);
    for (const std::string& name : leftovers) {
        const std::string full = dir + "/" + name;
        const int fd = ::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat st {};
        // A running update holds a lock on its new file; a killed one does not.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::unlink(full.c_str());
        }
        ::close(fd);
    }
}

bool ArchiveFile::beginWrite() {
    rollback();
    const auto [dir, base] = splitPath(path_);
    std::random_device rd;
    std::mt19937 gen(rd());
    std::uniform_int_distribution<std::size_t> pick(0, kSuffixChars.size() - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string random4;
        for (int i = 0; i < 4; ++i) {
            random4 += kSuffixChars[pick(gen)];
        }
        const std::string candidate = path_ + "." + random4 + checkChars(base, random4);
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX | LOCK_NB);
            writeFd_ = fd;
            newPath_ = candidate;
            return true;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    failWrite(ZIP_ER_TMPOPEN, errno);
    return false;
}

void ArchiveFile::failWrite(int zipError, int systemError) {
    zip_error_set(&error_, zipError, systemError);
    writeFailed_ = true;
}

bool ArchiveFile::writeAll(const void* data, std::size_t length) {
    // libzip writes in many small pieces; they are gathered here and written
    // in large blocks.
    if (writeBuffer_.size() + length > kWriteBlock && !flush()) {
        return false;
    }
    if (length >= kWriteBlock) {
        return writeDirect(data, length);
    }
    writeBuffer_.append(static_cast<const char*>(data), length);
    return true;
}

bool ArchiveFile::flush() {
    const bool ok = writeDirect(writeBuffer_.data(), writeBuffer_.size());
    writeBuffer_.clear();
    return ok;
}

bool ArchiveFile::writeDirect(const void* data, std::size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(writeFd_, p, length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            failWrite(ZIP_ER_WRITE, errno);
            return false;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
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
    if (::fdatasync(writeFd_) != 0 && errno != EINVAL) {
        failWrite(ZIP_ER_WRITE, errno);
        rollback();
        return false;
    }
    // Renamed while still open and locked, so no other update can take it for
    // a leftover in between. The folder is not flushed: after a crash the
    // rename may be lost, which leaves the old archive, whole, and that is all
    // this promises.
    if (::rename(newPath_.c_str(), path_.c_str()) != 0) {
        failWrite(ZIP_ER_RENAME, errno);
        rollback();
        return false;
    }
    newPath_.clear();
    ::close(writeFd_);  // the data is on the disk already: nothing left to report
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

bool ArchiveFile::replaceWith(const std::string& bytes) {
    if (!beginWrite()) {
        errno = zip_error_code_system(&error_);
        return false;
    }
    if (!writeAll(bytes.data(), bytes.size()) || !commit()) {
        const int err = zip_error_code_system(&error_);
        rollback();
        errno = err;
        return false;
    }
    return true;
}

zip_source_t* ArchiveFile::source(zip_error_t* error) {
    return zip_source_function_create(&ArchiveFile::callback, this, error);
}

zip_int64_t ArchiveFile::callback(void* state, void* data, zip_uint64_t length,
                                  zip_source_cmd_t cmd) {
    auto* self = static_cast<ArchiveFile*>(state);
    const auto size = static_cast<zip_uint64_t>(self->original_.st_size);
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            self->readOffset_ = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            for (;;) {
                const ssize_t n =
                    ::pread(self->readFd_, data, length, static_cast<off_t>(self->readOffset_));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n < 0) {
                    zip_error_set(&self->error_, ZIP_ER_READ, errno);
                    return -1;
                }
                self->readOffset_ += static_cast<zip_uint64_t>(n);
                return n;
            }
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            if (length < sizeof(zip_stat_t)) {
                zip_error_set(&self->error_, ZIP_ER_INVAL, 0);
                return -1;
            }
            zip_stat_init(st);
            st->size = size;
            st->mtime = self->original_.st_mtime;
            st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t to = zip_source_seek_compute_offset(self->readOffset_, size, data,
                                                                  length, &self->error_);
            if (to < 0) {
                return -1;
            }
            self->readOffset_ = static_cast<zip_uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(self->readOffset_);
        case ZIP_SOURCE_BEGIN_WRITE:
            return self->beginWrite() ? 0 : -1;
        case ZIP_SOURCE_WRITE:
            return self->writeAll(data, length) ? static_cast<zip_int64_t>(length) : -1;
        case ZIP_SOURCE_SEEK_WRITE: {
            if (!self->flush()) {
                return -1;
            }
            struct stat st {};
            const off_t at = ::lseek(self->writeFd_, 0, SEEK_CUR);
            if (at < 0 || ::fstat(self->writeFd_, &st) != 0) {
                self->failWrite(ZIP_ER_SEEK, errno);
                return -1;
            }
            const zip_int64_t to = zip_source_seek_compute_offset(
                static_cast<zip_uint64_t>(at), static_cast<zip_uint64_t>(st.st_size), data, length,
                &self->error_);
            if (to < 0) {
                self->writeFailed_ = true;
                return -1;
            }
            if (::lseek(self->writeFd_, static_cast<off_t>(to), SEEK_SET) < 0) {
                self->failWrite(ZIP_ER_SEEK, errno);
                return -1;
            }
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE: {
            if (!self->flush()) {
                return -1;
            }
            const off_t at = ::lseek(self->writeFd_, 0, SEEK_CUR);
            if (at < 0) {
                self->failWrite(ZIP_ER_TELL, errno);
                return -1;
            }
            return at;
        }
        case ZIP_SOURCE_COMMIT_WRITE:
            return self->commit() ? 0 : -1;
        case ZIP_SOURCE_ROLLBACK_WRITE:
            self->rollback();
            return 0;
        case ZIP_SOURCE_REMOVE:
            // An archive is never removed for having lost its members.
            zip_error_set(&self->error_, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&self->error_, data, length);
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_WRITABLE;
        default:
            zip_error_set(&self->error_, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

}  // namespace dirtally
