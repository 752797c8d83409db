// Read-only queries of the windows: values of one disk, counts, values of one partition by
// (slot, start sector), the search and result lists, the cursors and the snapshot chain.
#include <algorithm>
#include <cstdio>

#include "disk/LetterVolumes.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"
#include "base/ProcessServices.h"

using namespace model;

namespace {

// Size of the text buffers the cursor queries fill. Their name[256] parameters decay to plain
// pointers, so the compiler does not check that a caller really passes 256 bytes.
constexpr size_t kCursorTextSize = 256;

// The first node of a list (after its head) with this disk field and start sector.
PartitionNode* FindInList(PartitionNode* head, int slot, uint64_t start) {
    // The head is only an anchor and is never compared; the search begins at the node behind it. A
    // null head and an empty list both end in nullptr.
    for (PartitionNode* node = head ? head->next : nullptr; node; node = node->next)
        if (node->disk == slot && node->start == start) return node;
    return nullptr;
}

// Runs through the whole list instead of stopping, so of several nodes with the same disk and
// start the last one wins, where FindInList returns the first. The length queries use this one and
// the detail queries use FindInList.
PartitionNode* FindLastInList(PartitionNode* head, int slot, uint64_t start) {
    PartitionNode* found = nullptr;
    for (PartitionNode* node = head ? head->next : nullptr; node; node = node->next)
        if (node->disk == slot && node->start == start) found = node;
    return found;
}

// Checks the snapshot and the slot range before indexing disks, so callers may pass an unchecked
// disk number; a null snapshot or a slot out of range gives nullptr, which the list helpers treat
// as an empty list.
PartitionNode* ListHeadOf(const LayoutSnapshot* snapshot, int slot) {
    return snapshot && IsValidSlot(slot) ? snapshot->disks[slot].listHead : nullptr;
}

// The filter is a plain function pointer, so a lambda passed here must not capture anything.
int CountNodes(PartitionNode* head, bool (*counts)(int kind)) {
    int count = 0;
    for (PartitionNode* node = head ? head->next : nullptr; node; node = node->next)
        if (counts(node->kind)) ++count;
    return count;
}

// The slot of the head snapshot whose disk number is the given one, or -1.
int SlotOfDiskNumber(const LayoutSnapshot* head, int diskNumber) {
    if (!head) return -1;
    // Callers reject negative numbers before they come here: the rescan marks a slot it cannot
    // open with diskNumber -1, so a search for -1 would find such a slot.
    for (int slot = 0; slot < kDiskSlots; ++slot)
        if (head->disks[slot].diskNumber == diskNumber) return slot;
    return -1;
}

// The value is passed as long long, so the format must hold exactly one %lld. Text beyond 63
// characters is cut; the longest labels used here take 23 characters, which leaves room for any
// 64-bit number.
std::string Format(const char* format, long long value) {
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

// The name buffer must hold kModelTextSize bytes, and all three number pointers are written
// without a check.
void CopyNodeDetails(const PartitionNode* node, char* name, uint64_t* totalBytes, uint64_t* freeBytes,
                     uint64_t* usedBytes) {
    CopyTextBounded(name, kModelTextSize, node->name);
    *totalBytes = node->totalBytes;
    *freeBytes = node->freeBytes;
    *usedBytes = node->usedBytes;
}

// Copies what a cursor shows of its node; texts are cut to 255 characters and always terminated.
int ReadCursorNode(const PartitionNode* node, char* name, char* fileSystem, int* disk, uint8_t* listed,
                   uint64_t* start) {
    // A cursor past its end leaves every output as it was, so the caller has to test the result
    // before using the values.
    if (!node) return 0;
    CopyTextBounded(name, kCursorTextSize, node->name);
    CopyTextBounded(fileSystem, kCursorTextSize, node->fileSystem);
    *disk = node->disk;
    *listed = node->listed;
    *start = node->start;
    return 2;
}

// Takes the cursor by reference and so moves the member itself. Once it has run off the end it
// stays null and each further step returns 0, until the matching First method sets it again.
int StepCursor(PartitionNode*& cursor) {
    if (!cursor) return 0;
    cursor = cursor->next;
    return cursor ? 2 : 0;
}

}  // namespace

// ---- Values of one disk -------------------------------------------------------------------------

uint64_t CMyPartition::GetDiskUid(int slot) {
    // 0 stands for both a bad slot and a model that is not loaded yet; neither shows a message.
    if (!m_pPendingChain || !IsValidSlot(slot)) return 0;
    return m_pPendingChain->disks[slot].uid;
}

int CMyPartition::GetDiskNodeCount(int slot) {
    // The comma runs ShowInvalidDiskId first and then yields -1 as the result, a pattern used by
    // most queries below. Here -1 means a bad slot and 0 may also mean that there is no snapshot.
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    return m_pPendingChain ? m_pPendingChain->disks[slot].nodeCount : 0;
}

uint64_t CMyPartition::GetDiskTotalSectors(int slot) {
    // The result is unsigned, so all bits set takes the place of -1 for a bad slot.
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), ~0ULL;
    return m_pPendingChain ? m_pPendingChain->disks[slot].totalSectors : 0;
}

