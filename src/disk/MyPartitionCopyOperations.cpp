// The steps every operation builder shares (checked slots, numbering, record and snapshot, the
// published undo state) and the two copy builders: a partition into a free region, and a disk
// onto another disk.
#include <cstdio>
#include <cstring>
#include <new>

#include "base/ProcessServices.h"
#include "base/TextField.h"
#include "disk/DiskScan.h"
#include "disk/LayoutEdits.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"
#include "disk/PendingOperations.h"

using namespace model;

// Turns a requested copy into one OperationRecord and one LayoutSnapshot that shows the disks as
// they would be afterwards. Snapshots form a linked chain from m_pPendingChain, and both copy
// builders keep one order: BeginOperation checks and numbers the request, NewOperationRecord makes
// the record, AppendOperationSnapshot links a snapshot filled from the newest one, the builder
// edits the target disk in it, and FinishOperation reports success. BeginOperation has to come
// first, because AppendOperationSnapshot uses the newest snapshot without a null test.
int CMyPartition::BeginOperation(std::initializer_list<int> slots, uint8_t* queued, int* position) {
    // Slots are tested before anything changes, so a bad one returns -1 with the chain untouched
    // and *queued as the caller left it.
    for (int slot : slots)
        if (!IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    if (!m_pPendingChain) return -1;
    ClearUndoneOperations();
    int count = 0;
    // Counted after the clearing and with the head snapshot included: a chain of the head alone
    // gives operation number 1, the head and two operations give 3.
    for (LayoutSnapshot* s = m_pPendingChain; s; s = s->next) ++count;
    if (position) *position = count;
    if (queued) *queued = 0;
    return 0;
}

OperationRecord* CMyPartition::NewOperationRecord(int kind, int sourceSlot) {
    auto* record = new (std::nothrow) OperationRecord{};
    // The record is used right after this check, which relies on FatalOutOfMemory not returning.
    if (!record) FatalOutOfMemory();
    InitOperationRecord(record);
    for (FoundPartition& found : record->found) found = FoundPartition{};
    record->nKind = kind;
    record->nSourceDisk = sourceSlot;
    record->nTargetDisk = -1;
    edits::SetText(record->szSelectedName, g_pszSelName);
    record->nSourceStyle = GetDiskStyle(sourceSlot);
    return record;
}

// Fills the new snapshot disk by disk from its predecessor, so a builder has to change only the
// slot it acts on. The disk in composedSlot is not copied: the caller must fill that entry itself,
// as AddCopyDiskOperation does for its target.
LayoutSnapshot* CMyPartition::AppendOperationSnapshot(OperationRecord* record, int composedSlot) {
    LayoutSnapshot* former = NewestSnapshot();
    auto* snapshot = new (std::nothrow) LayoutSnapshot{};
    if (!snapshot) FatalOutOfMemory();
    InitLayoutSnapshot(snapshot);
    snapshot->record = record;
    snapshot->prev = former;
    former->next = snapshot;
    for (int slot = 0; slot < kDiskSlots; ++slot)
        if (slot != composedSlot) CopySnapshotDisk(former->disks[slot], snapshot->disks[slot], slot);
    return snapshot;
}

void CMyPartition::FinishOperation(uint8_t* queued) {
    UpdateUndoRedoState();
    // Set last, so a builder that gives up earlier leaves the 0 written by BeginOperation.
    if (queued) *queued = 1;
}

PartitionNode* CMyPartition::FindOperationNode(LayoutSnapshot* snapshot, int slot, uint64_t start) const {
    return FindNode(snapshot, slot, start, false);
}

// The node comes back unlinked and without bounds: the caller sets start, end, length and byte
// counts and inserts it. Its kind follows GetDiskStyle, GPT free on a basic GPT disk and MBR free
// on any other style.
PartitionNode* CMyPartition::NewFreeSpaceNode(int slot) {
    PartitionNode* node = scan::NewNode(slot);
    node->bytesPerSector = static_cast<int32_t>(g_DiskGeometry[slot].bytesPerSector);
    node->isNewPartition = 1;
    node->kind = GetDiskStyle(slot) == kStyleBasicGpt ? kKindGptFree : kKindMbrFree;
    edits::SetText(node->name, "(*)");
    edits::SetText(node->fileSystem, "Unallocated");
    return node;
}

void CMyPartition::NewBlankPartitionNode(PartitionNode* out) {
    if (!out) return;
    *out = PartitionNode{};
    out->disk = -1;
    out->bytesPerSector = 512;
    out->isNewPartition = 1;
    out->uid = NewUniqueId();
}

// Both nodes are looked up in the newest snapshot, not the head, so a copy can build on operations
// queued before it. The result is 0 for a queued copy and also for one refused because a node is
// missing or the region is too short; only *queued tells them apart.
int CMyPartition::AddCopyPartitionOperation(int sourceSlot, int kind, const char* label, const char* sourceName,
                                            const char* letterText, const char* fileSystem, uint64_t sourceStart,
                                            uint64_t sourceLength, int targetSlot, uint64_t targetStart,
                                            uint64_t targetLength, int copyKind, const char* sizeText,
                                            uint8_t* queued) {
    int position = 0;
    if (BeginOperation({sourceSlot, targetSlot}, queued, &position) != 0) return -1;
    LayoutSnapshot* former = NewestSnapshot();
    const PartitionNode* region = FindOperationNode(former, targetSlot, targetStart);
    const PartitionNode* source = FindOperationNode(former, sourceSlot, sourceStart);
    // Checked before anything is appended, so a refused copy leaves the chain as it was.
    if (!region || !source || region->length < targetLength) return 0;
    const char* letters = letterText ? letterText : "";

    OperationRecord* record = NewOperationRecord(kind, sourceSlot);
    edits::SetText(record->szTargetName, letters);
    edits::SetText(record->szSourceName, sourceName);
    edits::SetText(record->szFileSystem, fileSystem);
    edits::SetText(record->szLabel, label);
    edits::SetText(record->szNewLabel, label);
    record->nTargetDisk = targetSlot;
    if (letters[0]) {
        // Only the first character counts: "E" and "E:" are both stored as "E:".
        const char letter[3] = {letters[0], ':', 0};
        edits::SetText(record->szLetter, letter);
    }
    record->nBytesPerSector = static_cast<int32_t>(m_pPendingChain->disks[sourceSlot].bytesPerSector);
    record->u64Start = record->u64NewStart = sourceStart;
    record->u64Length = record->u64NewLength = sourceLength;
    record->u64TargetStart = targetStart;
    record->u64TargetLength = targetLength;
    record->nTargetKind = copyKind;
    edits::SetText(record->szSizeText, sizeText);
    edits::SetText(record->szNewSizeText, sizeText);
    record->nTargetStyle = GetDiskStyle(targetSlot);
    std::snprintf(record->szListText, kModelTextSize, "%d . Cpoy partition %s  on disk %d to partition %s on disk %d .",
                  position, sourceName ? sourceName : "", sourceSlot, letters, targetSlot);

    const uint64_t usedBytes = source->usedBytes, totalBytes = source->totalBytes, freeBytes = source->freeBytes;
    LayoutSnapshot* snapshot = AppendOperationSnapshot(record);
    // Looked up again because region belongs to the former snapshot, which must keep showing the
    // layout before the copy.
    PartitionNode* copy = FindOperationNode(snapshot, targetSlot, targetStart);
    // Saved before the node is overwritten, since the free rest below needs the region's old end
    // and length.
    const uint64_t regionLength = copy->length, regionEnd = copy->end;
    copy->kind = copyKind;
    if (copy->prev) copy->prev->freeAfter = 0;
    copy->start = targetStart;
    copy->tableSector = edits::TableSectorOf(copyKind, targetStart);
    // Ends are inclusive: start 2,048 and length 1,000 give end 3,047.
    copy->end = copy->start + sourceLength - 1;
    copy->length = sourceLength;
    copy->freeAfter = regionLength - targetLength;
    copy->freeBefore = 0;
    copy->usedBytes = usedBytes;
    copy->totalBytes = totalBytes;
    copy->freeBytes = freeBytes;
    edits::SetText(copy->name, sourceName);
    edits::SetText(copy->fileSystem, fileSystem);
    copy->listed = 1;
    // With a letter given, only the first character of a name such as "D:" is replaced; a name
    // without a colon in second place stays as it is.
    if (!letters[0])
        edits::ClearLetterField(copy->name);
    else if (copy->name[1] == ':')
        copy->name[0] = letters[0];

    if (regionLength > targetLength) {
        PartitionNode* rest = NewFreeSpaceNode(targetSlot);
        rest->start = rest->tableSector = copy->end + 1;
        rest->end = regionEnd;
        rest->length = regionLength - targetLength;
        rest->totalBytes = rest->freeBytes = rest->length * m_pPendingChain->disks[targetSlot].bytesPerSector;
        scan::InsertAfter(copy, rest);
    }
    FinishOperation(queued);
    return 0;
}

int CMyPartition::AddOperationStub(int sourceSlot, int targetSlot) {
    return BeginOperation({sourceSlot, targetSlot}, nullptr, nullptr) != 0 ? -1 : 0;
}

// The target takes over the source's style, table bounds and partitions as the newest snapshot
// shows them, but keeps its own slot number and totalSectors. The two disk sizes compared further
// down come from the head snapshot.
int CMyPartition::AddCopyDiskOperation(int sourceSlot, int targetSlot, int kind, uint64_t length,
                                       const char* sizeText, uint8_t* queued) {
    int position = 0;
    if (BeginOperation({sourceSlot, targetSlot}, queued, &position) != 0) return -1;
    LayoutSnapshot* former = NewestSnapshot();
    const DiskEntry& headSource = m_pPendingChain->disks[sourceSlot];
    const int sourceStyle = GetDiskStyle(sourceSlot);

    OperationRecord* record = NewOperationRecord(kind, sourceSlot);
    record->nTargetDisk = targetSlot;
    record->nBytesPerSector = static_cast<int32_t>(headSource.bytesPerSector);
    record->u64Length = record->u64NewLength = record->u64TargetLength = length;
    record->bDiskLevel = 1;
    edits::SetText(record->szSizeText, sizeText);
    edits::SetText(record->szNewSizeText, sizeText);
    record->nSourceStyle = record->nTargetStyle = sourceStyle;
    std::snprintf(record->szListText, kModelTextSize, "%d . Copy disk %d to disk %d.", position, sourceSlot,
                  targetSlot);

    LayoutSnapshot* snapshot = AppendOperationSnapshot(record, targetSlot);
    const DiskEntry& from = former->disks[sourceSlot];
    DiskEntry& target = snapshot->disks[targetSlot];
    // This assignment also brings in the former snapshot's listHead pointer. A new head must
    // replace it before any node is added, or the list of the previous snapshot would be changed
    // as well.
    target = former->disks[targetSlot];
    target.bytesPerSector = from.bytesPerSector;
    target.extendedStart = from.extendedStart;
    target.endOfPartitions = from.endOfPartitions;
    target.extendedLength = from.extendedLength;
    target.nodeCount = from.nodeCount;
    target.sectorsPerTrack = from.sectorsPerTrack;
    target.style = from.style;
    target.tracksPerCylinder = from.tracksPerCylinder;
    std::memcpy(target.name, from.name, sizeof target.name);
    target.uid = from.uid;
    target.layoutEntries = from.layoutEntries;
    target.diskNumber = targetSlot;
    target.accessible = 0;
    target.listHead = NewListHead();
    target.listHead->bytesPerSector = static_cast<int32_t>(g_DiskGeometry[targetSlot].bytesPerSector);
    // Still equal to listHead after the loop when the source has no nodes, a case the surplus step
    // below tests for.
    PartitionNode* last = target.listHead;
    for (PartitionNode* node = from.listHead ? from.listHead->next : nullptr; node; node = node->next)
        last = CopyPartitionNode(*node, last);

    // The surplus of a larger target stays free at its end.
    const uint64_t sourceTotal = headSource.totalSectors;
    const uint64_t targetTotal = m_pPendingChain->disks[targetSlot].totalSectors;
    if (sourceTotal < targetTotal) {
        // A free node at the end is stretched instead of being followed by a second one. With a
        // source of 1,000 sectors and a target of 1,500, a free node at 800 to 999 becomes 800 to
        // 1,499 with length 700.
        if (last != target.listHead && IsMbrOrGptFreeKind(last->kind)) {
            last->end = targetTotal - 1;
            last->length = last->end - last->start + 1;
            last->totalBytes = last->freeBytes = last->length * uint32_t(last->bytesPerSector);
            last->freeAfter = 0;
            last->maxSize = last->length;
            last->minSize = 0;
            last->usedBytes = 0;
        } else {
            PartitionNode* rest = NewFreeSpaceNode(targetSlot);
            rest->start = rest->tableSector = last == target.listHead ? 0 : last->end + 1;
            rest->end = targetTotal - 1;
            // Counted from its own bounds: the source's last node need not end on its last sector.
            rest->length = rest->end >= rest->start ? rest->end - rest->start + 1 : 0;
            // Replaces the kind NewFreeSpaceNode chose by GetDiskStyle, because this entry now
            // carries the source's style. A style that is neither of the basic ones gets kind 0
            // and the text "Raw".
            rest->kind = target.style == kStyleBasicMbr ? kKindMbrFree : target.style == kStyleBasicGpt ? kKindGptFree : 0;
            if (rest->kind == 0) edits::SetText(rest->fileSystem, "Raw");
            rest->freeBefore = last->kind == kKindLost ? last->length : 0;
            rest->totalBytes = rest->freeBytes = rest->length * headSource.bytesPerSector;
            scan::InsertAfter(last, rest);
        }
    }
    for (PartitionNode* node = target.listHead->next; node; node = node->next) node->disk = targetSlot;

    for (PartitionNode* node = target.listHead->next; node; node = node->next) {
        // With no letter left the node is named "(*)"; otherwise only a name that already has a
        // letter and colon changes, so a free region keeps its "(*)".
        const char letter = GetFirstFreeDriveLetter();
        if (letter == 0)
            edits::SetText(node->name, "(*)");
        else if (node->name[1] == ':')
            node->name[0] = letter;
    }
    // A partition without a letter takes the next free letter not yet handed out in this list: the
    // copy brings each found partition its letter, and a second request for one letter would fail.
    FillConvertedPartitions(record, snapshot, targetSlot);
    FinishOperation(queued);
    return 0;
}
