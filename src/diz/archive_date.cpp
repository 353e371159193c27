#include "diz/archive_date.h"

#include <ctime>

#include "platform/file_times.h"

namespace dirtally {

Status recordDate(const std::string& path, CalendarDate& date, FileSystem& fs) {
    timespec modified{};
    if (Status s = modificationTime(path, modified, fs); !s) {
        return s;
    }
    std::tm local{};
    if (::localtime_r(&modified.tv_sec, &local) == nullptr) {
        return Status::error("cannot convert the file's date", path);
    }
    date.year = local.tm_year + 1900;
    date.month = local.tm_mon + 1;
    date.day = local.tm_mday;
    return Status::ok();
}

Status restoreDate(const std::string& path, const CalendarDate& date, FileSystem& fs) {
    // Both steps follow a link, so the target's time is set and the link
    // itself is left as it is.
    timespec modified{};
    if (Status s = modificationTime(path, modified, fs); !s) {
        return s;
    }
    timespec dated{};
    if (!withCalendarDate(modified, date.year, date.month, date.day, dated)) {
        return Status::error("cannot convert the recorded date", path);
    }
    return setModificationTime(path, dated, fs);
}

}  // namespace dirtally
