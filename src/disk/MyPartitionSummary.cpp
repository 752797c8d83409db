// The copy wizards' view of the model: the summary table the lists index by row, the readers of a
// clicked row, and the disk-name and copy-list cell texts.
#include <algorithm>

#include "base/ProcessServices.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"

using namespace model;

// GetListRowSelection reads this pair back after writing through its output pointers, so the two
// values have to describe the same row.
int32_t g_nSelectedDisk = 0;
uint64_t g_u64SelectedStart = 0;

namespace {

void WriteText(char* out, const char* text) { CopyTextBounded(out, kModelTextSize, text); }

}  // namespace

// The row readers below take their row numbers as indexes into m_SummaryTable, so a number is only
// meaningful for the table contents it was taken from.
int CMyPartition::BuildSummaryTable() { return m_SummaryTable.Build(*this); }

int CMyPartition::CountSummaryRows() { return ::CountSummaryRows(*this); }

// Returns 0 and leaves the outputs untouched when the table has no such row. Both character
// buffers must have room for kModelTextSize bytes, because that is the bound WriteText copies
// with.
int CMyPartition::GetListRowDetails(int row, int* disk, uint64_t* start, uint64_t* length, char* name,
                                    char* fileSystem, std::string* fileSystemText, std::string* styleText, int* kind,
                                    uint8_t* accessible, uint8_t* operable, int* kindAgain) {
    const DiskListRow* r = m_SummaryTable.Row(row);
    if (!r) return 0;
    // The message does not stop the copy: a row with disk number -1 is still handed out and the
    // result is still 1. The cast makes start sectors from 2^63 upwards count as negative.
    if (r->diskNumber < 0 || static_cast<int64_t>(r->startSector) < 0) ShowMessage("Bad disk ID or partition offset.");
    WriteText(name, r->name.c_str());
    WriteText(fileSystem, r->fileSystem.c_str());
    *fileSystemText = r->fileSystem;
    *disk = r->diskNumber;
    *start = r->startSector;
    *length = r->lengthSectors;
    *styleText = r->styleText;
    *kind = *kindAgain = r->kind;
    // A separator row has no disk entry to read.
    *accessible = IsValidSlot(r->diskNumber) && m_pPendingChain ? m_pPendingChain->disks[r->diskNumber].accessible : 0;
    *operable = IsNewPartition(r->diskNumber, r->startSector);
    return 1;
}

// Differs from GetListRowDetails in where the two flags come from: they are looked up for the
// global selection, not for the row. The writes to disk and start must therefore stay ahead of
// that lookup.
int CMyPartition::GetListRowSelection(int row, int32_t* disk, uint64_t* start, int* kind, uint8_t* accessible,
                                      uint8_t* operable, std::string* fileSystemText, std::string* styleText,
                                      uint8_t* isDiskRow, int* kindAgain) {
    const DiskListRow* r = m_SummaryTable.Row(row);
    if (!r) return 0;
    *isDiskRow = DiskSummaryTable::IsLongStyleText(r->styleText) ? 1 : 0;
    *disk = r->diskNumber;
    *start = r->startSector;
    *fileSystemText = r->fileSystem;
    *styleText = r->styleText;
    *kind = *kindAgain = r->kind;
    // The callers pass the selection's own addresses as disk and start, so this reads the row just copied.
    const int selected = g_nSelectedDisk;
    // A sector size of zero clears both flags and skips the lookups, yet the row still counts as
    // read. The slot test comes first because it guards the array index.
    if (IsValidSlot(selected) && g_DiskGeometry[selected].bytesPerSector == 0) {
        *accessible = *operable = 0;
        return 1;
    }
    *accessible = IsValidSlot(selected) && m_pPendingChain ? m_pPendingChain->disks[selected].accessible : 0;
    *operable = IsNewPartition(selected, g_u64SelectedStart);
    return 1;
}

// Gives the index of the first row matching both disk and start sector, or -1 for a negative disk
// number. A result of 1 can mean the second row or no match.
int CMyPartition::FindListRow(int rowCount, int diskNumber, uint64_t start) {
    if (diskNumber < 0) return ShowInvalidDiskId(), -1;
    const auto& rows = m_SummaryTable.Rows();
    // The count is clamped at both ends: with 4 rows, a rowCount of 10 searches 4 and a rowCount
    // of -3 searches none.
    const int count = std::min<int64_t>(std::max(rowCount, 0), static_cast<int64_t>(rows.size()));
    for (int i = 0; i < count; ++i)
        if (rows[size_t(i)].diskNumber == diskNumber && rows[size_t(i)].startSector == start) return i;
    return 1;  // callers have always read "no match" as row 1
}

int CMyPartition::CopyDiskName(int slot, char* out) {
    if (!IsValidSlot(slot)) return ShowMessage("Invalid disk ID."), -1;
    // Without a pending chain the caller gets an empty text and still the success result; only a
    // bad slot leaves out unwritten.
    WriteText(out, m_pPendingChain ? m_pPendingChain->disks[slot].name : "");
    return 0;
}

// The slot is only checked for validity; the text comes from the node under m_pCopyListCursor,
// which must be set beforehand. With no cursor or an unknown column, out keeps its old contents
// and the result is 0.
int CMyPartition::GetPartitionColumnText(int slot, int column, char* out) {
    if (!IsValidSlot(slot)) return ShowInvalidDiskId(), -1;
    const PartitionNode* node = m_pCopyListCursor;
    if (!m_pPendingChain || !node) return 0;
    switch (column) {
    case 0: WriteText(out, node->name[0] ? node->name : "(*)"); break;
    case 1: WriteText(out, node->fileSystem); break;
    case 2: WriteText(out, DiskSummaryTable::SizeText(node->totalBytes).c_str()); break;
    case 3: WriteText(out, DiskSummaryTable::SizeText(node->usedBytes).c_str()); break;
    case 4: WriteText(out, DiskSummaryTable::SizeText(node->freeBytes).c_str()); break;
    case 5: WriteText(out, DiskSummaryTable::ActiveText(node->bootIndicator)); break;
    case 6: WriteText(out, DiskSummaryTable::CopyListKindText(node->kind)); break;
    default: break;
    }
    return 0;
}
