/*
 * Reads an entry's description sources: a ZIP's file_id.diz extracted into memory by the archive
 * component, other archive formats through the reader process, a .url shortcut's second line and
 * an MP3 tag. Archive readings become ArchiveDescription, which holds bytes only when the result
 * is Success, and descriptionLines shapes those bytes into list lines. The tag step is split into
 * readMp3Tag and tagNameOf, so what was read can be kept apart from the name made from it.
 */
#include "listmaker/description_sources.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "archive/zip_archiver.h"
#include "listmaker/text_cut.h"
#include "tags/mp3_tag_reader.h"
#include "text/case_mapping.h"
#include "text/text_lines.h"

namespace dirtally {

namespace {

constexpr std::size_t kShortcutChunk = 64 * 1024;

Status cannotReadShortcut(const std::string& path, const std::string& why) {
    return Status::error("cannot read the shortcut: " + why, path);
}

// The second text line of an open file, read from its start. A CR ends a
// line and CR LF is one line end; with lfEndsLine a lone LF ends a line too.
// Reading stops at the end of the second line; the first line is passed over
// without being kept, so neither line has a length limit. second is empty
// when the file has fewer than two lines.
Status readSecondLine(FileSystem& fs, int fd, const std::string& path, bool lfEndsLine,
                      std::optional<std::string>& second) {
    second.reset();
    std::uint64_t offset = 0;
    // FirstLine skips bytes up to the first line end. AfterCr waits for the byte after a CR, which
    // may sit in the next chunk, so it can swallow an LF. SecondStart records that a second line
    // exists, SecondLine collects it up to its end, and Done stops the reading.
    enum class At { FirstLine, AfterCr, SecondStart, SecondLine, Done };
    At at = At::FirstLine;
    auto endsLine = [lfEndsLine](char c) { return c == '\r' || (lfEndsLine && c == '\n'); };
    std::string line;
    std::string chunk(kShortcutChunk, '\0');
    while (at != At::Done) {
        std::size_t got = 0;
        if (const int error = fs.readAt(fd, chunk.data(), chunk.size(), offset, got); error) {
            return cannotReadShortcut(path, std::strerror(error));
        }
        // At end of file, a second line that never met its end keeps what was collected, so "a\rb"
        // gives "b".
        if (got == 0) {
            break;
        }
        offset += got;
        const char* p = chunk.data();
        const char* const end = p + got;
        while (p < end && at != At::Done) {
            switch (at) {
                case At::FirstLine: {
                    const char* e = std::find_if(p, end, endsLine);
                    if (e != end) {
                        at = *e == '\r' ? At::AfterCr : At::SecondStart;
                        ++e;
                    }
                    p = e;
                    break;
                }
                case At::AfterCr:
                    if (*p == '\n') {
                        ++p;  // CR LF is one line end
                    }
                    at = At::SecondStart;
                    break;
                case At::SecondStart:
                    // This is reached only when a byte is left to look at, so "a\r\n" ends with no
                    // second line while "a\r\nb" gives "b".
                    second.emplace();  // a byte after the first line end
                    at = At::SecondLine;
                    [[fallthrough]];
                case At::SecondLine: {
                    const char* e = std::find_if(p, end, endsLine);
                    line.append(p, e);
                    if (e != end) {
                        at = At::Done;
                    }
                    p = e;
                    break;
                }
                case At::Done:
                    break;
            }
        }
    }
    if (second) {
        *second = std::move(line);
    }
    return Status::ok();
}

}  // namespace

ArchiveDescription extractDescription(ZipArchiver& archiver, const std::string& archivePath,
                                      const std::string& targetFolder) {
    ArchiveDescription d;
    archiver.BooleanOption = false;
    archiver.FileSpec = "file_id.diz";
    archiver.TargetFolder = targetFolder;
    archiver.ArchiveName = archivePath;
    d.result = archiver.ExtractToMemory(d.bytes);
    // Any result but Success counts as no description, and the bytes are then emptied, so bytes
    // appear only together with present.
    d.present = d.result == ArchiveResult::Success;
    if (!d.present) {
        d.bytes.clear();
    }
    return d;
}

ArchiveDescription readOtherArchiveDescription(const std::string& archivePath, ArchiveFormat format,
                                               const StopCheck& stop) {
    ArchiveReading reading = readArchiveDescriptionSafely(archivePath, format, stop);
    ArchiveDescription d;
    d.result = reading.result;
    d.present = reading.result == ArchiveResult::Success;
    if (d.present) {
        d.bytes = std::move(reading.bytes);
    }
    return d;
}

bool isArchiveError(std::int16_t result) {
    // For example, 120 is an error and gets archiveErrorText, while 140, 190 and any result of 100
    // or below are not.
    return result > 100 && result != ArchiveResult::NothingToDo && result != ArchiveResult::Aborted;
}

std::string archiveErrorText(std::int16_t result) {
    return "** CRC Error ** " + std::to_string(result);
}

std::string firstDescriptionLine(std::string_view bytes) {
    // This cuts at the first CR and then drops leading spaces, but not tabs, so "  fast
    // copy\nv2\r\nmore" becomes "fast copy" before initialCapital.
    std::string_view first = bytes.substr(0, bytes.find('\r'));
    first.remove_prefix(std::min(first.find_first_not_of(' '), first.size()));
    // A text line holds no CR, so a line feed in it always cuts it.
    first = first.substr(0, first.find('\n'));
    return initialCapital(first);
}

std::vector<std::string> descriptionLines(const std::string& bytes, bool multiLine) {
    if (multiLine) {
        // splitTextLines decides the line ends here. Only the first line goes through
        // initialCapital, and an empty list stays empty.
        std::vector<std::string> lines = splitTextLines(bytes);
        if (!lines.empty()) {
            lines.front() = initialCapital(lines.front());
        }
        return lines;
    }
    return {firstDescriptionLine(bytes)};
}

Status shortcutTarget(const std::string& path, std::string& target, FileSystem& fs) {
    target.clear();
    int fd = -1;
    struct stat st {};
    if (const int error = openRegular(fs, AT_FDCWD, path, O_RDONLY, 0, fd, st); error) {
        return cannotReadShortcut(path, openFailureText(error, st));
    }
    std::optional<std::string> second;
    // The first pass ends lines only at CR. The LF pass reads again from offset 0 and runs only
    // when the first pass succeeded yet found no second line.
    Status read = readSecondLine(fs, fd, path, false, second);
    if (read.isOk() && !second) {
        // Shortcuts written on Linux and macOS end their lines with LF alone.
        read = readSecondLine(fs, fd, path, true, second);
    }
    fs.close(fd);
    if (!read.isOk()) {
        return read;
    }
    if (!second) {
        return Status::error("the shortcut has fewer than two lines", path);
    }
    // The first four characters are dropped, so "URL=x" gives "x".
    target = dropChars(*second, 4);
    return Status::ok();
}

std::optional<std::string> tagName(Mp3TagReader& tags, const std::string& path, bool readTags) {
    return tagNameOf(readMp3Tag(tags, path, readTags));
}

Mp3Tag readMp3Tag(Mp3TagReader& tags, const std::string& path, bool readTags) {
    Mp3Tag tag;
    // ClearTag runs on every call, whether readTags is set or not. With readTags off, the file is
    // not read and the tag comes back not present.
    tags.ClearTag();
    if (!readTags) {
        return tag;
    }
    tags.FileName(path);
    tag.present = tags.TagPresent();
    if (tag.present) {
        tag.artist = tags.TagTextA();
        tag.title = tags.TagTextB();
    }
    return tag;
}

std::optional<std::string> tagNameOf(const Mp3Tag& tag) {
    if (!tag.present) {
        return std::nullopt;
    }
    // For example, artist "Band" and title "Song" give "Band ~ Song.mp3".
    return tag.artist + " ~ " + tag.title + ".mp3";
}

}  // namespace dirtally
