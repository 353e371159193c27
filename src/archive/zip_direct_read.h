#pragma once

// Reading a small member straight from an archive's bytes. A list run reads
// the description of every archive of a collection, and most of them are a
// few hundred bytes long: the end records, the directory and the member all
// lie in the archive's last 64 KiB, which one read brings in. This reader
// answers only where libzip, reading the same bytes, is sure to give the same
// result; everywhere else it declines, and the archive component asks libzip.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace dirtally {

// The largest member read this way, as declared and as stored. Larger ones
// are read by libzip in steps, with progress after each.
inline constexpr std::uint64_t kDirectReadLimit = 64 * 1024;

// True when the stored name is a root member named like one of the specs
// (the whole name, ignoring ASCII case).
bool matchesSpecs(std::string_view stored, const std::vector<std::string>& specs);

enum class DirectReadOutcome {
    Declined,  // not sure: libzip must read it
    NoMatch,   // no member matches the specs
    Read,      // the first matching member's bytes, CRC checked
};

// Looks for the first member matching specs in the archive open at fd
// (size bytes long), as libzip's directory lists them by their raw names,
// and reads it when it is stored or deflated, not encrypted, at most
// kDirectReadLimit bytes, and its data decodes to exactly the declared size
// and CRC from exactly the declared compressed bytes. Reads go through fs:
// one for an archive of up to 64 KiB, else two or three. bytes is empty
// unless Read.
DirectReadOutcome readFirstMatchDirectly(FileSystem& fs, int fd, std::uint64_t size,
                                         const std::vector<std::string>& specs, std::string& bytes);

}  // namespace dirtally
