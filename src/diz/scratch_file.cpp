/*
 * Creates, reads and removes the scratch description file through POSIX calls, and reads a
 * description from a descriptor opened elsewhere. Writing first removes any old file, then creates
 * a new one exclusively, so no link or existing file is written through; a failed write or close
 * removes the partial file. Both readers share readUpTo, which stops at maxBytes, and each failure
 * becomes a Status holding the system's error text and the path.
 */
#include "diz/scratch_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dirtally {
namespace {

Status failure(const char* what, int err, const std::string& path) {
    return Status::error(std::string(what) + ": " + std::strerror(err), path);
}

// Reads fd in steps of at most 64 KiB until its end or until maxBytes bytes
// are in. Returns 0, or the errno of a failed read (bytes is then empty).
int readUpTo(int fd, std::string& bytes, std::size_t maxBytes) {
    char buffer[65536];
    while (bytes.size() < maxBytes) {
        // Caps each read so reading stops exactly at maxBytes: with maxBytes 100000 the reads ask
        // for 65536, then 34464.
        const std::size_t want = std::min(sizeof buffer, maxBytes - bytes.size());
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int err = errno;
            bytes.clear();
            return err;
        }
        // A read of zero bytes is the end of the file.
        if (n == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

// A file that is already absent (ENOENT) counts as removed.
Status removeScratchFile(const std::string& path) {
    // unlink removes a link itself, never its target; on Linux the folder's
    // permission decides, so a read-only scratch file needs no chmod first.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return failure("cannot remove the description file", errno, path);
    }
    return Status::ok();
}

Status writeScratchFile(const std::string& path, std::string_view bytes) {
    if (Status removed = removeScratchFile(path); !removed) {
        return removed;
    }
    // O_EXCL with O_NOFOLLOW makes the open fail rather than reuse a file or follow a link placed
    // at path after the removal; the file is readable by its owner only.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return failure("cannot create the description file", errno, path);
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write that returns zero for a non-empty request is reported as EIO, so the loop cannot
        // spin.
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(path.c_str());
            return failure("cannot write the description file", err, path);
        }
        done += static_cast<std::size_t>(n);
    }
    // close can report a write error that surfaced late, so it is checked and the file is removed
    // then as well.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(path.c_str());
        return failure("cannot write the description file", err, path);
    }
    return Status::ok();
}

Status readScratchFile(const std::string& path, std::string& bytes, std::size_t maxBytes) {
    // Cleared first, so a failed open also leaves bytes empty.
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return failure("cannot open the description file", errno, path);
    }
    const int err = readUpTo(fd, bytes, maxBytes);
    ::close(fd);
    if (err != 0) {
        return failure("cannot read the description file", err, path);
    }
    return Status::ok();
}

// Does not close fd; the caller keeps ownership, and name only labels the error message.
Status readDescriptionStream(int fd, const std::string& name, std::string& bytes,
                             std::size_t maxBytes) {
    bytes.clear();
    if (const int err = readUpTo(fd, bytes, maxBytes); err != 0) {
        return Status::error("cannot read " + name + ": " + std::strerror(err));
    }
    return Status::ok();
}

}  // namespace dirtally
