/*
 * Writes, reads and removes a small description file through the FileSystem interface, turning
 * errno codes into Status errors that carry the path and the system's message. A write first
 * removes whatever is at the path, then creates a new file with mode 0600.
 */
#include "platform/scratch_file.h"

#include <fcntl.h>

#include <cstring>

namespace dirtally {
namespace {

Status failure(const char* what, int err, const std::string& path) {
    return Status::error(std::string(what) + ": " + std::strerror(err), path);
}

}  // namespace

Status removeScratchFile(const std::string& path, FileSystem& fs) {
    // A link is removed itself, never its target; on Linux the folder's
    // permission decides, so a read-only scratch file needs no chmod first.
    if (const int error = removeIfPresent(fs, AT_FDCWD, path); error) {
        return failure("cannot remove the description file", error, path);
    }
    return Status::ok();
}

Status writeScratchFile(const std::string& path, std::string_view bytes, FileSystem& fs) {
    // A failed removal stops the write before anything is created.
    if (Status removed = removeScratchFile(path, fs); !removed) {
        return removed;
    }
    bool created = false;
    if (const int error = writeNewFile(fs, AT_FDCWD, path, bytes, 0600, &created); error) {
        // created tells whether the failure came after the file was made, and that picks the
        // message.
        return failure(
            created ? "cannot write the description file" : "cannot create the description file",
            error, path);
    }
    return Status::ok();
}

Status readScratchFile(const std::string& path, std::string& bytes, std::size_t maxBytes,
                       FileSystem& fs) {
    bytes.clear();
    int fd = -1;
    if (const int error = fs.open(AT_FDCWD, path, O_RDONLY, 0, fd); error) {
        return failure("cannot open the description file", error, path);
    }
    const int error = readToEnd(fs, fd, bytes, maxBytes);
    // The descriptor is closed before the read error is checked, so it is released on both paths.
    fs.close(fd);
    if (error != 0) {
        return failure("cannot read the description file", error, path);
    }
    return Status::ok();
}

Status readDescriptionStream(int fd, const std::string& name, std::string& bytes,
                             std::size_t maxBytes) {
    // Reads from a descriptor the caller owns and leaves it open; the error names the stream
    // instead of a path.
    if (const int error = readToEnd(realFileSystem(), fd, bytes, maxBytes); error) {
        return Status::error("cannot read " + name + ": " + std::strerror(error));
    }
    return Status::ok();
}

}  // namespace dirtally
