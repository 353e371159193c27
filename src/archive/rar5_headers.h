#pragma once

// The file headers of a RAR 5 archive, read by DirTally itself for the one
// thing libarchive 3.6 does not tell: whether a member's data is encrypted
// (a file encryption record in the header's extra area). Only headers are
// read; data areas are passed over by their sizes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dirtally {

struct Rar5Member {
    std::string name;  // as stored: UTF-8, "/" between folders
    bool directory = false;
    bool encrypted = false;
};

// The archive's file headers in order, up to its end-of-archive header or
// the end of the file. nullopt when the file does not start with the RAR 5
// signature, when its headers are encrypted, or when a header cannot be read
// whole and sound (a CRC that does not match, a size past the file's end).
// ended, when given, tells whether the end-of-archive header was reached.
std::optional<std::vector<Rar5Member>> readRar5Members(int fd, bool* ended = nullptr);

}  // namespace dirtally
