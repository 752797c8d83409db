// The builders of edits of one partition: delete, create, format, hide and set active or
// inactive. Each queues its record and a snapshot that shows the disk after the edit; nothing
// here touches a disk.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/ProcessServices.h"
#include "base/TextField.h"
#include "disk/DiskScan.h"
#include "disk/LayoutEdits.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"
#include "disk/PendingOperations.h"
#include "disk/RowSelection.h"

namespace edits {

// The table entry sits in sector 0 for a primary partition and kEbrGap sectors ahead of the data
// for a logical one; other kinds use their own first sector. A logical start has to be at least
// kEbrGap, because the unsigned subtraction would otherwise wrap to a huge sector number.
uint64_t TableSectorOf(int kind, uint64_t start) {
    if (kind == kKindPrimary) return 0;
    if (kind == kKindLogical) return start - kEbrGap;
    return start;
}

// Builds a node that is not linked to any chain yet: the caller inserts it and sets the free
// counts of its neighbours. The length has to be at least 1, since the end is inclusive: start
// 2048 with length 100 ends at 2147, while length 0 would end at 2047.
PartitionNode* NewFreeRegion(int slot, int kind, const char* caption, const char* fileSystem, uint64_t start,
                             uint64_t length, uint64_t bytesPerSector) {
    PartitionNode* node = scan::NewNode(slot);
    node->bytesPerSector = static_cast<int32_t>(g_DiskGeometry[slot].bytesPerSector);
    node->isNewPartition = 1;
    node->kind = kind;
    CopyText(node->name, "(*)");
    CopyText(node->secondLabel, caption);
    CopyText(node->fileSystem, fileSystem);
    node->start = node->tableSector = start;
    node->end = start + length - 1;
    node->length = length;
    node->totalBytes = node->freeBytes = length * bytesPerSector;
    return node;
}

// Relabels an existing node as free space but leaves start, end, length and the total and free
// byte counts to the caller. On the basic styles the style picks the kind; on other styles the
// position in the chain does, the last node becoming kKindMbrFree and earlier ones kKindRawFree.
void FreeInPlace(PartitionNode* node, int style, bool last) {
    node->tableSector = node->start;
    CopyText(node->name, "(*)");
    if (style == kStyleBasicMbr || style == kStyleBasicGpt) {
        node->kind = style == kStyleBasicGpt ? kKindGptFree : kKindMbrFree;
        CopyText(node->fileSystem, "Unallocated");
    } else {
        node->kind = last ? kKindMbrFree : kKindRawFree;
        CopyText(node->fileSystem, "Raw");
    }
    node->freeAfter = node->freeBefore = 0;
    node->listed = 0;
    node->usedBytes = 0;
}

// Start is the fixed point here: the end, the length and the byte counts are derived from it, so a
// region can grow towards higher sectors this way but not towards lower ones.
void SetFreeExtent(PartitionNode* node, uint64_t length, uint64_t bytesPerSector) {
    node->end = node->start + length - 1;
    node->length = length;
    node->freeAfter = node->freeBefore = 0;
    node->totalBytes = node->freeBytes = length * bytesPerSector;
    node->usedBytes = 0;
}

// The node must already have its merged length, because that length is copied into the free count
// of the node that follows. The absorbed node is freed, so the caller must not use its pointer
// afterwards. The node's own extent is not changed here.
void TakeOverSuccessor(PartitionNode* node, PartitionNode* absorbed) {
    PartitionNode* after = absorbed->next;
    if (after) {
        after->freeBefore = node->length;
        after->prev = node;
    }
    node->next = after;
    delete absorbed;
}

// Repairs the links on both sides before freeing. The free counts of the neighbours are left as
// they are, so they have to be set separately.
void UnlinkAndFree(PartitionNode* node) {
    if (node->prev) node->prev->next = node->next;
    if (node->next) node->next->prev = node->prev;
    delete node;
}

void FormatListText(OperationRecord* record, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf cuts text that is too long and still terminates it, so a long partition name
    // shortens the list line instead of running past the field.
    std::vsnprintf(record->szListText, kModelTextSize, format, arguments);
    va_end(arguments);
}

// The copy is bounded by kModelTextSize whatever the field, so this fits only fields of at least
// that size.
void SetText(char* field, const char* text) { CopyTextBounded(field, kModelTextSize, OrEmpty(text)); }

// Replaces the first three characters and keeps the rest, so "E: Work" becomes "(*)Work". A name
// shorter than three characters is rewritten as a whole: overwriting "E:" with three bare
// characters would also overwrite its terminator.
void ClearLetterField(char* name) {
    if (strnlen(name, kModelTextSize) < 3)
        CopyTextBounded(name, kModelTextSize, "(*)");
    else
        std::memcpy(name, "(*)", 3);
}

}  // namespace edits

