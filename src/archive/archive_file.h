#pragma once

// An archive on disk and the new file that replaces it. An update first
// locks the archive (other updates of the same archive wait), then writes a
// new file beside it, unnamed where the file system allows. The new file gets
// the archive's owner, extended attributes, permission bits and, when asked,
// its modification time, and only then is renamed over the archive. So at
// every moment the archive on disk is the old one or the new one, whole, also
// after a kill or on a full disk; and where needsFlushBeforeRename says so,
// the new file is flushed before the rename, so a crash or power loss leaves
// the old or the new archive too.

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "platform/file_system.h"

namespace dirtally {

class ArchiveFile {
  public:
    // path: the archive's real path (links resolved). Every change goes
    // through fs.
    explicit ArchiveFile(std::string path, FileSystem& fs = realFileSystem());
    // Closes the descriptors and removes a new file that was not committed.
    ~ArchiveFile();
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    enum class Opened { Ok, Failed, Cancelled };
    // Opens the archive as a regular file and locks it against other updates,
    // waiting while one runs; keepWaiting is asked between tries and ends the
    // wait when it says false. The lock holds the file the name stands for
    // when the lock is taken: a file that another update replaced meanwhile
    // is let go and the new one opened. error() tells why it failed.
    Opened open(const std::function<bool()>& keepWaiting);

    int readFd() const { return readFd_; }
    const struct stat& status() const { return original_; }
    std::uint64_t size() const { return static_cast<std::uint64_t>(original_.st_size); }

    // Removes the new files that killed updates of this archive left behind.
    // Only the holder of the lock calls it, so none of them belongs to a
    // running update.
    void removeLeftovers();

    // Creates the new file. The calls below add to it in order.
    bool beginWrite();
    bool write(const std::string& bytes);
    // Copies length bytes of the archive from offset, in the kernel where the
    // file system allows. False when they could not be copied; writeFailed()
    // tells whether the new file was at fault.
    bool copyFromArchive(std::uint64_t offset, std::uint64_t length);
    // Writes out what write() gathered; the new file is then complete on disk
    // and can be read back through newFd().
    bool finishWriting();
    int newFd() const { return writeFd_; }
    // The modification time the new file gets before it replaces the archive
    // (unset: the time it was written).
    void setModificationTime(const timespec& time) { modified_ = time; }
    // Replaces the archive with the new file; false when that failed (the
    // archive is untouched then). Refused, the new file dropped, when the
    // archive is no longer the file open() found: its size, modification or
    // change time moved (another program wrote into it), or its name now
    // stands for another file.
    bool commit();
    // Drops the new file.
    void rollback();

    // True once writing the new archive failed (as opposed to reading the old
    // one): the file system is full, read-only or otherwise refused it.
    bool writeFailed() const { return writeFailed_; }
    // Why the last step failed, in words.
    const std::string& error() const { return error_; }

    // False when the file system holding fd writes a new file's data before
    // it records a rename that replaces another file with it, so that a crash
    // never leaves the archive's name on a file without its data: ext4 with a
    // journal in data=ordered or data=journal mode and auto_da_alloc on (its
    // defaults); and tmpfs, which keeps nothing over a crash anyway. True
    // everywhere else: the new file is flushed (fdatasync) before the rename.
    static bool needsFlushBeforeRename(int fd);

    // Called once the new file is complete with its owner, attributes and
    // times, flushed where needed and named, just before the rename; and
    // once it has replaced the archive (tests stop the process there).
    static void (*beforeCommitHook)();
    static void (*afterCommitHook)();

  private:
    bool flush();
    bool changedSinceOpened();
    bool writeDirect(const char* data, std::size_t length);
    bool copyByReading(std::uint64_t offset, std::uint64_t length);
    bool keepMetadata();
    // Notes a failure of the new file: error in the system's words, after
    // what when given.
    bool failWrite(const std::string& what, int error);

    FileSystem& fs_;
    std::string path_;
    int readFd_ = -1;
    struct stat original_ {};
    int writeFd_ = -1;
    bool unnamed_ = false;  // the new file has no name yet (O_TMPFILE)
    std::string newPath_;   // its name, once it has one
    std::optional<timespec> modified_;
    static constexpr std::size_t kWriteBlock = 256 * 1024;
    std::string writeBuffer_;
    bool writeFailed_ = false;
    bool kernelCopy_ = true;
    std::string error_;
};

}  // namespace dirtally
