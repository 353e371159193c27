#pragma once

// Dates of files in local time.

#include <ctime>

namespace dirtally {

// time moved to the local calendar date year-month-day, keeping its local
// time of day (and nanoseconds). False when the result cannot be expressed.
bool withCalendarDate(const timespec& time, int year, int month, int day, timespec& out);

// time moved to the local calendar date of dateOf.
bool withCalendarDateOf(const timespec& time, const timespec& dateOf, timespec& out);

}  // namespace dirtally
