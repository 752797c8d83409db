// Small helpers the disk model's sources share.
#pragma once

#include <cstdint>

#include "disk/DiskModel.h"
#include "base/UiText.h"

namespace model {

// A disk slot is usable as an index only within 0..63; anything else is an invalid disk ID.
bool IsValidSlot(int slot);
// "Invalid disk ID." (text-table slot 244) through the shared message box.
void ShowInvalidDiskId();
const char* InvalidDiskIdText();
// The first node after the list head of a slot in a snapshot, or null.
PartitionNode* FirstNodeOf(const LayoutSnapshot* snapshot, int slot);
// Kinds that are real partitions: primary, logical, GPT basic data.
bool IsPartitionKind(int kind);
// The real partitions and the GPT reserved one: the rows a partition's commands act on.
bool IsPartitionOrGptReservedKind(int kind);
// The partitions a disk's table holds: those above and an unregistered volume; free regions, lost
// ones and the extended container are not.
bool IsTablePartitionKind(int kind);
// The free kinds, named by the kinds each accepts. Lost, MBR free and GPT free are the regions a
// partition can be created in; raw free (kind 0) is the free space of a dynamic or raw disk.
bool IsLostMbrOrGptFreeKind(int kind);
bool IsMbrOrGptFreeKind(int kind);
bool IsAnyFreeKind(int kind);
// A node that is there and of a lost, MBR free or GPT free kind.
bool IsLostMbrOrGptFreeNode(const PartitionNode* node);
// The kind of the free space a disk of that style shows: MBR free, GPT free, else raw free.
int FreeKindOfStyle(int style);
// The file-system code of a found entry: 3 NTFS, 2 FAT32, 1 FAT16 or FAT, 0 any other (the name's
// first characters, case-blind).
int FileSystemCode(const char* fileSystem);

}  // namespace model

// Where the model places partitions and lists free space: the first partition of an MBR layout
// starts at the 1 MiB mark; on GPT after the protective MBR, the header and a 128-entry array;
// and a gap between two partitions is shown as free space only when it is larger than 4,000
// sectors (anything smaller is alignment slack).
constexpr uint64_t kFirstAlignedSector = 2048;
constexpr uint64_t kGptFirstUsableSector = 34;
constexpr uint64_t kLargestUnlistedGap = 4000;

// The message of a worker thread that could not start, chosen by the Windows error: the paging-file
// text (1455), the storage text (8), else "Error happened,error code :" and the code.
void ShowThreadStartFailure(DWORD error);

// File-system names as the partition operations choose an engine by them, compared without regard
// to case over their first characters: FAT ("FAT32", "FAT16" or anything starting "FAT"), NTFS.
bool IsFatFileSystemName(const char* name);
bool IsNtfsFileSystemName(const char* name);
// A resize or move a record cannot ask for: a new length that is not positive as a signed count,
// or a sector size that is not a positive multiple of 512.
bool BadResizeSizes(uint64_t newLength, int32_t bytesPerSector);
