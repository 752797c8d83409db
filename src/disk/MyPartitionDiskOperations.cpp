// Builders of the operations on a whole disk: a new empty table, every partition deleted, a wiped
// disk, a raw disk and new master boot code. Each only queues its record and shows the disk as it
// will be; the disk itself is not touched here.
#include <cstdio>
#include <cstring>

#include "util/BitMath.h"
#include "base/TextField.h"
#include "disk/DiskScan.h"
#include "disk/LayoutEdits.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"

using namespace model;

namespace {

constexpr uint64_t kNoExtendedPartition = ~0ull;


// The last sector a partition may use: the disk's last one, or on GPT the last before the backup
// entry array and header (an empty table of 128 entries of 128 bytes).
uint64_t LastUsableSector(uint64_t totalSectors, uint32_t bytesPerSector, bool gpt) {
    if (!gpt) return totalSectors - 1;
    const uint64_t arraySectors = bytesPerSector ? DivRoundUp(128 * 128, bytesPerSector) : 32;
    return totalSectors > arraySectors + 2 ? totalSectors - 2 - arraySectors : 0;
}

// start..last as a free region's bounds; a disk too small for the region leaves it empty.
void SetRegion(PartitionNode* node, uint64_t start, uint64_t last) {
    node->start = node->tableSector = start;
    if (last != ~0ull && last >= start) {
        node->end = last;
        node->length = last - start + 1;
    } else {
        node->end = start;
        node->length = 0;
    }
}

// The record fields every whole-disk builder shares.
void FillDiskRecord(OperationRecord* record, int slot, const char* sizeText) {
    record->nBytesPerSector = static_cast<int32_t>(g_DiskGeometry[slot].bytesPerSector);
    edits::SetText(record->szSizeText, sizeText);
    edits::SetText(record->szNewSizeText, sizeText);
    record->bDiskLevel = 1;
}

// The slot's disk in a new snapshot reduced to one free node over the whole disk, as a reset of its
// table leaves it: the list emptied, no extended partition, no layout entries.
void ResetDiskToOneRegion(LayoutSnapshot* snapshot, const LayoutSnapshot* head, int slot, int style, int freeKind,
                          uint64_t extendedStart, uint64_t endOfPartitions) {
    DiskEntry& disk = snapshot->disks[slot];
    scan::EmptyList(disk.listHead);
    disk.listHead->next = nullptr;
    disk.style = style;
    disk.nodeCount = 0;
    disk.layoutEntries = 0;
    disk.extendedLength = 0;
    disk.extendedStart = extendedStart;
    disk.endOfPartitions = endOfPartitions;

    const DiskEntry& found = head->disks[slot];
    PartitionNode* node = scan::NewNode(slot);
    node->kind = freeKind;
    edits::SetText(node->name, "(*)");
    edits::SetText(node->fileSystem, "Raw");
    // A GPT disk that keeps its style keeps its backup table at the end.
    SetRegion(node, kFirstAlignedSector,
              LastUsableSector(found.totalSectors, found.bytesPerSector, style == kStyleBasicGpt));
    node->totalBytes = node->freeBytes = node->length * found.bytesPerSector;
    node->bytesPerSector = static_cast<int32_t>(g_DiskGeometry[slot].bytesPerSector);
    node->isNewPartition = 1;
    scan::InsertAfter(disk.listHead, node);
}

// Delete all (14) and raw disk (26): the table's partitions gone, one free region from sector
// 2,048 left; `style` -1 keeps the disk's style.
int QueueTableRemoval(CMyPartition& model, int slot, int kind, const char* format, int style, const char* sizeText,
                      uint8_t* queued) {
    int position = 0;
    if (model.BeginOperation({slot}, queued, &position) != 0) return -1;
    OperationRecord* record = model.NewOperationRecord(kind, slot);
    FillDiskRecord(record, slot, sizeText);
    std::snprintf(record->szListText, kModelTextSize, format, position, slot);

    LayoutSnapshot* snapshot = model.AppendOperationSnapshot(record);
    const LayoutSnapshot* head = model.HeadSnapshot();
    ResetDiskToOneRegion(snapshot, head, slot, style < 0 ? snapshot->disks[slot].style : style, kKindMbrFree,
                         kNoExtendedPartition, head->disks[slot].totalSectors - 1);
    model.FinishOperation(queued);
    return 0;
}

}  // namespace

