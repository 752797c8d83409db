// The geometry table read by disk slot number, for any number: a number outside the table reads as
// a disk without sectors.
#pragma once

#include <cstdint>

#include "base/DiskGeometry.h"
#include "disk/DiskModel.h"
#include "disk/ModelSupport.h"

inline uint32_t SlotBytesPerSector(int slot) {
    return model::IsValidSlot(slot) ? g_DiskGeometry[slot].bytesPerSector : 0;
}

inline uint64_t SlotTotalSectors(int slot) {
    return model::IsValidSlot(slot) ? g_DiskGeometry[slot].totalSectors : 0;
}

// Whether the disk's sectors are a size the disk model works with.
inline bool HasUsableSectorSize(int slot) { return IsUsableSectorSize(SlotBytesPerSector(slot)); }
