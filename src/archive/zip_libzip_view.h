#pragma once

// libzip's reading of an archive beside our own: a rewrite goes ahead only
// where the two agree on every member.

#include <cstdint>
#include <string>
#include <vector>

#include "archive/zip_directory.h"

namespace dirtally {

// What a reader of the archive sees of one member.
struct ZipMemberFacts {
    std::string name;  // raw bytes
    std::uint64_t localOffset = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};

// The offset of a member whose local header a reader never looks at (libzip
// does not for an empty member).
inline constexpr std::uint64_t kUnknownOffset = ~std::uint64_t{0} >> 2;

// True when both lists name the same members in the same order, the same in
// every fact (an unknown offset matches any).
bool sameMembers(const std::vector<ZipMemberFacts>& a, const std::vector<ZipMemberFacts>& b);

// The members libzip reads in the archive open at fd, in directory order;
// false when libzip refuses the archive.
bool libzipMembers(int fd, std::uint64_t size, std::vector<ZipMemberFacts>& out,
                   const ArchiveTail* tail = nullptr);

// True when libzip reads the archive at fd as the expected members, and the
// last of them (as many as lastBytes holds) decoded, their CRCs checked, as
// those bytes.
bool libzipReadsBack(int fd, std::uint64_t size, const std::vector<ZipMemberFacts>& expected,
                     const std::vector<std::string>& lastBytes);

// The facts of the members of a directory read by readZipDirectory.
std::vector<ZipMemberFacts> membersOf(const ZipDirectory& directory);

// readZipDirectory, accepted only where libzip reads the same members from
// the same bytes: names, local header offsets, sizes and CRCs. An archive
// the two read differently is never rewritten, whichever is right.
bool readAgreedZipDirectory(int fd, std::uint64_t size, ZipDirectory& out);

}  // namespace dirtally
