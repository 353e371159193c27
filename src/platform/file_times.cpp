/*
 * Moves timestamps to another local calendar date, and reads or sets a file's modification time
 * through a FileSystem. withCalendarDateOf takes the date from a second timestamp and passes it to
 * withCalendarDate. The stat and setTimes calls turn an errno into a Status that names the path.
 */
#include "platform/file_times.h"

#include <sys/stat.h>

#include <cstring>

namespace dirtally {

bool withCalendarDate(const timespec& time, int year, int month, int day, timespec& out) {
    std::tm local{};
    if (::localtime_r(&time.tv_sec, &local) == nullptr) {
        return false;
    }
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_isdst = -1;  // the date may lie on the other side of a DST change
    // mktime normalises out-of-range fields, so day 31 of a 30-day month becomes the 1st of the
    // next month; -1 marks failure.
    const std::time_t seconds = std::mktime(&local);
    if (seconds == static_cast<std::time_t>(-1)) {
        return false;
    }
    out.tv_sec = seconds;
    out.tv_nsec = time.tv_nsec;
    return true;
}

bool withCalendarDateOf(const timespec& time, const timespec& dateOf, timespec& out) {
    std::tm date{};
    if (::localtime_r(&dateOf.tv_sec, &date) == nullptr) {
        return false;
    }
    return withCalendarDate(time, date.tm_year + 1900, date.tm_mon + 1, date.tm_mday, out);
}

Status modificationTime(const std::string& path, timespec& time, FileSystem& fs) {
    struct stat st {};
    if (const int error = fs.status(path, st); error) {
        return Status::error(std::string("cannot read the file's date: ") + std::strerror(error),
                             path);
    }
    time = st.st_mtim;
    return Status::ok();
}

Status setModificationTime(const std::string& path, const timespec& time, FileSystem& fs) {
    // UTIME_OMIT in the first slot leaves the access time as it is; the second slot sets the
    // modification time.
    const struct timespec times[2] = {{0, UTIME_OMIT}, time};
    if (const int error = fs.setTimes(path, times); error) {
        return Status::error(std::string("cannot set the file's date: ") + std::strerror(error),
                             path);
    }
    return Status::ok();
}

}  // namespace dirtally
