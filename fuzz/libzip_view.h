#pragma once

// libzip's reading of an archive, member by member, and the findings of the
// fuzz targets, which hold DirTally's own ZIP records against it.

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dirtally::fuzz {

// A member as libzip's central directory gives it.
struct LibzipMember {
    std::string name;  // stored name; libzip shows each NUL byte in it as a space
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::uint16_t method = 0;
};

// An anonymous in-memory file holding bytes; -1 when it cannot be made.
int makeMemoryFile();
bool fillMemoryFile(int fd, const std::uint8_t* data, std::size_t size);

// Opens the archive in fd with zip_fdopen on a duplicate (fd stays the
// caller's); nullptr with *error set when libzip refuses it.
zip_t* openLibzip(int fd, int flags, int* error);

// The members in central directory order.
std::vector<LibzipMember> listLibzipMembers(zip_t* za);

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
