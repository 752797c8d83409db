// Sector copies of the copy operations: a partition's sectors to a region of the same or another
// disk (the data step of kind 5), and a whole disk to another (kind 6): an MBR disk sector by
// sector, a GPT disk's usable area followed by its partition entries made anew.
#pragma once

#include <atomic>
#include <cstdint>

#include "disk/DiskModel.h"
#include "partition/exec/ApplyParams.h"
#include "platform/win32/win32.h"

// 1 copied; 0 failed (error report filled) or stopped. *status is 2 on a bad destination.
int CopyPartitionSectors(HANDLE source, HANDLE destination, int sourceSlot, int destinationSlot, int32_t* status,
                         uint64_t sourceStart, uint64_t destinationStart, uint64_t length,
                         std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone, int bytesPerSector);

// Kind 6 from the operation's record: nSourceDisk, nTargetDisk, nTargetStyle (the source disk's
// style: 0 MBR, 1 GPT), nSourceStyle (the style given to the letter assignment) and found (the
// partitions the destination will hold, with their wanted letters). 1 copied; 0 failed or stopped.
int CopyDiskToDisk(ApplyThreadParams* params, LayoutSnapshot* snapshot);

// Whether the destination disk of the chain head can take the whole source disk; the copy tests
// it before it writes, and a caller that clears the destination first should test it before that.
bool DestinationHoldsSourceDisk(const LayoutSnapshot& chainHead, int sourceSlot, int destinationSlot);
