/*
 * Turns a file time into local calendar fields by way of the C library's seconds since 1970.
 */
#include "base/LocalTime.h"

#include <ctime>

LocalCalendarFields NtfsTimeToLocalFields(uint64_t ntfsTime) {
    constexpr int64_t kEpochDifference = 11644473600LL;
    // The division drops fractions of a second; 116444736000000000 gives 0 here.
    const std::time_t seconds = static_cast<std::time_t>(static_cast<int64_t>(ntfsTime / 10000000) - kEpochDifference);
    std::tm local{};
    LocalCalendarFields out;
    if (!localtime_r(&seconds, &local)) return out;
    out.year = local.tm_year + 1900;
    out.month = local.tm_mon + 1;
    out.day = local.tm_mday;
    out.hour = local.tm_hour;
    out.minute = local.tm_min;
    out.second = local.tm_sec;
    return out;
}
