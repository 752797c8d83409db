// The disk model object: initialisation, the snapshot chain, operation records and the lookups
// by disk slot and start sector.
#include "disk/MyPartition.h"
#include "disk/LdmReader.h"

#include <cstdio>
#include <new>

#include "disk/ModelSupport.h"
#include "base/ProcessServices.h"
#include "base/SizeText.h"

// Keeps the layout of up to kDiskSlots disks in memory as chains of snapshots, each with one node
// list per disk slot, and answers questions about them. Init builds a pending and an undone chain
// of one head snapshot each and has to run before lookups can find anything. Partition lookups
// such as GetPartitionKind walk the newest pending snapshot and so see queued operations, while
// disk presence, access and name come from the head one. A list begins with a head node that
// stands for no partition, which is why many walks start at its next node. FreeModel releases the
// chains and lists and leaves their pointers null.
CMyPartition g_MyPartition;
int32_t g_DiskStyle[kDiskSlots];
GptEntryNode* g_DynamicGptEntries[kDiskSlots];

namespace model {

bool IsValidSlot(int slot) { return slot >= 0 && slot < kDiskSlots; }

void ShowInvalidDiskId() { ShowMessage(InvalidDiskIdText()); }

const char* InvalidDiskIdText() {
    const char* text = UiText[kUiTextInvalidDiskId];
    return text ? text : "Invalid disk ID.";
}

PartitionNode* FirstNodeOf(const LayoutSnapshot* snapshot, int slot) {
    if (!snapshot || !IsValidSlot(slot)) return nullptr;
    PartitionNode* head = snapshot->disks[slot].listHead;
    // Null stands alike for a bad slot, a missing list and a list holding only its head.
    return head ? head->next : nullptr;
}

// The wider kind tests build on this one, and GetNextPartitionStart uses it too, so a kind added
// here changes them as well.
bool IsPartitionKind(int kind) { return kind == kKindPrimary || kind == kKindLogical || kind == kKindGptData; }

bool IsPartitionOrGptReservedKind(int kind) { return IsPartitionKind(kind) || kind == kKindGptReserved; }

bool IsTablePartitionKind(int kind) { return IsPartitionOrGptReservedKind(kind) || kind == kKindUnregistered; }

bool IsLostMbrOrGptFreeKind(int kind) { return kind == kKindLost || IsMbrOrGptFreeKind(kind); }

bool IsMbrOrGptFreeKind(int kind) { return kind == kKindMbrFree || kind == kKindGptFree; }

bool IsAnyFreeKind(int kind) { return kind == kKindRawFree || IsLostMbrOrGptFreeKind(kind); }

bool IsLostMbrOrGptFreeNode(const PartitionNode* node) { return node && IsLostMbrOrGptFreeKind(node->kind); }

int FreeKindOfStyle(int style) {
    if (style == kStyleBasicMbr) return kKindMbrFree;
    if (style == kStyleBasicGpt) return kKindGptFree;
    return kKindRawFree;
}

int FileSystemCode(const char* fileSystem) {
    if (CompareNoCase(fileSystem, "NTFS", 4)) return 3;
    if (CompareNoCase(fileSystem, "FAT32", 5)) return 2;
    if (CompareNoCase(fileSystem, "FAT16", 5)) return 1;
    // The bare FAT test has to stay last, because its three characters also match "FAT32". As
    // ordered, "fat32" stops two tests earlier with 2, while "FAT12" gets as far as this line and
    // gives 1.
    if (CompareNoCase(fileSystem, "FAT", 3)) return 1;
    return 0;
}

}  // namespace model

using namespace model;

