// Process-wide row tables that the owners of the report lists fill and the lists read to decide
// which rows are drawn bold and where separator lines go.
#pragma once

#include <cstdint>

inline constexpr int kCopyListSlots = 64;
inline constexpr int kOperationTitleRows = 2048;

// Partition-copy wizard rows by disk slot: the blank row above a disk's row, the disk's row,
// and the blank row below it that carries the separator line (-1 for none).
extern int32_t g_nCopyListSpacerRow[kCopyListSlots];
extern int32_t g_nCopyListDiskRow[kCopyListSlots];
extern int32_t g_nCopyListLineRow[kCopyListSlots];
// Entry n: the row of the title line of queued operation n, -1 for none.
extern int32_t g_nOperationTitleRow[kOperationTitleRows];

// The number of queued partition operations (layout snapshots after the first).
int PendingOperationCount();
