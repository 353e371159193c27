#pragma once

// The list run: from Make list to the finished list shown in the viewer.
// It talks to its front end (the window, the command line, a test) only
// through ListRunHost, and yields only through ListRunHost::yield.

#include <ctime>
#include <optional>
#include <string>

#include "listmaker/list_file.h"
#include "listmaker/main_state.h"
#include "platform/directory.h"
#include "platform/status.h"

namespace dirtally {

class ZipArchiver;
class Mp3TagReader;

class ListRunHost {
  public:
    virtual ~ListRunHost() = default;

    // Questions before the walk.
    // The file chooser (suggested name "DirTally.txt", filter "*.txt",
    // starting in startDir); nullopt when cancelled.
    virtual std::optional<std::string> chooseListFile(const std::string& startDir) = 0;
    // "File exists, append?": true for Yes (append), false for No (replace).
    virtual bool confirmAppend(const std::string& listPath) = 0;
    // The title dialog: the text typed on Ok (possibly empty), nullopt on Skip.
    virtual std::optional<std::string> askTitle() = 0;
    // A refusal, such as "Read-only drive, pick another" (title "DirTally error").
    virtual void showError(const std::string& message) = 0;

    // The window during the run.
    virtual void setRunning(bool running) = 0;  // running state / idle state
    virtual void setCaption(const std::string& caption) = 0;
    // The walk moved the directory and file panes to dir; listing is what the
    // file pane shows (the same listing the entry writer lists). The front end
    // runs its directory-change effects (editor cleared, Save diz disabled,
    // View list probe).
    virtual void showDirectory(const std::string& dir, const DirListing& listing) = 0;
    virtual void setStatus(const std::string& text) = 0;      // status panel
    virtual void setHighlight(int index, bool on) = 0;        // file pane item
    virtual void setProgress(int completion) = 0;             // progress panel, 0-100
    virtual void setEditorText(const std::string& text) = 0;  // "-Done-" and the reason
    // Lets pending window events run; an abort press arrives here. A run
    // yields on entering each directory, once per file, and after each
    // progress report of the archive component while a description is read.
    virtual void yield() = 0;
    // Opens the finished list in the desktop's text viewer.
    virtual void openViewer(const std::string& path) = 0;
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
};

struct ListRunResult {
    enum class Outcome { NotStarted, Complete, Aborted, Failed };
    Outcome outcome = Outcome::NotStarted;
    std::string listPath;           // the list file this run wrote
    Status error;                   // why the walk ended, or why the list could not be written
    int unreadableDirectories = 0;  // directories listed without entries
    int unreadableShortcuts = 0;    // shortcuts listed without a target
};

// Everything a run needs besides its host.
struct ListRunContext {
    MainState& state;
    ZipArchiver& archiver;
    Mp3TagReader& tags;
    std::string applicationFolder;  // the archive component's target folder
};

// Choose list file ("&File list"): sets the list file path and the last list
// path to the chosen file, or both to empty. Refuses a read-only drive.
void Command2_Click(ListRunContext& ctx, ListRunHost& host, const std::string& currentDir);

// Takes path as the list file (the list file path and the last list path),
// unless its drive is read-only: then both are emptied, the host shows
// "Read-only drive, pick another" and the result is false.
bool acceptListFile(ListRunContext& ctx, ListRunHost& host, const std::string& path);

// Make list, starting a run in startDir. Returns when the run has closed.
// A list file that cannot be opened (or whose old content cannot be kept as
// its backup) stops the run before the walk: the host's showError gets the
// reason, the result is Failed and carries it, the walk does not run.
ListRunResult startListRun(ListRunContext& ctx, ListRunHost& host, const std::string& startDir);

// The run from the title on, writing to an already open list file (the
// command line writes to its standard output this way). Runs the closing
// steps and closes file.
ListRunResult runListWalk(ListRunContext& ctx, ListRunHost& host, const std::string& startDir,
                          ListFile& file);

// The backup path of a list: its last three characters replaced by "bak";
// a name of one or two characters becomes "bak" in the list's own folder.
std::string backupPathOf(const std::string& listPath);

// The abort of a running list run: flags only; the walk notices them at its
// next check and the run goes on with its closing steps.
void abortListRun(ListRunContext& ctx);

}  // namespace dirtally
