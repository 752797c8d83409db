// Operations on a disk's partitioning as a whole or on sector 0: a new empty MBR or GPT table,
// every partition deleted, a raw disk, the boot flag of an MBR entry, and a hidden partition.
// Sector 0 is the first 512 bytes of the disk, read and written as whole sectors of the disk's own
// size.
#pragma once

#include <cstdint>

#include "disk/DiskModel.h"
#include "platform/win32/win32.h"

// IOCTL_DISK_CREATE_DISK with a new disk signature (MBR) or disk GUID and 128 entries (GPT); the
// request's result, 0 for a refused slot or handle.
int InitializeDiskMbr(HANDLE disk, int slot);
int InitializeDiskGpt(HANDLE disk, int slot);
// Deletes the drive layout, then writes an empty table of the style (1 GPT, other values MBR).
int DeleteAllPartitions(HANDLE disk, int slot, int style);
// Deletes the drive layout and zeroes sector 0.
int MakeRawDisk(HANDLE disk, int slot);
// The boot flag of the sector-0 entry starting at startSector: set (the others cleared; an extended
// container is written back unchanged) or cleared. The byte count of the last transfer, 0 when
// sector 0 cannot be read or written.
int SetPartitionActive(HANDLE disk, uint64_t startSector);
int SetPartitionInactive(HANDLE disk, uint64_t startSector);
// The hidden type of an MBR entry (07, 06, 0B, 0C become 17, 16, 1B, 1C) or the GPT hidden
// attribute alone; the drive letter is removed first. 1 done (also when no entry starts there).
int HidePartition(HANDLE disk, int slot, uint64_t startSector, char letter, int style, int bytesPerSector);

// Kinds 19 and 20: the disk emptied, given the other style, and the record's found partitions
// (the first 120; nSourceDisk's geometry from g_DiskGeometry, the record's nBytesPerSector,
// nSourceStyle the style for letters, bActive the boot indicator of MBR entries) made again as
// entries of it. The list is checked against the new table before anything is written; a
// conversion that does not finish (a failure or a stop) puts the disk's former table back.
// 1 done, 0 failed or stopped.
int ConvertDiskMbrToGpt(HANDLE disk, int slot, LayoutSnapshot* snapshot);
int ConvertDiskGptToMbr(HANDLE disk, int slot, LayoutSnapshot* snapshot);

// The executors act on a record's first 120 found entries; of those, the listed ones have a start
// and a length.
constexpr int kFoundEntriesUsed = 120;
inline bool IsListed(const FoundPartition& found) { return found.u64FoundStart != 0 && found.u64FoundLength != 0; }

// One found partition of a record made in the disk's table: a basic data entry (GPT), or an MBR
// entry typed by its file-system code, primary while two entries of sector 0 are free, else
// logical (the record's bActive the boot indicator); the wanted letter is recorded for the arrival
// handling. The creator's result.
int CreateFoundPartition(HANDLE disk, int slot, const OperationRecord& record, const FoundPartition& found, bool gpt,
                         uint32_t bytesPerSector, uint64_t totalSectors);

// Kind 13: bytes 0 to 439 of sector 0 from boot code image 2 (bootCode 6) or image 1 (any other
// value); the signature (a new one when it is zero), bytes 444 to 509 and the rest of the sector
// kept; 0x55 0xAA at 510. The bytes written (512), 0 on failure.
int RebuildMbr(HANDLE disk, int slot, int bootCode);
