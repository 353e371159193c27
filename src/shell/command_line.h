#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace dirtally {

// The window program's own arguments, answered before any display is
// opened, so both work in a plain terminal or over ssh: --help (or -h) prints
// what the program accepts, --version its name and version. Either one
// gives the exit status to end with; otherwise nullopt, and every argument
// is left to Qt (-platform, -display, -session and the like), as before.
std::optional<int> answerInfoOptions(int argc, const char* const* argv, std::ostream& out);

// The folder to open that the arguments left after Qt's own name (dirtally
// FOLDER, or a file manager's "Open with"): the first one that is not an
// option, made absolute against workingDir and cleaned of "." and ".."
// parts and repeated slashes. A file stands for the folder that holds it.
// Empty when there is none.
std::string folderArgument(int argc, const char* const* argv, const std::string& workingDir);

}  // namespace dirtally
