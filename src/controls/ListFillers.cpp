/*
 * Fills list and combo controls from the disk layout held by g_MyPartition, or with empty rows
 * where only the row count matters. The disk and partition functions take a slot, find its entry
 * in the newest snapshot through PresentNewestDisk and, for partitions, walk the node chain that
 * starts behind the list head. Negative slots must be refused before that lookup, which does not
 * test for them. Result codes are coarse: -1 marks a refused call, while 0 or 2 also comes back
 * when there was nothing to add.
 */
#include "controls/ListFillers.h"

#include <cstring>
#include <string>
#include <vector>

#include "util/LetterCase.h"
#include "disk/ModelSupport.h"
#include "controls/ListRowTables.h"
#include "disk/MyPartition.h"

namespace {
void AppendEmptyRows(CListCtrl* list, int count) {
    // The count is read anew for each row, so every row lands behind the one before it.
    for (int row = 0; row < count; ++row) list->InsertItem(list->GetItemCount(), QString());
}

const DiskEntry* PresentNewestDisk(int slot) {
    const LayoutSnapshot* newest = g_MyPartition.NewestSnapshot();
    // An entry with a negative disk number is an empty slot and is treated like a missing one.
    if (!newest || slot >= kDiskSlots || newest->disks[slot].diskNumber < 0) return nullptr;
    return &newest->disks[slot];
}
const PartitionNode* FirstNode(const DiskEntry* disk) {
    // The list head is not a partition itself; the first one is its successor. A null disk gives
    // null, so loops over the result just do not run.
    return disk && disk->listHead ? disk->listHead->next : nullptr;
}

// A name's first 4 characters against another's, case-blind; a shorter name matches only a name
// of the same length.
bool SameFirstFour(const char* a, const char* b) {
    // "Data" matches "DATABASE", as both have 4 characters within the limit; "Dat" against "Data"
    // fails with 3 against 4.
    const size_t length = strnlen(a, 4);
    return length == strnlen(b, 4) && EqualNoCase(a, b, length);
}

void AddNameIfAny(CComboBox* combo, const char* name) {
    if (name[0]) combo->AddString(QString::fromLocal8Bit(name));
}

// The cast shows values from 2^63 up as negative, so one with all bits set reads -1.
QString Int64Text(uint64_t value) { return QString::number(static_cast<qint64>(value)); }
}  // namespace

void AddEmptyRows15(CListCtrl* list) { AppendEmptyRows(list, 15); }

void AddEmptyRows15B(CListCtrl* list) { AppendEmptyRows(list, 15); }

void AddEmptyRows7(CListCtrl* list) {
    // Inserts at 0 to 6 rather than at the end, so rows already in the list move below the new
    // ones.
    for (int row = 0; row < 7; ++row) list->InsertItem(row, QString());
}

// Returns 0 both after adding the row and for an absent disk, so the result does not tell whether
// the list grew.
int AddDiskRow(CListCtrl* list, int slot) {
    if (slot < 0) {
        model::ShowInvalidDiskId();
        return -1;
    }
    const DiskEntry* disk = PresentNewestDisk(slot);
    if (!disk) return 0;
    // The remaining columns are set through the index InsertItem returns.
    const int item = list->InsertItem(list->GetItemCount(), QString("Disk %1").arg(disk->diskNumber), 0);
    list->SetItemText(item, 1, QString::number(disk->diskNumber));
    list->SetItemText(item, 2, QString::fromStdString(CMyPartition::FormatSize(double(disk->sizeBytes))));
    list->SetItemText(item, 3, QString::number(g_MyPartition.CountTablePartitions(slot)));
    return 0;
}

int AddPartitionRows(CListCtrl* list, int slot) {
    if (slot < 0) return -1;
    const DiskEntry* disk = PresentNewestDisk(slot);
    if (!disk) return 2;
    // Three rows come on top of one per partition: a disk with 4 partitions adds 7. Unlike
    // AddDiskRow, a negative slot is refused without a message.
    AppendEmptyRows(list, 3);
    for (const PartitionNode* node = FirstNode(disk); node; node = node->next) AppendEmptyRows(list, 1);
    return 2;
}

int FillNameList(CListCtrl* list) {
    std::vector<std::string> texts;
    texts.reserve(size_t(list->GetItemCount()));
    // Takes the second column, in row order, so each text's position in the vector is its row.
    for (int item = 0; item < list->GetItemCount(); ++item) texts.push_back(list->GetItemText(item, 1).toStdString());
    return g_MyPartition.FillNameList(texts);
}