namespace {

[[noreturn]] void ExitForInitMemory() {
    ShowMessage("Could not get enough memory.");
    ExitProcess(99);
}

void FreeNodeList(PartitionNode* head) {
    while (head) {
        PartitionNode* next = head->next;
        delete head;
        head = next;
    }
}

// Frees from the given snapshot forward and does not follow prev, so a caller dropping a tail or a
// single snapshot has to unlink it first. Each snapshot owns its node lists and its record.
void FreeSnapshotChain(LayoutSnapshot* snapshot) {
    while (snapshot) {
        LayoutSnapshot* next = snapshot->next;
        for (DiskEntry& disk : snapshot->disks) FreeNodeList(disk.listHead);
        delete snapshot->record;
        delete snapshot;
        snapshot = next;
    }
}

// Prepares every slot of an initial snapshot: no disk, raw style, an empty list.
void PrepareEmptySlots(LayoutSnapshot* snapshot) {
    // The old list pointers are overwritten, not freed, so this is for snapshots that hold no
    // lists yet.
    for (DiskEntry& disk : snapshot->disks) {
        disk = DiskEntry{};
        disk.diskNumber = -1;
        disk.style = kStyleRaw;
        disk.listHead = CMyPartition::NewListHead();
    }
}

LayoutSnapshot* NewSnapshotOrExit() {
    auto* snapshot = new (std::nothrow) LayoutSnapshot{};
    if (!snapshot) ExitForInitMemory();
    return snapshot;
}

}  // namespace

// Running out of memory ends the process, so callers use the result unchecked. The node belongs to
// whoever links it into a list.
PartitionNode* CMyPartition::NewListHead() {
    auto* head = new (std::nothrow) PartitionNode{};
    if (!head) FatalOutOfMemory();
    head->disk = -1;
    head->kind = kKindListHead;
    head->isNewPartition = 1;
    return head;
}

// A failed allocation ends the process, so 2 is the only result a caller gets. Existing pointers
// are replaced without being freed, so a repeated call needs FreeModel before it.
int CMyPartition::Init() {
    for (GptEntryNode*& head : g_DynamicGptEntries) {
        head = new (std::nothrow) GptEntryNode{};
        if (!head) ExitForInitMemory();
        head->disk = -1;
    }
    m_pNameList = new (std::nothrow) NameListNode{};
    if (!m_pNameList) FatalOutOfMemory();

    m_pPendingChain = NewSnapshotOrExit();
    InitLayoutSnapshot(m_pPendingChain);
    for (DiskGeometryEntry& geometry : g_DiskGeometry) geometry = DiskGeometryEntry{0, 255, 63, 512, 0};
    // Must follow InitLayoutSnapshot, which leaves the slots as basic MBR without making list
    // heads; the reverse order would lose the heads made here.
    PrepareEmptySlots(m_pPendingChain);

    m_pUndoneChain = NewSnapshotOrExit();
    InitLayoutSnapshot(m_pUndoneChain);
    PrepareEmptySlots(m_pUndoneChain);

    m_pResultList = NewListHead();
    m_pSearchList = NewListHead();
    m_nScanResult = 0;
    for (int slot = 0; slot < kDiskSlots; ++slot) {
        g_LdmDatabaseStart[slot] = 0;
        g_LdmDatabaseSize[slot] = 0;
    }
    return 2;
}

int CMyPartition::ReadAllLdm() { return ReadAllLdmDatabases(); }

// Resets fields but releases nothing: lists, a record or neighbours the snapshot still pointed to
// would be lost.
int CMyPartition::InitLayoutSnapshot(LayoutSnapshot* snapshot) {
    for (DiskEntry& disk : snapshot->disks) {
        int32_t nodeCount = disk.nodeCount;  // kept, as the builders count on it
        disk = DiskEntry{};
        disk.nodeCount = nodeCount;
        disk.diskNumber = -1;
        disk.style = kStyleBasicMbr;
    }
    snapshot->record = nullptr;
    snapshot->next = nullptr;
    snapshot->prev = nullptr;
    return 1;
}

LayoutSnapshot* CMyPartition::NewestSnapshot() const {
    return LastInChain(m_pPendingChain);
}

// The result is 0 both when a snapshot was added and when there is no chain. The new snapshot has
// no record, so FreeScratchSnapshots will remove it unless one is attached.
int CMyPartition::AppendLayoutSnapshot() {
    LayoutSnapshot* newest = NewestSnapshot();
    if (!newest) return 0;
    auto* snapshot = new (std::nothrow) LayoutSnapshot{};
    if (!snapshot) FatalOutOfMemory();
    InitLayoutSnapshot(snapshot);
    // Linking comes after InitLayoutSnapshot because that call clears prev and next.
    snapshot->prev = newest;
    newest->next = snapshot;
    return 0;
}

