// The builders that change a partition's place, size or table entry: resize (also the boot-time
// resize, kind 32), move, and the primary/logical conversions. The resize and move builders re-lay
// the free space around the partition as the caller asks; nothing here touches a disk.
#include <cstdio>

#include "base/TextField.h"
#include "disk/DiskScan.h"
#include "disk/LayoutEdits.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"

using namespace edits;

namespace {

// Where the partition goes and the free space the caller wants around it.
struct Placement {
    int slot;
    // Positions and lengths in this struct are sectors; bytesPerSector turns them into byte sizes.
    uint64_t start;
    uint64_t length;
    // Zero on either side means that no free region is to remain there.
    uint64_t freeBefore;
    uint64_t freeAfter;
    int freeKind;  // kind of the free regions made: by the caller's disk-style value
    uint64_t bytesPerSector;
};

// The region is only created here. The caller must link it with InsertAfter, or it belongs to no
// list.
PartitionNode* NewRegion(const Placement& place, uint64_t start, uint64_t length) {
    return NewFreeRegion(place.slot, place.freeKind, "New Partition", "Unallocated", start, length,
                         place.bytesPerSector);
}

// A free node that stays, cut or grown to `length` sectors from `start`.
void ReshapeFree(PartitionNode* node, uint64_t start, uint64_t length, uint64_t bytesPerSector) {
    // A free region keeps the same sector in both fields, so they have to change together.
    node->start = node->tableSector = start;
    SetFreeExtent(node, length, bytesPerSector);
}

// The partition at its new place with the free space before and after it laid out anew.
void Relay(PartitionNode* node, const Placement& place) {
    // Both neighbours are taken before any link changes. A partition has at least the list head in
    // front of it, so `before` is used untested, while `after` may be null. The placement's
    // numbers are not checked against each other: the caller must choose free space and length
    // that fit between the neighbours.
    PartitionNode* before = node->prev;
    PartitionNode* after = node->next;
    // The kind is read now because `before` may be freed below.
    const bool freeBefore = model::IsLostMbrOrGptFreeKind(before->kind);

    // Front side.
    if (freeBefore) {
        // The node in front of the free region records the gap too, and has to be reached before
        // the region is unlinked.
        before->prev->freeAfter = place.freeBefore;
        // The front region keeps its own start and only its length changes. A region at 2048 with
        // 1000 sectors, whose partition moves from 3048 to 5048, gets 3000 sectors and ends at
        // 5047. With nothing left it is freed, and `before` must not be used afterwards.
        if (place.freeBefore == 0)
            UnlinkAndFree(before);
        else
            ReshapeFree(before, before->start, place.freeBefore, place.bytesPerSector);
    } else {
        before->freeAfter = place.freeBefore;
        // The neighbour is no free region, so a gap needs a new node. After a partition that ends
        // at 9999 it starts at 10000; after the list head, a partition start of 4096 with 2048
        // free sectors puts it at 2048.
        if (place.freeBefore != 0) {
            // Behind the list head the free space ends where the partition now starts.
            const uint64_t start =
                before->kind == kKindListHead ? place.start - place.freeBefore : before->end + 1;
            scan::InsertAfter(before, NewRegion(place, start, place.freeBefore));
        }
    }

    // The partition.
    node->start = place.start;
    // The end is inclusive: start 2048 and length 1000 give 3047. The back side below counts from
    // this value, so it must be set first.
    node->end = place.start + place.length - 1;
    // The table sector depends on the node's kind as well as its start, so it is worked out anew
    // instead of shifted.
    node->tableSector = TableSectorOf(node->kind, place.start);
    node->length = place.length;
    node->freeAfter = place.freeAfter;
    node->freeBefore = place.freeBefore;
    node->totalBytes = place.length * place.bytesPerSector;
    // Both values are unsigned: if the used bytes exceeded the new size, a plain subtraction would
    // wrap to a huge number. Free space is 0 then.
    node->freeBytes = node->totalBytes > node->usedBytes ? node->totalBytes - node->usedBytes : 0;

    // Back side.
    if (!after) {
        // At the end of the list there is no neighbour to update, only a region to append when
        // space remains.
        if (place.freeAfter != 0) scan::InsertAfter(node, NewRegion(place, node->end + 1, place.freeAfter));
    } else if (model::IsLostMbrOrGptFreeKind(after->kind)) {
        if (place.freeAfter == 0) {
            node->freeAfter = 0;
            // Once the region is unlinked, node->next is the node that followed it, and that one
            // now touches the partition.
            UnlinkAndFree(after);
            if (node->next) node->next->freeBefore = 0;
        } else {
            // Unlike the front region, this one gets a new start, since it begins right after the
            // partition's new end.
            ReshapeFree(after, node->end + 1, place.freeAfter, place.bytesPerSector);
            if (after->next) after->next->freeBefore = place.freeAfter;
        }
    } else if (place.freeAfter != 0) {
        // The insertion makes node->next the new region; `after` still names the old neighbour,
        // whose gap is updated next.
        scan::InsertAfter(node, NewRegion(place, node->end + 1, place.freeAfter));
        after->freeBefore = place.freeAfter;
    } else {
        after->freeBefore = 0;
    }
}

}  // namespace

