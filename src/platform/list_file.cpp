#include "platform/list_file.h"

#include <fcntl.h>
#include <sys/stat.h>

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
    const int flags = O_WRONLY | O_CREAT | (mode == Mode::Create ? O_TRUNC : O_APPEND);
    int fd = -1;
    struct stat st {};
    if (const int error = openRegular(fs_, AT_FDCWD, path, flags, 0666, fd, st); error) {
        return Status::error(
            "cannot open the list file: " +
                (error == kNotRegularFile ? std::string("not a regular file") : reason(error)),
            path);
    }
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
    if (!status_.isOk()) {
        return;
    }
    // Standard output may have been left non-blocking by the program reading
    // it: the write waits until it takes more.
    if (const int error = fs_.write(fd_, data, size); error) {
        status_ = Status::error("cannot write the list file: " + reason(error), path_);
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
    if (owned_) {
        // On some file systems (NFS, a full quota) the failure of a write
        // shows only here.
        if (const int error = fs_.close(fd_); error && status_.isOk()) {
            status_ = Status::error("cannot close the list file: " + reason(error), path_);
        }
    }
    fd_ = -1;
    owned_ = false;
    return status_;
}

}  // namespace dirtally