uint8_t CMyPartition::IsDiskAccessible2(int slot) {
    if (!IsValidSlot(slot) || !m_pPendingChain) return 0;
    return m_pPendingChain->disks[slot].accessible;
}

int CMyPartition::GetDiskGeometryText(int slot, std::string& cylinders, std::string& bytesPerSector,
                                      std::string& sectorsPerTrack, std::string& tracksPerCylinder,
                                      std::string& totalSectors) {
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    // Returns the same 0 as the filled case but leaves the five strings untouched, so the caller
    // cannot tell the two apart by the result.
    if (!m_pPendingChain) return 0;
    const DiskEntry& disk = m_pPendingChain->disks[slot];
    cylinders = Format("Cylinders         :    %lld", static_cast<long long>(disk.cylinders));
    bytesPerSector = Format("BytesPerSector    :    %lld", disk.bytesPerSector);
    sectorsPerTrack = Format("SectorsPerTrack   :    %lld", disk.sectorsPerTrack);
    tracksPerCylinder = Format("TracksPerCylinder :    %lld", disk.tracksPerCylinder);
    totalSectors = Format("Total Sectors     :    %lld", static_cast<long long>(disk.totalSectors));
    return 0;
}

// Appends the letter of each node that HasLetterField accepts. For slot 1 with nodes named C: and
// D: the title is "Disk 1    C: D: ", trailing space included. The letters come from the first
// snapshot, so pending operations do not change them.
std::string CMyPartition::GetDiskTitle(int slot) {
    PartitionNode* head = ListHeadOf(m_pPendingChain, slot);
    if (!head) return "";
    std::string title = Format("Disk %lld    ", slot);
    for (PartitionNode* node = head->next; node; node = node->next)
        if (HasLetterField(node->name)) title += std::string(1, node->name[0]) + ": ";
    return title;
}

// ---- Counts ---------------------------------------------------------------------------------------

int CMyPartition::GetPartitionCount(int diskNumber) {
    if (diskNumber < 0) return ShowInvalidDiskId(), -1;
    if (SlotOfDiskNumber(m_pPendingChain, diskNumber) < 0) return 0;
    return CountNodes(ListHeadOf(NewestSnapshot(), diskNumber), [](int) { return true; });
}

// Same lookup as GetPartitionCount, but only nodes of kind kKindPrimary count; GPT data partitions
// are left to CountPrimaryPartitions.
int CMyPartition::CountMbrPrimaryPartitions(int diskNumber) {
    if (diskNumber < 0) return ShowInvalidDiskId(), -1;
    if (SlotOfDiskNumber(m_pPendingChain, diskNumber) < 0) return 0;
    return CountNodes(ListHeadOf(NewestSnapshot(), diskNumber), [](int kind) { return kind == kKindPrimary; });
}

