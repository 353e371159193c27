#pragma once

// The file system as DirTally's core reaches it. The list run and its list
// file, the description loader and saver, file deletion and the archive
// component's writing side open, write, name, remove and change files only
// through a FileSystem they are given; realFileSystem() is the system itself.
// Tests put a fake in its place that fails chosen calls on chosen paths, so
// full, read-only and failing disks are tried without mounting one.
//
// Every call returns 0 or the errno value of its failure, and never throws.
// Descriptors are the system's own: whoever opened one closes it through
// close() of the same FileSystem.
//
// Threads. A list run with several jobs calls one FileSystem from the walk
// and from its reading workers at once: the workers open, read, look at
// (status, linkStatus, statusOf, attributes) and close the files they
// read, and list the folder the walk enters next, while the walk makes any
// call. So every call may come from several threads at once, each on its
// own descriptors; an implementation that keeps state (a fake that logs or
// counts) locks it, and never holds its lock across a call that blocks
// (listDirectory runs as long as the folder is large). The system's own is
// system calls alone.

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory.h"
#include "platform/status.h"

namespace dirtally {

class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // openat(2), O_CLOEXEC added; with dirFd AT_FDCWD path stands alone.
    // O_CREAT or O_TMPFILE in flags make a new file.
    virtual int open(int dirFd, const std::string& path, int flags, mode_t mode, int& fd) = 0;
    virtual int close(int fd) = 0;

    // One read from the current position, or at offset; got is 0 at the end.
    virtual int read(int fd, char* data, std::size_t size, std::size_t& got) = 0;
    virtual int readAt(int fd, char* data, std::size_t size, std::uint64_t offset,
                       std::size_t& got) = 0;
    // Writes all size bytes.
    virtual int write(int fd, const char* data, std::size_t size) = 0;
    // Copies up to length bytes from offset in `from` to the position of
    // `to` in the kernel; copied is 0 at the end of `from`. EXDEV, EINVAL,
    // ENOSYS and EOPNOTSUPP say the kernel cannot copy between these two.
    virtual int copy(int from, std::uint64_t offset, int to, std::size_t length,
                     std::size_t& copied) = 0;
    // Puts fd's data on the disk (fdatasync).
    virtual int flush(int fd) = 0;

    // stat(2) (links followed), lstat(2) and fstat(2).
    virtual int status(const std::string& path, struct stat& st) = 0;
    virtual int linkStatus(const std::string& path, struct stat& st) = 0;
    virtual int statusOf(int fd, struct stat& st) = 0;
    // The path with every link resolved (realpath).
    virtual int realPath(const std::string& path, std::string& real) = 0;
    // Whether this user may write path (its effective ids, as open asks).
    virtual int checkWritable(const std::string& path) = 0;
    // The space available to the user on the file system holding the
    // existing directory dir, and whether that is mounted read-only.
    virtual int freeSpace(const std::string& dir, std::uint64_t& available, bool& readOnly) = 0;
    // One directory, as readDirectoryAt (directory.h) reads it; stop: none,
    // or a flag that ends the listing early.
    virtual DirListing listDirectory(int parentFd, const std::string& name, const std::string& dir,
                                     int* dirFd, const std::atomic<bool>* stop) = 0;

    virtual int rename(const std::string& from, const std::string& to) = 0;
    // Removes a name that is not a directory; with dirFd AT_FDCWD path
    // stands alone.
    virtual int remove(int dirFd, const std::string& path) = 0;
    // Gives the unnamed new file fd (O_TMPFILE) the name path.
    virtual int linkUnnamed(int fd, const std::string& path) = 0;

    // chmod(2) (links followed) and fchmod(2).
    virtual int setMode(const std::string& path, mode_t mode) = 0;
    virtual int setModeOf(int fd, mode_t mode) = 0;
    virtual int setOwnerOf(int fd, uid_t uid, gid_t gid) = 0;
    // times[0] the access time, times[1] the modification time; UTIME_OMIT
    // leaves one as it is. Links are followed.
    virtual int setTimes(const std::string& path, const timespec times[2]) = 0;
    virtual int setTimesOf(int fd, const timespec times[2]) = 0;
    // The extended attributes of an open file: their names (none where the
    // file system has none), one value, and setting one.
    virtual int attributeNames(int fd, std::vector<std::string>& names) = 0;
    virtual int attribute(int fd, const std::string& name, std::string& value) = 0;
    virtual int setAttribute(int fd, const std::string& name, const std::string& value) = 0;
};

