#include "util/file_deletion.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/join_path.h"

namespace dirtally {

namespace {

class RealDeletionFileOps final : public DeletionFileOps {
  public:
    bool exists(const std::string& path) override {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    }

    // The file's own mode is left alone: clearing a read-only mark first
    // would change a file whose removal then fails (read-only directory or
    // file system), and unlink does not look at the file's mode anyway.
    Status remove(const std::string& path) override {
        if (::unlink(path.c_str()) != 0) {
            return Status::error(std::string("cannot delete: ") + std::strerror(errno), path);
        }
        return Status::ok();
    }
};

bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

DeletionFileOps& realDeletionFileOps() {
    static RealDeletionFileOps ops;
    return ops;
}

DeletionOutcome deleteSelectedFiles(const std::string& dir, const std::vector<std::string>& names,
                                    DeletionFileOps& ops) {
    DeletionOutcome outcome;
    for (const std::string& name : names) {
        if (!isPlainName(name)) {
            outcome.failed.push_back(Status::error("not a file name", joinPath(dir, name)));
            continue;
        }
        const std::string path = joinPath(dir, name);
        if (!ops.exists(path)) {
            ++outcome.missing;
            continue;
        }
        Status removed = ops.remove(path);
        if (removed) {
            outcome.deleted.push_back(path);
        } else {
            outcome.failed.push_back(std::move(removed));
        }
    }
    return outcome;
}

}  // namespace dirtally
