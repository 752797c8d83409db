/*
 * Cuts a name's extension as a view into the caller's characters, which must outlive it, and
 * converts an entry's stored times only when hasTimes is set.
 */
#include "recovery/ntfs/MftEntryFields.h"

#include "base/LocalTime.h"

// Up to the first five characters after the last dot, without cutting a UTF-8 sequence.
std::string_view ExtensionOf(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    size_t end = dot + 1, characters = 0;
    while (end < name.size() && characters < 5) {
        // Takes the lead byte, then its continuation bytes (10xxxxxx), so a multi-byte character
        // counts once.
        ++end;
        while (end < name.size() && (static_cast<uint8_t>(name[end]) & 0xC0) == 0x80) ++end;
        ++characters;
    }
    // "a.jpeg2000" gives "jpeg2"; a trailing dot gives an empty view.
    return name.substr(dot + 1, end - dot - 1);
}

CalendarTime EntryCreated(const MftEntry& entry) {
    return entry.hasTimes ? NtfsTimeToLocalFields(entry.createdTime) : CalendarTime{};
}

CalendarTime EntryModified(const MftEntry& entry) {
    return entry.hasTimes ? NtfsTimeToLocalFields(entry.modifiedTime) : CalendarTime{};
}

CalendarDate EntryAccessed(const MftEntry& entry) {
    if (!entry.hasTimes) return {};
    // Converted before the clock part is dropped, so the day is the local one.
    const CalendarTime accessed = NtfsTimeToLocalFields(entry.accessedTime);
    return {accessed.year, accessed.month, accessed.day};
}