int DebugDumpSummary(CListCtrl* list) {
    const DiskSummaryTable& table = g_MyPartition.SummaryTable();
    const DiskListRow cleared;
    for (int item = 0; item < 30; ++item) {
        const DiskListRow* found = table.Row(item);
        // A row the table does not have is written from a default DiskListRow, so 30 rows are
        // inserted whatever the table holds.
        const DiskListRow& row = found ? *found : cleared;
        const QString texts[] = {QString::fromStdString(row.name),
                                 QString::number(row.diskNumber),
                                 row.listed ? "true" : "false",
                                 QString::fromStdString(row.fileSystem),
                                 Int64Text(row.tableSector),
                                 Int64Text(row.startSector),
                                 Int64Text(row.endSector),
                                 Int64Text(row.lengthSectors),
                                 Int64Text(row.usedSectors),
                                 Int64Text(row.freeSectors),
                                 QString::fromStdString(row.totalText),
                                 QString::fromStdString(row.usedText),
                                 QString::fromStdString(row.freeText),
                                 QString::fromStdString(row.activeText),
                                 QString::fromStdString(row.kindText),
                                 QString::number(row.kind),
                                 Int64Text(row.start),
                                 QString::number(row.partitionNumber),
                                 QString::fromStdString(row.styleText)};
        list->InsertItem(item, texts[0]);
        // Column 0 went in with the row itself. The bound 19 must stay equal to the number of
        // texts above, or the loop reads past the array or leaves columns out.
        for (int column = 1; column < 19; ++column) list->SetItemText(item, column, texts[column]);
    }
    return 1;
}

int AddEmptyRow(CListCtrl* list) {
    AppendEmptyRows(list, 1);
    return 2;
}

int DeleteFirstRow(CListCtrl* list) {
    list->DeleteItem(0);
    return 2;
}

int AddOperationRows(CListCtrl* list) {
    // Nine rows per pending operation: 2 operations add 18, none adds nothing.
    AppendEmptyRows(list, 9 * PendingOperationCount());
    return 2;
}

int AddNoRows(int, int) { return 2; }

int FillDiskCombo(CComboBox* combo, int diskNumber) {
    if (diskNumber < 0) {
        model::ShowInvalidDiskId();
        return -1;
    }
    const LayoutSnapshot* head = g_MyPartition.HeadSnapshot();
    if (!head) return -1;
    bool held = false;
    // The number is looked up in the head snapshot, whereas the names below come from the newest
    // one.
    for (const DiskEntry& disk : head->disks) held = held || disk.diskNumber == diskNumber;
    // Disk numbers are slots, so a held number is also an index of the newest snapshot's entries.
    if (!held || diskNumber >= kDiskSlots) return 2;
    // Cleared only after the checks, so a refused number leaves the combo as it was.
    combo->Clear();
    const LayoutSnapshot* newest = g_MyPartition.NewestSnapshot();
    for (int slot = 0; slot < kDiskSlots; ++slot)
        if (g_MyPartition.IsDiskPresent(slot)) AddNameIfAny(combo, newest->disks[slot].name);
    const char* own = newest->disks[diskNumber].name;
    // Shows the chosen disk's name as the combo's text; if it is empty, the text is not set.
    if (own[0]) combo->SetWindowText(QString::fromLocal8Bit(own));
    return 2;
}

int AddPartitionNamesToCombo(CComboBox* combo, int slot) {
    if (slot < 0) {
        model::ShowInvalidDiskId();
        return -1;
    }
    // Appends without clearing, so entries already in the combo stay. An absent disk adds nothing
    // and still returns 2.
    for (const PartitionNode* node = FirstNode(PresentNewestDisk(slot)); node; node = node->next)
        AddNameIfAny(combo, node->name);
    return 2;
}

int AddNeighbourNamesToCombo(CComboBox* combo, int slot, const char* name) {
    if (slot < 0) {
        model::ShowInvalidDiskId();
        return -1;
    }
    const DiskEntry* disk = PresentNewestDisk(slot);
    if (!disk || !disk->listHead || !name) return 2;
    for (const PartitionNode* node = disk->listHead->next; node; node = node->next) {
        // Only the first match counts. With the partitions Boot, Data and Work, the name
        // "DATABASE" finds Data and adds Boot and Work; the last partition has no successor and
        // adds only the one before it.
        if (!SameFirstFour(node->name, name)) continue;
        // The list head stands before the first node.
        AddNameIfAny(combo, node->prev ? node->prev->name : disk->listHead->name);
        if (node->next) AddNameIfAny(combo, node->next->name);
        break;
    }
    return 2;
}