int CMyPartition::FreeScratchSnapshots() {
    if (!m_pPendingChain) return 0;
    // Starting after the head keeps the disks as found, and guarantees a snapshot before each one
    // unlinked below.
    LayoutSnapshot* snapshot = m_pPendingChain->next;
    while (snapshot) {
        LayoutSnapshot* next = snapshot->next;
        if (!snapshot->record) {
            snapshot->prev->next = next;
            if (next) next->prev = snapshot->prev;
            // The cursor would otherwise point at freed memory.
            if (m_pOperationCursor == snapshot) m_pOperationCursor = nullptr;
            // FreeSnapshotChain follows next, so without this cut it would free every later
            // snapshot too, including those with records.
            snapshot->next = nullptr;
            FreeSnapshotChain(snapshot);
        }
        snapshot = next;
    }
    return 0;
}

int CMyPartition::InitOperationRecord(OperationRecord* record) {
    // The whole record is reset below, so entries 1 and up are set aside as raw bytes and put
    // back. FoundPartition therefore has to stay trivially copyable, and a caller wanting those
    // entries empty must clear them itself.
    FoundPartition keep[kFoundPartitionSlots - 1];
    std::memcpy(keep, record->found + 1, sizeof(keep));
    *record = OperationRecord{};
    std::memcpy(record->found + 1, keep, sizeof(keep));  // only entry 0 is cleared
    return 1;
}

int CMyPartition::FreeModel() {
    // A search thread reads the lists freed here.
    if (g_hSearchThread) StopSearchThreads();
    // The reference walks the array element itself, so each slot ends up null once its list is
    // gone.
    for (GptEntryNode*& head : g_DynamicGptEntries) {
        while (head) {
            GptEntryNode* next = head->next;
            delete head;
            head = next;
        }
    }
    while (m_pNameList) {
        NameListNode* next = m_pNameList->next;
        delete m_pNameList;
        m_pNameList = next;
    }
    FreeSnapshotChain(m_pPendingChain);
    FreeSnapshotChain(m_pUndoneChain);
    FreeNodeList(m_pResultList);
    FreeNodeList(m_pSearchList);
    m_pPendingChain = m_pUndoneChain = nullptr;
    m_pResultList = m_pSearchList = nullptr;
    // The cursors point into the lists just freed, so they are cleared along with them.
    m_pPartitionCursor = m_pVolumeCursor = m_pCopyListCursor = m_pResultCursor = m_pSearchCursor = nullptr;
    m_pOperationCursor = nullptr;
    return 0;
}

int CMyPartition::CountDisks() {
    int count = 0;
    for (int slot = 0; slot < kDiskSlots; ++slot)
        if (IsDiskPresent(slot)) ++count;
    return count;
}

int CMyPartition::CountDisks2() { return CountDisks(); }

bool CMyPartition::ReturnFalse() { return false; }

const char* CMyPartition::SizeUnit(double bytes, double* divisor) { return SizeUnitText(bytes, divisor); }

std::string CMyPartition::FormatSize(double bytes) { return FormatSizeText(bytes); }

// ---- Lookups ------------------------------------------------------------------------------------

PartitionNode* CMyPartition::FindNode(LayoutSnapshot* snapshot, int slot, uint64_t start, bool withHead) const {
    if (!snapshot || !IsValidSlot(slot)) return nullptr;
    PartitionNode* head = snapshot->disks[slot].listHead;
    if (!head) return nullptr;
    // With withHead the list head can match as well, so a start equal to the head's own returns
    // the head. If nodes share a start, the first one wins.
    for (PartitionNode* node = withHead ? head : head->next; node; node = node->next)
        if (node->start == start) return node;
    return nullptr;
}

void CMyPartition::GetPartitionErrorText(std::string& text, int slot, uint64_t start) {
    text.clear();
    if (!IsValidSlot(slot)) return;
    if (PartitionNode* node = FindNode(NewestSnapshot(), slot, start, true)) text = node->errorText;
}