// Takes a slot, not a disk number, and does not check that a disk is there: an absent list simply
// counts as 0.
int CMyPartition::CountPrimaryPartitions(int slot) {
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    return CountNodes(ListHeadOf(NewestSnapshot(), slot),
                      [](int kind) { return kind == kKindPrimary || kind == kKindGptData; });
}

int CMyPartition::CountTablePartitions(int slot) {
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    return CountNodes(ListHeadOf(NewestSnapshot(), slot), IsTablePartitionKind);
}

// ---- Values of one partition --------------------------------------------------------------------

int CMyPartition::GetPartitionEnd(int slot, uint64_t start, uint64_t* end) {
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    if (!m_pPendingChain) return -1;
    PartitionNode* node = FindInList(ListHeadOf(m_pPendingChain, slot), slot, start);
    *end = node ? start + node->length - 1 : start - 1;
    return 0;
}

// 0 means either that no partition starts there or that it has no used bytes; only a bad slot has
// a value of its own.
uint64_t CMyPartition::GetPartitionUsedBytes(int slot, uint64_t start) {
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), ~0ULL;
    PartitionNode* node = FindInList(ListHeadOf(m_pPendingChain, slot), slot, start);
    return node ? node->usedBytes : 0;
}

// Unlike GetPartitionUsedBytes this returns 0 for a bad slot too, so only the message sets that
// case apart from an unknown partition.
uint64_t CMyPartition::GetPartitionMinSize(int slot, uint64_t start) {
    if (!IsValidSlot(slot)) return ShowMessage("Invalid disk ID."), 0;
    PartitionNode* node = FindInList(ListHeadOf(m_pPendingChain, slot), slot, start);
    return node ? node->minSize : 0;
}

// Without a match the output is set to 0 and the result is 0; with one the result is 2, even when
// no sectors are free.
int CMyPartition::GetFreeSectorsAfter(int slot, uint64_t start, uint64_t* sectors) {
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    PartitionNode* node = FindInList(ListHeadOf(NewestSnapshot(), slot), slot, start);
    *sectors = node ? node->freeAfter : 0;
    return node ? 2 : 0;
}

int CMyPartition::GetFreeSectorsBefore(int slot, uint64_t start, uint64_t* sectors) {
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    PartitionNode* node = FindInList(ListHeadOf(NewestSnapshot(), slot), slot, start);
    // The output is not written here, in contrast to GetFreeSectorsAfter, so a caller that ignores
    // the result must preset it.
    if (!node) return 0;
    *sectors = node->freeBefore;
    return 2;
}

int CMyPartition::GetPartitionExtent(int slot, uint64_t start, uint64_t* first, uint64_t* last, uint64_t* length,
                                     uint64_t* diskTotalSectors, char* fileSystem) {
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    PartitionNode* node = FindInList(ListHeadOf(NewestSnapshot(), slot), slot, start);
    // Only first and last are zeroed; length, disk total and file system keep what the caller had
    // in them.
    if (!node) {
        *first = *last = 0;
        return 0;
    }
    *first = node->start;
    *last = node->end;
    *length = node->length;
    *diskTotalSectors = m_pPendingChain ? m_pPendingChain->disks[slot].totalSectors : 0;
    CopyTextBounded(fileSystem, kModelTextSize, node->fileSystem);
    return 2;
}

// On success name and fileSystem each receive up to kModelTextSize bytes, and the values come from
// the newest snapshot, so they include pending operations.
int CMyPartition::GetPartitionDetails(int slot, uint64_t start, char* name, uint64_t* totalBytes,
                                      uint64_t* freeBytes, uint64_t* usedBytes, char* fileSystem) {
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    // Cleared before the search, so an unknown partition leaves an empty file system text, while
    // the name and the byte counts stay untouched.
    fileSystem[0] = '\0';
    PartitionNode* node = FindInList(ListHeadOf(NewestSnapshot(), slot), slot, start);
    if (!node) return 0;
    CopyNodeDetails(node, name, totalBytes, freeBytes, usedBytes);
    CopyTextBounded(fileSystem, kModelTextSize, node->fileSystem);
    return 2;
}

