// The pending-operation list: dropping and discarding queued pairs, the undone chain, kind tests,
// the node and snapshot copies of the builders, and the partition-recovery builder with the
// helpers the recovery wizard calls on its search list.
#include <cstdio>
#include <cstring>

#include "base/ProcessServices.h"
#include "base/StopRequest.h"
#include "base/TextField.h"
#include "disk/DiskScan.h"
#include "disk/MapSelection.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"
#include "disk/PartitionSearch.h"
#include "disk/PendingOperations.h"

using namespace model;

// Keeps the queue of pending operations as a chain of snapshots, each owning a full copy of the
// disks' partition lists and, unless it is a scratch one, the record of its operation. The chain's
// head is the starting layout and queues nothing, so walks over operations begin at its next.
// Queuing a recovery clears the undone chain, copies the newest snapshot and puts the wizard's
// search list in place of the recovered disk's list. The search-list helpers prepare and trim that
// list beforehand.
uint8_t g_bDynamicConversionQueued = 0;

namespace {

// Frees a disk entry's list, nodes from the last to the first, then its head.
void FreeDiskList(DiskEntry& disk) {
    scan::EmptyList(disk.listHead);
    delete disk.listHead;
    // The entry can outlive its list, as in the head of the undone chain, so the pointer must not
    // be left dangling.
    disk.listHead = nullptr;
}

// Does not touch the neighbours' links: the caller unlinks the snapshot first or, when the whole
// chain goes, saves its next pointer.
void FreeSnapshot(LayoutSnapshot* snapshot) {
    for (DiskEntry& disk : snapshot->disks) FreeDiskList(disk);
    delete snapshot->record;
    delete snapshot;
}

// A list head as the snapshot copy rule makes it: cleared, disk -1, kind 111.
PartitionNode* NewCopyHead(int slot) {
    PartitionNode* head = CMyPartition::NewListHead();
    head->bytesPerSector = static_cast<int32_t>(g_DiskGeometry[slot].bytesPerSector);
    return head;
}

// The fields of a search-list node that the recovery layout keeps.
void CopyRecoveryFields(PartitionNode* to, const PartitionNode& from) {
    // The links, disk number, sector size, device path and error fields are left alone. A caller
    // that needs them sets them itself, and a target already in a list keeps its place there.
    to->sectorsPerCluster = from.sectorsPerCluster;
    to->maxSize = from.maxSize;
    to->minSize = from.minSize;
    to->fromLayout = from.fromLayout;
    to->isNewPartition = from.isNewPartition;
    to->uid = from.uid;
    to->kind = from.kind;
    CopyTextBounded(to->name, kModelTextSize, from.name);
    CopyTextBounded(to->fileSystem, kModelTextSize, from.fileSystem);
    to->start = from.start;
    to->tableSector = from.tableSector;
    to->end = from.end;
    to->length = from.length;
    to->freeBefore = from.freeBefore;
    to->freeAfter = from.freeAfter;
    to->freeBytes = from.freeBytes;
    to->totalBytes = from.totalBytes;
    to->usedBytes = from.usedBytes;
    to->listed = from.listed;
}

PartitionNode* FindExact(LayoutSnapshot* snapshot, int slot, uint64_t start, uint64_t end) {
    for (PartitionNode* node = FirstNodeOf(snapshot, slot); node; node = node->next)
        if (node->start == start && node->end == end) return node;
    return nullptr;
}

}  // namespace

// The list heads stay allocated and only their nodes go. A stop request ends the work with 0 and
// leaves the remaining lists as they are; 1 means that every list was emptied.
int FreeDynamicGptEntryLists() {
    for (GptEntryNode* head : g_DynamicGptEntries) {
        if (ConsumeStopRequest()) return 0;
        if (!head) continue;
        GptEntryNode* node = head->next;
        while (node) {
            GptEntryNode* next = node->next;
            delete node;
            node = next;
        }
        head->next = nullptr;
    }
    return 1;
}

