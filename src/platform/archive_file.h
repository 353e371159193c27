#pragma once

// An archive on disk as libzip reads and rewrites it. Reading goes through a
// descriptor opened before libzip sees the file; writing goes into a new file
// "<archive>.XXXXXX" beside it, which gets the archive's permission bits and
// owner, is flushed to the disk (fdatasync) and only then renamed over the
// archive. So at every moment the archive on disk is the old one or the new
// one, whole, also after a kill, a crash or a full disk.

#include <sys/stat.h>
#include <zip.h>

#include <string>

namespace dirtally {

class ArchiveFile {
  public:
    // path: the archive's real path (links resolved); fd: that file opened for
    // reading, a regular file described by st. Takes ownership of fd.
    ArchiveFile(std::string path, int fd, const struct stat& st);
    // Closes the descriptors and removes a new file that was not committed.
    ~ArchiveFile();
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    // A libzip source over this file, for zip_open_from_source. The source
    // refers to this object, which must outlive the zip_t. It never removes
    // the archive: libzip's wish to unlink an archive left without members
    // fails instead.
    zip_source_t* source(zip_error_t* error);

    // Replaces the archive with bytes through the same new-file-and-rename
    // path. False with errno set when that failed (the archive is untouched).
    bool replaceWith(const std::string& bytes);

    // True once writing the new archive failed (as opposed to reading the old
    // one): the file system is full, read-only or otherwise refused it.
    bool writeFailed() const { return writeFailed_; }

    // Removes the new files that killed updates of the archive at path left
    // behind. A file still held by a running update is left alone.
    static void removeLeftovers(const std::string& path);

    // Called once the new file is complete, just before it is flushed and
    // renamed (tests stop the process here).
    static void (*beforeCommitHook)();

  private:
    static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t cmd);
    bool beginWrite();
    bool writeAll(const void* data, std::size_t length);
    bool writeDirect(const void* data, std::size_t length);
    bool flush();
    void failWrite(int zipError, int systemError);
    bool commit();
    void rollback();

    std::string path_;
    int readFd_;
    struct stat original_;
    zip_uint64_t readOffset_ = 0;
    int writeFd_ = -1;
    std::string newPath_;
    static constexpr std::size_t kWriteBlock = 256 * 1024;
    std::string writeBuffer_;
    zip_error_t error_;
    bool writeFailed_ = false;
};

}  // namespace dirtally
