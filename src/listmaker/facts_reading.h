#pragma once

// Reading a file's facts apart from the walk that lists it, so that it can
// run on a thread of its own: everything it needs is given, everything it
// finds is returned, and it tells the front end nothing. The walk reports
// what it found when it writes the file's entry, in listing order.

#include <sys/stat.h>

#include <optional>
#include <string>

#include "listmaker/description_sources.h"
#include "listmaker/file_facts.h"
#include "listmaker/main_state.h"
#include "platform/file_system.h"
#include "platform/status.h"

namespace dirtally {

class ZipArchiver;
class Mp3TagReader;

// The description sources a file needs, as bits.
namespace FactSource {
inline constexpr unsigned Archive = 1;   // the archive's FILE_ID.DIZ
inline constexpr unsigned Shortcut = 2;  // the shortcut's target
inline constexpr unsigned Tag = 4;       // the MP3 tag
}  // namespace FactSource

// What the options make the walk read of a file of this kind; 0 when its
// entry comes from its name and listing alone.
unsigned sourcesNeeded(const FileFacts& byName, const ListOptions& options);

struct FactsRequest {
    std::string name;               // as found in the directory
    std::string openPath;           // the path it is opened by
    std::string fullPath;           // the path failures name
    std::string applicationFolder;  // the archive component's target folder
    bool resetAttributes = false;   // archives lose their read-only mode (not on a read-only drive)
    // The listing saw the file writable, or another user's: its mode is left
    // unasked, unless it cannot be opened (then the reset tells why).
    bool listedWritable = false;
    bool longNames = false;
    bool readTags = false;
    bool allFormats = false;   // archives of other formats are read too
    bool statAfter = false;    // tell how the file stands once it was read (mode reset)
    unsigned skipSources = 0;  // sources known already (from the cache): not read
};

struct FactsRead {
    FileFacts facts;
    Mp3Tag tag;                   // what the tag step read
    unsigned sourcesRead = 0;     // the sources read to the end (a failed shortcut is not)
    unsigned skippedSources = 0;  // the request's skipSources: left for the caller to fill
    Status error;                 // ends the walk: an archive's mode could not be reset
    Status shortcutFailure;       // not ok: the shortcut is listed without its target
    // Set when the tags could not be read at all (the MP3 tag module cannot be
    // loaded): why, and the file keeps its own name.
    std::optional<std::string> tagFailure;
    bool aborted = false;     // the extraction was stopped; the directory stops
    bool afterKnown = false;  // `after` holds the file's status (links followed) after reading
    struct stat after {};
};

// Reads whatever the description sources find for one file, through the
// given components and file system. Each thread that reads brings its own
// components. stop is asked while an archive of another format is read (by
// a reader process): true stops it, as CancelRunning stops the archive
// component, and the read is aborted.
FactsRead readFileFacts(const FactsRequest& request, ZipArchiver& archiver, Mp3TagReader& tags,
                        FileSystem& fs, const StopCheck& stop = {});

}  // namespace dirtally