// Resize and move share this body; `resize` changes only the new label, the disk-level mark and
// the list text. It returns -1 when the operation cannot begin and 0 otherwise, also when no
// partition is found at `start`. FinishOperation receives the queued flag only on the full path.
int CMyPartition::QueueRelocation(int slot, int kind, const char* label, const char* newName, const char* name,
                                  const char* fileSystem, uint64_t start, uint64_t newStart, uint64_t oldLength,
                                  uint64_t newLength, int sectorsPerCluster, int diskStyle, int partitionKind,
                                  const char* newSizeText, const char* sizeText, uint8_t primary, uint8_t* queued,
                                  uint64_t freeBefore, uint64_t freeAfter, uint8_t active, bool resize) {
    int position = 0;
    if (BeginOperation({slot}, queued, &position) != 0) return -1;
    // The lookup comes before the record is made, so a missing partition adds nothing to the
    // queue.
    if (!FindOperationNode(NewestSnapshot(), slot, start)) return 0;
    OperationRecord* record = NewOperationRecord(kind, slot);
    SetText(record->szLabel, label);
    if (resize) SetText(record->szNewLabel, label);
    SetText(record->szTargetName, newName);
    SetText(record->szSourceName, name);
    SetText(record->szFileSystem, fileSystem);
    record->nBytesPerSector = static_cast<int32_t>(HeadBytesPerSector(slot));
    record->nSectorsPerCluster = sectorsPerCluster;
    record->u64Start = start;
    record->u64NewStart = newStart;
    record->u64Length = oldLength;
    record->u64NewLength = newLength;
    record->nPartitionKind = partitionKind;
    SetText(record->szNewSizeText, newSizeText);
    SetText(record->szSizeText, sizeText);
    record->bDiskLevel = resize ? 1 : 0;
    record->bPrimary = primary;
    record->bActive = active;
    // The position comes from BeginOperation. OrEmpty keeps a null name from reaching %s. For
    // example: "3 . Move partition D:  on disk 1 ."
    FormatListText(record, resize ? "%d . Resize partition %s  on disk %d ." : "%d . Move partition %s  on disk %d .", position,
                  OrEmpty(name), slot);
    // The edit goes into the snapshot appended for this record, not into the one looked at above.
    LayoutSnapshot* snapshot = AppendOperationSnapshot(record);
    const Placement place{slot,      newStart,  newLength, freeBefore, freeAfter, model::FreeKindOfStyle(diskStyle),
                          HeadBytesPerSector(slot)};
    // The partition is found by its old start, as it has not moved yet in the new snapshot;
    // `newStart` would miss it on a move.
    Relay(FindOperationNode(snapshot, slot, start), place);
    FinishOperation(queued);
    return 0;
}

// The kind is passed through, so an ordinary and a boot-time resize are laid out alike. The first
// size text becomes the record's new size, the second its present one.
int CMyPartition::AddResizePartitionOperation(int slot, int kind, const char* label, const char* newName,
                                              const char* name, const char* fileSystem, uint64_t start,
                                              uint64_t newStart, uint64_t oldLength, uint64_t newLength,
                                              int sectorsPerCluster, int diskStyle, int partitionKind,
                                              const char* firstSizeText, const char* secondSizeText, uint8_t primary,
                                              uint8_t* queued, uint64_t freeBefore, uint64_t freeAfter,
                                              uint8_t active) {
    return QueueRelocation(slot, kind, label, newName, name, fileSystem, start, newStart, oldLength, newLength,
                           sectorsPerCluster, diskStyle, partitionKind, firstSizeText, secondSizeText, primary, queued,
                           freeBefore, freeAfter, active, true);
}

