#pragma once

// Delete: removes the files selected in the file pane, in pane order, after
// the window has asked for confirmation. A file that cannot be removed is
// skipped and the rest are still processed; the caller re-reads the pane.

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/status.h"

namespace dirtally {

struct DeletionOutcome {
    std::vector<std::string> deleted;  // full paths, in the order removed
    std::vector<Status> failed;        // one per file that stayed, in order
    std::size_t missing = 0;           // selected names no longer present
};

// Deletes dir/name for each name, in the order given (the pane's order). A
// name that no longer exists, or that names a directory, is passed over; a
// symbolic link counts, even a dangling one (it is what the user selected),
// and is removed itself, never its target. A read-only file is removed like
// any other: on Linux only the directory's permission decides, and the
// file's own mode is left alone. A failure is recorded and the next name is
// processed. Names holding "/" or naming "." or ".." are never touched: a
// pane item is a plain file name.
DeletionOutcome deleteSelectedFiles(const std::string& dir, const std::vector<std::string>& names,
                                    FileSystem& fs = realFileSystem());

}  // namespace dirtally