int CMyPartition::DropLastOperation() {
    if (!m_pPendingChain || !m_pPendingChain->next) return 0;
    LayoutSnapshot* newest = NewestSnapshot();
    // The cursor must be let go before the snapshot is freed, or it would point at freed memory.
    if (m_pOperationCursor == newest) m_pOperationCursor = nullptr;
    newest->prev->next = nullptr;
    FreeSnapshot(newest);
    return 0;
}

// Empties the pending chain down to its head, newest operation first, then the undone chain. The
// undo and redo state is updated last, when both chains have their final form.
int CMyPartition::DiscardAllOperations() {
    g_bDynamicConversionQueued = 0;
    FreeDynamicGptEntryLists();
    while (m_pPendingChain && m_pPendingChain->next) DropLastOperation();
    ClearUndoneOperations();
    UpdateUndoRedoState();
    return 0;
}

void CMyPartition::ClearUndoneOperations() {
    if (!m_pUndoneChain) return;
    LayoutSnapshot* snapshot = m_pUndoneChain->next;
    while (snapshot) {
        LayoutSnapshot* next = snapshot->next;
        FreeSnapshot(snapshot);
        snapshot = next;
    }
    // The head stays for later use, so its own disk entries are freed and set back to their
    // defaults.
    for (DiskEntry& disk : m_pUndoneChain->disks) {
        FreeDiskList(disk);
        disk = DiskEntry{};
    }
    m_pUndoneChain->record = nullptr;
    m_pUndoneChain->next = nullptr;
    m_pUndoneChain->prev = nullptr;
}

// Looks at pending operations only, not at undone ones. Snapshots without a record are passed
// over.
bool CMyPartition::HasSetActiveOperation() {
    for (LayoutSnapshot* s = m_pPendingChain ? m_pPendingChain->next : nullptr; s; s = s->next)
        if (s->record && s->record->nKind == 28) return true;
    return false;
}

bool CMyPartition::HasConvertToBasicOperation() {
    for (LayoutSnapshot* s = m_pPendingChain ? m_pPendingChain->next : nullptr; s; s = s->next)
        if (s->record && s->record->nKind == 30) return true;
    return false;
}

// 0 is the answer for a match in slot 0 but also for an unknown disk or no chain. A caller that
// must tell these apart has to compare the disk number of slot 0.
int CMyPartition::FindDiskSlot(int diskNumber) {
    if (!m_pPendingChain) return 0;
    for (int slot = 0; slot < kDiskSlots; ++slot)
        if (m_pPendingChain->disks[slot].diskNumber == diskNumber) return slot;
    return 0;
}

PartitionNode* CMyPartition::CopyPartitionNode(const PartitionNode& source, PartitionNode* after) {
    auto* copy = new (std::nothrow) PartitionNode{};
    if (!copy) FatalOutOfMemory();
    CopyRecoveryFields(copy, source);
    copy->disk = source.disk;
    CopyTextBounded(copy->devicePath, kModelTextSize, source.devicePath);
    CopyTextBounded(copy->secondLabel, kModelTextSize, source.secondLabel);
    copy->bootIndicator = source.bootIndicator;
    copy->bytesPerSector = source.bytesPerSector;
    copy->hasError = source.hasError;
    CopyTextBounded(copy->errorText, kModelTextSize, source.errorText);
    // These two lines must follow CopyRecoveryFields, which has just copied the source's own
    // values: a node copied into a new snapshot is marked as new and not as read from the layout.
    copy->fromLayout = 0;
    copy->isNewPartition = 1;
    scan::InsertAfter(after, copy);
    return copy;
}

void CMyPartition::CopySnapshotDisk(const DiskEntry& source, DiskEntry& target, int slot) {
    // The assignment also copies the pointer to the source's list. It must be replaced by a new
    // head below, or two snapshots would own, and later free, the same nodes.
    target = source;
    target.accessible = 0;
    target.listHead = NewCopyHead(slot);
    PartitionNode* last = target.listHead;
    for (PartitionNode* node = source.listHead ? source.listHead->next : nullptr; node; node = node->next)
        last = CopyPartitionNode(*node, last);
}

