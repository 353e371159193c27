#pragma once

// Reading and writing open descriptors with the system's calls, each
// retried when a signal interrupts it. The file system interface
// (file_system.h) is built on these; platform code that reads on its own
// (the ZIP directory, the tag stream) uses them directly.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace dirtally {

// One read(2): the bytes read, 0 at the end, -1 with errno.
ssize_t readSome(int fd, void* data, std::size_t size);

// One pread(2) at offset: the bytes read, 0 at the end, -1 with errno.
ssize_t readSomeAt(int fd, void* data, std::size_t size, std::uint64_t offset);

// Reads exactly size bytes at offset; false when the file ends before them
// (errno 0) or a read fails (errno set).
bool readAllAt(int fd, void* data, std::size_t size, std::uint64_t offset);

// Writes all size bytes. A descriptor left non-blocking by another program
// (standard output) is waited on until it takes more. 0, or the errno of the
// write that failed.
int writeAll(int fd, const void* data, std::size_t size);

// One copy_file_range(2) of up to length bytes from offset in `from` to the
// current position of `to`: the bytes copied, 0 at the end of `from`, -1
// with errno.
ssize_t copySome(int from, std::uint64_t offset, int to, std::size_t length);

// Clears O_NONBLOCK on fd: plain blocking reads and writes from here on.
void clearNonBlocking(int fd);

// Closes a descriptor when it goes out of scope (a negative one is none).
class FdCloser {
  public:
    explicit FdCloser(int fd) : fd_(fd) {}
    ~FdCloser();
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

  private:
    int fd_;
};

}  // namespace dirtally
