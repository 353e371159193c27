/*
 * Tells a file's kind from its name alone; nothing is read.
 */
#include "listmaker/file_facts.h"

#include "archive/libarchive_reader.h"
#include "text/case_mapping.h"

namespace dirtally {

FileFacts factsByName(const std::string& name, bool allFormats) {
    FileFacts facts;
    // No dot is checked: a name merely ending in "zip" counts, unlike the dotted suffixes below.
    facts.archive = endsWithNoCase(name, "zip");
    if (allFormats && !facts.archive) {
        facts.otherArchive = archiveFormatByName(name);
    }
    facts.shortcut = endsWithNoCase(name, ".url");
    facts.mp3 = endsWithNoCase(name, ".mp3") || endsWithNoCase(name, ".mp2");
    return facts;
}

}  // namespace dirtally
