#pragma once

// One enumeration per directory, in the listing order users expect. The file
// pane and the list both read directories here, so they show the same files
// in the same order.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/status.h"

namespace dirtally {

// A file as the file pane and the list see it: a regular file, or a symbolic
// link to one (then size and time are the target's). Hidden files (leading
// ".") and special files never appear.
struct FileEntry {
    std::string name;  // the file system's bytes, unchanged
    std::uint64_t size = 0;
    std::time_t mtime = 0;  // last modification, seconds since the epoch
    // Which file this is and whether it changed, for what is kept of it
    // between runs: the device and inode reached, the modification and
    // change times in nanoseconds, the mode and the owner. 0 where unknown.
    dev_t dev = 0;
    ino_t ino = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    mode_t mode = 0;
    uid_t uid = 0;
};

// A sub-directory, or a symbolic link to one. dev/ino identify the directory
// reached, so the walk can pass over a link back into its own branch.
struct SubDir {
    std::string name;
    dev_t dev = 0;
    ino_t ino = 0;
    bool link = false;  // reached through a symbolic link
};

struct DirListing {
    std::vector<FileEntry> files;  // listing order
    std::vector<SubDir> dirs;      // listing order, names without a leading "."
    // The names of the other entries (special files, dangling links, links
    // in a loop; none with a leading "."), in the order read: never listed,
    // only named where their name means something, as a description file's.
    std::vector<std::string> others;
    Status status;  // not ok when the directory could not be read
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
// (-1 when the directory could not be read). When stop is given and set
// meanwhile, the listing ends early, as a failure (ECANCELED).
DirListing readDirectoryAt(int parentFd, const std::string& dirName, const std::string& dir,
                           int* dirFd = nullptr, const std::atomic<bool>* stop = nullptr);

}  // namespace dirtally
