#pragma once

// Dates of files in local time.

#include <ctime>
#include <string>

#include "platform/file_system.h"
#include "platform/status.h"

namespace dirtally {

// time moved to the local calendar date year-month-day, keeping its local
// time of day (and nanoseconds). False when the result cannot be expressed.
bool withCalendarDate(const timespec& time, int year, int month, int day, timespec& out);

// time moved to the local calendar date of dateOf.
bool withCalendarDateOf(const timespec& time, const timespec& dateOf, timespec& out);

// The last modification time of the file a path names (links followed).
Status modificationTime(const std::string& path, timespec& time, FileSystem& fs = realFileSystem());

// Sets the last modification time of the file a path names (links followed,
// the link itself stays as it is); the access time is left untouched.
Status setModificationTime(const std::string& path, const timespec& time,
                           FileSystem& fs = realFileSystem());

}  // namespace dirtally