using namespace edits;

namespace {

// Kinds a created partition's predecessor may have: partitions, the GPT reserved one, the list head.
bool AcceptsFollowingPartition(int kind) {
    return kind == kKindPrimary || kind == kKindLogical || kind == kKindUnregistered || kind == kKindGptReserved ||
           kind == kKindGptData || kind == kKindListHead;
}

// The smallest region a new file system of that name needs; `current` for names without one.
uint64_t MinimumSizeFor(const char* fileSystem, uint64_t current) {
    if (CompareNoCase(fileSystem, "NTFS", 4)) return 20000;
    // FAT32 has to be tested before FAT, because a three-character compare accepts "FAT32" as well
    // and would give it 20000 instead of 90000.
    if (CompareNoCase(fileSystem, "FAT32", 5)) return 90000;
    if (CompareNoCase(fileSystem, "FAT", 3) || CompareNoCase(fileSystem, "FAT16", 5)) return 20000;
    return current;
}

// A free node grown to `length` sectors from its own start; the node before it sees that much free.
void GrowFree(PartitionNode* node, uint64_t length, uint64_t bytesPerSector) {
    // Needs a node in front, which the list head provides for the first region of a disk.
    node->prev->freeAfter = length;
    SetFreeExtent(node, length, bytesPerSector);
}

// The deleted partition's region joins the free regions directly beside it, or becomes free space
// of its own.
void LayOutDeletion(PartitionNode* node, int style, uint64_t bytesPerSector) {
    // The node in front is used without a null check: the chain begins with a list head, so a real
    // partition has a predecessor. The list head itself must not be passed in.
    PartitionNode* before = node->prev;
    PartitionNode* after = node->next;
    // Both sides are judged before anything is changed, since the branches below overwrite kinds
    // and free nodes.
    const bool freeBefore = model::IsLostMbrOrGptFreeKind(before->kind);
    const bool freeAfter = after && model::IsLostMbrOrGptFreeKind(after->kind);
    if (freeBefore && freeAfter) {
        // Three regions become one that keeps the first one's start: 100 free, 300 deleted and 200
        // free sectors give 600. The sum has to be taken here, while all three nodes still exist.
        GrowFree(before, before->length + node->length + after->length, bytesPerSector);
        // The middle node is bypassed and freed first. The successor's prev then points at freed
        // memory for a moment, which does no harm because TakeOverSuccessor reads the successor's
        // next and then frees it too.
        before->next = after;
        delete node;
        TakeOverSuccessor(before, after);
    } else if (freeBefore) {
        // Growing comes first, so that the length handed to the following node below is already
        // the merged one.
        GrowFree(before, before->length + node->length, bytesPerSector);
        if (after) after->freeBefore = before->length;
        UnlinkAndFree(node);
    } else if (freeAfter) {
        // The deleted node survives as the merged region, because its start is the lower one. A
        // partition of 300 sectors with 200 free behind it becomes a free node of 500, and the
        // node in front is told the same 500.
        const uint64_t length = node->length + after->length;
        before->freeAfter = length;
        node->end = node->start + length - 1;
        FreeInPlace(node, style, node->next == nullptr);
        node->length = length;
        node->totalBytes = node->freeBytes = length * bytesPerSector;
        // Comes last because it copies the node's length, set just above, to the node behind and
        // then frees the absorbed region.
        TakeOverSuccessor(node, after);
    } else {
        // No free neighbour: the extent stays, both neighbours learn of the free sectors, and the
        // former partition's whole size counts as free.
        before->freeAfter = node->length;
        if (after) after->freeBefore = node->length;
        FreeInPlace(node, style, node->next == nullptr);
        node->freeBytes = node->totalBytes;
    }
}

// The values of a create that the layout edit reads.
struct CreateRequest {
    int slot;
    // Both texts are borrowed from the caller's arguments, so the request must not outlive the
    // call that builds it.
    const char* name;
    const char* fileSystem;
    uint64_t start;
    uint64_t length;
    int kind;
    uint64_t freeBefore;
    uint64_t freeAfter;
    bool remainderBefore;  // the free length before differs from its reference and is not 0
    bool remainderAfter;
};

// Whether the layout around the free region lets the create be laid out; checked before anything
// is queued, so a refused create leaves the chain as it was.
bool CreateFits(const PartitionNode& region, const CreateRequest& request) {
    // A partition can be created in a free region only; a start that belongs to an existing
    // partition is refused here.
    if (!model::IsLostMbrOrGptFreeKind(region.kind)) return false;
    // Matches the cases in which LayOutCreation runs placeEntry: a remainder in front, or none at
    // all. With a remainder only behind, the partition keeps the region's own start, so the kinds
    // in front of it and of the request are not tested.
    const bool placesEntry = request.remainderBefore || !request.remainderAfter;
    if (placesEntry && (!AcceptsFollowingPartition(region.prev->kind) || !model::IsPartitionKind(request.kind)))
        return false;
    // A remainder behind would lie directly beside another free region, leaving two free nodes in
    // a row where LayOutDeletion keeps them merged.
    if (request.remainderAfter && region.next && model::IsLostMbrOrGptFreeKind(region.next->kind)) return false;
    return true;
}

// The free region becomes the new partition, with free remainders before and after it where the
// request leaves them. The free counts of the partition and its neighbours follow the remainders
// made: a side without one has none.
void LayOutCreation(PartitionNode* region, const CreateRequest& request, int style, uint64_t bytesPerSector) {
    // The original neighbours are remembered before new nodes are inserted, because region->prev
    // and region->next change once a remainder is linked in.
    PartitionNode* before = region->prev;
    PartitionNode* after = region->next;
    const uint64_t regionStart = region->start;
    const uint64_t bytes = request.length * bytesPerSector;
    // The region node itself turns into the partition, so pointers to it stay valid. The maximum
    // has to be read before takeRequest overwrites the length: it is the size of the whole free
    // region, not the size asked for.
    region->minSize = MinimumSizeFor(request.fileSystem, region->minSize);
    region->maxSize = region->length;
    region->kind = request.kind;
    region->listed = 1;
    auto takeRequest = [&] {
        CopyText(region->name, request.name);
        CopyText(region->fileSystem, request.fileSystem);
        region->end = request.start + request.length - 1;
        region->length = request.length;
        region->freeBefore = request.freeBefore;
        region->freeAfter = request.freeAfter;
    };
    // Moves the partition to its new start and counts all of it as free. It is needed where the
    // start may differ from the region's, and it relies on the kind and start of the request for
    // the table sector.
    auto placeEntry = [&] {
        region->tableSector = TableSectorOf(request.kind, request.start);
        region->start = request.start;
        region->totalBytes = region->freeBytes = bytes;
        region->usedBytes = 0;
    };
    if (request.remainderBefore) {
        const int kind = style == kStyleBasicMbr ? kKindMbrFree : style == kStyleBasicGpt ? kKindGptFree : kKindRawFree;
        // Behind the list head the region's own start is where the remainder begins.
        const uint64_t start = before->kind == kKindListHead ? regionStart : before->end + 1;
        // The remainder takes the front of the old region. If the node in front ends at 2047 and
        // the request leaves 10000 sectors, it covers 2048 to 12047 and the partition begins at
        // 12048.
        PartitionNode* rest =
            NewFreeRegion(request.slot, kind, "new partition", "Raw", start, request.freeBefore, bytesPerSector);
        takeRequest();
        placeEntry();
        // Inserting behind the former predecessor puts the remainder between it and the new
        // partition.
        scan::InsertAfter(before, rest);
        MessageBeep(MB_ICONQUESTION);
    } else {
        region->freeBefore = 0;
    }
    before->freeAfter = request.remainderBefore ? request.freeBefore : 0;

    // The remainder gets a node when the region was the last on the disk or when one of these
    // partition kinds follows. CreateFits has already refused a free region there.
    const bool roomBehind = !after || after->kind == kKindPrimary || after->kind == kKindLogical ||
                            after->kind == kKindUnregistered || after->kind == kKindGptData;
    if (request.remainderAfter && roomBehind) {
        takeRequest();
        // takeRequest copies the requested count even when it makes no remainder, as with 50 free
        // sectors against a reference of 50, so the count is cleared again.
        if (!request.remainderBefore) region->freeBefore = 0;
        region->totalBytes = bytes;
        // Without a remainder in front placeEntry has not run, so usedBytes may still hold an
        // older value. The comparison keeps the unsigned subtraction from wrapping.
        region->freeBytes = bytes > region->usedBytes ? bytes - region->usedBytes : 0;
        const int kind = style == kStyleBasicGpt ? kKindGptFree : kKindMbrFree;
        // Starts right behind the end that takeRequest has just set, so takeRequest has to run
        // first.
        PartitionNode* rest = NewFreeRegion(request.slot, kind, "new partition", "Raw", region->end + 1,
                                            request.freeAfter, bytesPerSector);
        scan::InsertAfter(region, rest);
        if (after) {
            after->freeBefore = request.freeAfter;
            MessageBeep(MB_ICONQUESTION);
        }
    } else if (!request.remainderAfter) {
        region->freeAfter = 0;
        if (after) after->freeBefore = 0;
    }

    // The request fills the region. Neither branch above has copied it in this case, so that
    // happens here, and the free counts it brings along are cleared afterwards.
    if (!request.remainderBefore && !request.remainderAfter) {
        takeRequest();
        placeEntry();
        region->freeBefore = region->freeAfter = 0;
    }
}

}  // namespace

