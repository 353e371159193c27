#pragma once

// The list run: from Make list to the finished list shown in the viewer.
// It talks to its front end (the window, the command line, a test) only
// through ListRunHost: the front end answers the run's questions and lets
// pending events run when the run yields (ListRunPort), and it is told what
// happened (ListRunEvents), which it shows as it sees fit. Whether a run is
// in progress, and whether it was aborted, is in MainState.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cache/description_cache.h"
#include "listmaker/main_state.h"
#include "platform/directory.h"
#include "platform/file_system.h"
#include "platform/list_file.h"
#include "platform/mounts.h"
#include "platform/status.h"

namespace dirtally {

class ZipArchiver;
class Mp3TagReader;

// The answer to "File exists, append?". The question offers Yes (Append) and
// No (Replace); closing it without either cancels the run before anything
// is written.
enum class AppendAnswer { Append, Replace, Cancel };

// What a run asks of its front end, and where it lets pending events run.
class ListRunPort {
  public:
    virtual ~ListRunPort() = default;

    // The file chooser (suggested name "DirTally.txt", the types text list
    // "*.txt", web page "*.html" and JSON "*.json", starting in startDir);
    // nullopt when cancelled.
    virtual std::optional<std::string> askListFile(const std::string& startDir) = 0;
    // "File exists, append?".
    virtual AppendAnswer confirmAppend(const std::string& listPath) = 0;
    // A web page is one document, which a run replaces rather than goes
    // after: asked before an existing page is replaced, naming backupPath,
    // which the old page becomes (in place of any file of that name). True
    // replaces the page; false cancels the run before anything is written.
    virtual bool confirmReplace(const std::string& listPath, const std::string& backupPath) = 0;
    // The title dialog: the text typed on Ok (possibly empty), nullopt on Skip.
    virtual std::optional<std::string> askTitle() = 0;
    // A refusal, such as "Read-only drive, pick another" (title "DirTally error").
    virtual void showError(const std::string& message) = 0;
    // Lets pending window events run; an abort press arrives here. A run
    // yields on entering each directory, once per file, and after each
    // progress report of the archive component while a description is read.
    virtual void yield() = 0;
    // Opens the finished list in the desktop's text viewer.
    virtual void openViewer(const std::string& path) = 0;
};

// What happened during a run, in the order it happened. MainState is up to
// date when an event arrives.
class ListRunEvents {
  public:
    virtual ~ListRunEvents() = default;

