#pragma once

// The date step of a save: an updated archive keeps the calendar date of its
// last-write time and takes the time of day of the update.

#include <string>

#include "platform/file_system.h"
#include "platform/status.h"

namespace dirtally {

struct CalendarDate {
    int year = 0;
    int month = 0;  // 1-12
    int day = 0;    // 1-31
};

// The local calendar date of the file's last modification (links followed).
Status recordDate(const std::string& path, CalendarDate& date, FileSystem& fs = realFileSystem());

// Sets the last modification time of the file (the target of a link) to date
// in local time, keeping the time of day it has now; the access time stays
// untouched. Fails when the file cannot be reached or its times not set.
Status restoreDate(const std::string& path, const CalendarDate& date,
                   FileSystem& fs = realFileSystem());

}  // namespace dirtally
