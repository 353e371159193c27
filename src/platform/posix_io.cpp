/*
 * Wraps read, pread, write and copy_file_range so each is retried after a signal interrupts it
 * (EINTR), and adds whole-span reads and writes, a switch back to blocking mode and a scoped
 * descriptor closer.
 */
#include "platform/posix_io.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace dirtally {

ssize_t readSome(int fd, void* data, std::size_t size) {
    ssize_t n;
    do {
        n = ::read(fd, data, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t readSomeAt(int fd, void* data, std::size_t size, std::uint64_t offset) {
    ssize_t n;
    do {
        n = ::pread(fd, data, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n;
}

bool readAllAt(int fd, void* data, std::size_t size, std::uint64_t offset) {
    auto* out = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = readSomeAt(fd, out, size, offset);
        // An early end of file sets errno to 0, so callers can tell it from a failed read, whose
        // errno is kept.
        if (n <= 0) {
            if (n == 0) {
                errno = 0;
            }
            return false;
        }
        out += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

int writeAll(int fd, const void* data, std::size_t size) {
    const auto* in = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, in, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A full non-blocking descriptor is waited on with poll until it can take more, then
            // the write is tried again.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd pfd{fd, POLLOUT, 0};
                ::poll(&pfd, 1, -1);
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return EIO;  // no progress: never loop on it
        }
        in += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

ssize_t copySome(int from, std::uint64_t offset, int to, std::size_t length) {
    ssize_t n;
    do {
        // in is rebuilt on each attempt because copy_file_range advances it; the source offset
        // comes from the argument, so the file position of from stays where it was.
        auto in = static_cast<loff_t>(offset);
        n = ::copy_file_range(from, &in, to, nullptr, length, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

void clearNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
}

FdCloser::~FdCloser() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace dirtally
