// The list fillers: fifteen empty rows appended after what a list holds, and the disk model's
// name list refilled from column 1 of a list's items, long cells cut to 255 characters.
#include <gtest/gtest.h>

#include <QLineEdit>

#include <memory>
#include <string>
#include <vector>

#include "controls/ListFillers.h"
#include "disk/MyPartition.h"
#include "disk/model_fixture.h"
#include "support/support.h"

namespace {

// Checks the list and combo box fillers on real controls, mostly against the one global model
// g_MyPartition. The plain tests build a list with MakeList, run a filler and read the cells, the
// return value and any message boxes back. Tests that only need some model call InitModelOnce,
// while the fixture tests build their own disks in SetUp and must leave an initialised model
// behind, because InitModelOnce does its work a single time per process. A test that edits the
// shared model therefore has to put it back.
std::vector<std::string> NameListTexts() {
    std::vector<std::string> texts;
    // The walk starts behind the list head, which stands for no name, so an emptied list gives an
    // empty vector.
    for (const NameListNode* node = g_MyPartition.NameList()->next; node; node = node->next) texts.push_back(node->text);
    return texts;
}

// Returns a list that the caller owns; the tests put it straight into a unique_ptr. Column 0 gets
// "row 0", "row 1" and so on, so a filler that read column 0 instead of column 1 would give
// visibly wrong names. Columns 2 and 3 stay empty.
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
    // One item plus fifteen makes 16, and "kept" still at item 0 shows that the new rows went
    // behind it.
    EXPECT_EQ(list->GetItemText(0, 1), "kept");
    for (int item = 1; item < 16; ++item) EXPECT_EQ(list->GetItemText(item, 0), QString()) << item;
}

// Tests can run alone or in a different order, so each one that needs the model calls this itself;
// the static flag keeps a second call from initialising a model already in use.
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
    // Seeds names that must vanish. The first case has no rows and expects no names, so it fails
    // if the filler only appends. Later cases start from the names of the case before them.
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
    // Seven rows plus the kept one make 8, and "kept" has moved from item 0 to item 7. The next
    // filler adds fifteen more, giving 23; only the count is checked there, not where the rows go.
    ASSERT_EQ(list->GetItemCount(), 8);
    EXPECT_EQ(list->GetItemText(7, 1), "kept");
    AddEmptyRows15B(list.get());
    EXPECT_EQ(list->GetItemCount(), 23);
}

// Slot 0 present with a partition and a free region, slot 1 absent; a negative slot is refused.
TEST(ListFillers, DiskAndPartitionRowsOfTheModel) {
    InitModelOnce();
    testsupport::ScopedMessageBoxes boxes;
    LayoutSnapshot* head = g_MyPartition.HeadSnapshot();
    // The test edits the head snapshot, so it requires that the newest snapshot is the same
    // object; otherwise the edits and what a filler reads could belong to different layouts.
    ASSERT_EQ(g_MyPartition.NewestSnapshot(), head);
    // Slots 0 and 1 are copied before the edit and written back at the end, because slot 0 will
    // point at nodes on this test's stack, which are gone once it returns.
    DiskEntry saved0 = head->disks[0], saved1 = head->disks[1];
    // Zero initialisation leaves second.next null, which ends the chain of list head, first,
    // second.
    PartitionNode listHead{}, first{}, second{};
    listHead.next = &first;
    first.next = &second;
    first.kind = kKindPrimary;
    second.kind = kKindMbrFree;
    head->disks[0].diskNumber = 0;
    head->disks[0].sizeBytes = 2147483648ULL;
    // Two nodes are counted, but the second is a free region, so the row's last column is expected
    // to read 1.
    head->disks[0].nodeCount = 2;
    head->disks[0].listHead = &listHead;
    // The number -1 marks the slot as absent. AddDiskRow then still returns 0 but adds no row and
    // shows no message, unlike a negative slot argument, which returns -1 with a message.
    head->disks[1].diskNumber = -1;
    std::unique_ptr<CListCtrl> list(MakeList({}));
    EXPECT_EQ(AddDiskRow(list.get(), 0), 0);
    ASSERT_EQ(list->GetItemCount(), 1);
    EXPECT_EQ(list->GetItemText(0, 0), "Disk 0");
    EXPECT_EQ(list->GetItemText(0, 1), "0");
    EXPECT_EQ(list->GetItemText(0, 2), QString::fromStdString(CMyPartition::FormatSize(2147483648.0)));
    EXPECT_EQ(list->GetItemText(0, 3), "1") << "the partitions, not the nodes";
    EXPECT_EQ(AddDiskRow(list.get(), 1), 0);
    EXPECT_EQ(list->GetItemCount(), 1);
    EXPECT_TRUE(boxes.calls().empty());
    EXPECT_EQ(AddDiskRow(list.get(), -1), -1);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls().back().text, "Invalid disk ID.");

    std::unique_ptr<CListCtrl> rows(MakeList({}));
    EXPECT_EQ(AddPartitionRows(rows.get(), 0), 2);
    // The two nodes of slot 0 produce five rows. The absent slot 1 returns the same 2 and leaves
    // the count at 5, so the return value does not tell whether rows were added.
    EXPECT_EQ(rows->GetItemCount(), 5);
    EXPECT_EQ(AddPartitionRows(rows.get(), 1), 2);
    EXPECT_EQ(rows->GetItemCount(), 5);
    EXPECT_EQ(AddPartitionRows(rows.get(), -1), -1);
    // Still the one message from AddDiskRow: AddPartitionRows refuses a negative slot by its
    // result alone.
    EXPECT_EQ(boxes.calls().size(), 1u);
    head->disks[0] = saved0;
    head->disks[1] = saved1;
}

