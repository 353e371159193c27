#include "platform/mp3_tag_reader.h"

#include <sys/stat.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <unistd.h>

#include "platform/file_system.h"
#include "platform/tag_region_stream.h"

namespace dirtally {

namespace {

std::string utf8(const TagLib::String& text) {
    return text.to8Bit(true);
}

// ID3v1 fields are fixed-width and padded with blanks or NULs.
std::string trimmed(std::string text) {
    const auto blank = [](char c) { return c == ' ' || c == '\0' || c == '\t'; };
    while (!text.empty() && blank(text.back())) {
        text.pop_back();
    }
    std::size_t start = 0;
    while (start < text.size() && blank(text[start])) {
        ++start;
    }
    return text.substr(start);
}

}  // namespace

void Mp3TagReader::ClearTag() {
    present_ = false;
    artist_.clear();
    title_.clear();
}

void Mp3TagReader::FileName(const std::string& path) {
    ClearTag();
    // A FIFO must not hang the run waiting for a writer: it is refused, like
    // every other file that is not a regular one.
    struct stat st {};
    const int fd = openRegularFile(path, &st);
    if (fd < 0) {
        return;
    }
    {
        TagRegionStream stream(fd, static_cast<std::uint64_t>(st.st_size), path);
        TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
        std::string v1Artist;
        std::string v1Title;
        if (file.isValid() && file.hasID3v1Tag()) {
            v1Artist = trimmed(utf8(file.ID3v1Tag()->artist()));
            v1Title = trimmed(utf8(file.ID3v1Tag()->title()));
        }
        if (file.isValid() && file.hasID3v2Tag()) {
            artist_ = utf8(file.ID3v2Tag()->artist());
            title_ = utf8(file.ID3v2Tag()->title());
        }
        if (artist_.empty()) {
            artist_ = std::move(v1Artist);
        }
        if (title_.empty()) {
            title_ = std::move(v1Title);
        }
    }
    ::close(fd);
    present_ = !artist_.empty() || !title_.empty();
}

}  // namespace dirtally
