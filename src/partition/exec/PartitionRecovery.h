// The executor of a queued partition recovery (kind 10): the disk's table is made to hold the found
// partitions: present entries that no found partition accounts for are removed, then one entry per
// found partition is created, MBR or GPT after the disk's style, and given its wanted letter.
#pragma once

#include <cstdint>

#include "disk/DiskModel.h"
#include "partition/exec/ApplyParams.h"
#include "platform/win32/win32.h"

constexpr int kMaxRecoveryLayoutEntries = 1024;

// The removal step: every entry of the layout (containers left alone) whose start no found
// partition accounts for (its start S, or S +- 63) is deleted, the last entries first. A found
// partition that accounts for a present entry is marked in kept[] (128 flags, may be null). 1 / 0.
int WriteRecoveredPartitionTable(HANDLE disk, int slot, int style, uint32_t bytesPerSector, uint64_t totalSectors,
                                 PartitionNode* firstNode, const FoundPartition* found, bool* kept = nullptr);

// Reads nSourceDisk, nSourceStyle (the disk's style), bActive (the boot indicator of new MBR
// entries) and found from the snapshot's record. 1 when every found partition is in the table.
int ExecutePartitionRecovery(ApplyThreadParams* params, LayoutSnapshot* snapshot);