// Returns -1 for an invalid slot and 0 otherwise, even when there is no snapshot to build on; only
// *queued set to 1 tells that the operation was added. The undone chain is cleared before the slot
// is tested, so it is lost even on failure.
int CMyPartition::AddPartitionRecoveryOperation(int slot, int kind, const char* sizeText, uint8_t* queued) {
    (void)kind;  // the record's kind is always partition recovery
    ClearUndoneOperations();
    if (slot < 0 || !IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    LayoutSnapshot* newest = NewestSnapshot();
    if (!newest) return 0;
    int position = 1;
    // The head counts as 1, so the result is the new operation's place in the queue: with two
    // operations queued the loop takes two steps and gives 3.
    for (LayoutSnapshot* s = m_pPendingChain; s != newest; s = s->next) ++position;

    auto* record = new (std::nothrow) OperationRecord{};
    if (!record) FatalOutOfMemory();
    InitOperationRecord(record);
    record->nKind = 10;
    record->nSourceDisk = slot;
    record->nTargetDisk = slot;
    record->nBytesPerSector = static_cast<int32_t>(g_DiskGeometry[slot].bytesPerSector);
    record->nSourceStyle = GetDiskStyle(slot);
    record->bDiskLevel = 1;
    CopyTextBounded(record->szSizeText, kModelTextSize, sizeText ? sizeText : "");
    CopyTextBounded(record->szNewSizeText, kModelTextSize, sizeText ? sizeText : "");
    CopyTextBounded(record->szSelectedName, kModelTextSize, g_pszSelName ? g_pszSelName : "");
    std::snprintf(record->szListText, kModelTextSize, "%d . Partition recovery on disk %d .", position, slot);
    int used = 0;
    for (PartitionNode* node = m_pSearchList ? m_pSearchList->next : nullptr; node; node = node->next) {
        // Only nodes marked 2 enter the record, without gaps, until its slots are full. The layout
        // built below takes every node of the search list, marked or not.
        if (node->recoveryMark != 2 || used >= kFoundPartitionSlots) continue;
        FoundPartition& found = record->found[used++];
        found.u64FoundStart = node->start;
        found.u64FoundLength = node->length;
        found.chWantedLetter = 0;
        found.nFsCode = FileSystemCode(node->fileSystem);
    }

    AppendLayoutSnapshot();
    // From here on NewestSnapshot gives the appended snapshot, while newest still names the one
    // before it. Fetching newest after the append would make the layout copy itself.
    LayoutSnapshot* snapshot = NewestSnapshot();
    snapshot->record = record;
    for (int other = 0; other < kDiskSlots; ++other)
        CopySnapshotDisk(newest->disks[other], snapshot->disks[other], other);
    // The recovered disk shows the wizard's layout of it.
    DiskEntry& disk = snapshot->disks[slot];
    scan::EmptyList(disk.listHead);
    PartitionNode* last = disk.listHead;
    for (PartitionNode* node = m_pSearchList ? m_pSearchList->next : nullptr; node; node = node->next) {
        // Unlike CopyPartitionNode, this keeps the fromLayout and isNewPartition values that the
        // search list gave the node.
        PartitionNode* copy = scan::NewNode(slot);
        CopyRecoveryFields(copy, *node);
        copy->bytesPerSector = static_cast<int32_t>(g_DiskGeometry[slot].bytesPerSector);
        scan::InsertAfter(last, copy);
        last = copy;
    }
    UpdateUndoRedoState();
    if (queued) *queued = 1;
    return 0;
}

// Replaces the search list with a single free node that covers the disk from sector 2,048 to its
// end. The list head is made on first use and kept afterwards.
int CMyPartition::ResetSearchList(int slot) {
    if (slot < 0 || !IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    if (!m_pSearchList) m_pSearchList = NewListHead();
    scan::EmptyList(m_pSearchList);
    m_pSearchList->next = nullptr;
    const uint64_t total = m_pPendingChain ? m_pPendingChain->disks[slot].totalSectors : 0;
    // A disk of 2,048 sectors or fewer has no room after the first 2,048: the list stays empty.
    if (total <= kFirstAlignedSector) return 0;
    const uint32_t bytesPerSector = g_DiskGeometry[slot].bytesPerSector;
    PartitionNode* node = scan::NewNode(slot);
    node->bytesPerSector = static_cast<int32_t>(bytesPerSector);
    node->isNewPartition = 1;
    node->kind = kKindMbrFree;
    CopyTextBounded(node->name, kModelTextSize, "(*)Unallocated");
    CopyTextBounded(node->fileSystem, kModelTextSize, "Raw");
    // A disk whose table the start-up scan did not read is not known to be unallocated: the
    // layout keeps the texts the scan gave the disk ("Disk is write protect").
    if (const PartitionNode* unread = PartitionTableUnread(slot) ? FirstNodeOf(m_pPendingChain, slot) : nullptr) {
        CopyTextBounded(node->name, kModelTextSize, unread->name);
        CopyTextBounded(node->fileSystem, kModelTextSize, unread->fileSystem);
    }
    // The end is inclusive. A disk of 1,000,000 sectors gives start 2,048, end 999,999 and length
    // 997,952, which is 510,951,424 bytes at 512 bytes per sector.
    node->start = node->tableSector = kFirstAlignedSector;
    node->end = total - 1;
    node->length = total - kFirstAlignedSector;
    node->totalBytes = node->freeBytes = node->length * bytesPerSector;
    scan::InsertAfter(m_pSearchList, node);
    return 0;
}

// A zero in starts marks a free place, so the caller clears the array before the first call. Both
// outputs are added to: with 2048 already stored and a count of 1, two more partitions fill places
// 1 and 2 and raise the count to 3. Partitions that find no free place are still counted.
int CMyPartition::CollectPartitionStarts(int slot, uint64_t starts[128], int32_t* count) {
    if (slot < 0 || !IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    for (PartitionNode* node = FirstNodeOf(NewestSnapshot(), slot); node; node = node->next) {
        if (!IsPartitionKind(node->kind)) continue;
        for (int i = 0; i < 128; ++i) {
            if (starts[i] != 0) continue;
            starts[i] = node->start;
            break;
        }
        if (count) ++*count;
    }
    return 1;
}

// Both ends must match, so a partition that was resized in the newest layout is not found by its
// old range. An invalid slot gives false without a message.
bool CMyPartition::PartitionExists(int slot, uint64_t start, uint64_t end) {
    if (slot < 0 || !IsValidSlot(slot) || !m_pPendingChain) return false;
    return FindExact(NewestSnapshot(), slot, start, end) != nullptr;
}

// Returns 1 whether or not the partition was found; on a miss out is left unchanged, so a caller
// can preset it to tell. The links in out are not written.
int CMyPartition::GetPartitionNode(PartitionNode* out, int slot, uint64_t start, uint64_t end) {
    if (slot < 0 || !IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    PartitionNode* node = FindExact(NewestSnapshot(), slot, start, end);
    if (!node || !out) return 1;
    CopyRecoveryFields(out, *node);
    out->bytesPerSector = node->bytesPerSector;
    out->disk = node->disk;
    return 1;
}

int CMyPartition::ClampLastNodeToDisk(int slot) {
    if (slot < 0 || !IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    PartitionNode* last = LastInChain(m_pSearchList);
    const uint64_t total = m_pPendingChain ? m_pPendingChain->disks[slot].totalSectors : 0;
    // A last node equal to the head means an empty list. An end below the total already fits,
    // because ends are inclusive.
    if (!last || last == m_pSearchList || total == 0 || last->end < total) return 1;
    last->end = total - 1;
    // With 1,000,000 sectors, a node from 900,000 to 1,000,100 now ends at 999,999 and has length
    // 100,000. A node that starts beyond the disk gets length 0 instead of wrapping below zero.
    last->length = last->end >= last->start ? last->end - last->start + 1 : 0;
    last->freeBefore = last->freeAfter = 0;
    last->totalBytes = last->freeBytes = last->length * g_DiskGeometry[slot].bytesPerSector;
    last->usedBytes = 0;
    return 1;
}