// Takes the sector size from the first snapshot of the pending chain. The slot is used as an index
// unchecked, so callers reach this after BeginOperation has succeeded.
uint64_t CMyPartition::HeadBytesPerSector(int slot) const { return m_pPendingChain->disks[slot].bytesPerSector; }

// The add methods share one order: begin, look the partition up in the newest snapshot, fill a
// record, append a snapshot, edit that snapshot, finish. They return -1 when BeginOperation
// refuses and 0 otherwise, so 0 also covers a start that matches no node, in which case nothing is
// queued.
int CMyPartition::AddDeletePartitionOperation(int slot, int kind, const char* name, uint64_t start, uint64_t length,
                                              const char* fileSystem, int partitionKind, const char* sizeText,
                                              uint8_t primary, uint8_t* queued) {
    int position = 0;
    if (BeginOperation({slot}, queued, &position) != 0) return -1;
    // Checked before the record is made, so an unknown start leaves neither a record nor a
    // snapshot behind.
    if (!FindOperationNode(NewestSnapshot(), slot, start)) return 0;
    OperationRecord* record = NewOperationRecord(kind, slot);
    SetText(record->szTargetName, name);
    SetText(record->szSourceName, name);
    SetText(record->szFileSystem, fileSystem);
    record->nBytesPerSector = static_cast<int32_t>(HeadBytesPerSector(slot));
    // A deletion moves and resizes nothing, so the old and the new extent are the same.
    record->u64Start = record->u64NewStart = start;
    record->u64Length = record->u64NewLength = length;
    record->nPartitionKind = partitionKind;
    SetText(record->szSizeText, sizeText);
    SetText(record->szNewSizeText, sizeText);
    record->bPrimary = primary;
    FormatListText(record, "%d . Detele partition %s  on disk %d .", position, OrEmpty(name),
                  slot);
    LayoutSnapshot* snapshot = AppendOperationSnapshot(record);
    // The edit goes to the node of the appended snapshot, so earlier snapshots keep showing the
    // layout before it. The lookup is not checked again: it relies on the new snapshot having a
    // node at the start that was found above.
    LayOutDeletion(FindOperationNode(snapshot, slot, start), GetDiskStyle(slot), HeadBytesPerSector(slot));
    FinishOperation(queued);
    return 0;
}