int CMyPartition::GetPartitionLength(int slot, int kind, uint64_t start, uint64_t* length) {
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    // Kinds 0 to 3 look up the partition at this start; any other kind ignores the start and
    // yields the length of the whole disk. The result is 2 even when no partition matched and the
    // length is 0.
    if (kind >= 0 && kind <= 3) {
        PartitionNode* node = FindLastInList(ListHeadOf(NewestSnapshot(), slot), slot, start);
        *length = node ? node->length : 0;
    } else {
        *length = m_pPendingChain ? m_pPendingChain->disks[slot].totalSectors : 0;
    }
    return 2;
}

uint8_t CMyPartition::IsNewPartition(int slot, uint64_t start) {
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), 0;
    // The slot needs a list in the first snapshot as well, although the flag itself is read from
    // the newest one.
    if (!ListHeadOf(m_pPendingChain, slot)) return 0;
    uint8_t flag = 0;
    // The loop does not stop at a match, so the last node with this start decides the flag.
    for (PartitionNode* node = FirstNodeOf(NewestSnapshot(), slot); node; node = node->next)
        if (node->start == start) flag = node->isNewPartition;
    return flag;
}

// Finds where the space usable by the partition begins. With a non-partition node at 2048 directly
// in front of a partition at 206848 it gives 2048; if another partition or nothing lies in front,
// it gives 206848. An unknown start gives 0, and the result is 1 in all these cases.
int CMyPartition::GetFreeStartBefore(int slot, uint64_t start, uint64_t* freeStart) {
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    *freeStart = 0;
    PartitionNode* head = ListHeadOf(NewestSnapshot(), slot);
    for (PartitionNode* node = head ? head->next : nullptr; node; node = node->next) {
        if (node->start != start) continue;
        PartitionNode* prev = node->prev;
        // The first real node has the list head as its predecessor; the comparison with head keeps
        // the kind of that anchor from being taken for free space.
        bool freeInFront = prev && prev != head && !IsPartitionKind(prev->kind);
        *freeStart = freeInFront ? prev->start : node->start;
        break;
    }
    return 1;
}

namespace {
// Adds to the shared error text and sets the error flag, where the other queries call
// ShowInvalidDiskId. Texts pile up line by line until other code clears them.
void RecordInvalidDiskId() {
    g_strErrorDescription += std::string(InvalidDiskIdText()) + "\r\n";
    g_bErrorOccurred = 1;
}
}  // namespace

// Every outcome but a negative number returns 0, so the output has to be read: it stays untouched
// for an unknown disk, is 0 for an unknown start, and otherwise holds the inclusive last sector.
int CMyPartition::GetPartitionEndSector(int diskNumber, uint64_t start, uint64_t* end) {
    if (diskNumber < 0) return RecordInvalidDiskId(), -1;
    if (SlotOfDiskNumber(m_pPendingChain, diskNumber) < 0) return 0;
    *end = 0;
    for (PartitionNode* node = FirstNodeOf(NewestSnapshot(), diskNumber); node; node = node->next)
        if (node->start == start) *end = node->end;
    return 0;
}

// Gives the end of the node behind the one at start, whatever its kind. With nodes 2048 to 206847
// and 206848 to 999999, start 2048 gives 999999; the last node of the list gives 0.
int CMyPartition::GetNextNodeEndSector(int diskNumber, uint64_t start, uint64_t* end) {
    if (diskNumber < 0) return RecordInvalidDiskId(), -1;
    if (SlotOfDiskNumber(m_pPendingChain, diskNumber) < 0) return 0;
    *end = 0;
    for (PartitionNode* node = FirstNodeOf(NewestSnapshot(), diskNumber); node; node = node->next)
        if (node->start == start) *end = node->next ? node->next->end : 0;
    return 0;
}

