#include "controls/ListFillers.h"

void AddEmptyRows15(CListCtrl* list) {
    for (int row = 0; row < 15; ++row) list->InsertItem(list->GetItemCount(), QString());
}
