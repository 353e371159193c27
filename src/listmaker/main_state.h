#pragma once

#include <string>

namespace dirtally {

// The five list options, the ticks of the Options menu. Not saved; at every
// start only upper-case names is ticked.
struct ListOptions {
    bool noSubdirs = false;  // "&No sub-directories"
    bool longNames = false;  // "&Long filename format"
    bool multiLine = false;  // "M&ulti-line description"
    bool mp3Tags = false;    // "Extract M&P3 tag info"
    bool upperCase = true;   // "Uppercase filenames"
};

// Long names and multi-line descriptions exclude each other: turning one on
// turns the other off; turning one off leaves the other as it is.
void setLongNames(ListOptions& options, bool on);
void setMultiLine(ListOptions& options, bool on);

// The main window's state: one instance, owned by the window (or by the
// command line), passed to the commands that read or write it.
struct MainState {
    bool busy = false;           // a list run or a description save is in progress
    bool abortRequest = false;   // set by the abort of a list run
    bool readOnlyDrive = false;  // last free-space test found < 1000 bytes
    std::string listFilePath;    // the file the next run writes; empty after every run
    std::string lastListPath;    // what View list opens
    std::string backupPath;      // list file path with "bak" for its last three characters
    std::string runTitle;
    std::string currentFilePath;  // the file last clicked, loaded or listed
    ListOptions options;
};

}  // namespace dirtally
