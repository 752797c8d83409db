#include "recovery/ntfs/MftEntryFields.h"

#include <ctime>

// Up to the first five characters after the last dot, without cutting a UTF-8 sequence.
std::string_view ExtensionOf(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    size_t end = dot + 1, characters = 0;
    while (end < name.size() && characters < 5) {
        ++end;
        while (end < name.size() && (static_cast<uint8_t>(name[end]) & 0xC0) == 0x80) ++end;
        ++characters;
    }
    return name.substr(dot + 1, end - dot - 1);
}

// An NTFS time (100 ns units since 1601) in local calendar fields.
CalendarTime LocalCalendarTime(uint64_t ntfsTime) {
    constexpr int64_t kEpochDifference = 11644473600LL;
    const std::time_t seconds = static_cast<std::time_t>(static_cast<int64_t>(ntfsTime / 10000000) - kEpochDifference);
    std::tm local{};
    CalendarTime out;
    if (!localtime_r(&seconds, &local)) return out;
    out.year = local.tm_year + 1900;
    out.month = local.tm_mon + 1;
    out.day = local.tm_mday;
    out.hour = local.tm_hour;
    out.minute = local.tm_min;
    out.second = local.tm_sec;
    return out;
}

CalendarTime EntryCreated(const MftEntry& entry) {
    return entry.hasTimes ? LocalCalendarTime(entry.createdTime) : CalendarTime{};
}

CalendarTime EntryModified(const MftEntry& entry) {
    return entry.hasTimes ? LocalCalendarTime(entry.modifiedTime) : CalendarTime{};
}

CalendarDate EntryAccessed(const MftEntry& entry) {
    if (!entry.hasTimes) return {};
    const CalendarTime accessed = LocalCalendarTime(entry.accessedTime);
    return {accessed.year, accessed.month, accessed.day};
}
