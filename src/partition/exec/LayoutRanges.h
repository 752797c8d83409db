// What the table writers of this folder share beyond the public lookups.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32/win32.h"

struct SectorSpan {
    int64_t first;
    int64_t last;
};
// True when [first, last] shares a sector with one of the ranges other than an identical one.
bool RangesOverlap(const std::vector<SectorSpan>& ranges, int64_t first, int64_t last);

enum class StartLookup { Absent, Found, Unreadable };
// Whether an entry starts at startSector (and, when lengthSectors is not 0, has that length).
StartLookup FindLayoutStart(HANDLE disk, uint64_t startSector, uint32_t bytesPerSector, uint64_t lengthSectors);