// The system's own file system.
FileSystem& realFileSystem();

// openRegular's failure when the name stands for something other than a
// regular file (st then says what).
inline constexpr int kNotRegularFile = -1;

// Opens path (inside dirFd) with flags without ever blocking: a FIFO or a
// device under the name is refused before anything is read from or written
// to it. Then it requires a regular file and clears O_NONBLOCK. 0 with fd and
// st set; an errno value; or kNotRegularFile.
int openRegular(FileSystem& fs, int dirFd, const std::string& path, int flags, mode_t mode, int& fd,
                struct stat& st);
// openRegular leaving O_NONBLOCK set, for a reader that only reads a regular
// file with pread (which pays it no heed) and spares the flag's change.
int openRegularNonBlocking(FileSystem& fs, int dirFd, const std::string& path, int flags,
                           mode_t mode, int& fd, struct stat& st);
// Why openRegular failed, in words ("not a regular file (a FIFO)").
std::string openFailureText(int error, const struct stat& st);

// openRegular for reading on the real file system: the descriptor, or -1
// with why in words.
int openRegularFile(const std::string& path, struct stat* st, std::string* why = nullptr);

// Reads fd from its position to its end, or to its first maxBytes bytes: a
// caller that must refuse a file over a limit asks for one byte more than
// the limit, so an endless file (/dev/zero) is never read further. bytes is
// empty after a failure.
int readToEnd(FileSystem& fs, int fd, std::string& bytes, std::size_t maxBytes = SIZE_MAX);

// Creates dirFd/name as a new file with exactly these bytes, never through
// a link. A name already taken is EEXIST. A failed write or close leaves no
// file behind, so a cut-off file never passes for a whole one. created, when
// given, tells whether the failure came after the file was made.
int writeNewFile(FileSystem& fs, int dirFd, const std::string& name, std::string_view bytes,
                 mode_t mode, bool* created = nullptr);

// Removes a name; one that is already gone is success.
int removeIfPresent(FileSystem& fs, int dirFd, const std::string& path);

// Files and folders as DirTally sees them, through the seam: existence, the
// free-space test, attributes, removal, the default and application folders.

// The free-space test: true when the file system holding path (asked of the
// nearest existing directory) has fewer than 1000 bytes available to the user
// or is mounted read-only. A failed query counts as writable.
bool isReadOnlyDrive(const std::string& path, FileSystem& fs = realFileSystem());

// "Set attributes to normal": gives the owner write permission when the file
// belongs to the user. Another user's file is left alone; that is success.
// A missing file, or a refused change of the user's own file, is a failure.
Status setAttributesNormal(const std::string& path, FileSystem& fs = realFileSystem());

// Removes a file, read-only or not (the directory's permission decides, as
// on Windows after the attributes are reset); a missing file is success.
Status removeFile(const std::string& path, FileSystem& fs = realFileSystem());

// A regular file (links followed).
bool fileExists(const std::string& path, FileSystem& fs = realFileSystem());
bool directoryExists(const std::string& path);  // directory (links followed)

// The running program's own file, or "" when it cannot be told.
std::string programPath();

// A file of DirTally's own that the build and the installed layout put at
// way (a path such as "../lib/dirtally") from the running program's folder:
// that folder, way and name joined; or the value of the environment
// variable override where it is set (not in a program run with raised
// privileges: a test's or a developer's other build). "" with why when the
// running program cannot be told.
std::string besideProgram(const char* override, std::string_view way, std::string_view name,
                          std::string& why);

// The user's home directory, or "/" when it cannot be used.
std::string defaultFolder();

// $XDG_CONFIG_HOME/dirtally (default ~/.config/dirtally), created with mode
// 0700 when missing. Holds DirTally.ini and the scratch file_id.diz.
std::string applicationFolder();

// $XDG_STATE_HOME/dirtally (default ~/.local/state/dirtally), created with
// mode 0700 when missing. Holds what DirTally remembers of its window.
std::string stateFolder();

// What stands at a name that is not a regular file, in words ("a folder",
// "a FIFO", "a socket", "a device").
const char* fileKind(unsigned int mode);

}  // namespace dirtally
