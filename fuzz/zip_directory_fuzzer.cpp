// readZipDirectory against libzip on the same bytes. Where both read the
// archive they must list the same members, in central directory order, with
// the same raw name, sizes, CRC and local header offset. An archive that only
// one of them reads is counted, not a finding: DirTally refuses what it cannot
// rewrite safely, and libzip reads some damage that DirTally does not.
//
// Findings are named by what disagreed: count, name, name-nul (libzip shows
// a NUL in a name as a space), compressed-size, size, crc, offset.
// DIRTALLY_FUZZ_STATS=1 prints how many inputs each side read at exit; =2
// also names each one-sided input.

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "libzip_view.h"
#include "platform/zip_directory.h"

namespace dirtally::fuzz {
namespace {

struct Counts {
    std::uint64_t inputs = 0;
    std::uint64_t both = 0;
    std::uint64_t neither = 0;
    std::uint64_t oursOnly = 0;
    std::uint64_t libzipOnly = 0;
    std::uint64_t membersCompared = 0;
    std::uint64_t offsetsUnknown = 0;  // libzip read no local header (empty members)
};
Counts counts;

void printCounts() {
    std::fprintf(stderr,
                 "zip_directory_fuzzer: inputs %" PRIu64 ", both read %" PRIu64 ", neither %" PRIu64
                 ", DirTally only %" PRIu64 ", libzip only %" PRIu64 ", members agreeing %" PRIu64
                 " (offset unknown for %" PRIu64 ")\n",
                 counts.inputs, counts.both, counts.neither, counts.oursOnly, counts.libzipOnly,
                 counts.membersCompared, counts.offsetsUnknown);
    printAllowedFindings();
}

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
    while (extraEnd - x >= 4) {
        const std::size_t length = le(r, x + 2, 2);
        if (extraEnd - x - 4 < length) {
            break;
        }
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

// False (after reporting it) when the two disagree.
bool sameField(std::size_t index, const char* kind, std::uint64_t ours, std::uint64_t theirs) {
    if (ours == theirs) {
        return true;
    }
    finding(kind, "member " + std::to_string(index) + ": DirTally " + std::to_string(ours) +
                      ", libzip " + std::to_string(theirs));
    return false;
}

// libzip hands out names with every NUL byte turned into a space.
std::string nulAsSpace(std::string name) {
    std::replace(name.begin(), name.end(), '\0', ' ');
    return name;
}

void compare(int fd, zip_t* za, const ZipDirectory& directory) {
    std::vector<LibzipMember> members = libzipMembers(za);
    if (members.size() != directory.entries.size()) {
        finding("count", "DirTally " + std::to_string(directory.entries.size()) + ", libzip " +
                             std::to_string(members.size()));
        return;
    }
    if (!findLibzipLocalOffsets(fd, 0, members)) {
        finding("harness", "libzip opened the archive once but not over the recording source");
        return;
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
        const ZipDirectoryEntry& e = directory.entries[i];
        const LibzipMember& m = members[i];
        if (e.name != m.name) {
            const bool onlyNul = nulAsSpace(e.name) == m.name;
            finding(onlyNul ? "name-nul" : "name", "member " + std::to_string(i) + ": DirTally \"" +
                                                       printable(e.name) + "\", libzip \"" +
                                                       printable(m.name) + "\"");
            return;
        }
        const RecordFigures f = figuresOf(e);
        if (!sameField(i, "compressed-size", f.compressedSize, m.compressedSize) ||
            !sameField(i, "size", f.size, m.size) || !sameField(i, "crc", f.crc, m.crc)) {
            return;
        }
        if (m.localOffset < 0) {
            ++counts.offsetsUnknown;
        } else if (!sameField(i, "offset", e.localOffset,
                              static_cast<std::uint64_t>(m.localOffset))) {
            return;
        }
        ++counts.membersCompared;
    }
}

}  // namespace
}  // namespace dirtally::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (dirtally::fuzz::statsLevel() > 0) {
        std::atexit(dirtally::fuzz::printCounts);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dirtally::fuzz;
    static const int fd = makeMemoryFile();
    if (fd < 0 || !fillMemoryFile(fd, data, size)) {
        finding("harness", "cannot hold the input in a memory file");
    }
    ++counts.inputs;

    dirtally::ZipDirectory directory;
    const bool ours = dirtally::readZipDirectory(fd, size, directory);
    int error = 0;
    zip_t* za = openLibzip(fd, 0, &error);

    if (ours && za != nullptr) {
        ++counts.both;
        compare(fd, za, directory);
    } else if (ours) {
        ++counts.oursOnly;
        if (statsLevel() > 1) {
            std::fprintf(stderr, "one-sided: DirTally reads it, libzip error %d\n", error);
        }
    } else if (za != nullptr) {
        ++counts.libzipOnly;
        if (statsLevel() > 1) {
            std::fprintf(stderr, "one-sided: libzip reads %" PRId64 " members, DirTally refuses\n",
                         zip_get_num_entries(za, 0));
        }
    } else {
        ++counts.neither;
    }
    if (za != nullptr) {
        zip_discard(za);
    }
    return 0;
}
