#pragma once

// Archives of every format DirTally reads through libarchive, made in the
// tests by the real tools (7z, lha, gcab, tar, xorriso): a folder's files go
// into an archive of the format its name gives.

#include <string>
#include <vector>

#include "fixture.h"

namespace dirtally::testing {

inline std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

inline bool haveTool(const std::string& tool) {
    return runCommand("command -v " + tool + " >/dev/null 2>&1") == 0;
}

// The tool that writes an archive of this name's kind.
inline std::string toolFor(const std::string& archive) {
    std::string lower = archive;
    for (char& c : lower) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    auto endsWith = [&lower](const std::string& end) {
        return lower.size() >= end.size() &&
               lower.compare(lower.size() - end.size(), end.size(), end) == 0;
    };
    if (endsWith(".7z")) {
        return "7z";
    }
    if (endsWith(".lzh") || endsWith(".lha")) {
        return "lha";
    }
    if (endsWith(".cab")) {
        return "gcab";
    }
    if (endsWith(".iso")) {
        return "xorriso";
    }
    return "tar";
}

// Puts the members (paths relative to folder, in this order) into archive,
// made by the tool for its name; extra goes on the tool's command line
// (such as "-p secret -mhe=on" for 7z). True when the tool succeeded.
inline bool makeToolArchive(const std::string& archive, const std::string& folder,
                            const std::vector<std::string>& members,
                            const std::string& extra = "") {
    const std::string tool = toolFor(archive);
    std::string names;
    for (const std::string& m : members) {
        names += " " + shellQuoted(m);
    }
    const std::string a = shellQuoted(archive);
    std::string command;
    if (tool == "7z") {
        // One solid block for everything (7z puts members in name order).
        command = "7z a -bd -y -mx1 -ms=4g -mqs=off " + extra + " " + a + " --" + names;
    } else if (tool == "lha") {
        command = "lha a" + extra + " " + a + names;
    } else if (tool == "gcab") {
        command = "gcab -c -z " + extra + " " + a + names;
    } else if (tool == "xorriso") {
        // An ISO 9660 image of the whole folder, with Rock Ridge names.
        command = "xorriso -as mkisofs -quiet -R " + extra + " -o " + a + " .";
    } else {
        command = "tar -c -a " + extra + " -f " + a + names;
    }
    return runCommand("cd " + shellQuoted(folder) + " && " + command + " >/dev/null 2>&1") == 0;
}

}  // namespace dirtally::testing
