// The builders of wipes and image copies: one partition wiped (kind 16, shown as free space
// afterwards), a free region wiped (kind 17), a partition and a whole disk copied into image files
// (kinds 9 and 8). Only the partition wipe changes the layout the newest snapshot shows.
#include <cstdio>

#include "base/TextField.h"
#include "disk/LayoutEdits.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"

namespace {

// The partition node n turned into free space, merged with a free node directly before or after
// it; free space further away stays apart.
void ReleaseNode(PartitionNode* n, int style, uint32_t bytesPerSector) {
    // Both neighbours are read before anything is relinked, since n may be deleted below. The code
    // relies on n having a predecessor, because p is written to in each of the three cases.
    PartitionNode* p = n->prev;  // the list head when n is first
    PartitionNode* x = n->next;
    if (model::IsLostMbrOrGptFreeNode(p)) {
        // A free node before n absorbs it, and a free node after it as well: lengths 100, 50 and
        // 30 become one region of 180. When n is last, x is null, so the free test has to answer
        // false for null or x->length would be read through it.
        const uint64_t length = p->length + n->length + (model::IsLostMbrOrGptFreeNode(x) ? x->length : 0);
        p->prev->freeAfter = length;
        edits::SetFreeExtent(p, length, bytesPerSector);
        // n is unlinked and deleted first, so that x is the direct successor of p by the time
        // TakeOverSuccessor runs.
        p->next = x;
        if (x) x->prev = p;
        delete n;
        if (model::IsLostMbrOrGptFreeNode(x))
            edits::TakeOverSuccessor(p, x);
        else if (x)
            x->freeBefore = p->length;
        return;
    }
    // Only the following node is free, so n itself becomes the merged region: 50 and 30 sectors
    // give 80. The total is computed before either node is changed, and the partition or list head
    // before n gets it as its freeAfter.
    if (model::IsLostMbrOrGptFreeNode(x)) {
        const uint64_t length = n->length + x->length;
        p->freeAfter = length;
        edits::FreeInPlace(n, style, false);
        edits::SetFreeExtent(n, length, bytesPerSector);
        edits::TakeOverSuccessor(n, x);
        return;
    }
    // With no free neighbour, n keeps its extent and turns into a free node of its own. The nodes
    // on each side record its length as the free space next to them, and its freeBytes is raised
    // to the full size.
    p->freeAfter = n->length;
    edits::FreeInPlace(n, style, x == nullptr);
    n->freeBytes = n->totalBytes;
    if (x) x->freeBefore = n->length;
}

// The sectors from start up to, not including, end; false for a region that ends before it starts.
bool RegionLength(uint64_t start, uint64_t end, uint64_t* length) {
    // The test comes before the subtraction because the values are unsigned and would wrap to a
    // huge length. Equal bounds pass: 100 to 100 gives true and a length of 0.
    if (end < start) return false;
    *length = end - start;
    return true;
}

// The fields both wipes fill: the region's name, place and method.
void FillWipeRecord(OperationRecord* record, const char* name, int wipeMethod, uint64_t start, uint64_t length,
                    const char* sizeText) {
    // A wipe has no separate target, so one name fills all three fields. GetCurrentOperationLetter
    // later takes its letter from the first character of szSourceName.
    edits::SetText(record->szTargetName, name);
    edits::SetText(record->szSourceName, name);
    edits::SetText(record->szLetter, name);
    // nSourceDisk indexes the geometry table here, so the record must already carry its slot when
    // it is passed in.
    record->nBytesPerSector = static_cast<int32_t>(g_DiskGeometry[record->nSourceDisk].bytesPerSector);
    // The old and new extents are equal because a wipe neither moves nor resizes the region.
    record->u64Start = record->u64NewStart = start;
    record->u64Length = record->u64NewLength = length;
    record->nWipeMethod = wipeMethod;
    edits::SetText(record->szSizeText, sizeText);
    edits::SetText(record->szNewSizeText, sizeText);
}

}  // namespace

