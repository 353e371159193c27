#pragma once

// DirTally's MP3 tag component, built on TagLib. Tag text A is the artist,
// tag text B the title, each from the ID3v2 tag when it holds that field,
// else from the ID3v1 tag. Texts are UTF-8.
//
// TagLib is not linked into the programs: it is reached through the module
// dirtally-mp3tags.so (mp3_tag_module.h), loaded the first time a file's tags
// are read, from <libdir>/dirtally beside the running program's <bindir>.
// A run that reads no tag, as a warm list served by the description cache,
// never maps it.

#include <optional>
#include <string>

namespace dirtally {

class Mp3TagReader {
  public:
    // Forgets the previous file.
    void ClearTag();
    // Names the file to read and reads its tags at once (without decoding
    // audio; a file that is not MPEG audio is never read whole).
    void FileName(const std::string& path);
    // True when the tags give a non-empty artist or title.
    bool TagPresent() const { return present_; }
    const std::string& TagTextA() const { return artist_; }
    const std::string& TagTextB() const { return title_; }

  private:
    bool present_ = false;
    std::string artist_;
    std::string title_;
};

// Why the MP3 tag module could not be used, with the module's path: nothing
// while no file's tags were read yet, or when it was loaded. While it is
// set, FileName finds no tag in any file.
std::optional<std::string> mp3TagModuleFailure();

}  // namespace dirtally
