#pragma once

// Reading the description of archives other than ZIP, through libarchive:
// 7z, RAR 4 and 5, LHA/LZH, CAB, tar (plain or under gzip, bzip2, xz or
// zstd) and ISO 9660. Only reading: DirTally changes ZIP archives alone.
//
// The description is the root member FILE_ID.DIZ (ASCII case ignored, a
// leading "./" allowed); when the archive has none, its root member
// DESC.SDI. The result codes are those of the ZIP component (zip_archiver.h)
// plus UnpackBudget.

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/zip_archiver.h"

namespace dirtally {

namespace ArchiveResult {
// The description was not reached within kUnpackBudget bytes of unpacked
// data: a solid block or a compressed tar holds more than that before it.
inline constexpr std::int16_t UnpackBudget = 124;
}  // namespace ArchiveResult

// Unpacked bytes a reading may go through before it gives up (64 MiB): a
// solid 7z or a compressed tar is unpacked from its start up to the member,
// and a gigabyte of zeros before it must not hold a list run for minutes.
inline constexpr std::uint64_t kUnpackBudget = 64ULL * 1024 * 1024;

enum class ArchiveFormat { None, SevenZip, Rar, Lha, Cab, Tar, Iso };

// The format an archive has by its name, ASCII case ignored: ".7z", ".rar",
// ".lzh" and ".lha", ".cab", ".iso", ".tar" and the compressed tars ".tar.gz",
// ".tgz", ".tar.bz2", ".tbz2", ".tbz", ".tar.xz", ".txz", ".tar.zst",
// ".tzst". None for every other name (ZIP archives, ".arj" among them).
ArchiveFormat archiveFormatByName(std::string_view name);

struct ArchiveReading {
    std::int16_t result = 0;  // an ArchiveResult code
    std::string bytes;        // the description's bytes on success
    // Why it failed, in words, naming the member at fault (the description
    // or another); empty on success.
    std::string errorText;
    // Bytes unpacked (or passed over in a compressed stream) on the way to
    // the description: members' data, and in a compressed tar its headers
    // and long names too. Never more than the budget and one block, or one
    // step of headers (at most 32 MiB of names), past it. A solid 7z block
    // that libarchive loses its place in is read a second time, within a
    // budget of its own; this is the second reading's count.
    std::uint64_t unpacked = 0;
    // The member at fault, as stored: the description itself, or one whose
    // data stopped the reading before the description was reached (damaged,
    // encrypted, packed with a method libarchive lacks, or beyond the unpack
    // budget). Empty when the archive's directory or headers are at fault,
    // or none is.
    std::string faultyMember;
    bool faultInDescription = false;  // faultyMember is the description
};

// Reads the description of the archive at path, opened as the format its
// name gives (a file of another kind is 102). Members of another format
// never match: a 7z named ".rar" is not a RAR archive. Every other member
// is passed over as libarchive skips it, never unpacked by DirTally: a
// folder, a link, a member encrypted or packed with a method libarchive
// lacks before the description does not hide it. A volume of a RAR set is
// read alone: the members of other volumes are not in it. Codes: 0 success,
// 101 cannot open, 102 not an archive of its kind or a damaged directory,
// 120 damaged data, 121 encrypted (the member or the archive's directory),
// 122 unsupported method, 123 member over 1 MiB, 124 over the unpack budget,
// 140 no description.
ArchiveReading readArchiveDescription(const std::string& path, ArchiveFormat format,
                                      std::uint64_t unpackBudget = kUnpackBudget);

// readArchiveDescription on an archive open for reading at fd, read from
// the file's start (the descriptor's offset moves; it is not closed). The
// reader process (reader_process.h) reads through it, as it opens nothing.
ArchiveReading readArchiveDescriptionFromFd(int fd, ArchiveFormat format,
                                            std::uint64_t unpackBudget = kUnpackBudget);

}  // namespace dirtally
