#include "platform/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "text/listing_order.h"

namespace dirtally {

namespace {

Status unreadable(const std::string& dir, int error) {
    return Status::error(std::string("cannot read the directory: ") + std::strerror(error), dir);
}

}  // namespace

DirListing readDirectory(const std::string& dir) {
    return readDirectoryAt(AT_FDCWD, dir, dir);
}

DirListing readDirectoryAt(int parentFd, const std::string& dirName, const std::string& dir,
                           int* dirFd, const std::atomic<bool>* stop) {
    DirListing out;
    if (dirFd != nullptr) {
        *dirFd = -1;
    }
    const int fd = ::openat(parentFd, dirName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        out.status = unreadable(dir, errno);
        return out;
    }
    // The stream owns the descriptor it is given; a caller who keeps the
    // directory open gets the original.
    const int streamFd = dirFd != nullptr ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : fd;
    DIR* stream = streamFd < 0 ? nullptr : ::fdopendir(streamFd);
    if (stream == nullptr) {
        const int error = errno;
        if (streamFd >= 0 && streamFd != fd) {
            ::close(streamFd);
        }
        ::close(fd);
        out.status = unreadable(dir, error);
        return out;
    }

    int failure = 0;
    for (;;) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
            failure = ECANCELED;
            break;
        }
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
            failure = errno;
            break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.') {
            continue;  // hidden, and "." and ".."
        }
        switch (entry->d_type) {
            case DT_FIFO:
            case DT_SOCK:
            case DT_CHR:
            case DT_BLK:
                out.others.emplace_back(name);
                continue;  // special files are never listed, never stat'ed through
            default:
                break;
        }
        // Follows links: a link stands for what it reaches. stat never opens
        // the file, so a FIFO behind a link cannot block here either.
        struct stat st;
        if (::fstatat(fd, name, &st, 0) != 0) {
            const int error = errno;
            if (error == EACCES) {
                // Without search permission on the directory every entry
                // fails this way; a link into an unreadable place fails alone.
                struct stat self;
                if (::fstatat(fd, name, &self, AT_SYMLINK_NOFOLLOW) != 0 && errno == EACCES) {
                    failure = EACCES;
                    break;
                }
            }
            // A dangling link, a link loop or a link out of reach is named
            // among the others; an entry that vanished meanwhile is not.
            if (error != ENOENT || ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                out.others.emplace_back(name);
            }
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            FileEntry file;
            file.name = name;
            file.size = static_cast<std::uint64_t>(st.st_size);
            file.mtime = st.st_mtime;
            file.dev = st.st_dev;
            file.ino = st.st_ino;
            file.mtimeNs = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
            file.ctimeNs = std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
            file.mode = st.st_mode;
            file.uid = st.st_uid;
            out.files.push_back(std::move(file));
        } else if (S_ISDIR(st.st_mode)) {
            bool link = entry->d_type == DT_LNK;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat self;
                link =
                    ::fstatat(fd, name, &self, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(self.st_mode);
            }
            out.dirs.push_back(SubDir{name, st.st_dev, st.st_ino, link});
        } else {
            out.others.emplace_back(name);  // a special file behind a link, or of unknown type
        }
    }
    ::closedir(stream);

    if (failure != 0) {
        if (dirFd != nullptr) {
            ::close(fd);
        }
        out.files.clear();
        out.dirs.clear();
        out.others.clear();
        out.status = unreadable(dir, failure);
        return out;
    }
    if (dirFd != nullptr) {
        *dirFd = fd;
    }
    sortForListing(out.files, [](const FileEntry& f) -> const std::string& { return f.name; });
    sortForListing(out.dirs, [](const SubDir& d) -> const std::string& { return d.name; });
    return out;
}

}  // namespace dirtally
