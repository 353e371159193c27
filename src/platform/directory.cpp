#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fs.h"

namespace dirtally {

namespace {

Status unreadable(const std::string& dir, int error) {
    return Status::error(std::string("cannot read the directory: ") + std::strerror(error), dir);
}

}  // namespace

DirListing readDirectory(const std::string& dir) {
    DirListing out;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        out.status = unreadable(dir, errno);
        return out;
    }
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        const int error = errno;
        ::close(fd);
        out.status = unreadable(dir, error);
        return out;
    }

    int failure = 0;
    for (;;) {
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
                continue;  // special files are never listed, never stat'ed through
            default:
                break;
        }
        // Follows links: a link stands for what it reaches. stat never opens
        // the file, so a FIFO behind a link cannot block here either.
        struct stat st;
        if (::fstatat(fd, name, &st, 0) != 0) {
            if (errno == EACCES) {
                // Without search permission on the directory every entry
                // fails this way; a link into an unreadable place fails alone.
                struct stat self;
                if (::fstatat(fd, name, &self, AT_SYMLINK_NOFOLLOW) != 0 && errno == EACCES) {
                    failure = EACCES;
                    break;
                }
            }
            continue;  // dangling link, link loop, or vanished meanwhile
        }
        if (S_ISREG(st.st_mode)) {
            out.files.push_back(
                FileEntry{name, static_cast<std::uint64_t>(st.st_size), st.st_mtime});
        } else if (S_ISDIR(st.st_mode)) {
            out.dirs.push_back(SubDir{name, st.st_dev, st.st_ino});
        }
    }
    ::closedir(stream);

    if (failure != 0) {
        out.files.clear();
        out.dirs.clear();
        out.status = unreadable(dir, failure);
        return out;
    }
    std::sort(out.files.begin(), out.files.end(),
              [](const FileEntry& a, const FileEntry& b) { return listingLess(a.name, b.name); });
    std::sort(out.dirs.begin(), out.dirs.end(),
              [](const SubDir& a, const SubDir& b) { return listingLess(a.name, b.name); });
    return out;
}

}  // namespace dirtally
