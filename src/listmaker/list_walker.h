#pragma once

// The directory walk and the entry writer of a list run: WalkDirectory visits
// the start directory and, unless nosub is ticked, every directory below it in
// pre-order; ListDirectory writes each directory's block.
//
// Memory holds only the current branch: one sub-directory list per level and
// the listing of the directory being written, never the whole tree.

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "listmaker/entry_line_writer.h"
#include "listmaker/list_file.h"
#include "listmaker/list_run.h"
#include "platform/fs.h"
#include "platform/status.h"

namespace dirtally {

class ListWalker {
  public:
    ListWalker(ListRunContext& ctx, ListRunHost& host, ListFile& file, EntryLineWriter& out);

    // Walks path and below. path is changed in place (it gains a final "/");
    // callers pass a copy. Returns ok when the walk finished or noticed an
    // abort; an error ends the whole walk at once and names its file.
    Status WalkDirectory(std::string& path);

    int unreadableDirectories() const { return unreadable_; }
    int unreadableShortcuts() const { return unreadableShortcuts_; }

  private:
    struct DirId {
        dev_t dev;
        ino_t ino;
    };

    Status walk(std::string& path, DirId id);
    // Writes the block of the directory the panes show (paneDir_, files_).
    Status ListDirectory();
    Status listFile(std::size_t i, bool& stopDirectory);
    // The short (8.3) form of a full path in the current directory.
    std::string ShortPathOf(const std::string& fullPath);

    ListRunContext& ctx_;
    ListRunHost& host_;
    ListFile& file_;
    EntryLineWriter& out_;
    std::string separator_;

    std::vector<DirId> branch_;  // directories from the start down to the current one
    std::string paneDir_;        // the current directory as the panes show it
    const std::vector<FileEntry>* files_ = nullptr;
    std::size_t currentIndex_ = 0;         // the file being listed
    std::vector<std::string> shortNames_;  // made on first use per directory
    bool shortNamesMade_ = false;
    int unreadable_ = 0;
    int unreadableShortcuts_ = 0;
};

}  // namespace dirtally
