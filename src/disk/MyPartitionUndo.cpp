// Undo and redo of queued operations, and the read-only queries on the two chains: the newest
// pending and undone operation, node lookups, the operation under the snapshot cursor and the
// device path of a partition.
#include <cstdio>
#include <cstring>

#include "base/TextField.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"
#include "disk/PendingOperations.h"

using namespace model;

namespace {

// The newest pair of one chain moved to the end of the other. The pair is relinked, not copied:
// its record keeps every field and its nodes their unique ids; like a builder's copy its disks
// are not accessible and its nodes are new.
void MoveNewestPair(LayoutSnapshot* from, LayoutSnapshot* to) {
    LayoutSnapshot* pair = LastInChain(from);
    if (!pair || pair == from || !to) return;
    pair->prev->next = nullptr;
    LayoutSnapshot* end = LastInChain(to);
    end->next = pair;
    pair->prev = end;
    pair->next = nullptr;
    for (DiskEntry& disk : pair->disks) {
        disk.accessible = 0;
        for (PartitionNode* node = disk.listHead ? disk.listHead->next : nullptr; node; node = node->next)
            node->isNewPartition = 1;
    }
}

}  // namespace

void CMyPartition::MovePendingPair(bool undo) {
    LayoutSnapshot* from = undo ? m_pPendingChain : m_pUndoneChain;
    LayoutSnapshot* moving = LastInChain(from);
    if (moving && moving != from && m_pOperationCursor == moving) m_pOperationCursor = nullptr;
    MoveNewestPair(from, undo ? m_pUndoneChain : m_pPendingChain);
    g_bDynamicConversionQueued = HasConvertToBasicOperation() ? 1 : 0;
    UpdateUndoRedoState();
}

int CMyPartition::UndoOperation() {
    MovePendingPair(true);
    return 0;
}

int CMyPartition::RedoOperation() {
    // The redone record keeps its own start sector: the operation acts on the partition it was
    // queued for, whatever the disk map shows selected now.
    MovePendingPair(false);
    return 1;
}

int CMyPartition::GetLastOperationInfo(int32_t* slot, uint64_t* start) {
    if (slot) *slot = 0;
    if (start) *start = 0;
    const LayoutSnapshot* newest = LastInChain(m_pPendingChain);
    if (!newest || newest == m_pPendingChain || !newest->record) return 0;
    if (slot) *slot = newest->record->nSourceDisk;
    return 1;
}

int CMyPartition::GetLastUndoneDisk() {
    const LayoutSnapshot* newest = LastInChain(m_pUndoneChain);
    if (!newest || newest == m_pUndoneChain || !newest->record) return -1;
    return newest->record->nSourceDisk;
}

int CMyPartition::FindNodeByStart(int slot, uint64_t sector) {
    if (!m_pPendingChain || !IsValidSlot(slot)) return 0;
    for (const PartitionNode* node = m_pPendingChain->disks[slot].listHead; node; node = node->next)
        if (node->start == sector || node->tableSector == sector) return 1;
    return 0;
}

int CMyPartition::StepNodeCursor(PartitionNode** cursor, uint64_t sector) {
    if (!cursor) return 0;
    // The sectors compare as signed 64-bit values.
    const int64_t limit = static_cast<int64_t>(sector);
    for (PartitionNode* node = *cursor; node; node = node->next) {
        if (static_cast<int64_t>(node->start) > limit) {
            *cursor = node->prev;
            return 1;
        }
    }
    *cursor = nullptr;
    return 0;
}

bool CMyPartition::HasSearchResults() { return m_pSearchList && m_pSearchList->next; }

const OperationRecord* CMyPartition::CursorRecord() const {
    return m_pOperationCursor ? m_pOperationCursor->record : nullptr;
}

void CMyPartition::GetCurrentOperationText(std::string& text) {
    const OperationRecord* record = CursorRecord();
    text = record ? std::string(record->szListText, strnlen(record->szListText, kModelTextSize)) : std::string();
}

int CMyPartition::GetCurrentOperationKind() {
    const OperationRecord* record = CursorRecord();
    return record ? record->nKind : 0;
}

void CMyPartition::GetCurrentOperationLetter(std::string& letter) {
    const OperationRecord* record = CursorRecord();
    letter = !record                   ? std::string()
             : record->szSourceName[0] ? std::string(1, record->szSourceName[0]) + ":"
                                       : std::string(":");
}

void CMyPartition::GetCurrentOperationText2(std::string& text) {
    const OperationRecord* record = CursorRecord();
    text = record ? std::to_string(record->nSourceDisk) : std::string();
}

void CMyPartition::GetCurrentOperationText3(std::string& text) {
    const OperationRecord* record = CursorRecord();
    text = record ? std::to_string(record->nTargetDisk) : std::string();
}

void CMyPartition::GetCurrentOperationText4(std::string& text) {
    const OperationRecord* record = CursorRecord();
    text = std::to_string(record ? static_cast<int64_t>(record->u64Start) : 0);
}

int CMyPartition::GetPartitionName(int slot, uint64_t start, char* out) {
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    for (const PartitionNode* node = FirstNodeOf(NewestSnapshot(), slot); node; node = node->next)
        if (node->start == start && out) CopyTextBounded(out, kDevicePathTextSize, node->devicePath);
    return 0;
}