// freeStart identifies the free region, while newStart and newLength place the partition inside
// it. The free counts make remainders where they differ from their references and are not 0: 500
// against a reference of 0 leaves a free node, 500 against 500 does not.
int CMyPartition::AddCreatePartitionOperation(int slot, int kind, const char* label, const char* name,
                                              const char* partitionName, const char* fileSystem, uint64_t freeStart,
                                              uint64_t newStart, uint64_t newLength, int newKind,
                                              int sectorsPerCluster, const char* sizeText, uint8_t* queued,
                                              uint64_t referenceFreeBefore, uint64_t referenceFreeAfter,
                                              uint64_t freeBefore, uint64_t freeAfter, uint8_t primary,
                                              uint8_t createFlag) {
    int position = 0;
    if (BeginOperation({slot}, queued, &position) != 0) return -1;
    const PartitionNode* region = FindOperationNode(NewestSnapshot(), slot, freeStart);
    if (!region) return 0;
    // A remainder of no sectors would be a node that ends before it starts: none is made.
    const CreateRequest request{slot,       OrEmpty(name), OrEmpty(fileSystem),
                                newStart,   newLength,     newKind,
                                freeBefore, freeAfter,     freeBefore != referenceFreeBefore && freeBefore != 0,
                                freeAfter != referenceFreeAfter && freeAfter != 0};
    // Refused before anything is queued: a create that cannot be laid out leaves no half-made pair.
    if (!CreateFits(*region, request)) return 0;

    OperationRecord* record =
        NewPartitionEditRecord(kind, slot, label, name, fileSystem, newStart, newLength, sectorsPerCluster, sizeText);
    // Has to follow the shared builder, which fills this field with the target name; a create
    // stores the separate partition name instead.
    SetText(record->szSourceName, partitionName);
    record->nPartitionKind = record->nPartitionKindCopy = newKind;
    record->bPrimary = primary;
    record->bCreateFlag = createFlag;
    FormatListText(record, "%d . Create partition %s on disk %d .", position, OrEmpty(name), slot);
    LayoutSnapshot* snapshot = AppendOperationSnapshot(record);
    // Looked up by the start of the free region, not of the partition: at this point the new
    // snapshot still shows the region unsplit.
    LayOutCreation(FindOperationNode(snapshot, slot, freeStart), request, GetDiskStyle(slot), HeadBytesPerSector(slot));
    FinishOperation(queued);
    return 0;
}