int CMyPartition::GetDiskUsage(char* name, uint64_t* capacity, uint64_t* freeBytes, uint64_t* usedBytes, int slot,
                               bool wholeDisk, uint64_t start) {
    // The outputs are cleared before any check, so every early return leaves an empty name and
    // zeros instead of old values.
    name[0] = '\0';
    *capacity = *freeBytes = *usedBytes = 0;
    if (!m_pPendingChain) return 0;
    // Slot -1 is an accepted input that reports success with the cleared values; other slots out
    // of range return 0.
    if (slot == -1) return 2;
    if (!IsValidSlot(slot)) return 0;
    if (!wholeDisk) {
        PartitionNode* node = FindInList(ListHeadOf(NewestSnapshot(), slot), slot, start);
        if (!node) return 0;
        CopyNodeDetails(node, name, capacity, freeBytes, usedBytes);
        return 2;
    }
    // For a whole disk the name and size come from the first snapshot, while the free bytes are
    // summed over the newest list and so follow pending operations.
    const DiskEntry& disk = m_pPendingChain->disks[slot];
    CopyTextBounded(name, kModelTextSize, disk.name);
    *capacity = disk.sizeBytes;
    PartitionNode* head = ListHeadOf(NewestSnapshot(), slot);
    if (!head) return 2;
    // Used bytes are what the sum leaves of the capacity: 1000 with free parts of 300 and 200
    // gives 500. The comparison below keeps the unsigned subtraction from wrapping when the sum
    // exceeds the capacity, and gives 0 then.
    for (PartitionNode* node = head->next; node; node = node->next) *freeBytes += node->freeBytes;
    *usedBytes = *capacity > *freeBytes ? *capacity - *freeBytes : 0;
    return 2;
}

// Compares the full name, case included, and takes the first match. The result is 0 whether or not
// a node was found and the outputs are written only on a match, so the caller must preset them to
// notice a miss.
int CMyPartition::FindPartitionByName(int slot, const std::string& name, uint64_t* start, uint64_t* length,
                                      int* kind, char fileSystem[5]) {
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    for (PartitionNode* node = FirstNodeOf(NewestSnapshot(), slot); node; node = node->next) {
        if (name != node->name) continue;
        *start = node->start;
        *length = node->length;
        *kind = node->kind;
        // Copies exactly five bytes and adds no terminator: "NTFS" brings its own along, while a
        // text of five letters fills the whole array.
        std::memcpy(fileSystem, node->fileSystem, 5);
        break;
    }
    return 0;
}

// Walks with the shared partition cursor, so a FirstPartition and NextPartition loop in progress
// loses its place; afterwards the cursor rests on the match or is null. The result is 1 in every
// case, and an empty name means nothing was found.
int CMyPartition::FindPartitionNameAtSector(int slot, uint64_t sector, std::string* name) {
    name->clear();
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), 1;
    // A partition that starts one track (63 sectors) either side of the chosen sector counts too.
    for (int rc = FirstPartition(slot); rc == 2; rc = NextPartition()) {
        uint64_t nodeStart = m_pPartitionCursor->start;
        // For sector 2048 the accepted starts are exactly 1985, 2048 and 2111, not the sectors
        // between them. Adding 63 on either side avoids an unsigned subtraction that would wrap
        // for sectors below 63.
        if (nodeStart == sector || nodeStart + 63 == sector || nodeStart == sector + 63) {
            char text[kCursorTextSize];
            CopyText(text, m_pPartitionCursor->name);
            *name = text;
            break;
        }
    }
    return 1;
}

