#include "controls/ListFillers.h"

#include <string>
#include <vector>

#include "disk/MyPartition.h"

void AddEmptyRows15(CListCtrl* list) {
    for (int row = 0; row < 15; ++row) list->InsertItem(list->GetItemCount(), QString());
}

int FillNameList(CListCtrl* list) {
    std::vector<std::string> texts;
    texts.reserve(size_t(list->GetItemCount()));
    for (int item = 0; item < list->GetItemCount(); ++item) texts.push_back(list->GetItemText(item, 1).toStdString());
    return g_MyPartition.FillNameList(texts);
}
