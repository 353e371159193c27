/*
 * Compares DirTally's parsed central directory with libzip's member list for one archive and
 * returns the first difference as a kind and a detail. Member counts are checked first, then
 * libzip's local offsets are looked up, then members are paired by index and compared by name,
 * sizes, CRC and offset. Sizes and CRC are decoded from each entry's raw record, with saturated
 * sizes resolved through the Zip64 extra field.
 */
#include "directory_comparison.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "libzip_view.h"

namespace dirtally::fuzz {

namespace {

// Reads width bytes as a little-endian value, so bytes 34 12 with width 2 give 0x1234. The caller
// must keep at + width within b.
std::uint64_t le(const std::string& b, std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

// Sizes and CRC of a central directory record as DirTally keeps it, the
// saturated sizes taken from the first Zip64 extra field.
struct RecordFigures {
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};

RecordFigures figuresOf(const ZipDirectoryEntry& e) {
    const std::string& r = e.record;
    RecordFigures f;
    // Offsets follow the ZIP central directory header: CRC at 16, sizes at 20 and 24, name and
    // extra-field lengths at 28 and 30, and 46 fixed bytes before the name.
    f.crc = static_cast<std::uint32_t>(le(r, 16, 4));
    f.compressedSize = le(r, 20, 4);
    f.size = le(r, 24, 4);
    const bool bigSize = f.size == 0xFFFFFFFF;
    const bool bigCompressed = f.compressedSize == 0xFFFFFFFF;
    if (!bigSize && !bigCompressed) {
        return f;
    }
    std::size_t x = 46 + le(r, 28, 2);
    const std::size_t extraEnd = x + le(r, 30, 2);
    // x grows only by blocks that fit, so it never passes extraEnd and the unsigned subtractions
    // cannot wrap. A block whose length runs past the end stops the walk.
    while (extraEnd - x >= 4) {
        const std::size_t length = le(r, x + 2, 2);
        if (extraEnd - x - 4 < length) {
            break;
        }
        // In the Zip64 block (id 1) the uncompressed size comes before the compressed one, and
        // each is present only when its 32-bit field is saturated. With both saturated and length
        // 16, size is read at x+4 and compressedSize at x+12. A block too short for a field leaves
        // that field at 0xFFFFFFFF.
        if (le(r, x, 2) == 1) {
            std::size_t at = x + 4;
            if (bigSize && length >= at - x - 4 + 8) {
                f.size = le(r, at, 8);
                at += 8;
            }
            if (bigCompressed && length >= at - x - 4 + 8) {
                f.compressedSize = le(r, at, 8);
            }
            break;
        }
        x += 4 + length;
    }
    return f;
}

// Escapes every byte outside printable ASCII, and the backslash itself, as \xNN. A NUL therefore
// shows as \x00, and the output stays unambiguous.
std::string printable(const std::string& name) {
    std::string out;
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out.push_back(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        }
    }
    return out;
}

// Sets out when the two differ; false then.
bool sameField(std::size_t index, const char* kind, std::uint64_t ours, std::uint64_t theirs,
               Disagreement& out) {
    if (ours == theirs) {
        return true;
    }
    out = {kind, "member " + std::to_string(index) + ": DirTally " + std::to_string(ours) +
                     ", libzip " + std::to_string(theirs)};
    return false;
}

// libzip hands out names with every NUL byte turned into a space.
std::string nulAsSpace(std::string name) {
    std::replace(name.begin(), name.end(), '\0', ' ');
    return name;
}

}  // namespace

Disagreement compareDirectories(int fd, zip_t* za, const ZipDirectory& directory,
                                ComparisonCounts* counts) {
    Disagreement out;
    std::vector<LibzipMember> members = libzipMembers(za);
    if (members.size() != directory.entries.size()) {
        return {"count", "DirTally " + std::to_string(directory.entries.size()) + ", libzip " +
                             std::to_string(members.size())};
    }
    if (!findLibzipLocalOffsets(fd, 0, members)) {
        return {"harness", "libzip opened the archive once but not over the recording source"};
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
        const ZipDirectoryEntry& e = directory.entries[i];
        const LibzipMember& m = members[i];
        if (e.name != m.name) {
            // A mismatch that disappears once DirTally's NUL bytes become spaces is reported as
            // name-nul, so it can be allowed apart from other name differences.
            const bool onlyNul = nulAsSpace(e.name) == m.name;
            return {onlyNul ? "name-nul" : "name", "member " + std::to_string(i) + ": DirTally \"" +
                                                       printable(e.name) + "\", libzip \"" +
                                                       printable(m.name) + "\""};
        }
        const RecordFigures f = figuresOf(e);
        // The || chain stops at the first differing field, so out holds only that one kind.
        if (!sameField(i, "compressed-size", f.compressedSize, m.compressedSize, out) ||
            !sameField(i, "size", f.size, m.size, out) || !sameField(i, "crc", f.crc, m.crc, out)) {
            return out;
        }
        // A negative offset means libzip read no local header for this member, so it is counted
        // and not compared.
        if (m.localOffset < 0) {
            if (counts != nullptr) {
                ++counts->offsetsUnknown;
            }
        } else if (!sameField(i, "offset", e.localOffset, static_cast<std::uint64_t>(m.localOffset),
                              out)) {
            return out;
        }
        if (counts != nullptr) {
            ++counts->membersCompared;
        }
    }
    return out;
}

}  // namespace dirtally::fuzz
