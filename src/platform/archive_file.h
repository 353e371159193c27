#pragma once

// An archive on disk and the new file that replaces it. Writing goes into a
// new file "<archive>.XXXXXX" beside the archive, which gets the archive's
// permission bits and owner and only then is renamed over it. So at every
// moment the archive on disk is the old one or the new one, whole, also after
// a kill or on a full disk; and where needsFlushBeforeRename says so, the new
// file is flushed before the rename, so a crash or power loss leaves the old
// or the new archive too.

#include <sys/stat.h>

#include <cstdint>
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

    int readFd() const { return readFd_; }
    std::uint64_t size() const { return static_cast<std::uint64_t>(original_.st_size); }

    // Creates the new file. The calls below add to it in order.
    bool beginWrite();
    bool write(const std::string& bytes);
    // Copies length bytes of the archive from offset, in the kernel where the
    // file system allows. False when they could not be copied; writeFailed()
    // tells whether the new file was at fault.
    bool copyFromArchive(std::uint64_t offset, std::uint64_t length);
    // Replaces the archive with the new file; false when that failed (the
    // archive is untouched then).
    bool commit();
    // Drops the new file.
    void rollback();

    // True once writing the new archive failed (as opposed to reading the old
    // one): the file system is full, read-only or otherwise refused it.
    bool writeFailed() const { return writeFailed_; }

    // Removes the new files that killed updates of the archive at path left
    // behind. A file still held by a running update is left alone.
    static void removeLeftovers(const std::string& path);

    // False when the file system holding fd writes a new file's data before
    // it records a rename that replaces another file with it, so that a crash
    // never leaves the archive's name on a file without its data: ext4 with a
    // journal in data=ordered or data=journal mode and auto_da_alloc on (its
    // defaults); and tmpfs, which keeps nothing over a crash anyway. True
    // everywhere else: the new file is flushed (fdatasync) before the rename.
    static bool needsFlushBeforeRename(int fd);

    // Called once the new file is complete, just before it is flushed and
    // renamed (tests stop the process here).
    static void (*beforeCommitHook)();

  private:
    bool flush();
    bool writeDirect(const char* data, std::size_t length);
    bool copyByReading(std::uint64_t offset, std::uint64_t length);

    std::string path_;
    int readFd_;
    struct stat original_;
    int writeFd_ = -1;
    std::string newPath_;
    static constexpr std::size_t kWriteBlock = 256 * 1024;
    std::string writeBuffer_;
    bool writeFailed_ = false;
    bool kernelCopy_ = true;
};

}  // namespace dirtally
