#include "listmaker/main_state.h"

#include "platform/text.h"

namespace dirtally {

void setLongNames(ListOptions& options, bool on) {
    options.longNames = on;
    if (on) {
        options.multiLine = false;
    }
}

void setMultiLine(ListOptions& options, bool on) {
    options.multiLine = on;
    if (on) {
        options.longNames = false;
    }
}

bool probeListFile(MainState& state, const std::string& dir, const std::vector<FileEntry>& files) {
    for (const FileEntry& entry : files) {
        if (upperCase(entry.name) == "DIRTALLY.TXT") {
            state.lastListPath = joinPath(dir, entry.name);
            return true;
        }
    }
    return false;
}

}  // namespace dirtally
