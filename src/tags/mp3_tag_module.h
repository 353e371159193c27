#pragma once

// The MP3 tag module, dirtally-mp3tags.so: the TagLib half of the MP3 tag
// component, loaded the first time a file's tags are read (mp3_tag_reader.h).
// A run that reads none never maps TagLib. Both sides are built together, by
// the same compiler and standard library; the entry point's name carries the
// version of this interface, so a module of another build of DirTally is
// refused rather than misread.

#include <cstdint>
#include <string>

namespace dirtally {

// What the module read: tag text A (artist) and tag text B (title), UTF-8,
// each from the ID3v2 tag when it holds that field, else from the ID3v1 tag.
struct Mp3Tags {
    std::string artist;
    std::string title;
};

}  // namespace dirtally

// The entry point's name, looked up in the module.
#define DIRTALLY_MP3TAGS_ENTRY "dirtally_read_mp3_tags_v1"

// Reads the tags of the regular file open as fd (not closed here) of size
// bytes; name is the path, for TagLib's messages. False when the reading
// failed (out is then left empty); a file without tags is read, with both
// texts empty.
extern "C" bool dirtally_read_mp3_tags_v1(int fd, std::uint64_t size, const char* name,
                                          dirtally::Mp3Tags* out) noexcept;
using DirtallyReadMp3Tags = decltype(&dirtally_read_mp3_tags_v1);
