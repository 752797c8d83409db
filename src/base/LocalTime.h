// NTFS times (100 ns units since 1601) in the fields of the local calendar.
#pragma once

#include <cstdint>

struct LocalCalendarFields {
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
// All zero when the time does not convert.
LocalCalendarFields NtfsTimeToLocalFields(uint64_t ntfsTime);
