/*
 * Reads the window program's command line: answerInfoOptions answers informational flags with an
 * exit status, and folderArgument takes the first non-option argument, makes it absolute,
 * normalizes it with cleanPath and falls back to its parent when it is no directory.
 */
#include "shell/command_line.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace dirtally {

namespace {

constexpr std::string_view kHelp =
    "Usage: dirtally [--help | --version] [QT-OPTION...] [FOLDER]\n"
    "\n"
    "Opens DirTally's window: lists of ZIP, MP3 and web shortcut collections,\n"
    "and the FILE_ID.DIZ description editor. It opens on FOLDER when one is\n"
    "given (a file: the folder that holds it), otherwise on the folder shown\n"
    "when it last closed (kept in $XDG_CONFIG_HOME/dirtally/DirTally.ini, by\n"
    "default ~/.config/dirtally). When a DirTally window is already running\n"
    "for this user, that window is brought to the front instead, and opens\n"
    "FOLDER when one is given.\n"
    "\n"
    "  -h, --help     show this text and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Any other argument is one of Qt's own, for example -platform NAME or\n"
    "-display DISPLAY.\n"
    "The same work without a window: dirtally-cli --help. Manual: man dirtally.\n";

}  // namespace

std::optional<int> answerInfoOptions(int argc, const char* const* argv, std::ostream& out) {
    // argv[0] is skipped and the first --help, -h or --version found wins; nullopt means none
    // matched, so the caller goes on.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            out << kHelp;
            return 0;
        }
        if (arg == "--version") {
            // DIRTALLY_VERSION is a string literal joined to its neighbours at compile time.
            out << "dirtally " DIRTALLY_VERSION "\n";
            return 0;
        }
    }
    return std::nullopt;
}

namespace {

// path without "." parts, ".." parts (against what comes before them) and
// repeated slashes; path is absolute.
std::string cleanPath(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    // Runs up to and including size() so the last part is handled too; "/a/./b//../c" gives parts
    // a, c and returns "/a/c".
    while (from <= path.size()) {
        std::size_t to = path.find('/', from);
        if (to == std::string::npos)
            to = path.size();
        const std::string part = path.substr(from, to - from);
        if (part == "..") {
            // A ".." at the root is dropped, so "/.." cleans to "/".
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        from = to + 1;
    }
    std::string clean;
    for (const std::string& part : parts)
        clean += "/" + part;
    return clean.empty() ? "/" : clean;
}

}  // namespace

std::string folderArgument(int argc, const char* const* argv, const std::string& workingDir) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Empty arguments are skipped; after "--" a name starting with '-' counts as a folder.
        if (arg.empty() || (!optionsEnded && arg.front() == '-'))
            continue;
        std::string path = cleanPath(arg.front() == '/' ? arg : workingDir + "/" + arg);
        if (!directoryExists(path) && path != "/")
            path = path.substr(0, std::max<std::size_t>(1, path.rfind('/')));
        return path;
    }
    return {};
}

}  // namespace dirtally
