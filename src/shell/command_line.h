#pragma once

#include <optional>
#include <ostream>

namespace dirtally {

// The window program's own arguments, answered before any display is
// opened, so both work in a plain terminal or over ssh: --help (or -h) prints
// what the program accepts, --version its name and version. Either one
// gives the exit status to end with; otherwise nullopt, and every argument
// is left to Qt (-platform, -display, -session and the like), as before.
std::optional<int> answerInfoOptions(int argc, const char* const* argv, std::ostream& out);

}  // namespace dirtally
