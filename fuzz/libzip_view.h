#pragma once

// libzip's reading of an archive: the reference the fuzz targets hold
// DirTally's own ZIP records against. Each target feeds the same bytes to
// both and aborts (a finding) when they disagree where both claim to read
// the archive.

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dirtally::fuzz {

// A member as libzip's central directory gives it.
struct LibzipMember {
    std::string name;  // raw stored name; libzip hands it out as a C string
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::uint16_t method = 0;
    // Where libzip reads the member's local header; -1 when it read none.
    std::int64_t localOffset = -1;
};

// An anonymous in-memory file holding bytes; -1 when it cannot be made.
int makeMemoryFile();
bool fillMemoryFile(int fd, const std::uint8_t* data, std::size_t size);

// Opens the archive in fd with zip_fdopen on a duplicate (fd stays the
// caller's); nullptr with *error set when libzip refuses it.
zip_t* openLibzip(int fd, int flags, int* error);

// The members in central directory order, without local offsets.
std::vector<LibzipMember> libzipMembers(zip_t* za);

// Fills in each member's localOffset. libzip has no getter for it, so the
// archive is opened a second time over a source that records seeks and reads,
// and each member opened raw: libzip seeks to the local header and reads the
// lengths in it. A member opened in any other way keeps -1. False when the
// second opening does not list the same number of members.
bool findLibzipLocalOffsets(int fd, int flags, std::vector<LibzipMember>& members);

// One member's bytes through zip_fopen_index(flags), read to libzip's end
// (0) or error (-1), at most limit bytes.
struct LibzipRead {
    bool opened = false;
    bool complete = false;  // libzip reported the end; no error, not cut off
    int error = 0;          // ZIP_ER_* of a failed open or read
    std::string bytes;
};
LibzipRead readLibzipMember(zip_t* za, std::uint64_t index, zip_flags_t flags, std::size_t limit);

// True for a member at the archive's root named file_id.diz in any ASCII case.
bool isRootDescription(std::string_view name);

// Prints "FINDING kind: detail" and aborts, so libFuzzer keeps the input.
// A kind listed in DIRTALLY_FUZZ_ALLOW (comma-separated; "*" for all) is only
// counted, and the call returns: a known difference then does not hide the
// next one. The caller gives up on the input after it. With
// DIRTALLY_FUZZ_KEEP=DIR the smallest input of each allowed kind is kept as
// DIR/KIND.
void finding(const char* kind, const std::string& detail);
// The input being run, for DIRTALLY_FUZZ_KEEP.
void setCurrentInput(const std::uint8_t* data, std::size_t size);

// Whether DIRTALLY_FUZZ_STATS asks for figures (1: totals at exit, 2: each
// case as well).
int statsLevel();

// Prints the allowed findings counted so far.
void printAllowedFindings();

// Closes a zip_t without writing anything.
struct ZipDiscard {
    void operator()(zip_t* za) const { zip_discard(za); }
};

}  // namespace dirtally::fuzz
