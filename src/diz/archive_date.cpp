#include "diz/archive_date.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace dirtally {

namespace {

// The file's last-modification time, and the same in local calendar fields.
// stat follows a link, so a link's target is read.
Status localModificationTime(const std::string& path, struct stat& st, std::tm& local) {
    if (::stat(path.c_str(), &st) != 0) {
        return Status::error(std::string("cannot read the file's date: ") + std::strerror(errno),
                             path);
    }
    if (::localtime_r(&st.st_mtim.tv_sec, &local) == nullptr) {
        return Status::error("cannot convert the file's date", path);
    }
    return Status::ok();
}

}  // namespace

Status recordDate(const std::string& path, CalendarDate& date) {
    struct stat st {};
    std::tm local{};
    if (Status s = localModificationTime(path, st, local); !s) {
        return s;
    }
    date.year = local.tm_year + 1900;
    date.month = local.tm_mon + 1;
    date.day = local.tm_mday;
    return Status::ok();
}

Status restoreDate(const std::string& path, const CalendarDate& date) {
    // stat and utimensat both follow a link, so the target's time is set and
    // the link itself is left as it is.
    struct stat st {};
    std::tm local{};
    if (Status s = localModificationTime(path, st, local); !s) {
        return s;
    }
    local.tm_year = date.year - 1900;
    local.tm_mon = date.month - 1;
    local.tm_mday = date.day;
    local.tm_isdst = -1;  // the old date may lie on the other side of a DST change
    const std::time_t seconds = std::mktime(&local);
    if (seconds == static_cast<std::time_t>(-1)) {
        return Status::error("cannot convert the recorded date", path);
    }
    struct timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = seconds;
    times[1].tv_nsec = st.st_mtim.tv_nsec;
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        return Status::error(std::string("cannot set the file's date: ") + std::strerror(errno),
                             path);
    }
    return Status::ok();
}

}  // namespace dirtally
