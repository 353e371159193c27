#pragma once

#include <string>
#include <vector>

#include "platform/directory.h"

namespace dirtally {

// The formats of a list: the fixed-column text, a self-contained web page,
// JSON Lines.
enum class ListFormat { Text, Html, Json };

// The five list options, the ticks of the Options menu. Not saved; at every
// start only upper-case names is ticked.
struct ListOptions {
    bool noSubdirs = false;  // "&No sub-directories"
    bool longNames = false;  // "&Long filename format"
    bool multiLine = false;  // "M&ulti-line description"
    bool mp3Tags = false;    // "Extract M&P3 tag info"
    bool upperCase = true;   // "Uppercase filenames"

    // What the list is written as, and the text list's extras. Not saved.
    ListFormat format = ListFormat::Text;
    bool utf8 = false;                  // text list: descriptions as UTF-8, not code page 437
    bool totals = false;                // text list: a count and bytes line per folder, a total
    std::vector<std::string> excludes;  // name patterns of files and folders left out
    int maxDepth = -1;                  // folders below the start to go into; -1: no limit

    // Descriptions beyond ZIP archives, off unless asked for.
    bool allFormats = false;        // 7z, RAR, LHA, CAB, tar, ISO 9660 and DESC.SDI
    bool descriptionFiles = false;  // DESCRIPT.ION and FILES.BBS of each folder

    // Threads that read the descriptions of a directory's files ahead of
    // the entries written; 1 reads each file as its entry is written.
    unsigned jobs = 1;
    // "Description &cache": what was read of each file is kept between runs
    // (where the front end names a cache).
    bool useCache = true;
};

// Long names and multi-line descriptions exclude each other: turning one on
// turns the other off; turning one off leaves the other as it is.
void setLongNames(ListOptions& options, bool on);
void setMultiLine(ListOptions& options, bool on);

// The main window's state: one instance, owned by the window (or by the
// command line), passed to the commands that read or write it. The front
// ends show it; they never keep a copy of it in their controls.
struct MainState {
    bool busy = false;           // a list run walks or a save runs, and it was not aborted
    bool abortRequest = false;   // set by the abort of a list run
    bool readOnlyDrive = false;  // last free-space test found < 1000 bytes
    // Make list is in progress: from its first question until the run has
    // closed, also while an aborted walk unwinds.
    bool listRunning = false;
    // A save is in progress, also while an aborted save unwinds.
    bool saveRunning = false;
    std::string listFilePath;  // the file the next run writes; empty after every run
    std::string lastListPath;  // what View list opens
    std::string backupPath;    // list file path with "bak" for its last three characters
    std::string runTitle;
    std::string currentFilePath;  // the file last clicked, loaded or listed
    ListOptions options;
};

// While a walk runs that was not aborted, Make list reads "&Abort" and
// aborts the run.
inline bool listRunAbortable(const MainState& state) {
    return state.listRunning && state.busy;
}

// While a save runs that was not aborted, Save diz reads "&Abort" and aborts
// the save.
inline bool saveAbortable(const MainState& state) {
    return state.saveRunning && state.busy;
}

// Sets a running flag for its own lifetime, then gives the flag back the
// value it had.
class RunningScope {
  public:
    explicit RunningScope(bool& flag) : flag_(flag), before_(flag) { flag_ = true; }
    ~RunningScope() { flag_ = before_; }
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;

  private:
    bool& flag_;
    bool before_;
};

// The View list probe of a directory change, by the user or by the walk: the
// directory's list file is the first of its files named "dirtally.txt" in
// any case, in listing order. When there is one it becomes the last list
// path and the result is true; otherwise the last list path stays.
bool probeListFile(MainState& state, const std::string& dir, const std::vector<FileEntry>& files);

// The files shut-down removes, as full paths: the scratch description file,
// then every file of dir (the directory the panes show; empty when they show
// none) named "dirtally.bak" in any case, the backups of its lists.
std::vector<std::string> shutDownRemovals(const std::string& scratchPath, const std::string& dir);

}  // namespace dirtally