    // The list file is open and the title written; the walk starts in
    // startDir, and Make list now aborts the run.
    virtual void runStarted(const std::string& startDir) = 0;
    // The abort was pressed: the walk stops at its next check and the run
    // then closes as usual.
    virtual void runAborted() = 0;
    // The walk goes into the directory walkPath (with its final "/"),
    // before it yields and reads it.
    virtual void enteringFolder(const std::string& walkPath) = 0;
    // The walk read the directory dir: listing is what the file pane shows,
    // the same listing the entry writer lists. hasListFile: the directory
    // holds a list file, now the last list path.
    virtual void folderEntered(const std::string& dir, const DirListing& listing,
                               bool hasListFile) = 0;
    // The walk reached file index of the directory (name as found); the file
    // before it is done.
    virtual void fileReached(int index, const std::string& name) = 0;
    // The walk works on file index now, one that holds data; its entry
    // follows unless it is a list file or a list backup, which are never
    // listed. An empty file, and one excluded by name, gets neither this
    // event nor an entry.
    virtual void fileListed(int index) = 0;
    // The walk is through the directory's files.
    virtual void folderListed() = 0;
    // The archive component's progress, 0-100, while a description is read;
    // 0 when the archive is done.
    virtual void progress(int completion) = 0;
    // The walk's progress, when it changes: done of the known folders have
    // been listed (or passed over). Known are the start folder and the
    // sub-folders the walk goes into of those it entered so far, so the
    // count grows as the walk finds more; at the end of a complete walk
    // done equals known.
    virtual void foldersProgress(std::uint64_t done, std::uint64_t known) {
        (void)done;
        (void)known;
    }
    // A directory that could not be read: it is listed with its block and no
    // entries, and the walk goes on.
    virtual void directoryUnreadable(const std::string& dir, const Status& why) {
        (void)dir;
        (void)why;
    }
    // A shortcut with no second line, or one that could not be read: it is
    // listed with an empty target, and the walk goes on.
    virtual void shortcutUnreadable(const std::string& path, const Status& why) {
        (void)path;
        (void)why;
    }
    // A folder's DESCRIPT.ION or FILES.BBS that could not be read, or is
    // too large: it describes nothing, and the walk goes on.
    virtual void descriptionFileUnreadable(const std::string& path, const Status& why) {
        (void)path;
        (void)why;
    }
    // The description cache could not be used, or was damaged and made anew:
    // the list is right all the same, perhaps slower. Once per run at most.
    virtual void cacheWarning(const std::string& text) { (void)text; }
    // The MP3 tag module could not be loaded (text says which and why): MP3
    // files are listed under their own names, as files without a tag are.
    // Once per run at most.
    virtual void tagsUnreadable(const std::string& text) { (void)text; }
    // The walk is over, however it ended, and the panes go back to the start
    // directory: listing and hasListFile as for folderEntered, read anew.
    virtual void walkEnded(const std::string& startDir, const DirListing& listing,
                           bool hasListFile) = 0;
    // The run has closed its list file. doneText is "-Done-" for the editor,
    // with the reason under it when something ended the walk or the list
    // could not be written.
    virtual void runEnded(const std::string& doneText) = 0;
};

class ListRunHost : public ListRunPort, public ListRunEvents {};

struct ListRunResult {
    enum class Outcome { NotStarted, Complete, Aborted, Failed };
    Outcome outcome = Outcome::NotStarted;
    std::string listPath;           // the list file this run wrote
    Status error;                   // why the walk ended, or why the list could not be written
    int unreadableDirectories = 0;  // directories listed without entries
    // The first of them, each with its path and why.
    std::vector<Status> namedUnreadableDirectories;
    int unreadableShortcuts = 0;  // shortcuts listed without a target
    // Description files that describe nothing, each with its path and why.
    std::vector<Status> unreadableDescriptionFiles;
};

// Everything a run needs besides its host.
struct ListRunContext {
    MainState& state;
    ZipArchiver& archiver;  // given the same file system as fs
    Mp3TagReader& tags;
    std::string applicationFolder;  // the archive component's target folder
    // The list file, the directories and the files the run changes.
    FileSystem& fs = realFileSystem();
    // The description cache's database; none when empty. The front ends
    // name DescriptionCache::defaultPath().
    std::string cacheFile{};
    // How long the cache waits for another run's lock before it is left out.
    int cacheBusyTimeoutMs = 2000;
    // Files changed this recently (nanoseconds) are read but not kept.
    std::int64_t cacheSettleNs = 2'000'000'000;
    // How much the cache holds in memory and writes at once.
    DescriptionCache::Limits cacheLimits{};
    // What tells apart the media a device may hold in turn (discs, images,
    // removable drives): the cache knows their files by it too, and leaves
    // out the files of a medium that cannot be told.
    std::function<std::optional<std::string>(dev_t)> mediumIdentity = dirtally::mediumIdentity;
};

// Choose list file ("File &list"): sets the list file path and the last list
// path to the chosen file, or both to empty. Refuses a read-only drive. The
// list's format follows the chosen name's extension (listFormatOfPath).
void chooseListFile(ListRunContext& ctx, ListRunHost& host, const std::string& currentDir);

// Takes path as the list file (the list file path and the last list path),
// unless its drive is read-only: then both are emptied, the host shows
// "Read-only drive, pick another" and the result is false.
bool acceptListFile(ListRunContext& ctx, ListRunHost& host, const std::string& path);

// Make list. While a walk runs that was not aborted, the command aborts it;
// while a run is otherwise in progress (an aborted walk unwinding) it does
// nothing; both give nullopt. Otherwise it starts a run in startDir and
// returns the run's result when the run has closed.
std::optional<ListRunResult> makeList(ListRunContext& ctx, ListRunHost& host,
                                      const std::string& startDir);

// Starts a run in startDir. Returns when the run has closed.
// A cancelled append question starts no run (NotStarted): the list file and
// its backup stay as they were, the list file path is emptied (the next run
// asks for a file again) and the last list path is kept.
// A list file that cannot be opened (or whose old content cannot be kept as
// its backup) stops the run before the walk: the host's showError gets the
// reason, the result is Failed and carries it, the walk does not run.
ListRunResult startListRun(ListRunContext& ctx, ListRunHost& host, const std::string& startDir);

// The run from the title on, writing to an already open list file (the
// command line writes to its standard output this way). Runs the closing
// steps and closes file. A run called off while its title is asked (the
// abort request set meanwhile) writes nothing, closes file and ends Aborted
// without the walk, its events or the viewer.
ListRunResult runListWalk(ListRunContext& ctx, ListRunHost& host, const std::string& startDir,
                          ListFile& file);

// The backup path of a list: its last three characters replaced by "bak";
// a name of one or two characters becomes "bak" in the list's own folder.
std::string backupPathOf(const std::string& listPath);

// The abort of a running list run: flags, and the runAborted event; the walk
// notices the flags at its next check and the run goes on with its closing
// steps.
void abortListRun(ListRunContext& ctx, ListRunEvents& events);

// The lines the editor shows under "-Done-" about what the run could not
// read: directories listed without files, shortcuts listed without a
// target, description files that describe nothing (directories and
// description files: the first few by name and why, the rest counted). They say so, lest the gaps
// be taken for empty directories, shortcuts and descriptions.
std::vector<std::string> unreadableNotes(const ListRunResult& result);

}  // namespace dirtally