// Disk 0 with an unnamed partition, "d: Data" and "E: Backup"; disk 3; disk 5 without a name.
class ModelFillersTest : public ModelTest {
protected:
    // The disk numbers 0, 3 and 5 leave gaps, so tests can ask for a missing disk. On disk 0 the
    // nodes lie back to back: 63 + 1985 = 2048 and 2048 + 40000 = 42048.
    void SetUp() override {
        ModelTest::SetUp();
        DiskEntry& first = AddDisk(model().HeadSnapshot(), 0, 100000);
        AddNode(first.listHead, 0, 63, 1985, kKindMbrFree, "", "");
        AddNode(first.listHead, 0, 2048, 40000, kKindPrimary, "d: Data", "NTFS");
        AddNode(first.listHead, 0, 42048, 40000, kKindPrimary, "E: Backup", "NTFS");
        AddDisk(model().HeadSnapshot(), 3, 50000);
        AddDisk(model().HeadSnapshot(), 5, 50000).name[0] = '\0';
    }
    // The other fillers' tests expect a model to stay in place.
    void TearDown() override {
        ModelTest::TearDown();
        g_MyPartition.Init();
    }

    // An edit field reading "old text" with "text" selected, over one item "old".
    static std::unique_ptr<CComboBox> MakeCombo() {
        auto combo = std::make_unique<CComboBox>();
        combo->AddString("old");
        combo->SetWindowText("old text");
        // Selects four characters from index 4, so clearing the selection turns "old text" into
        // "old " with its trailing blank. It has to follow SetWindowText, since setting the text
        // of a line edit drops the selection.
        combo->lineEdit()->setSelection(4, 4);
        return combo;
    }

    static std::vector<QString> Items(const CComboBox& combo) {
        std::vector<QString> items;
        for (int i = 0; i < combo.GetCount(); ++i) items.push_back(combo.GetLBText(i));
        return items;
    }
};

TEST_F(ModelFillersTest, FillDiskComboClearsOnlyTheSelectedTextAndAddsNamesInSlotOrder) {
    // Existing items stay and the disk names are added behind them; disk 5 has no name and gets no
    // item. The result is 2 for a disk that was found and for a missing one alike, so the items
    // and the edit text are what tell these cases apart.
    const struct {
        int diskNumber;
        int result;
        std::vector<QString> items;
        QString editText;
        size_t messages;
    } cases[] = {
        {3, 2, {"old", "Disk 0", "Disk 3"}, "Disk 3", 0},
        {5, 2, {"old", "Disk 0", "Disk 3"}, "old ", 0},  // a nameless disk leaves the cleared edit field
        {9, 2, {"old"}, "old text", 0},                    // no such disk: untouched
        {-1, -1, {"old"}, "old text", 1},
    };
    for (const auto& c : cases) {
        testsupport::ScopedMessageBoxes boxes;
        auto combo = MakeCombo();
        EXPECT_EQ(FillDiskCombo(combo.get(), c.diskNumber), c.result) << c.diskNumber;
        EXPECT_EQ(Items(*combo), c.items) << c.diskNumber;
        EXPECT_EQ(combo->GetWindowText(), c.editText) << c.diskNumber;
        EXPECT_EQ(boxes.calls().size(), c.messages) << c.diskNumber;
    }
    // The combo holds one item, so index 1 is past the end and reads as an empty string.
    EXPECT_EQ(MakeCombo()->GetLBText(1), QString());
    model().FreeModel();
    auto combo = MakeCombo();
    // Without a model the filler returns -1 and leaves the items alone.
    EXPECT_EQ(FillDiskCombo(combo.get(), 0), -1);
    EXPECT_EQ(Items(*combo), std::vector<QString>{"old"});
}

