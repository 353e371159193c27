#include "shell/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/file_system.h"
#include "platform/join_path.h"

namespace dirtally {

namespace {

// A text line ends at a CR (CR LF counts as one end); a lone LF stays in it.
std::string firstLine(const std::string& bytes) {
    return bytes.substr(0, bytes.find('\r'));
}

}  // namespace

std::string readStartFolder(const std::string& settingsPath) {
    FileSystem& fs = realFileSystem();
    int fd = -1;
    struct stat st {};
    if (openRegular(fs, AT_FDCWD, settingsPath, O_RDONLY, 0, fd, st) != 0)
        return defaultFolder();
    // Only the first line matters; read no more than a path can be long.
    std::string bytes;
    readToEnd(fs, fd, bytes, 8192);
    fs.close(fd);
    // Directory paths carry no final "/" except the root.
    std::string line = withoutTrailingSlashes(firstLine(bytes));
    if (line.empty() || line.front() != '/' || !directoryExists(line))
        return defaultFolder();
    return line;
}

Status writeSettings(const std::string& settingsPath, const std::string& dir) {
    FileSystem& fs = realFileSystem();
    const std::string temp = settingsPath + ".new";
    removeIfPresent(fs, AT_FDCWD, temp);
    bool created = false;
    if (writeNewFile(fs, AT_FDCWD, temp, dir + "\r\n", 0666, &created) != 0)
        return Status::error(
            created ? "cannot write the settings file" : "cannot create the settings file", temp);
    if (fs.rename(temp, settingsPath) != 0) {
        fs.remove(AT_FDCWD, temp);
        return Status::error("cannot replace the settings file", settingsPath);
    }
    return Status::ok();
}

}  // namespace dirtally
