// The list fillers: fifteen empty rows appended after what a list holds, and the disk model's
// name list refilled from column 1 of a list's items, long cells cut to 255 characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/ListFillers.h"
#include "disk/MyPartition.h"
#include "support/support.h"

namespace {

std::vector<std::string> NameListTexts() {
    std::vector<std::string> texts;
    for (const NameListNode* node = g_MyPartition.NameList()->next; node; node = node->next) texts.push_back(node->text);
    return texts;
}

CListCtrl* MakeList(const std::vector<std::string>& column1) {
    auto* list = new CListCtrl;
    list->Create(LVS_REPORT, CRect(0, 0, 300, 200), nullptr, 1);
    list->InsertColumn(0, "Name");
    list->InsertColumn(1, "Text");
    list->InsertColumn(2, "Size");
    list->InsertColumn(3, "Count");
    for (size_t i = 0; i < column1.size(); ++i) {
        list->InsertItem(int(i), QString("row %1").arg(i));
        list->SetItemText(int(i), 1, QString::fromStdString(column1[i]));
    }
    return list;
}

TEST(ListFillers, AddEmptyRows15AppendsAfterTheExistingItems) {
    std::unique_ptr<CListCtrl> list(MakeList({"kept"}));
    AddEmptyRows15(list.get());
    ASSERT_EQ(list->GetItemCount(), 16);
    EXPECT_EQ(list->GetItemText(0, 1), "kept");
    for (int item = 1; item < 16; ++item) EXPECT_EQ(list->GetItemText(item, 0), QString()) << item;
}

void InitModelOnce() {
    static bool initialised = false;
    if (!initialised) {
        g_MyPartition.Init();
        initialised = true;
    }
}

TEST(ListFillers, FillNameListTakesColumnOneOfEveryItem) {
    InitModelOnce();
    const std::string longCell(300, 'x');
    const struct {
        std::vector<std::string> cells;
        std::vector<std::string> expected;
    } cases[] = {
        {{}, {}},
        {{"C:"}, {"C:"}},
        {{"C:", "", longCell}, {"C:", "", std::string(255, 'x')}},
    };
    g_MyPartition.FillNameList({"stale", "names"});
    for (const auto& c : cases) {
        std::unique_ptr<CListCtrl> list(MakeList(c.cells));
        EXPECT_EQ(FillNameList(list.get()), 0);
        EXPECT_EQ(NameListTexts(), c.expected) << c.cells.size() << " rows";
    }
}

TEST(ListFillers, AddEmptyRows7InsertsBeforeWhatTheListHolds) {
    std::unique_ptr<CListCtrl> list(MakeList({"kept"}));
    AddEmptyRows7(list.get());
    ASSERT_EQ(list->GetItemCount(), 8);
    EXPECT_EQ(list->GetItemText(7, 1), "kept");
    AddEmptyRows15B(list.get());
    EXPECT_EQ(list->GetItemCount(), 23);
}

// Slot 0 present with two partitions, slot 1 absent; a negative slot is refused.
TEST(ListFillers, DiskAndPartitionRowsOfTheModel) {
    InitModelOnce();
    testsupport::ScopedMessageBoxes boxes;
    LayoutSnapshot* head = g_MyPartition.HeadSnapshot();
    ASSERT_EQ(g_MyPartition.NewestSnapshot(), head);
    DiskEntry saved0 = head->disks[0], saved1 = head->disks[1];
    PartitionNode listHead{}, first{}, second{};
    listHead.next = &first;
    first.next = &second;
    head->disks[0].diskNumber = 0;
    head->disks[0].sizeBytes = 2147483648ULL;
    head->disks[0].nodeCount = 2;
    head->disks[0].listHead = &listHead;
    head->disks[1].diskNumber = -1;
    std::unique_ptr<CListCtrl> list(MakeList({}));
    EXPECT_EQ(AddDiskRow(list.get(), 0), 0);
    ASSERT_EQ(list->GetItemCount(), 1);
    EXPECT_EQ(list->GetItemText(0, 0), "Disk 0");
    EXPECT_EQ(list->GetItemText(0, 1), "0");
    EXPECT_EQ(list->GetItemText(0, 2), QString::fromStdString(CMyPartition::FormatSize(2147483648.0)));
    EXPECT_EQ(list->GetItemText(0, 3), "2");
    EXPECT_EQ(AddDiskRow(list.get(), 1), 0);
    EXPECT_EQ(list->GetItemCount(), 1);
    EXPECT_TRUE(boxes.calls().empty());
    EXPECT_EQ(AddDiskRow(list.get(), -1), -1);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls().back().text, "Invalid disk ID.");

    std::unique_ptr<CListCtrl> rows(MakeList({}));
    EXPECT_EQ(AddPartitionRows(rows.get(), 0), 2);
    EXPECT_EQ(rows->GetItemCount(), 5);
    EXPECT_EQ(AddPartitionRows(rows.get(), 1), 2);
    EXPECT_EQ(rows->GetItemCount(), 5);
    EXPECT_EQ(AddPartitionRows(rows.get(), -1), -1);
    EXPECT_EQ(boxes.calls().size(), 1u);
    head->disks[0] = saved0;
    head->disks[1] = saved1;
}

}  // namespace
