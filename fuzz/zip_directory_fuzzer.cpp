// readZipDirectory against libzip on the same bytes. Where both read the
// archive they must list the same members, in central directory order, with
// the same raw name, sizes, CRC and local header offset, as sameMembers
// compares them for a rewrite (libzipMembers: libzip's view, the offsets
// where it reads each local header). An archive that only one of them reads
// is counted, not a finding: DirTally refuses what it cannot rewrite safely,
// and libzip reads some damage that DirTally does not.
//
// libzip shows a NUL byte in a name as a space. A name holding one is
// compared that way and counted: the rewrite refuses such an archive, since
// the names differ byte for byte.
//
// Where DirTally reads the archive, a reader that counts back from the end
// record (zip_counting_back.h: Info-ZIP, Python's zipfile, libarchive's
// seeking reader) must read the same members, by their stored names, at the
// same offsets, or refuse the archive (finding counting-back): a rewrite
// relies on every reader taking the same directory.
//
// DIRTALLY_FUZZ_STATS=1 prints how many inputs each side read at exit; =2
// also names each one-sided input.

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/zip_directory.h"
#include "archive/zip_libzip_view.h"
#include "libzip_view.h"
#include "zip_counting_back.h"

namespace dirtally::fuzz {
namespace {

struct Counts {
    std::uint64_t inputs = 0;
    std::uint64_t both = 0;
    std::uint64_t neither = 0;
    std::uint64_t oursOnly = 0;
    std::uint64_t libzipOnly = 0;
    std::uint64_t members = 0;
    std::uint64_t offsetsUnknown = 0;  // libzip reads no local header of an empty member
    std::uint64_t namesWithNul = 0;
    std::uint64_t countingBackRefuses = 0;  // of the inputs DirTally reads
};
Counts counts;

void printCounts() {
    std::fprintf(stderr,
                 "zip_directory_fuzzer: inputs %" PRIu64 ", both read %" PRIu64 ", neither %" PRIu64
                 ", DirTally only %" PRIu64 ", libzip only %" PRIu64 ", members agreeing %" PRIu64
                 " (offset unknown for %" PRIu64 ", names with NUL %" PRIu64
                 "), refused by the counting-back reader %" PRIu64 "\n",
                 counts.inputs, counts.both, counts.neither, counts.oursOnly, counts.libzipOnly,
                 counts.members, counts.offsetsUnknown, counts.namesWithNul,
                 counts.countingBackRefuses);
    printAllowedFindings();
}

std::string describe(const ZipMemberFacts& m) {
    std::string out = "\"";
    for (const char c : m.name) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '\\' && b != '"') {
            out.push_back(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        }
    }
    out += "\" at " +
           (m.localOffset == kUnknownOffset ? std::string("?") : std::to_string(m.localOffset));
    out += ", " + std::to_string(m.compressedSize) + " -> " + std::to_string(m.size) + " bytes";
    char crc[16];
    std::snprintf(crc, sizeof crc, ", CRC %08x", static_cast<unsigned>(m.crc));
    return out + crc;
}

void compare(const ZipDirectory& directory, const std::vector<ZipMemberFacts>& theirs) {
    std::vector<ZipMemberFacts> ours = membersOf(directory);
    for (ZipMemberFacts& m : ours) {
        if (m.name.find('\0') != std::string::npos) {
            ++counts.namesWithNul;
            std::replace(m.name.begin(), m.name.end(), '\0', ' ');
        }
    }
    if (sameMembers(ours, theirs)) {
        counts.members += ours.size();
        counts.offsetsUnknown += static_cast<std::uint64_t>(std::count_if(
            theirs.begin(), theirs.end(), [](auto& m) { return m.localOffset == kUnknownOffset; }));
        return;
    }
    if (ours.size() != theirs.size()) {
        finding("count", "DirTally " + std::to_string(ours.size()) + " members, libzip " +
                             std::to_string(theirs.size()));
        return;
    }
    for (std::size_t i = 0; i < ours.size(); ++i) {
        if (!sameMembers({ours[i]}, {theirs[i]})) {
            finding("member", "member " + std::to_string(i) + ": DirTally " + describe(ours[i]) +
                                  "; libzip " + describe(theirs[i]));
            return;
        }
    }
}

// DirTally's reading against the counting-back reader's.
void compareCountingBack(const ZipDirectory& directory, const std::uint8_t* data,
                         std::size_t size) {
    const auto theirs =
        testing::countBackZip(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!theirs) {
        ++counts.countingBackRefuses;
        return;
    }
    if (theirs->size() != directory.entries.size()) {
        finding("counting-back", "DirTally " + std::to_string(directory.entries.size()) +
                                     " members, counting back " + std::to_string(theirs->size()));
        return;
    }
    for (std::size_t i = 0; i < theirs->size(); ++i) {
        const ZipDirectoryEntry& e = directory.entries[i];
        const testing::CountedBackMember ours{e.name, e.localOffset, e.compressedSize, e.size,
                                              e.crc};
        if (!(ours == (*theirs)[i])) {
            const auto facts = [](const testing::CountedBackMember& m) {
                return describe({m.name, m.localOffset, m.compressedSize, m.size, m.crc});
            };
            finding("counting-back", "member " + std::to_string(i) + ": DirTally " + facts(ours) +
                                         "; counting back " + facts((*theirs)[i]));
            return;
        }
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
    setCurrentInput(data, size);
    static const int fd = makeMemoryFile();
    if (fd < 0 || !fillMemoryFile(fd, data, size)) {
        finding("harness", "cannot hold the input in a memory file");
        return 0;
    }
    ++counts.inputs;

    dirtally::ZipDirectory directory;
    const bool ours = dirtally::readZipDirectory(fd, size, directory);
    std::vector<dirtally::ZipMemberFacts> theirs;
    const bool libzip = dirtally::libzipMembers(fd, size, theirs);

    if (ours) {
        compareCountingBack(directory, data, size);
    }
    if (ours && libzip) {
        ++counts.both;
        compare(directory, theirs);
    } else if (ours) {
        ++counts.oursOnly;
        if (statsLevel() > 1) {
            std::fprintf(stderr, "one-sided: DirTally reads %zu members, libzip refuses\n",
                         directory.entries.size());
        }
    } else if (libzip) {
        ++counts.libzipOnly;
        if (statsLevel() > 1) {
            std::fprintf(stderr, "one-sided: libzip reads %zu members, DirTally refuses\n",
                         theirs.size());
        }
    } else {
        ++counts.neither;
    }
    return 0;
}