TEST_F(ModelFillersTest, PartitionAndNeighbourNames) {
    testsupport::ScopedMessageBoxes boxes;
    CComboBox names;
    EXPECT_EQ(AddPartitionNamesToCombo(&names, 0), 2);
    EXPECT_EQ(AddPartitionNamesToCombo(&names, 3), 2);
    EXPECT_EQ(AddPartitionNamesToCombo(&names, 1), 2);
    // All three calls share one combo. Disk 3 has no partitions and disk 1 does not exist, so both
    // add nothing yet return 2; the unnamed node of disk 0 is skipped too.
    EXPECT_EQ(Items(names), (std::vector<QString>{"d: Data", "E: Backup"}));

    // The name is matched without regard to case, and "e: b" shows that a four-character start is
    // enough to find "E: Backup". The named nodes directly before and after the match are added,
    // not the match itself.
    const struct {
        const char* name;
        std::vector<QString> added;
    } cases[] = {
        {"D: DATA", {"E: Backup"}},  // its predecessor has no name
        {"e: b", {"d: Data"}},       // the last partition has no successor
        {"", {"d: Data"}},           // the unnamed partition, after the list head
        {"d:", {}},                  // shorter than four characters matches no longer name
        {"x: Data", {}},
    };
    for (const auto& c : cases) {
        CComboBox combo;
        EXPECT_EQ(AddNeighbourNamesToCombo(&combo, 0, c.name), 2) << c.name;
        EXPECT_EQ(Items(combo), c.added) << c.name;
    }
    EXPECT_TRUE(boxes.calls().empty());
    EXPECT_EQ(AddPartitionNamesToCombo(&names, -1), -1);
    EXPECT_EQ(AddNeighbourNamesToCombo(&names, -1, "d: Data"), -1);
    // Each of the two refused calls shows its own message, and the shared combo keeps its two
    // names.
    EXPECT_EQ(boxes.calls().size(), 2u);
    EXPECT_EQ(names.GetCount(), 2);
}

TEST_F(ModelFillersTest, DumpAndPlaceholderRows) {
    ASSERT_EQ(model().BuildSummaryTable(), 1);
    std::unique_ptr<CListCtrl> dump(MakeList({}));
    // MakeList makes columns 0 to 3; the dump is compared over 19 columns, so 4 to 18 are added
    // first.
    for (int column = 4; column < 19; ++column) dump->InsertColumn(column, QString::number(column));
    EXPECT_EQ(DebugDumpSummary(dump.get()), 1);
    ASSERT_EQ(dump->GetItemCount(), 30);
    // Item 4 is the "d: Data" partition: its last sector is 2048 + 40000 - 1 = 42047.
    const struct {
        int item;
        std::vector<QString> cells;  // columns 0 to 18
    } rows[] = {
        {0, {"______________________", "-1", "false", "", "0", "0", "0", "0", "0", "0", "", "", "", "", "", "0", "0",
             "0", ""}},
        {4, {"d: Data", "0", "false", "NTFS", "0", "2048", "42047", "40000", "0", "40000", "0", "0", "0", "None",
             "Primary", "1", "2048", "0", "MBR"}},
        {29, {"", "0", "false", "", "0", "0", "0", "0", "0", "0", "", "", "", "", "", "0", "0", "0", ""}},
    };
    for (const auto& r : rows)
        for (int column = 0; column < 19; ++column)
            EXPECT_EQ(dump->GetItemText(r.item, column), r.cells[size_t(column)]) << r.item << " column " << column;

    std::unique_ptr<CListCtrl> list(MakeList({"kept"}));
    // With no operation queued the result is already 2 and the list does not grow. The two
    // operations appended next bring 18 rows, 1 + 18 = 19.
    EXPECT_EQ(AddOperationRows(list.get()), 2);
    EXPECT_EQ(list->GetItemCount(), 1);
    AppendOperation(1);
    AppendOperation(2);
    EXPECT_EQ(AddOperationRows(list.get()), 2);
    EXPECT_EQ(list->GetItemCount(), 19);
    // Removes "kept", leaving 18 rows; the empty row added next brings the count back to 19.
    EXPECT_EQ(DeleteFirstRow(list.get()), 2);
    EXPECT_EQ(list->GetItemText(0, 1), QString());
    EXPECT_EQ(AddEmptyRow(list.get()), 2);
    EXPECT_EQ(list->GetItemCount(), 19);
    EXPECT_EQ(AddNoRows(1, 2), 2);
}

}  // namespace
