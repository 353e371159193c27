#pragma once

// The three description sources of an entry: the FILE_ID.DIZ of a ZIP
// archive, the tag name of an MP3 file and the target of a .url shortcut.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/libarchive_reader.h"
#include "archive/reader_process.h"
#include "platform/file_system.h"
#include "platform/status.h"

namespace dirtally {

class ZipArchiver;
class Mp3TagReader;

// Where a file's description comes from: its own archive, or the folder's
// DESCRIPT.ION or FILES.BBS.
enum class DescriptionOrigin { None, Archive, DescriptIon, FilesBbs };

struct ArchiveDescription {
    std::int16_t result = 0;  // the archive result of the extraction
    bool present = false;     // the archive held a description (it may be empty)
    std::string bytes;        // the member's bytes when present
};

// Extracts the archive's file_id.diz through the archive component, into
// memory: the list gets the same text as through the scratch file, and the
// scratch file the editor uses is left alone.
ArchiveDescription extractDescription(ZipArchiver& archiver, const std::string& archivePath,
                                      const std::string& targetFolder);

// The description of an archive of another format (7z, RAR, LHA, CAB, tar,
// ISO 9660), read through libarchive in a reader process (reader_process.h),
// in memory: 125 when the reading went over the reader's bounds, 190 when
// stop stopped it.
ArchiveDescription readOtherArchiveDescription(const std::string& archivePath, ArchiveFormat format,
                                               const StopCheck& stop = {});

// Whether an archive result puts the error text in the entry: above 100 and
// neither 140 (no description) nor 190 (aborted, the directory stops).
bool isArchiveError(std::int16_t result);
// "** CRC Error ** 120".
std::string archiveErrorText(std::int16_t result);

// The description as it goes to the list. Multi-line: every text line, the
// first with an initial capital. Single-line: firstDescriptionLine alone.
std::vector<std::string> descriptionLines(const std::string& bytes, bool multiLine);
// The first line, leading blanks removed, cut before a line feed, with an
// initial capital.
std::string firstDescriptionLine(std::string_view bytes);

// The target of a .url shortcut: its second text line from the fifth
// character on, whatever the length of either line. Where the text lines
// give no second line, the file is read again with a lone LF ending a line
// too (shortcuts written on Linux and macOS). A file still without a second
// line, or one that cannot be read, is a failure; the walk lists such a
// shortcut without a target and goes on.
Status shortcutTarget(const std::string& path, std::string& target,
                      FileSystem& fs = realFileSystem());

// The MP3 tag step of a long-layout entry: clears the component, and when
// readTags is set reads the file's tag. The tag name "artist ~ title.mp3",
// or nothing when the file has no usable tag.
std::optional<std::string> tagName(Mp3TagReader& tags, const std::string& path, bool readTags);

// What the tag step read, before it becomes a name: whether the tag gave a
// usable artist or title, and both texts.
struct Mp3Tag {
    bool present = false;
    std::string artist;
    std::string title;
};
// tagName's reading half.
Mp3Tag readMp3Tag(Mp3TagReader& tags, const std::string& path, bool readTags);
// tagName's naming half: "artist ~ title.mp3", or nothing without a usable tag.
std::optional<std::string> tagNameOf(const Mp3Tag& tag);

}  // namespace dirtally
