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
// The file-system code of a found entry: 3 NTFS, 2 FAT32, 1 FAT16 or FAT, 0 any other (the name's
// first characters, case-blind).
int FileSystemCode(const char* fileSystem);

}  // namespace model

// The message of a worker thread that could not start, chosen by the Windows error: the paging-file
// text (1455), the storage text (8), else "Error happened,error code :" and the code.
void ShowThreadStartFailure(DWORD error);

// File-system names as the partition operations choose an engine by them, compared without regard
// to case over their first characters: FAT ("FAT32", "FAT16" or anything starting "FAT"), NTFS.
bool IsFatFileSystemName(const char* name);
bool IsNtfsFileSystemName(const char* name);