// The two bounds may come in either order. Disk numbers are not compared, so the range is tested
// against every partition in the search list.
bool CMyPartition::RangeOverlapsFoundPartition(uint64_t first, uint64_t last) {
    // Sector ranges are inclusive: sharing a single sector, or being the same range, is an overlap.
    uint64_t low = std::min(first, last), high = std::max(first, last);
    for (PartitionNode* node = m_pSearchList ? m_pSearchList->next : nullptr; node; node = node->next) {
        if (!IsPartitionKind(node->kind)) continue;
        // For the range 100 to 200 a partition from 200 to 300 overlaps, and one from 201 to 300
        // does not.
        if (node->start <= high && low <= node->end) return true;
    }
    return false;
}

// ---- Search and result lists ----------------------------------------------------------------------

int CMyPartition::GetSearchPartitionLength(int slot, uint64_t start, uint64_t* length) {
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    PartitionNode* node = FindLastInList(m_pSearchList, slot, start);
    *length = node ? node->length : 0;
    return 2;
}

int CMyPartition::GetResultPartitionLength(int slot, uint64_t start, uint64_t* length) {
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    PartitionNode* node = FindLastInList(m_pResultList, slot, start);
    *length = node ? node->length : 0;
    return 2;
}

int CMyPartition::GetSearchPartitionDetails(int slot, uint64_t start, char* name, uint64_t* totalBytes,
                                            uint64_t* freeBytes, uint64_t* usedBytes, char* fileSystem) {
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    PartitionNode* node = FindInList(m_pSearchList, slot, start);
    if (!node) return 0;
    CopyNodeDetails(node, name, totalBytes, freeBytes, usedBytes);
    CopyTextBounded(fileSystem, kModelTextSize, node->fileSystem);
    return 2;
}

// The last parameter has no name because the file system is not delivered here: the caller's
// buffer stays as it was.
int CMyPartition::GetResultPartitionDetails(int slot, uint64_t start, char* name, uint64_t* totalBytes,
                                            uint64_t* freeBytes, uint64_t* usedBytes, char*) {
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    PartitionNode* node = FindInList(m_pResultList, slot, start);
    if (!node) return 0;
    CopyNodeDetails(node, name, totalBytes, freeBytes, usedBytes);
    return 2;
}

// Counts the nodes of all disks together, of any kind.
int CMyPartition::GetSearchListCount() { return CountNodes(m_pSearchList, [](int) { return true; }); }

int CMyPartition::GetResultListCount() { return CountNodes(m_pResultList, [](int) { return true; }); }

// ---- Cursors --------------------------------------------------------------------------------------

int CMyPartition::FirstPartition(int slot) {
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    m_pPartitionCursor = FirstNodeOf(NewestSnapshot(), slot);
    return m_pPartitionCursor ? 2 : 0;
}

int CMyPartition::NextPartition() { return StepCursor(m_pPartitionCursor); }

bool CMyPartition::PartitionCursorAtEnd() { return m_pPartitionCursor == nullptr; }

// Also true for an empty list or a finished walk, so it does not prove that the cursor has a node
// to read.
bool CMyPartition::IsLastPartition() { return !m_pPartitionCursor || !m_pPartitionCursor->next; }

int CMyPartition::GetCursorPartition(char name[256], char fileSystem[256], int* disk, uint8_t* listed,
                                     uint64_t* start) {
    return ReadCursorNode(m_pPartitionCursor, name, fileSystem, disk, listed, start);
}

// A second cursor over the same lists, independent of the first, so that one walk can run inside
// another.
int CMyPartition::FirstPartitionB(int slot) {
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    m_pCopyListCursor = FirstNodeOf(NewestSnapshot(), slot);
    return m_pCopyListCursor ? 2 : 0;
}

int CMyPartition::NextPartitionB() { return StepCursor(m_pCopyListCursor); }

bool CMyPartition::PartitionCursorBAtEnd() { return m_pCopyListCursor == nullptr; }

// Returns 1 for a first node where NextSearchPartition returns 2, so a loop has to test for
// nonzero and not for one fixed value.
int CMyPartition::FirstSearchPartition() {
    m_pSearchCursor = m_pSearchList ? m_pSearchList->next : nullptr;
    return m_pSearchCursor ? 1 : 0;
}

