// What the table writers of this folder share beyond the public lookups.
#pragma once

#include <cstdint>
#include <vector>

#include "partition/exec/DriveLayout.h"
#include "platform/win32/win32.h"

constexpr const char* kPartitionNotFound = "Can not find the partition in the partition table.";

// The end of a creator once its entries are in place: the layout written, Windows told to read the
// disk again and its volumes dismounted whatever the write gave, then the 1,000 ms pause. 1 when
// the write succeeded.
int FinishCreation(DriveLayout& layout, HANDLE disk);
// The 1,000 ms pause of a creator's other ends, then its result.
int FinishWithPause(int result);
// What a deleter does before it edits the table: the partition's letter released, the buffers, the
// handle test, the layout read (the EX form alone for GPT) and the style test. False with the error
// report filled.
bool BeginDeletion(HANDLE disk, const char* letterText, bool gpt, DriveLayout* layout);

struct SectorSpan {
    int64_t first;
    int64_t last;
};
// True when [first, last] shares a sector with one of the ranges other than an identical one.
bool RangesOverlap(const std::vector<SectorSpan>& ranges, int64_t first, int64_t last);

enum class StartLookup { Absent, Found, Unreadable };
// Whether an entry starts at startSector (and, when lengthSectors is not 0, has that length).
StartLookup FindLayoutStart(HANDLE disk, uint64_t startSector, uint32_t bytesPerSector, uint64_t lengthSectors);
