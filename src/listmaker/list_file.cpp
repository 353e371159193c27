#include "listmaker/list_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dirtally {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

std::string reason(int err) {
    return std::strerror(err);
}

}  // namespace

ListFile::~ListFile() {
    close();
}

Status ListFile::open(const std::string& path, Mode mode) {
    close();
    status_ = Status::ok();
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK;
    flags |= mode == Mode::Create ? O_TRUNC : O_APPEND;
    // O_NONBLOCK keeps a FIFO of that name from blocking the open; it is
    // refused below and cleared again for a regular file.
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        return Status::error("cannot open the list file: " + reason(errno), path);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Status::error("cannot open the list file: not a regular file", path);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    owned_ = true;
    path_ = path;
    buffer_.reserve(kBufferSize);
    return Status::ok();
}

void ListFile::attach(int fd, std::string displayName) {
    close();
    status_ = Status::ok();
    fd_ = fd;
    owned_ = false;
    path_ = std::move(displayName);
    buffer_.reserve(kBufferSize);
}

void ListFile::write(std::string_view bytes) {
    if (fd_ < 0 || !status_.isOk()) {
        return;
    }
    if (buffer_.size() + bytes.size() > kBufferSize) {
        writeOut(buffer_.data(), buffer_.size());
        buffer_.clear();
        if (bytes.size() >= kBufferSize) {
            writeOut(bytes.data(), bytes.size());
            return;
        }
    }
    buffer_.append(bytes);
}

void ListFile::writeOut(const char* data, std::size_t size) {
    while (size > 0 && status_.isOk()) {
        ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Standard output may have been left non-blocking by the
                // program reading it: wait until it takes more.
                pollfd pfd{fd_, POLLOUT, 0};
                ::poll(&pfd, 1, -1);
                continue;
            }
            status_ = Status::error("cannot write the list file: " + reason(errno), path_);
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

Status ListFile::flush() {
    if (fd_ >= 0 && status_.isOk() && !buffer_.empty()) {
        writeOut(buffer_.data(), buffer_.size());
    }
    buffer_.clear();
    return status_;
}

Status ListFile::close() {
    if (fd_ < 0) {
        return status_;
    }
    flush();
    if (owned_ && ::close(fd_) != 0 && status_.isOk()) {
        // On some file systems (NFS, a full quota) the failure of a write
        // shows only here.
        status_ = Status::error("cannot close the list file: " + reason(errno), path_);
    }
    fd_ = -1;
    owned_ = false;
    return status_;
}

}  // namespace dirtally