int CMyPartition::NextSearchPartition() { return StepCursor(m_pSearchCursor); }

bool CMyPartition::SearchCursorAtEnd() { return m_pSearchCursor == nullptr; }

bool CMyPartition::IsLastSearchPartition() { return !m_pSearchCursor || !m_pSearchCursor->next; }

int CMyPartition::GetSearchCursorPartition(char name[256], char fileSystem[256], int* disk, uint8_t* listed,
                                           uint64_t* start) {
    return ReadCursorNode(m_pSearchCursor, name, fileSystem, disk, listed, start);
}

// Like the search cursor, the start reports 1 and each later step 2.
int CMyPartition::FirstResultPartition() {
    m_pResultCursor = m_pResultList ? m_pResultList->next : nullptr;
    return m_pResultCursor ? 1 : 0;
}

int CMyPartition::NextResultPartition() { return StepCursor(m_pResultCursor); }

bool CMyPartition::ResultCursorAtEnd() { return m_pResultCursor == nullptr; }

bool CMyPartition::IsLastResultPartition() { return !m_pResultCursor || !m_pResultCursor->next; }

int CMyPartition::GetResultCursorPartition(char name[256], char fileSystem[256], int* disk, uint8_t* listed,
                                           uint64_t* start) {
    return ReadCursorNode(m_pResultCursor, name, fileSystem, disk, listed, start);
}

// Walks the first snapshot, not the newest, and so shows volumes without pending operations. A bad
// slot or an absent disk returns 0 without a message and does not reset the cursor.
int CMyPartition::FirstVolume(int slot) {
    if (!IsValidSlot(slot) || !IsDiskPresent(slot)) return 0;
    m_pVolumeCursor = FirstNodeOf(m_pPendingChain, slot);
    return m_pVolumeCursor ? 1 : 0;
}

// Does not use StepCursor because that reports 2; here a node is reported as 1, the same as in
// FirstVolume.
int CMyPartition::NextVolume() {
    if (!m_pVolumeCursor) return 0;
    m_pVolumeCursor = m_pVolumeCursor->next;
    return m_pVolumeCursor ? 1 : 0;
}

int CMyPartition::GetVolumeCursorDetails(uint64_t* totalSectors, uint64_t* freeSectors, uint64_t* usedSectors,
                                         char* name, char* fileSystem, int* bootIndicator, int* disk,
                                         int* partitionNumber, uint64_t* start, uint64_t* end, int* bytesPerSector,
                                         int* sectorsPerCluster, uint64_t* length) {
    const PartitionNode* node = m_pVolumeCursor;
    // Only names that begin with a letter and a colon, such as "C:", are delivered. A 0 can
    // therefore mean a node without a letter as well as the end of the walk, and the caller goes
    // on with NextVolume to find out.
    if (!node || node->name[0] == '\0' || node->name[1] != ':') return 0;
    // Guards the division. With a sector size of 0 the three sector counts keep their old values
    // while the other outputs are filled and the result is 1. Otherwise 1048576 bytes at 512 per
    // sector become 2048 sectors.
    if (node->bytesPerSector != 0) {
        int64_t perSector = node->bytesPerSector;
        *totalSectors = static_cast<uint64_t>(static_cast<int64_t>(node->totalBytes) / perSector);
        *freeSectors = static_cast<uint64_t>(static_cast<int64_t>(node->freeBytes) / perSector);
        *usedSectors = static_cast<uint64_t>(static_cast<int64_t>(node->usedBytes) / perSector);
    }
    CopyTextBounded(name, kModelTextSize, node->name);
    CopyTextBounded(fileSystem, kModelTextSize, node->fileSystem);
    *bootIndicator = node->bootIndicator;
    *disk = node->disk;
    *partitionNumber = node->partitionNumber;
    *start = node->start;
    *end = node->end;
    *bytesPerSector = node->bytesPerSector;
    *sectorsPerCluster = node->sectorsPerCluster;
    *length = node->length;
    return 1;
}

