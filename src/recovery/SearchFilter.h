// The Full Scan's file filter: extension list, size range and date range, written by the search
// filter dialog and read by the scanners of found partitions.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "recovery/RecoveryTypes.h"

constexpr int kSearchExtSlots = 20;
constexpr int kSearchExtChars = 12;

struct SearchDate {
    int32_t year = 0, month = 0, day = 0;
};

extern char g_szSearchExt[kSearchExtSlots][kSearchExtChars];
extern uint8_t g_bSearchListedTypes;
extern uint8_t g_bSearchSizeOn;
extern uint64_t g_u64SearchMinSize;
extern uint64_t g_u64SearchMaxSize;
extern uint8_t g_bSearchTimeOn;
extern int32_t g_nSearchTimeKind;  // 0 creation time, 1 modification time, -1 another choice
extern SearchDate g_SearchFromDate;
extern SearchDate g_SearchToDate;

// Writes the 20 default extensions (the other slots' first characters zeroed first).
void ResetSearchExtensions();
// The state the disk-range dialog sets each time it opens: type criterion on, size and date off.
void ResetSearchFilter();

// The extension table as it stands when made, to be written back after a reset of the engine
// (which writes the defaults) where the user's own filter is kept.
class SearchExtensionsCopy {
public:
    SearchExtensionsCopy();
    void Restore() const;

private:
    char slots_[kSearchExtSlots][kSearchExtChars];
};

// Whether an entry of the given extension, size and dates passes the filter as it is set.
bool SearchFilterAccepts(std::string_view extension, uint64_t size, const CalendarTime& created,
                         const CalendarTime& modified);
