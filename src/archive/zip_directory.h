#pragma once

// A ZIP archive's layout as it lies on disk, and the records of a new one.
// Rewriting an archive works from the layout: the untouched members' bytes
// (local header, data, data descriptor) are copied as they are, only the new
// members and the central directory are written.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace dirtally {

struct ZipDirectoryEntry {
    std::string name;  // stored name, raw bytes
    // The UTF-8 name of an Info-ZIP Unicode path extra field (0x7075) whose
    // CRC fits the stored name; empty when there is none.
    std::string unicodeName;
    // The name readers that honour that field show, libzip among them. Other
    // readers show the stored one.
    const std::string& shownName() const { return unicodeName.empty() ? name : unicodeName; }
    std::string record;  // central directory record, as stored
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t localOffset = 0;  // where the member's local header starts
    // Where its bytes end: the next member's local header, or the central
    // directory after the last member.
    std::uint64_t localEnd = 0;
    // Where record holds the local header offset: 4 bytes at 42, or the
    // 8 bytes of its Zip64 extra field.
    std::size_t offsetField = 42;
    int offsetWidth = 4;
};

struct ZipDirectory {
    std::vector<ZipDirectoryEntry> entries;  // in central directory order
    // Bytes before the first member (a self-extractor's program); kept.
    std::uint64_t prefixSize = 0;
    std::string comment;
    bool zip64 = false;  // its figures came from the Zip64 end record
};

// How much of the layout readZipDirectory checks. LocalHeaders: every
// member's local header is read, and the members must lie one after another
// before the directory (what a rewrite relies on; prefixSize and localEnd
// are set). CentralDirectoryOnly: the end records and the central directory
// alone, as a reader that extracts one member needs them; prefixSize and
// localEnd stay 0.
enum class ZipLayoutCheck { LocalHeaders, CentralDirectoryOnly };

// Reads the directory of the archive open at fd, which is size bytes long.
// False when it is not a ZIP archive, spans several disks, holds more than
// one end record that leads to a directory, its entry count disagrees with
// the records its directory holds, or its directory does not agree with the
// members' local headers (members that overlap or run into the directory).
// With LocalHeaders, also false where readers that count back from the end
// record would take another directory (Info-ZIP, Python's zipfile,
// libarchive's seeking reader): they take the last end record signature in
// the file, and the directory that ends where that record's Zip64 end record
// or the end record itself begins, treating any bytes before its stated
// offset as a prefix. So the record read must be the last signature, and its
// directory must end exactly there, the Zip64 end record just before the
// locator: then the directory it names and the one found by counting back
// are the same bytes, and so are the members' offsets.
bool readZipDirectory(int fd, std::uint64_t size, ZipDirectory& out);

// The last bytes of an archive, where readers look for its end records: read
// once, searched by readZipDirectory and handed to libzip from memory. The
// records that lie within them (the whole archive, when it is small) are
// taken from there, not read again.
// How far from its end an archive is read for them: the longest comment, the
// end record and a Zip64 locator before it, and one byte more, which libzip
// reads too.
inline constexpr std::uint64_t kArchiveTailLength = 22 + 0xFFFF + 20 + 1;
struct ArchiveTail {
    std::uint64_t offset = 0;
    std::string bytes;
};
bool readArchiveTail(int fd, std::uint64_t size, ArchiveTail& out);
bool readZipDirectory(int fd, std::uint64_t size, const ArchiveTail& tail, ZipDirectory& out,
                      ZipLayoutCheck check = ZipLayoutCheck::LocalHeaders);

// A member about to be added, its data compressed (or stored when
// compressing would not make it smaller).
struct NewZipMember {
    std::string name;
    std::string data;  // as stored
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;  // uncompressed
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    bool utf8Name = false;
};

// Builds a member from a file's bytes, dated modified (local time). Sizes
// from 4 GiB up are not supported (false).
bool makeZipMember(std::string name, std::string_view bytes, std::time_t modified,
                   NewZipMember& out);

std::string zipLocalHeader(const NewZipMember& member);
std::string zipCentralRecord(const NewZipMember& member, std::uint64_t localOffset);
// The central directory record of an untouched member, pointing at the place
// its local header has moved to (never further than it was).
std::string zipMovedRecord(const ZipDirectoryEntry& entry, std::uint64_t localOffset);
// The end of central directory record, preceded by the Zip64 ones when the
// count, size or offset need them.
std::string zipEndRecords(std::uint64_t count, std::uint64_t directoryOffset,
                          std::uint64_t directorySize, std::string_view comment);

}  // namespace dirtally
