// Partition nodes of a dynamic disk: one node per LDM partition record of the disk (a piece of a
// volume), sorted by start sector, with unallocated gaps between, before and after them.
#pragma once

#include <cstdint>

#include "disk/DiskModel.h"
#include "platform/win32/win32.h"

// Builds the node list of a dynamic MBR (style 2) or GPT (style 3) disk behind `head`. Returns 1
// when the database was walked to its end and the gaps were added, 0 after a failure; when the
// private header or the disk's own record cannot be read the disk gets the fallback node instead.
int BuildDynamicDiskPartitionList(int slot, int style, uint32_t bytesPerSector, uint64_t totalSectors,
                                  PartitionNode* head, LayoutSnapshot* snapshot);

// Adds the volume node of one partition record (a 128-byte VBLK of type 0x33) when it belongs to
// the disk with the given object id. 1 when the record was added or skipped, 0 on a failure.
int ldm_build_volume_list(HANDLE disk, int slot, const uint8_t* vblk, uint64_t diskObjectId,
                          uint64_t logicalDiskStart, uint64_t databaseStart, uint64_t databaseSize, int style,
                          uint32_t bytesPerSector, uint64_t totalSectors, PartitionNode* head);
