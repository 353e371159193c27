#pragma once

// Read-only files that belong to DirTally: the help text and the About
// sound. They are looked up next to the executable first (a build tree, or a
// copy of the programs in one folder), then in the data folder of the prefix
// the executable is installed in (<prefix>/bin -> <prefix>/share/dirtally),
// then in the data folder chosen at build time.

#include <string>
#include <string_view>
#include <vector>

namespace dirtally {

inline constexpr std::string_view kHelpTextName = "Contents.txt";
inline constexpr std::string_view kAboutSoundName = "thunder.wav";

// The folder that holds the running program file, without a trailing "/"
// (except "/" itself). Empty when it cannot be found.
std::string executableFolder();

// The folders searched, in order, without duplicates.
std::vector<std::string> resourceFolders(const std::string& exeFolder);

// Full path of the first regular file called name in resourceFolders(exeFolder);
// empty when there is none.
std::string findResource(std::string_view name, const std::string& exeFolder);
std::string findResource(std::string_view name);

}  // namespace dirtally
