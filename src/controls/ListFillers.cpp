#include "controls/ListFillers.h"

#include <string>
#include <vector>

#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"

namespace {
void AppendEmptyRows(CListCtrl* list, int count) {
    for (int row = 0; row < count; ++row) list->InsertItem(list->GetItemCount(), QString());
}

const DiskEntry* PresentNewestDisk(int slot) {
    const LayoutSnapshot* newest = g_MyPartition.NewestSnapshot();
    if (!newest || slot >= kDiskSlots || newest->disks[slot].diskNumber < 0) return nullptr;
    return &newest->disks[slot];
}
}  // namespace

void AddEmptyRows15(CListCtrl* list) { AppendEmptyRows(list, 15); }

void AddEmptyRows15B(CListCtrl* list) { AppendEmptyRows(list, 15); }

void AddEmptyRows7(CListCtrl* list) {
    for (int row = 0; row < 7; ++row) list->InsertItem(row, QString());
}

int AddDiskRow(CListCtrl* list, int slot) {
    if (slot < 0) {
        model::ShowInvalidDiskId();
        return -1;
    }
    const DiskEntry* disk = PresentNewestDisk(slot);
    if (!disk) return 0;
    const int item = list->InsertItem(list->GetItemCount(), QString("Disk %1").arg(disk->diskNumber), 0);
    list->SetItemText(item, 1, QString::number(disk->diskNumber));
    list->SetItemText(item, 2, QString::fromStdString(CMyPartition::FormatSize(double(disk->sizeBytes))));
    list->SetItemText(item, 3, QString::number(disk->nodeCount));
    return 0;
}

int AddPartitionRows(CListCtrl* list, int slot) {
    if (slot < 0) return -1;
    const DiskEntry* disk = PresentNewestDisk(slot);
    if (!disk) return 2;
    AppendEmptyRows(list, 3);
    if (!disk->listHead) return 2;
    for (const PartitionNode* node = disk->listHead->next; node; node = node->next) AppendEmptyRows(list, 1);
    return 2;
}

int FillNameList(CListCtrl* list) {
    std::vector<std::string> texts;
    texts.reserve(size_t(list->GetItemCount()));
    for (int item = 0; item < list->GetItemCount(); ++item) texts.push_back(list->GetItemText(item, 1).toStdString());
    return g_MyPartition.FillNameList(texts);
}
