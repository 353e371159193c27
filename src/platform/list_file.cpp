#include "platform/list_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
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
    // A list appended to is opened for reading too, so that its last byte
    // can be seen; one this user may only write is appended to as it is.
    const int flags = O_CREAT | (mode == Mode::Create ? O_WRONLY | O_TRUNC : O_RDWR | O_APPEND);
    int fd = -1;
    struct stat st {};
    int error = openRegular(fs_, AT_FDCWD, path, flags, 0666, fd, st);
    if (error == EACCES && mode == Mode::Append) {
        error = openRegular(fs_, AT_FDCWD, path, O_WRONLY | O_APPEND, 0666, fd, st);
    }
    if (error) {
        return Status::error(
            "cannot open the list file: " +
                (error == kNotRegularFile ? std::string("not a regular file") : reason(error)),
            path);
    }
    endsInsideLine_ = false;
    if (mode == Mode::Append && st.st_size > 0) {
        char last = '\n';
        std::size_t got = 0;
        if (fs_.readAt(fd, &last, 1, static_cast<std::uint64_t>(st.st_size) - 1, got) == 0 &&
            got == 1) {
            endsInsideLine_ = last != '\n';
        }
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
    endsInsideLine_ = false;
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