uint64_t CMyPartition::GetPartitionUid(int slot, uint64_t start) {
    // The comma operator shows the message, then yields a value with all bits set. Two other
    // results are no ids either: 9 without a pending chain and 0 when no node starts there.
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), ~0ULL;
    if (!m_pPendingChain) return 9;
    PartitionNode* node = FindNode(NewestSnapshot(), slot, start, true);
    return node ? node->uid : 0;
}

// Differs from GetPartitionUid only in passing over the list head.
uint64_t CMyPartition::GetPartitionUidB(int slot, uint64_t start) {
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), ~0ULL;
    if (!m_pPendingChain) return 9;
    PartitionNode* node = FindNode(NewestSnapshot(), slot, start, false);
    return node ? node->uid : 0;
}

// A bad slot or a missing chain counts as an error (1), but a start that matches no node gives 0.
uint8_t CMyPartition::PartitionHasError(int slot, uint64_t start) {
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), 1;
    if (!m_pPendingChain) return 1;
    PartitionNode* node = FindNode(NewestSnapshot(), slot, start, false);
    return node ? node->hasError : 0;
}

int CMyPartition::GetPartitionKind(int slot, uint64_t start) {
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    if (!m_pPendingChain) return 9;
    PartitionNode* node = FindNode(NewestSnapshot(), slot, start, false);
    // 0 is also the raw free kind, so this result alone does not prove that no node was found.
    return node ? node->kind : 0;
}

// Has no separate answer of 9 for a missing pending chain, unlike GetPartitionKind.
int CMyPartition::GetPartitionKind2(int slot, uint64_t start) {
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    PartitionNode* node = FindNode(NewestSnapshot(), slot, start, false);
    return node ? node->kind : 0;
}

int CMyPartition::GetSearchPartitionKind(uint64_t start) {
    // The walk includes the list head, so a start equal to the head's returns the list-head kind.
    for (PartitionNode* node = m_pSearchList; node; node = node->next)
        if (node->start == start) return node->kind;
    return 0;
}

uint64_t CMyPartition::GetNextPartitionStart(int slot, uint64_t start) {
    if (!IsValidSlot(slot)) return 0;
    for (PartitionNode* node = FirstNodeOf(m_pPendingChain, slot); node; node = node->next) {
        if (node->start != start || node->disk != slot) continue;
        // The first match decides. With a primary partition at 2048 and the next node at 206848,
        // asking for 2048 gives 206848, even if that node is free space. A match that is no
        // partition, or is last in the list, gives 0.
        return IsPartitionKind(node->kind) && node->next ? node->next->start : 0;
    }
    return 0;
}

int CMyPartition::GetDiskStyle(int slot) {
    LayoutSnapshot* newest = NewestSnapshot();
    if (!newest || !IsValidSlot(slot)) return 0;
    return newest->disks[slot].style;
}

int CMyPartition::GetHeadDiskStyle(int slot) {
    if (!m_pPendingChain || !IsValidSlot(slot)) return 0;
    return m_pPendingChain->disks[slot].style;
}

int GetDiskStyleIn(int slot, LayoutSnapshot* snapshot) {
    // Tested before the slot, so a null snapshot gives 0 without a message even for a bad slot.
    if (!snapshot) return 0;
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    return LastInChain(snapshot)->disks[slot].style;
}

bool CMyPartition::IsDiskPresent(int slot) {
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), false;
    // An empty slot carries disk number -1, so 0 already counts as a present disk.
    return m_pPendingChain && m_pPendingChain->disks[slot].diskNumber >= 0;
}

bool IsDiskPresentIn(int slot, LayoutSnapshot* snapshot) {
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), false;
    return snapshot && snapshot->disks[slot].diskNumber >= 0;
}

uint8_t CMyPartition::IsDiskAccessible(int slot) {
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), 0;
    return m_pPendingChain ? m_pPendingChain->disks[slot].accessible : 0;
}

void CMyPartition::GetDiskName(std::string& name, int slot) {
    // Cleared first, so a bad slot or a missing chain leaves an empty name, not the caller's old
    // text.
    name.clear();
    if (!IsValidSlot(slot)) return ShowInvalidDiskId();
    if (m_pPendingChain) name = m_pPendingChain->disks[slot].name;
}
