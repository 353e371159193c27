#include "listmaker/description_sources.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "listmaker/text_cut.h"
#include "platform/mp3_tag_reader.h"
#include "platform/text.h"
#include "platform/zip_archiver.h"

namespace dirtally {

namespace {

// A shortcut is read no further than this: its first two lines are what
// matters, and a large file named .url must not be read whole.
constexpr std::size_t kShortcutReadLimit = 64 * 1024;

}  // namespace

ArchiveDescription extractDescription(ZipArchiver& archiver, const std::string& archivePath,
                                      const std::string& targetFolder) {
    ArchiveDescription d;
    archiver.BooleanOption = false;
    archiver.FileSpec = "file_id.diz";
    archiver.TargetFolder = targetFolder;
    archiver.ArchiveName = archivePath;
    d.result = archiver.ExtractToMemory(d.bytes);
    d.present = d.result == ArchiveResult::Success;
    if (!d.present) {
        d.bytes.clear();
    }
    return d;
}

bool isArchiveError(std::int16_t result) {
    return result > 100 && result != ArchiveResult::NothingToDo && result != ArchiveResult::Aborted;
}

std::string archiveErrorText(std::int16_t result) {
    return "** CRC Error ** " + std::to_string(result);
}

std::vector<std::string> descriptionLines(const std::string& bytes, bool multiLine) {
    if (multiLine) {
        std::vector<std::string> lines = splitTextLines(bytes);
        if (!lines.empty()) {
            lines.front() = initialCapital(lines.front());
        }
        return lines;
    }
    std::string_view first(bytes);
    first = first.substr(0, first.find('\r'));
    first.remove_prefix(std::min(first.find_first_not_of(' '), first.size()));
    // A text line holds no CR, so a line feed in it always cuts it.
    first = first.substr(0, first.find('\n'));
    return {initialCapital(first)};
}

Status shortcutTarget(const std::string& path, std::string& target) {
    target.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return Status::error(std::string("cannot read the shortcut: ") + std::strerror(errno),
                             path);
    }
    std::string bytes;
    char chunk[4096];
    int crs = 0;  // a second CR ends the second line: no need to read on
    while (bytes.size() < kShortcutReadLimit && crs < 2) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return Status::error(std::string("cannot read the shortcut: ") + std::strerror(err),
                                 path);
        }
        if (n == 0) {
            break;
        }
        std::string_view got(chunk, static_cast<std::size_t>(n));
        for (char c : got) {
            crs += c == '\r';
        }
        bytes.append(got);
    }
    ::close(fd);

    std::size_t cr = bytes.find('\r');
    std::size_t second = std::string::npos;
    if (cr != std::string::npos) {
        second = cr + 1;
        if (second < bytes.size() && bytes[second] == '\n') {
            ++second;
        }
    }
    if (second == std::string::npos || second >= bytes.size()) {
        return Status::error("the shortcut has fewer than two lines", path);
    }
    std::string_view line(bytes);
    line = line.substr(second);
    line = line.substr(0, line.find('\r'));
    target = dropChars(line, 4);
    return Status::ok();
}

std::optional<std::string> tagName(Mp3TagReader& tags, const std::string& path, bool readTags) {
    tags.ClearTag();
    if (!readTags) {
        return std::nullopt;
    }
    tags.FileName(path);
    if (!tags.TagPresent()) {
        return std::nullopt;
    }
    return tags.TagTextA() + " ~ " + tags.TagTextB() + ".mp3";
}

}  // namespace dirtally