// Fills the fields that create, both formats and set active have in common, with the new extent,
// label and size equal to the old ones. Callers add their own flags and list text before they
// append the snapshot.
OperationRecord* CMyPartition::NewPartitionEditRecord(int kind, int slot, const char* label, const char* name,
                                                      const char* fileSystem, uint64_t start, uint64_t length,
                                                      int sectorsPerCluster, const char* sizeText) {
    OperationRecord* record = NewOperationRecord(kind, slot);
    SetText(record->szLabel, label);
    SetText(record->szNewLabel, label);
    SetText(record->szTargetName, name);
    SetText(record->szSourceName, name);
    SetText(record->szFileSystem, fileSystem);
    record->nBytesPerSector = static_cast<int32_t>(HeadBytesPerSector(slot));
    record->nSectorsPerCluster = sectorsPerCluster;
    record->u64Start = record->u64NewStart = start;
    record->u64Length = record->u64NewLength = length;
    SetText(record->szSizeText, sizeText);
    SetText(record->szNewSizeText, sizeText);
    return record;
}

// Takes the primary flag from the partition's node and changes just the boot indicator in the new
// snapshot. AddFormatPartitionOperation2 gets both flags from its caller and also updates the
// shown file system and label.
int CMyPartition::AddFormatPartitionOperation(int slot, int kind, const char* label, const char* name,
                                              const char* fileSystem, uint64_t start, uint64_t length,
                                              int sectorsPerCluster, const char* sizeText, uint8_t* queued) {
    int position = 0;
    if (BeginOperation({slot}, queued, &position) != 0) return -1;
    // The node is kept here, unlike in the other edits, because its kind decides the primary flag
    // of the record.
    const PartitionNode* node = FindOperationNode(NewestSnapshot(), slot, start);
    if (!node) return 0;
    OperationRecord* record =
        NewPartitionEditRecord(kind, slot, label, name, fileSystem, start, length, sectorsPerCluster, sizeText);
    // The format executor enters the partition again as a logical one unless this is set, so a
    // primary partition keeps its primary entry.
    record->bPrimary = node->kind == kKindPrimary ? 1 : 0;
    FormatListText(record, "%d . Format ( %s ) as %s .", position, SelectedRowName(),
                  OrEmpty(fileSystem));
    LayoutSnapshot* snapshot = AppendOperationSnapshot(record);
    // The entry is written again without the boot flag.
    FindOperationNode(snapshot, slot, start)->bootIndicator = 0;
    FinishOperation(queued);
    return 0;
}

