// The apply worker's work estimate (a weight per operation, a running mark per snapshot) and the
// current-operation texts the job-progress dialog builds its line from.
#include <cctype>
#include <cstring>
#include <string>

#include "base/ProcessServices.h"
#include "base/StopRequest.h"
#include "fs/fat/FatEngine.h"
#include "fs/ntfs/NtfsResize.h"
#include "fs/ntfs/NtfsTool.h"
#include "partition/exec/FileSystemNames.h"
#include "partition/exec/PartitionExecutors.h"

// Gives each operation of an apply run a weight for the progress total, and publishes the
// operation in hand for display. EstimateApplyWork walks the snapshots after the chain's head,
// takes each weight from WeightOf, and stores it with the running sum in the snapshot. WeightOf
// chooses a formula by operation kind and, for NTFS resizes and moves, asks the file system's
// estimators. PublishCurrentOperation separately copies one snapshot's record into the g_nCurOp
// and g_pszCurOp globals.
std::atomic<int32_t> g_nCurOpKind{0};
std::atomic<int32_t> g_nCurOpSourceDisk{0};
std::atomic<int32_t> g_nCurOpDestDisk{0};
std::atomic<int32_t> g_nCurOpWipeMethod{0};
std::atomic<int32_t> g_nCurOpPartitionNumber{0};
SharedText g_pszCurOpNewLetter;
SharedText g_pszCurOpDriveLetter;
SharedText g_pszCurOpFileSystem;
SharedText g_pszCurOpNewLabel;
SharedText g_pszCurOpLabel;
SharedText g_pszCurOpSize;
SharedText g_pszCurOpNewSize;
SharedText g_pszCurOpImagePath;

namespace {

constexpr uint64_t kFoundPartitionWeight = 31;
constexpr uint64_t kDynamicDiskWeight = 4300000;

HANDLE SourceDisk(ApplyThreadParams* params, int slot) { return LockedDiskHandle(*params, slot); }

// Weighs a FAT operation by the partition's used sectors; a slot out of range or a disk with no
// sector size weighs 0.
uint64_t FatWeight(ApplyThreadParams* params, const OperationRecord& record) {
    const int slot = record.nSourceDisk;
    if (slot < 0 || slot >= kDiskSlots || g_DiskGeometry[slot].bytesPerSector == 0) return 0;
    // The used size is a 32-bit value widened with its sign, as the node query gives it.
    return static_cast<uint64_t>(static_cast<int64_t>(GetNodeUsedSectors(params, slot, record.u64Start)));
}

// FAT is weighed by used sectors whatever the new size, NTFS by its estimator, and other file
// systems weigh 0.
uint64_t ResizeWeight(ApplyThreadParams* params, const OperationRecord& record) {
    const std::string fileSystem = UpperFileSystemName(record.szFileSystem);
    if (IsFatUpperName(fileSystem)) return FatWeight(params, record);
    if (fileSystem != "NTFS") return 0;
    const int slot = record.nSourceDisk;
    if (slot < 0 || slot >= kDiskSlots) return 0;
    // An unchanged length counts as a shrink.
    const bool shrink = static_cast<int64_t>(record.u64NewLength) <= static_cast<int64_t>(record.u64Length);
    // Starts at 0, so an estimator that sets no weight leaves the operation weighing nothing.
    uint64_t weight = 0, scratch = 0;
    int status = 0;
    // The start is passed in bytes, the lengths in sectors: start sector 2048 with 512-byte
    // sectors goes in as 1,048,576.
    ntfs_estimate_resize_work(
        SourceDisk(params, slot), static_cast<int64_t>(record.u64Start * static_cast<uint32_t>(record.nBytesPerSector)),
        static_cast<int64_t>(std::max(record.u64Length, record.u64NewLength)), static_cast<int64_t>(record.u64Length),
        static_cast<int64_t>(record.u64NewLength), static_cast<int64_t>(g_DiskGeometry[slot].totalSectors),
        static_cast<uint32_t>(record.nSectorsPerCluster), static_cast<uint32_t>(record.nBytesPerSector), shrink ? 1 : 0,
        nullptr, nullptr, &weight, &scratch, &status);
    return weight;
}

// Unlike the resize call, this one passes the starts in sectors, the new start before the old one,
// with the sector size beside them.
uint64_t MoveWeight(ApplyThreadParams* params, const OperationRecord& record) {
    const std::string fileSystem = UpperFileSystemName(record.szFileSystem);
    if (IsFatUpperName(fileSystem)) return FatWeight(params, record);
    if (fileSystem != "NTFS") return 0;
    uint64_t weight = 0, scratch = 0;
    ntfs_estimate_move_work(SourceDisk(params, record.nSourceDisk), static_cast<int64_t>(record.u64NewStart),
                            static_cast<int64_t>(record.u64Start), static_cast<uint32_t>(record.nBytesPerSector),
                            static_cast<uint32_t>(record.nSectorsPerCluster), &weight, &scratch,
                            static_cast<int64_t>(record.u64Length));
    return weight;
}

// Depending on the kind, the weight is a flat 100, a sector count, a byte count or an estimator's
// result. A kind that is not listed weighs 0 and does not move the total.
uint64_t WeightOf(ApplyThreadParams* params, const OperationRecord& record) {
    const uint64_t bytes = record.u64Length * static_cast<uint32_t>(record.nBytesPerSector);
    switch (record.nKind) {
        case 1: case 4: case 11: case 12: case 13: case 14: case 18: case 19: case 20: case 21: case 22: case 23:
        case 24: case 25: case 26: case 27: case 28: case 29:
            return 100;
        case 2: case 32: return ResizeWeight(params, record);
        // A fifth is added in whole numbers: 1,000 sectors weigh 1,200.
        case 5: case 6: return record.u64Length + record.u64Length / 5;
        case 7: return MoveWeight(params, record);
        case 8: case 9: return record.u64Length;
        case 10: {
            uint64_t weight = 0;
            // Entries with start 0 count as empty; three filled ones weigh 93.
            for (const FoundPartition& found : record.found)
                weight += found.u64FoundStart != 0 ? kFoundPartitionWeight : 0;
            return weight;
        }
        case 15: case 17: return bytes;
        case 16: return bytes + bytes / 5;
        // Looks at all disk slots, not just the record's disk: two dynamic disks weigh 8,600,000.
        case 30: {
            uint64_t weight = 0;
            for (int slot = 0; slot < kDiskSlots; ++slot)
                if (IsDynamicStyle(g_DiskStyle[slot]))
                    weight += kDynamicDiskWeight;
            return weight;
        }
        default: return 0;
    }
}

// The first `count` bytes of text as a terminated string.
std::string Head(const char* text, size_t count) { return std::string(text, strnlen(text, count)); }

}  // namespace

