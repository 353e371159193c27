#pragma once

// Delete: removes the files selected in the file pane, in pane order, after
// the window has asked for confirmation. A file that cannot be removed is
// skipped and the rest are still processed; the caller re-reads the pane.

#include <string>
#include <vector>

#include "platform/status.h"

namespace dirtally {

// The file operations Delete needs. The real ones act on the file system;
// tests substitute their own to inject failures and record the order.
class DeletionFileOps {
  public:
    virtual ~DeletionFileOps() = default;
    // True when something other than a directory is at path (a symbolic link
    // counts, even a dangling one: it is what the user selected).
    virtual bool exists(const std::string& path) = 0;
    // Removes the directory entry. A read-only file is removed like any
    // other: on Linux only the directory's permission decides.
    virtual Status remove(const std::string& path) = 0;
};

// The file system itself. A symbolic link is removed, never its target.
DeletionFileOps& realDeletionFileOps();

struct DeletionOutcome {
    std::vector<std::string> deleted;  // full paths, in the order removed
    std::vector<Status> failed;        // one per file that stayed, in order
    std::size_t missing = 0;           // selected names no longer present
};

// Deletes dir/name for each name, in the order given (the pane's order). A
// name that no longer exists is passed over; a failure is recorded and the
// next name is processed. Names holding "/" or naming "." or ".." are never
// touched: a pane item is a plain file name.
DeletionOutcome deleteSelectedFiles(const std::string& dir, const std::vector<std::string>& names,
                                    DeletionFileOps& ops);

}  // namespace dirtally
