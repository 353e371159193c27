#pragma once

// The writers of a list. The walk hands a writer the run's title, then each
// folder, its entries and its totals, in walk order, and the writer turns
// them into its format as they come: nothing is kept beyond the entry at
// hand, so memory stays flat however large the tree. The fixed-column text
// list is one writer; the web page and JSON Lines are others.

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "listmaker/main_state.h"
#include "platform/directory.h"
#include "platform/list_file.h"
#include "platform/status.h"

namespace dirtally {

struct FileFacts;

// One file of a folder with everything its entry is made from.
struct ListedEntry {
    const FileEntry& file;         // the name as found, size, modification time
    const FileFacts& facts;        // what the description sources found
    const std::string& folder;     // the folder as the panes show it
    const std::string& separator;  // the thousands separator of the size column
    // The file's short (8.3) name, as the system makes it; asked for only
    // where it is written, since making it reads the whole folder's names.
    const std::function<std::string()>& shortName;
};

// The files a folder's block listed, and their bytes.
struct ListCounts {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

class ListOutput {
  public:
    virtual ~ListOutput() = default;

    // Before the first folder. title: the run's title line, empty when the
    // run has none; when: the run's start.
    virtual void beginList(const std::string& title, std::time_t when) = 0;
    // The folder whose block starts next could not be read (why says
    // so): its block follows with no entries. The text list shows the
    // block alone; the web page and JSON Lines mark the folder.
    virtual void folderUnreadable(const Status& why) { (void)why; }
    // A folder's block starts. depth: 0 for the start folder.
    virtual void beginFolder(const std::string& folder, int depth) = 0;
    virtual void entry(const ListedEntry& entry) = 0;
    // The folder's block ends, also where the walk stopped inside it.
    virtual void endFolder(const std::string& folder, const ListCounts& counts) = 0;
    // After the last folder, however the walk ended.
    virtual void endList(std::uint64_t folders, const ListCounts& counts) = 0;
};

// The writer of the format the options name, writing to file.
std::unique_ptr<ListOutput> makeListOutput(ListFile& file, const ListOptions& options);

// The format a list file's name asks for: ".html" or ".htm" the web page,
// ".json" or ".jsonl" JSON Lines, anything else the text list (in any case).
ListFormat listFormatOfPath(std::string_view path);

// The name column of the text list for an entry: the short name or, in the
// long layout, the long name (MP3 tag names and shortcut cuts included),
// cased by the options.
std::string listedName(const ListedEntry& entry, const ListOptions& options);

// Whether the entry takes the long layout.
bool longLayoutFor(const FileFacts& facts, const ListOptions& options);

// Where an entry's description came from, and its text lines as they would
// go to the text list (still in code page 437 where they come from an
// archive). An archive error gives its error text.
enum class DescriptionSource { None, Diz, Mp3, Url, DescriptIon, FilesBbs };
struct EntryDescription {
    DescriptionSource source = DescriptionSource::None;
    std::vector<std::string> lines;
    bool cp437 = false;  // the lines are code page 437 bytes
};
EntryDescription entryDescription(const FileFacts& facts, const ListOptions& options);
const char* descriptionSourceName(DescriptionSource source);

// A time as ISO 8601 in the local zone, with its offset:
// "2026-12-13T05:30:00+01:00".
std::string isoLocalTime(std::time_t when);

}  // namespace dirtally