// Forwards its arguments unchanged, so a change to the other resize builder takes effect here too.
int CMyPartition::AddResizePartitionOperation2(int slot, int kind, const char* label, const char* newName,
                                               const char* name, const char* fileSystem, uint64_t start,
                                               uint64_t newStart, uint64_t oldLength, uint64_t newLength,
                                               int sectorsPerCluster, int diskStyle, int partitionKind,
                                               const char* firstSizeText, const char* secondSizeText, uint8_t primary,
                                               uint8_t* queued, uint64_t freeBefore, uint64_t freeAfter,
                                               uint8_t active) {
    return AddResizePartitionOperation(slot, kind, label, newName, name, fileSystem, start, newStart, oldLength,
                                       newLength, sectorsPerCluster, diskStyle, partitionKind, firstSizeText,
                                       secondSizeText, primary, queued, freeBefore, freeAfter, active);
}

// One size text fills both the old and the new field. The new length still reaches the layout, so
// the caller must pass the old length again to keep the size.
int CMyPartition::AddMovePartitionOperation(int slot, int kind, const char* label, const char* newName,
                                            const char* name, const char* fileSystem, uint64_t start,
                                            uint64_t newStart, uint64_t oldLength, uint64_t newLength,
                                            int sectorsPerCluster, int diskStyle, int partitionKind,
                                            const char* sizeText, uint8_t primary, uint8_t* queued,
                                            uint64_t freeBefore, uint64_t freeAfter, uint8_t active) {
    return QueueRelocation(slot, kind, label, newName, name, fileSystem, start, newStart, oldLength, newLength,
                           sectorsPerCluster, diskStyle, partitionKind, sizeText, sizeText, primary, queued,
                           freeBefore, freeAfter, active, false);
}

// Only the node's kind changes in the layout; place, length and neighbours stay. Success returns
// 1, unlike the relocation builders' 0; a missing partition gives 0 and a failed start -1.
int CMyPartition::QueueKindConversion(int slot, uint64_t start, uint64_t length, const char* name,
                                      const char* fileSystem, int partitionKind, const char* sizeText,
                                      uint8_t* queued, bool toLogical) {
    int position = 0;
    // The queued flag is only ever set, on success.
    if (BeginOperation({slot}, nullptr, &position) != 0) return -1;
    if (!FindOperationNode(NewestSnapshot(), slot, start)) return 0;
    // Kind 22 is primary to logical, 23 the way back.
    OperationRecord* record = NewOperationRecord(toLogical ? 22 : 23, slot);
    SetText(record->szTargetName, name);
    SetText(record->szSourceName, name);
    SetText(record->szFileSystem, fileSystem);
    record->nBytesPerSector = static_cast<int32_t>(g_DiskGeometry[slot].bytesPerSector);
    // Old and new values are equal because a conversion moves and resizes nothing.
    record->u64Start = record->u64NewStart = start;
    record->u64Length = record->u64NewLength = length;
    record->nPartitionKind = record->nPartitionKindCopy = partitionKind;
    SetText(record->szSizeText, sizeText);
    SetText(record->szNewSizeText, sizeText);
    FormatListText(record, toLogical ? "%d . Convert %s from primary to logical." : "%d . Convert %s from logical to primary.",
                  position, OrEmpty(name));
    LayoutSnapshot* snapshot = AppendOperationSnapshot(record);
    // The result is used untested, relying on the new snapshot holding the partition that was
    // found before the append.
    FindOperationNode(snapshot, slot, start)->kind = toLogical ? kKindLogical : kKindPrimary;
    FinishOperation(queued);
    return 1;
}

// The final `true` picks the direction: record kind 22 and a logical node.
int CMyPartition::AddConvertToLogicalOperation(int slot, uint64_t start, uint64_t length, const char* name,
                                               const char* fileSystem, int partitionKind, const char* sizeText,
                                               uint8_t* queued) {
    return QueueKindConversion(slot, start, length, name, fileSystem, partitionKind, sizeText, queued, true);
}

// Passing `false` gives record kind 23 and a primary node.
int CMyPartition::AddConvertToPrimaryOperation(int slot, uint64_t start, uint64_t length, const char* name,
                                               const char* fileSystem, int partitionKind, const char* sizeText,
                                               uint8_t* queued) {
    return QueueKindConversion(slot, start, length, name, fileSystem, partitionKind, sizeText, queued, false);
}
