/*
 * Applies the option toggles and two directory probes to the main state: long names and multi-line
 * descriptions switch each other off, the list-file probe records the first matching file as the
 * last list path, and shut-down removals gather the scratch file and the directory's backups.
 */
#include "listmaker/main_state.h"

#include "platform/join_path.h"
#include "text/case_mapping.h"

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
        // Stops at the first match in listing order, so later names differing only in case are
        // ignored.
        if (upperCaseIs(entry.name, "DIRTALLY.TXT")) {
            state.lastListPath = joinPath(dir, entry.name);
            return true;
        }
    }
    return false;
}

std::vector<std::string> shutDownRemovals(const std::string& scratchPath, const std::string& dir) {
    std::vector<std::string> paths{scratchPath};
    // With no directory shown, only the scratch file is removed; no directory is read.
    if (dir.empty()) {
        return paths;
    }
    for (const FileEntry& entry : readDirectory(dir).files) {
        if (upperCaseIs(entry.name, "DIRTALLY.BAK")) {
            paths.push_back(joinPath(dir, entry.name));
        }
    }
    return paths;
}

}  // namespace dirtally
