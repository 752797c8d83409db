// Fillers of the report lists that the dialogs share.
#pragma once

#include "platform/qt/ListCtrl.h"

// Appends 15 empty items: the fixed rows of a status-line list whose owner answers every cell.
void AddEmptyRows15(CListCtrl* list);

// The disk model's name list (g_MyPartition) replaced by the column-1 texts of the list's items,
// in index order, each cut to 255 characters. Returns 0.
int FillNameList(CListCtrl* list);