int CMyPartition::AddFormatPartitionOperation2(int slot, int kind, const char* label, const char* name,
                                               const char* fileSystem, uint64_t start, uint64_t length,
                                               uint8_t primary, int sectorsPerCluster, const char* sizeText,
                                               uint8_t bootIndicator, uint8_t* queued) {
    int position = 0;
    if (BeginOperation({slot}, queued, &position) != 0) return -1;
    if (!FindOperationNode(NewestSnapshot(), slot, start)) return 0;
    OperationRecord* record =
        NewPartitionEditRecord(kind, slot, label, name, fileSystem, start, length, sectorsPerCluster, sizeText);
    record->bPrimary = primary;
    record->bActive = bootIndicator;
    FormatListText(record, "%d . Format ( %s ) as %s .", position, SelectedRowName(),
                  OrEmpty(fileSystem));
    LayoutSnapshot* snapshot = AppendOperationSnapshot(record);
    PartitionNode* node = FindOperationNode(snapshot, slot, start);
    SetText(node->fileSystem, fileSystem);
    // The label follows the node's three-character letter field.
    if (strnlen(node->name, kModelTextSize) < 3) CopyText(node->name, "(*)");
    // Writing from index 3 keeps the letter part: "E: Old" with the label "Data" becomes "E:
    // Data", and a name without a letter becomes "(*)Data". The limit of 256 counts from that
    // index, not from the start of the name.
    CopyTextBounded(node->name + 3, 256, OrEmpty(label));
    FinishOperation(queued);
    return 0;
}

int CMyPartition::AddHidePartitionOperation(int slot, uint64_t start, const char* name, const char* fileSystem,
                                            int kind, const char* sizeText, uint8_t* queued) {
    int position = 0;
    // The queued flag is left alone unless the operation is queued.
    if (BeginOperation({slot}, nullptr, &position) != 0) return -1;
    if (!FindOperationNode(NewestSnapshot(), slot, start)) return 0;
    OperationRecord* record = NewOperationRecord(kind, slot);
    const char* text = OrEmpty(name);
    // The label is what follows the three-character letter part: "E: Work" gives "Work", and a
    // name of three characters or fewer gives an empty label. Looking at four characters is enough
    // to tell the two apart.
    CopyTextBounded(record->szLabel, 254, strnlen(text, 4) > 3 ? text + 3 : "");
    SetText(record->szTargetName, text);
    SetText(record->szSourceName, text);
    SetText(record->szFileSystem, fileSystem);
    record->nBytesPerSector = static_cast<int32_t>(g_DiskGeometry[slot].bytesPerSector);
    record->u64Start = record->u64NewStart = start;
    SetText(record->szSizeText, sizeText);
    SetText(record->szNewSizeText, sizeText);
    FormatListText(record, "%d . Hide partition %s on disk %d .", position, text, slot);
    LayoutSnapshot* snapshot = AppendOperationSnapshot(record);
    // The snapshot loses the letter but keeps the label, so the partition stays recognisable in
    // the list.
    ClearLetterField(FindOperationNode(snapshot, slot, start)->name);
    FinishOperation(queued);
    return 0;
}

int CMyPartition::AddSetActiveOperation(int slot, int kind, const char* label, const char* name,
                                        const char* fileSystem, uint64_t start, uint64_t length, int sectorsPerCluster,
                                        const char* sizeText, uint8_t* queued) {
    int position = 0;
    if (BeginOperation({slot}, queued, &position) != 0) return -1;
    if (!FindOperationNode(NewestSnapshot(), slot, start)) return 0;
    // Kind 29 clears the boot flag of that one entry; every other kind makes it the active one.
    const bool inactive = kind == 29;
    OperationRecord* record =
        NewPartitionEditRecord(kind, slot, label, name, fileSystem, start, length, sectorsPerCluster, sizeText);
    record->bActive = inactive ? 0 : 1;
    FormatListText(record, "%d . Set active partition %s .", position, SelectedRowName());
    LayoutSnapshot* snapshot = AppendOperationSnapshot(record);
    PartitionNode* chosen = FindOperationNode(snapshot, slot, start);
    if (inactive) {
        chosen->bootIndicator = 0;
    } else {
        // Walks the whole disk so that setting one entry clears the others: an MBR marks its
        // active partition with 0x80, and at most one entry should have it. The list head is
        // skipped because it is no partition.
        for (PartitionNode* node = snapshot->disks[slot].listHead->next; node; node = node->next)
            node->bootIndicator = node == chosen ? 0x80 : 0;
    }
    FinishOperation(queued);
    return 0;
}
