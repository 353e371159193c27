#include "util/file_deletion.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/join_path.h"

namespace dirtally {

namespace {

bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

DeletionOutcome deleteSelectedFiles(const std::string& dir, const std::vector<std::string>& names,
                                    FileSystem& fs) {
    DeletionOutcome outcome;
    for (const std::string& name : names) {
        if (!isPlainName(name)) {
            outcome.failed.push_back(Status::error("not a file name", joinPath(dir, name)));
            continue;
        }
        const std::string path = joinPath(dir, name);
        struct stat st {};
        if (fs.linkStatus(path, st) != 0 || S_ISDIR(st.st_mode)) {
            ++outcome.missing;
            continue;
        }
        // The file's own mode is left alone: clearing a read-only mark first
        // would change a file whose removal then fails (read-only directory
        // or file system), and removal does not look at the file's mode.
        if (const int error = fs.remove(AT_FDCWD, path); error) {
            outcome.failed.push_back(
                Status::error(std::string("cannot delete: ") + std::strerror(error), path));
        } else {
            outcome.deleted.push_back(path);
        }
    }
    return outcome;
}

}  // namespace dirtally
