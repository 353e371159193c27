#include "shell/command_line.h"

#include <string_view>

namespace dirtally {

namespace {

constexpr std::string_view kHelp =
    "Usage: dirtally [--help | --version] [QT-OPTION...]\n"
    "\n"
    "Opens DirTally's window: lists of ZIP, MP3 and web shortcut collections,\n"
    "and the FILE_ID.DIZ description editor. It takes no files or folders;\n"
    "it opens on the folder shown when it last closed (kept in\n"
    "$XDG_CONFIG_HOME/dirtally/DirTally.ini, by default ~/.config/dirtally).\n"
    "When a DirTally window is already running for this user, that window is\n"
    "brought to the front instead.\n"
    "\n"
    "  -h, --help     show this text and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Any other argument is one of Qt's own, for example -platform NAME or\n"
    "-display DISPLAY.\n"
    "The same work without a window: dirtally-cli --help. Manual: man dirtally.\n";

}  // namespace

std::optional<int> answerInfoOptions(int argc, const char* const* argv, std::ostream& out) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            out << kHelp;
            return 0;
        }
        if (arg == "--version") {
            out << "dirtally " DIRTALLY_VERSION "\n";
            return 0;
        }
    }
    return std::nullopt;
}

}  // namespace dirtally
