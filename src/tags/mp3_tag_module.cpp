/*
 * Reads an MP3's artist and title with TagLib over a TagRegionStream, so only the file's tag
 * regions are read. Each field comes from the ID3v2 tag, or from the blank-trimmed ID3v1 field
 * when the ID3v2 one is empty or absent. The exported entry point clears the result first and
 * catches every exception, so a failure returns false with empty texts.
 */
#include "tags/mp3_tag_module.h"

#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include "tags/tag_region_stream.h"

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

void readTags(int fd, std::uint64_t size, const char* name, Mp3Tags& out) {
    TagRegionStream stream(fd, size, name);
    // The false asks TagLib not to read audio properties; only tags are wanted.
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    std::string v1Artist;
    std::string v1Title;
    if (file.isValid() && file.hasID3v1Tag()) {
        v1Artist = trimmed(utf8(file.ID3v1Tag()->artist()));
        v1Title = trimmed(utf8(file.ID3v1Tag()->title()));
    }
    if (file.isValid() && file.hasID3v2Tag()) {
        out.artist = utf8(file.ID3v2Tag()->artist());
        out.title = utf8(file.ID3v2Tag()->title());
    }
    // The fallback is per field: ID3v2 artist "X" with an empty title gives artist "X" and the
    // ID3v1 title.
    if (out.artist.empty()) {
        out.artist = std::move(v1Artist);
    }
    if (out.title.empty()) {
        out.title = std::move(v1Title);
    }
}

}  // namespace

}  // namespace dirtally

// The module's one exported symbol (it is built with hidden visibility).
extern "C" __attribute__((visibility("default"))) bool dirtally_read_mp3_tags_v1(
    int fd, std::uint64_t size, const char* name, dirtally::Mp3Tags* out) noexcept {
    if (out == nullptr) {
        return false;
    }
    *out = {};
    try {
        dirtally::readTags(fd, size, name != nullptr ? name : "", *out);
        return true;
    } catch (...) {
        // Nothing TagLib throws (memory running out) leaves the module.
        *out = {};
        return false;
    }
}
