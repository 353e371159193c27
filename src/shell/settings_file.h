#pragma once

// "DirTally.ini": one line, the directory the file pane showed when DirTally
// last closed. Read once at start-up, written once at shut-down.

#include <string>

#include "platform/status.h"

namespace dirtally {

inline constexpr char kSettingsFileName[] = "DirTally.ini";

// The start folder: the settings file's first line when it names an existing
// directory, otherwise the default folder. A missing, empty or unreadable
// file falls back silently; anything after the first line is ignored.
std::string readStartFolder(const std::string& settingsPath);

// Writes dir as the one line, ended by CR LF. The old file is replaced only
// once the new one is complete, so a full disk never leaves it empty.
Status writeSettings(const std::string& settingsPath, const std::string& dir);

}  // namespace dirtally
