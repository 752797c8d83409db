// Fillers of the report lists that the dialogs share.
#pragma once

#include "platform/qt/ComboBox.h"
#include "platform/qt/ListCtrl.h"

// Appends 15 empty items: the fixed rows of a status-line list whose owner answers every cell.
void AddEmptyRows15(CListCtrl* list);
void AddEmptyRows15B(CListCtrl* list);
// Inserts 7 empty items at indexes 0 to 6.
void AddEmptyRows7(CListCtrl* list);

// The rows of the copy lists from the disk model (g_MyPartition), by slot. Both read the newest
// snapshot. AddDiskRow appends "Disk n" with the disk number, size and partition count
// (CMyPartition::CountTablePartitions) of a present disk: 0, or -1 and "Invalid disk ID." for a
// negative slot. AddPartitionRows appends 3 empty rows and one per node of a present disk, so list
// indexes match the summary table's rows: 2, or -1 for a negative slot (no message).
int AddDiskRow(CListCtrl* list, int slot);
int AddPartitionRows(CListCtrl* list, int slot);

// The disk model's name list (g_MyPartition) replaced by the column-1 texts of the list's items,
// in index order, each cut to 255 characters. Returns 0.
int FillNameList(CListCtrl* list);

// The disk model's fillers that put rows and names into controls (model members by name; they live
// here because they need the controls). All read g_MyPartition and change nothing in it.

// The first 30 summary-table rows as items 0 to 29, every field in one of 19 columns (the list
// brings the columns); rows past the last built one show as cleared rows. Returns 1.
int DebugDumpSummary(CListCtrl* list);
// Placeholder rows, each returns 2: one empty row appended; item 0 deleted; 9 empty rows appended
// per queued operation; and nothing at all.
int AddEmptyRow(CListCtrl* list);
int DeleteFirstRow(CListCtrl* list);
int AddOperationRows(CListCtrl* list);
int AddNoRows(int, int);

// The names of the present disks (newest snapshot, slot order) for the disk-range combo box, the
// edit field showing the disk's own name: -1 after "Invalid disk ID." for a negative number, -1
// without a model, 2 and nothing changed when no disk has this number, else 2.
int FillDiskCombo(CComboBox* combo, int diskNumber);
// Every non-empty partition name of a present disk in list order: 2, or -1 after "Invalid disk ID."
// for a negative slot.
int AddPartitionNamesToCombo(CComboBox* combo, int slot);
// The names of the partitions before and after the first whose name starts with the same 4
// characters as `name` (case-blind): 2, or -1 after "Invalid disk ID." for a negative slot.
int AddNeighbourNamesToCombo(CComboBox* combo, int slot, const char* name);
