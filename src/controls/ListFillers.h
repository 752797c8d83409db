// Fillers of the report lists that the dialogs share.
#pragma once

#include "platform/qt/ListCtrl.h"

// Appends 15 empty items: the fixed rows of a status-line list whose owner answers every cell.
void AddEmptyRows15(CListCtrl* list);
void AddEmptyRows15B(CListCtrl* list);
// Inserts 7 empty items at indexes 0 to 6.
void AddEmptyRows7(CListCtrl* list);

// The rows of the copy lists from the disk model (g_MyPartition), by slot. Both read the newest
// snapshot. AddDiskRow appends "Disk n" with the disk number, size and node count of a present disk:
// 0, or -1 and "Invalid disk ID." for a negative slot. AddPartitionRows appends 3 empty rows and one
// per node of a present disk, so list indexes match the summary table's rows: 2, or -1 for a
// negative slot (no message).
int AddDiskRow(CListCtrl* list, int slot);
int AddPartitionRows(CListCtrl* list, int slot);

// The disk model's name list (g_MyPartition) replaced by the column-1 texts of the list's items,
// in index order, each cut to 255 characters. Returns 0.
int FillNameList(CListCtrl* list);
