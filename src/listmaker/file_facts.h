#pragma once

// What the description sources found for one file of a listing, before any
// layout decides how it is written: the reading half of listing a file.
// Writers take everything they need from here and from the file's entry.

#include <optional>
#include <string>

#include "listmaker/description_sources.h"

namespace dirtally {

struct FileFacts {
    bool archive = false;   // a ZIP archive by its name ("zip" at the end)
    bool shortcut = false;  // a web shortcut (".url")
    bool mp3 = false;       // an MP3 file (".mp3" or ".mp2"); always the long layout

    // Archives: the extraction's result and the FILE_ID.DIZ bytes.
    ArchiveDescription description;
    // Shortcuts: the target, empty when the shortcut could not be read.
    std::string shortcutTarget;
    // Long layout: the "artist ~ title.mp3" name from the file's tag, when
    // the tag option is on and the file has a usable tag.
    std::optional<std::string> tagName;

    // With the all-formats option: an archive of another format by its name
    // (7z, RAR, LHA, CAB, tar, ISO 9660). Its reading lands in description
    // as a ZIP archive's does, with the same result codes.
    ArchiveFormat otherArchive = ArchiveFormat::None;
    // Where description.bytes came from, when present.
    DescriptionOrigin descriptionFrom = DescriptionOrigin::None;
};

// The kind of a file by its name, as the description sources tell them
// apart; nothing is read. allFormats: archives of the other formats are
// told apart too (otherArchive).
FileFacts factsByName(const std::string& name, bool allFormats = false);

}  // namespace dirtally
