#include "shell/settings_file.h"

#include <cstdio>
#include <fstream>

#include "platform/fs.h"

namespace dirtally {

namespace {

// A text line ends at a CR (CR LF counts as one end); a lone LF stays in it.
std::string firstLine(const std::string& bytes) {
    return bytes.substr(0, bytes.find('\r'));
}

// Directory paths carry no final "/" except the root.
std::string withoutTrailingSlash(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

}  // namespace

std::string readStartFolder(const std::string& settingsPath) {
    std::ifstream in(settingsPath, std::ios::binary);
    if (!in)
        return defaultFolder();
    // Only the first line matters; read no more than a path can be long.
    std::string bytes(8192, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    std::string line = withoutTrailingSlash(firstLine(bytes));
    if (line.empty() || line.front() != '/' || !directoryExists(line))
        return defaultFolder();
    return line;
}

Status writeSettings(const std::string& settingsPath, const std::string& dir) {
    const std::string temp = settingsPath + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return Status::error("cannot create the settings file", temp);
        out << dir << "\r\n";
        out.flush();
        if (!out) {
            out.close();
            std::remove(temp.c_str());
            return Status::error("cannot write the settings file", temp);
        }
    }
    if (std::rename(temp.c_str(), settingsPath.c_str()) != 0) {
        std::remove(temp.c_str());
        return Status::error("cannot replace the settings file", settingsPath);
    }
    return Status::ok();
}

}  // namespace dirtally
