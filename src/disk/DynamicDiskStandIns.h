// Two operations of the start-up scan's other list builders that the dynamic-disk builder calls:
// the single fallback node of a dynamic disk whose database cannot be used, and the volume-label
// reader. They live here until the scan's own list builders provide them.
#pragma once

#include <cstdint>

#include "disk/DiskModel.h"

// Replaces the slot's list with one node "Dynamic disk,unsupported." (kind 66) covering the disk
// from sector 2048. Always 2.
int BuildDynamicDiskFallback(int slot, LayoutSnapshot* snapshot);

// Reads the label of a FAT32, FAT16 or NTFS volume starting at `start` into `out` (at least 256
// characters) as "(*)" followed by the label. It empties `out` first. 1 when finished (label or
// none), 0 when it gave up on the volume's data, -1 for a bad slot or a position past the disk.
int ReadPartitionVolumeLabel(int slot, uint64_t start, const char* fileSystem, int bytesPerSector, char* out);
