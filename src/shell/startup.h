#pragma once

// The checks of the program entry that come before the main window loads.

#include <string>

namespace dirtally {

class Dialogs;

inline constexpr char kRootFolderRefusal[] =
    "DirTally can not be run from\r\na root directory, please reinstall.";

// True (after telling the user) when the program file sits in "/".
bool refuseRootFolder(const std::string& executableFolder, Dialogs& dialogs);

}  // namespace dirtally
