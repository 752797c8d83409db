// The list fillers: fifteen empty rows appended after what a list holds, and the disk model's
// name list refilled from column 1 of a list's items, long cells cut to 255 characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/ListFillers.h"
#include "disk/MyPartition.h"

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

TEST(ListFillers, FillNameListTakesColumnOneOfEveryItem) {
    static bool initialised = false;
    if (!initialised) {
        g_MyPartition.Init();
        initialised = true;
    }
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

}  // namespace