// The result is -1 only when BeginOperation refuses. A result of 0 covers both a queued wipe and
// one dropped at the region check, so it does not prove that a record was added.
int CMyPartition::AddWipePartitionOperation(int slot, const char* name, int wipeMethod, uint64_t start, uint64_t end,
                                            int kind, const char* sizeText, uint8_t active, uint8_t* queued) {
    int position = 0;
    if (BeginOperation({slot}, nullptr, &position) != 0) return -1;
    uint64_t length = 0;
    // Both checks run before the record and snapshot exist, so a refused wipe adds no pair to the
    // chain. The node lookup matters most: ReleaseNode dereferences the node found in the copy
    // without testing it for null.
    if (!RegionLength(start, end, &length) || !FindOperationNode(NewestSnapshot(), slot, start)) return 0;

    OperationRecord* record = NewOperationRecord(kind, slot);
    FillWipeRecord(record, name, wipeMethod, start, length, sizeText);
    record->bActive = active;
    // A null name is replaced by an empty text because passing a null pointer to %s is undefined.
    std::snprintf(record->szListText, kModelTextSize, "%d . Wipe partition %s on disk %d .", position, name ? name : "",
                  slot);

    LayoutSnapshot* snapshot = AppendOperationSnapshot(record);
    // The node is looked up again in the new snapshot, because only that copy may change; the
    // snapshot before it is the layout that shows again after an undo.
    ReleaseNode(FindOperationNode(snapshot, slot, start), GetDiskStyle(slot), m_pPendingChain->disks[slot].bytesPerSector);
    FinishOperation(queued);
    return 0;
}

// The kind is fixed at 17 and the region is checked only for its bounds, with no node looked up.
// The name goes into the record but not into the list text.
int CMyPartition::AddWipeUnusedSpaceOperation(int slot, const char* name, int wipeMethod, uint64_t start,
                                              uint64_t end, const char* sizeText, uint8_t* queued) {
    int position = 0;
    if (BeginOperation({slot}, nullptr, &position) != 0) return -1;
    uint64_t length = 0;
    if (!RegionLength(start, end, &length)) return 0;

    OperationRecord* record = NewOperationRecord(17, slot);
    FillWipeRecord(record, name, wipeMethod, start, length, sizeText);
    std::snprintf(record->szListText, kModelTextSize, "%d . Wipe unused space on disk %d .", position, slot);
    // The appended snapshot is left unedited. It is still needed, since undo and redo move one
    // snapshot with its record per operation.
    AppendOperationSnapshot(record);
    FinishOperation(queued);
    return 0;
}

// The target extent and kind come from the caller and are stored unchecked, separately from the
// source extent. The target disk is set to the source slot, as the copy goes to imagePath and not
// to another disk.
int CMyPartition::AddCopyPartitionToFileOperation(int slot, int kind, const char* label, const char* name,
                                                  const char* fileSystem, uint64_t start, uint64_t length,
                                                  uint64_t targetStart, uint64_t targetLength, int targetKind,
                                                  const char* sizeText, const char* imagePath, uint8_t* queued) {
    int position = 0;
    if (BeginOperation({slot}, queued, &position) != 0) return -1;
    OperationRecord* record = NewOperationRecord(kind, slot);
    edits::SetText(record->szLabel, label);
    edits::SetText(record->szTargetName, name);
    edits::SetText(record->szSourceName, name);
    edits::SetText(record->szFileSystem, fileSystem);
    record->nTargetDisk = slot;
    record->nBytesPerSector = static_cast<int32_t>(m_pPendingChain->disks[slot].bytesPerSector);
    record->u64Start = record->u64NewStart = start;
    record->u64Length = record->u64NewLength = length;
    record->u64TargetStart = targetStart;
    record->u64TargetLength = targetLength;
    record->nTargetKind = targetKind;
    // nSourceStyle is not set in this method, so this line depends on NewOperationRecord having
    // filled it.
    record->nTargetStyle = record->nSourceStyle;
    edits::SetText(record->szSizeText, sizeText);
    edits::SetText(record->szNewSizeText, sizeText);
    edits::SetText(record->szImagePath, imagePath);
    std::snprintf(record->szListText, kModelTextSize, "%d . Copy partition %s to a file.", position, name ? name : "");
    AppendOperationSnapshot(record);
    FinishOperation(queued);
    return 0;
}

// Covers the disk as a whole: sectorCount serves as the source, new and target length alike, no
// start sector is set here, and bDiskLevel marks the record as the style conversion does.
int CMyPartition::AddCopyDiskToFileOperation(int slot, int kind, uint64_t sectorCount, const char* sizeText,
                                             const char* imagePath, uint8_t* queued) {
    int position = 0;
    if (BeginOperation({slot}, queued, &position) != 0) return -1;
    OperationRecord* record = NewOperationRecord(kind, slot);
    record->nTargetDisk = slot;
    record->nBytesPerSector = static_cast<int32_t>(m_pPendingChain->disks[slot].bytesPerSector);
    record->u64Length = record->u64NewLength = record->u64TargetLength = sectorCount;
    record->nTargetStyle = record->nSourceStyle;
    record->bDiskLevel = 1;
    edits::SetText(record->szSizeText, sizeText);
    edits::SetText(record->szNewSizeText, sizeText);
    edits::SetText(record->szImagePath, imagePath);
    std::snprintf(record->szListText, kModelTextSize, "%d . Copy disk %d to a mirror file..", position, slot);
    AppendOperationSnapshot(record);
    FinishOperation(queued);
    return 0;
}
