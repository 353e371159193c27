#pragma once

// Files and folders as DirTally sees them: existence, the free-space test,
// attributes, removal, the default and application folders.

#include <string>

#include "platform/status.h"

namespace dirtally {

class FileSystem;
FileSystem& realFileSystem();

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

// $XDG_STATE_HOME/dirtally (default ~/.local/state/dirtally), created with
// mode 0700 when missing. Holds what DirTally remembers of its window.
std::string stateFolder();

// What stands at a name that is not a regular file, in words ("a folder",
// "a FIFO", "a socket", "a device").
const char* fileKind(unsigned int mode);

}  // namespace dirtally
