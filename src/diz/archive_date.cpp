#include "diz/archive_date.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/file_times.h"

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
    struct timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    if (!withCalendarDate(st.st_mtim, date.year, date.month, date.day, times[1])) {
        return Status::error("cannot convert the recorded date", path);
    }
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        return Status::error(std::string("cannot set the file's date: ") + std::strerror(errno),
                             path);
    }
    return Status::ok();
}

}  // namespace dirtally