int32_t GetNodeUsedSectors(ApplyThreadParams* params, int slot, uint64_t start) {
    if (!params || !params->chainHead || slot < 0 || slot >= kDiskSlots) return 0;
    // Reads the layout at the chain's head, so the result does not reflect changes that later
    // snapshots make.
    const DiskEntry& disk = params->chainHead->disks[slot];
    // The list head is a sentinel, so the search starts at the node after it.
    PartitionNode* node = disk.listHead ? disk.listHead->next : nullptr;
    // The guard ends the walk if the links form a loop.
    for (int guard = 0; node && guard < 100000; node = node->next, ++guard) {
        // The start may match either the node's own start or its table sector.
        if (node->disk != slot || (node->start != start && node->tableSector != start)) continue;
        const uint32_t bytesPerSector = g_DiskGeometry[slot].bytesPerSector;
        if (bytesPerSector == 0) continue;
        // Division drops a partly used last sector.
        return static_cast<int32_t>(node->usedBytes / bytesPerSector);
    }
    return 0;
}

int EstimateApplyWork(ApplyThreadParams* params) {
    CFatEngine fat;
    CNtfsTool ntfs;
    uint64_t total = 0;
    int guard = 0;
    for (LayoutSnapshot* snapshot = params->chainHead ? params->chainHead->next : nullptr;
         snapshot && guard < 1000000; snapshot = snapshot->next, ++guard) {
        // A stop leaves the overall total as it was, though snapshots already passed keep their
        // new weights.
        if (ConsumeStopRequest()) return 0;
        // A snapshot without a record keeps its old work fields and adds nothing.
        if (!snapshot->record) continue;
        snapshot->work = WeightOf(params, *snapshot->record);
        total += snapshot->work;
        // The mark includes this operation: weights 100, 1200 and 0 give marks 100, 1300 and 1300.
        snapshot->workDoneAfter = total;
    }
    g_u64OverallTotal = total;
    return 1;
}

// With no snapshot or no record it still returns 1, and the values published before stay in place.
int PublishCurrentOperation(LayoutSnapshot* snapshot) {
    if (!snapshot || !snapshot->record) return 1;
    const OperationRecord& record = *snapshot->record;
    g_nCurOpKind = record.nKind;
    g_nCurOpSourceDisk = record.nSourceDisk;
    g_nCurOpDestDisk = record.nTargetDisk;
    g_pszCurOpNewLetter = Head(record.szTargetName, 3);
    g_pszCurOpDriveLetter = Head(record.szSourceName, 3);
    g_pszCurOpFileSystem = Head(record.szFileSystem, 256);
    g_pszCurOpNewLabel = Head(record.szNewLabel, 256);
    // The source name holds the drive part in its first three characters and the label after them.
    // The length test keeps a shorter name from being read past its terminator; its label is then
    // empty.
    g_pszCurOpLabel = record.szSourceName[0] && strnlen(record.szSourceName, 3) == 3
                          ? Head(record.szSourceName + 3, 256)
                          : std::string();
    g_pszCurOpSize = Head(record.szSizeText, kModelTextSize);
    g_pszCurOpNewSize = Head(record.szNewSizeText, kModelTextSize);
    g_pszCurOpImagePath = Head(record.szImagePath, kModelTextSize);
    g_nCurOpWipeMethod = record.nWipeMethod;
    g_nCurOpPartitionNumber = record.nPartitionNumber;
    return 1;
}