// ---- Snapshot chain --------------------------------------------------------------------------------

bool CMyPartition::HasPendingOperations() { return m_pPendingChain && m_pPendingChain->next; }

int CMyPartition::GetSnapshotDescriptions(std::vector<std::string>& descriptions) {
    if (!m_pPendingChain) {
        // Without a chain, element 0 must exist to be cleared; a vector that already has entries
        // keeps its size and loses only the first text.
        if (descriptions.empty()) descriptions.resize(1);
        descriptions[0].clear();
        return 0;
    }
    descriptions.clear();
    // The head is the starting layout and not an operation, so it is skipped. A snapshot without a
    // record still adds an empty text, which keeps the index equal to the position in the chain.
    for (LayoutSnapshot* snapshot = m_pPendingChain->next; snapshot; snapshot = snapshot->next)
        descriptions.emplace_back(snapshot->record ? snapshot->record->szListText : "");
    return 1;
}

// Unlike the node cursors this one starts on the head itself, because the head snapshot holds a
// real layout; the first operation is reached with one NextSnapshot.
int CMyPartition::ResetSnapshotCursor() {
    m_pOperationCursor = m_pPendingChain;
    return m_pOperationCursor ? 1 : 0;
}

int CMyPartition::NextSnapshot() {
    if (!m_pOperationCursor) return 0;
    m_pOperationCursor = m_pOperationCursor->next;
    return m_pOperationCursor ? 1 : 0;
}

// Both values are 0 when the list at the cursor has no node; after a bad slot they are untouched.
int CMyPartition::GetSnapshotFirstExtent(int slot, uint64_t* start, uint64_t* end) {
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    *start = *end = 0;
    if (PartitionNode* node = FirstNodeOf(m_pOperationCursor, slot)) {
        *start = node->start;
        *end = node->end;
    }
    return 0;
}

int CMyPartition::GetCursorOperation(int* kind, int* sourceSlot, int* targetSlot, char targetNameHead[4],
                                     char sourceNameHead[4], char fileSystem[256], char* sizeText, char* newSizeText,
                                     char* imagePath, char sourceNameRest[256], int* wipeMethod, std::string& empty,
                                     char newLabel[256], int* partitionNumber) {
    empty.clear();
    const OperationRecord* record = m_pOperationCursor ? m_pOperationCursor->record : nullptr;
    // With no snapshot or no record the result is the same 1, and apart from the cleared string no
    // output is written, so callers have to preset what they read.
    if (!record) return 1;
    *kind = record->nKind;
    *sourceSlot = record->nSourceDisk;
    *targetSlot = record->nTargetDisk;
    // The four-byte heads keep three characters and the terminator: "C: Data" becomes "C: ", and
    // sourceNameRest below takes the remaining "Data".
    CopyTextBounded(targetNameHead, 4, record->szTargetName);
    CopyTextBounded(sourceNameHead, 4, record->szSourceName);
    CopyTextBounded(fileSystem, kCursorTextSize, record->szFileSystem);
    CopyTextBounded(sizeText, kModelTextSize, record->szSizeText);
    CopyTextBounded(newSizeText, kModelTextSize, record->szNewSizeText);
    CopyTextBounded(imagePath, kModelTextSize, record->szImagePath);
    // The length check keeps the +3 from stepping over the terminator: for "C:" the length is 2
    // and the rest is empty.
    size_t sourceNameLength = strnlen(record->szSourceName, kModelTextSize);
    CopyTextBounded(sourceNameRest, kCursorTextSize, sourceNameLength > 3 ? record->szSourceName + 3 : "");
    *wipeMethod = record->nWipeMethod;
    CopyTextBounded(newLabel, kCursorTextSize, record->szNewLabel);
    *partitionNumber = record->nPartitionNumber;
    return 1;
}
