#pragma once

// The file system as DirTally sees it: one enumeration per directory in the
// listing order users expect, paths joined by one rule, free space, the
// application folder. Everything that touches directories goes through here,
// so the file pane and the list show the same files in the same order.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace dirtally {

class FileSystem;
FileSystem& realFileSystem();

// A file as the file pane and the list see it: a regular file, or a symbolic
// link to one (then size and time are the target's). Hidden files (leading
// ".") and special files never appear.
struct FileEntry {
    std::string name;  // the file system's bytes, unchanged
    std::uint64_t size = 0;
    std::time_t mtime = 0;  // last modification, seconds since the epoch
};

// A sub-directory, or a symbolic link to one. dev/ino identify the directory
// reached, so the walk can pass over a link back into its own branch.
struct SubDir {
    std::string name;
    dev_t dev = 0;
    ino_t ino = 0;
};

struct DirListing {
    std::vector<FileEntry> files;  // listing order
    std::vector<SubDir> dirs;      // listing order, names without a leading "."
    Status status;                 // not ok when the directory could not be read
};

// Reads one directory in a single enumeration. An unreadable directory (no
// read or no search permission, or gone) gives empty lists and a failed
// status; it is never an exception. Special files and dangling links are
// passed over without being opened.
DirListing readDirectory(const std::string& dir);

// The same for the directory dirName inside the open directory parentFd
// (AT_FDCWD: dirName is a path), so that a walk reaches any depth without
// ever naming a whole path; dir names it in a failure. With dirFd, a
// directory that could be read stays open for the caller, who closes *dirFd
// (-1 when the directory could not be read).
DirListing readDirectoryAt(int parentFd, const std::string& dirName, const std::string& dir,
                           int* dirFd = nullptr);

// Listing order: names compared by their upper-case form code point by code
// point (bytes of invalid UTF-8 count as the code point of their value); ties
// by the raw bytes.
bool listingLess(std::string_view a, std::string_view b);

// Joins a directory and a name with one "/", none added after a trailing "/".
std::string joinPath(std::string_view dir, std::string_view name);

// A directory path as the panes carry it: without final "/"s, except the
// root "/" itself.
std::string withoutTrailingSlashes(std::string path);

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

// The user's home directory, or "/" when it cannot be used.
std::string defaultFolder();

// $XDG_CONFIG_HOME/dirtally (default ~/.config/dirtally), created with mode
// 0700 when missing. Holds DirTally.ini and the scratch file_id.diz.
std::string applicationFolder();

// The mount point of the file system that holds path ("the drive" of a path).
std::string mountPointOf(const std::string& path);

// Mounted file systems a user browses: "/" and real storage, no pseudo ones.
std::vector<std::string> mountPoints();

// What stands at a name that is not a regular file, in words ("a folder",
// "a FIFO", "a socket", "a device").
const char* fileKind(unsigned int mode);

}  // namespace dirtally