int CMyPartition::AddInitializeDiskOperation(int slot, int kind, const char* sizeText, uint8_t* queued) {
    int position = 0;
    if (BeginOperation({slot}, queued, &position) != 0) return -1;
    OperationRecord* record = NewOperationRecord(kind, slot);
    FillDiskRecord(record, slot, sizeText);
    std::snprintf(record->szListText, kModelTextSize,
                  kind == 11 ? "%d . Initialize disk %d to MBR." : "%d . Initialize disk %d to GPT.", position, slot);

    LayoutSnapshot* snapshot = AppendOperationSnapshot(record);
    if (kind == 11 || kind == 12) {
        const bool gpt = kind == 12;
        DiskEntry& disk = snapshot->disks[slot];
        disk.style = gpt ? kStyleBasicGpt : kStyleBasicMbr;
        PartitionNode* first = disk.listHead ? disk.listHead->next : nullptr;
        if (first) {
            PartitionNode* rest = first->next;
            first->next = nullptr;
            for (PartitionNode* node = rest; node;) {
                PartitionNode* next = node->next;
                delete node;
                node = next;
            }
            // The first node becomes the new table's free space; nothing of the partition it was
            // (file system, used bytes, boot flag) belongs to a free region.
            first->kind = gpt ? kKindGptFree : kKindMbrFree;
            SetRegion(first, gpt ? kGptFirstUsableSector : kFirstAlignedSector,
                      LastUsableSector(m_pPendingChain->disks[slot].totalSectors, disk.bytesPerSector, gpt));
            first->freeAfter = first->freeBefore = 0;
            edits::SetText(first->name, "(*)");
            edits::SetText(first->fileSystem, "Unallocated");
            first->bootIndicator = 0;
            first->usedBytes = 0;
            first->totalBytes = first->freeBytes = first->length * disk.bytesPerSector;
        }
    }
    FinishOperation(queued);
    return 0;
}

int CMyPartition::AddDeleteAllPartitionsOperation(int slot, const char* sizeText, uint8_t* queued) {
    return QueueTableRemoval(*this, slot, 14, "%d . Dlelet all partitions on disk %d .", -1, sizeText, queued);
}

int CMyPartition::AddWipeDiskOperation(int slot, const char* diskName, int32_t wipeMethod, uint64_t start,
                                       uint64_t end, const char* sizeText, uint8_t* queued) {
    // A reversed range would come out as a length of nearly 2^64 sectors: refused with nothing
    // changed, the undone operations included.
    if (IsValidSlot(slot) && end < start) {
        if (queued) *queued = 0;
        return 0;
    }
    int position = 0;
    if (BeginOperation({slot}, queued, &position) != 0) return -1;
    OperationRecord* record = NewOperationRecord(15, slot);
    FillDiskRecord(record, slot, sizeText);
    edits::SetText(record->szTargetName, diskName);
    edits::SetText(record->szSourceName, diskName);
    edits::SetText(record->szLetter, diskName);
    record->u64Start = record->u64NewStart = start;
    // The end sector is the first one not wiped, so a region ending at a neighbour's first sector
    // or at the disk's sector count stops just before it.
    record->u64Length = record->u64NewLength = end - start;
    record->nWipeMethod = wipeMethod;
    std::snprintf(record->szListText, kModelTextSize, "%d . Wipe disk %d .", position, slot);

    LayoutSnapshot* snapshot = AppendOperationSnapshot(record);
    ResetDiskToOneRegion(snapshot, m_pPendingChain, slot, kStyleRaw, kKindRawFree, 0, 0);
    FinishOperation(queued);
    return 0;
}

int CMyPartition::AddMakeRawDiskOperation(int slot, const char* sizeText, uint8_t* queued) {
    return QueueTableRemoval(*this, slot, 26, "%d . Make disk %d to a raw disk.", kStyleRaw, sizeText, queued);
}

int CMyPartition::AddRebuildMbrOperation(int slot, int32_t bootCode, int kind, const char* sizeText, uint8_t active,
                                         uint8_t* queued) {
    int position = 0;
    if (BeginOperation({slot}, queued, &position) != 0) return -1;
    OperationRecord* record = NewOperationRecord(kind, slot);
    FillDiskRecord(record, slot, sizeText);
    record->nBootCode = bootCode;
    record->bActive = active;
    std::snprintf(record->szListText, kModelTextSize, "%d . Rebulid MBR on disk %d .", position, slot);
    AppendOperationSnapshot(record);
    FinishOperation(queued);
    return 0;
}
