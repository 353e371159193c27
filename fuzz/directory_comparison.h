#pragma once

// Whether DirTally's reading of an archive's directory (readZipDirectory) and
// libzip's agree: the same members in central directory order, each with the
// same raw name, sizes, CRC and local header offset.

#include <zip.h>

#include <cstdint>
#include <string>

#include "platform/zip_directory.h"

namespace dirtally::fuzz {

// What differs first; kind is empty when they agree. Kinds: count, name,
// name-nul (libzip shows a NUL in a name as a space), compressed-size, size,
// crc, offset; harness when libzip could not be asked.
struct Disagreement {
    std::string kind;
    std::string detail;
};

struct ComparisonCounts {
    std::uint64_t membersCompared = 0;
    std::uint64_t offsetsUnknown = 0;  // libzip read no local header (empty members)
};

// za: libzip's opening (flags 0) of the archive in fd; directory: DirTally's
// reading of the same bytes. counts, when given, adds up what was compared.
Disagreement compareDirectories(int fd, zip_t* za, const ZipDirectory& directory,
                                ComparisonCounts* counts);

}  // namespace dirtally::fuzz
