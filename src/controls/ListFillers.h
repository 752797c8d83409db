// Fillers of the report lists that the dialogs share.
#pragma once

#include "platform/qt/ListCtrl.h"

// Appends 15 empty items: the fixed rows of a status-line list whose owner answers every cell.
void AddEmptyRows15(CListCtrl* list);
