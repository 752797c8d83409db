// The per-cell list: fresh cells, ticks only in check-box columns, disabled rows that ignore
// clicks, kinds that outlive the rows; and the size texts of the file list's status line.
#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>

#include <vector>

#include "app/ListCtrlEx.h"
#include "controls/ListCtrlCellEx.h"
#include "app/ViewDaraRecoveryListTree.h"
#include "gui_support.h"

namespace {

// A parent that records the list's messages.
class Recorder : public QWidget, public CMessageTarget {
public:
    // Keeps just the message number and drops both parameters, so a test can compare which
    // messages came and in what order, but not which cell they were about.
    LRESULT OnWindowMessage(UINT message, WPARAM, LPARAM) override {
        messages.push_back(message);
        return 0;
    }
    // Grows from the moment the list is created. The fresh-row case expects it empty, so filling
    // the list in the fixture must send none of these messages.
    std::vector<UINT> messages;
};

// The parent is declared before the list, so the list is destroyed first and detaches itself. In
// the other order the parent's destructor would delete a child that is a plain member, not a heap
// object.
struct ListFixture {
    Recorder parent;
    CListCtrlEx list;
    // Column 0 takes ticks and column 1 does not; three rows give row 1 a neighbour on each side.
    // Showing the parent and pumping events settles the geometry that PointIn reads.
    ListFixture() {
        parent.resize(400, 200);
        list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL, CRect(0, 0, 400, 200), &parent, 1514);
        list.InsertColumn(0, "File Name", 200, kColumnCheckBox, LVCFMT_LEFT, -1);
        list.InsertColumn(1, "Size", 100, kColumnText, LVCFMT_LEFT, -1);
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) list.InsertItem(list.GetItemCount(), name);
        parent.show();
        guitest::PumpEvents();
    }
    // Gives a viewport point dx pixels right of the box's left edge, at half its height.
    QPoint PointIn(int row, int column, int dx) {
        CRect box;
        list.GetCheckBoxRect(row, column, &box);
        // Client coordinates include the header; the viewport starts below it.
        const QPoint offset = list.viewport()->geometry().topLeft() - list.contentsRect().topLeft();
        // With a header 20 pixels high, for example, the offset is (0, 20) and client y 50 becomes
        // viewport y 30.
        return QPoint(box.left + dx, box.CenterPoint().y) - offset;
    }
};

TEST(ListCtrlEx, CellStates) {
    // Both click steps make the same click; the two names only tell whether the row was disabled
    // before it.
    enum Step { kNothing, kTick, kTickTextColumn, kDisable, kClickDisabledBox, kClickBox, kDeleteAllAndRefill };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // A ticked cell reads 2, although SetCheck is given TRUE; an unticked one reads 0.
        int enabled, check0, check1;  // row 1 afterwards
        int selected;                 // selected row afterwards
        std::vector<UINT> messages;
    } cases[] = {
        {"a fresh row is enabled and unticked", {kNothing}, 1, 0, 0, -1, {}},
        {"SetCheck ticks a check-box cell", {kTick}, 1, 2, 0, -1, {WM_LISTCTRLEX_CHECKSET}},
        {"SetCheck on a text column is ignored and sends nothing", {kTickTextColumn}, 1, 0, 0, -1, {}},
        {"a click into the box toggles it", {kClickBox}, 1, 2, 0, 1,
         {WM_LISTCTRLEX_CHECKSET, WM_LISTCTRLEX_CHECKCLICK, WM_LISTCTRLEX_CELLCLICK}},
        {"a disabled row's click neither ticks nor selects nor notifies", {kDisable, kClickDisabledBox}, 0, 0, 0, -1,
         {WM_LISTCTRLEX_ENABLESET}},
        {"DeleteAllItems forgets the cells but keeps the kinds", {kTick, kDisable, kDeleteAllAndRefill, kTick}, 1, 2, 0,
         -1, {WM_LISTCTRLEX_CHECKSET, WM_LISTCTRLEX_ENABLESET, WM_LISTCTRLEX_CHECKSET}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new list and recorder for each case, so neither cells nor messages carry over.
        ListFixture f;
        for (Step step : c.steps) {
            switch (step) {
            case kNothing: break;
            case kTick: f.list.SetCheck(1, 0, TRUE); break;
            case kTickTextColumn: f.list.SetCheck(1, 1, TRUE); break;
            case kDisable: f.list.SetItemEnabled(1, 0, FALSE); break;
            case kClickDisabledBox:
            case kClickBox: QTest::mouseClick(f.list.viewport(), Qt::LeftButton, {}, f.PointIn(1, 0, 3)); break;
            case kDeleteAllAndRefill:
                f.list.DeleteAllItems();
                // Two rows are enough for row 1 to exist again. The columns are not inserted anew,
                // so the tick that follows works only if column 0 kept its kind.
                for (const char* name : {"d", "e"}) f.list.InsertItem(f.list.GetItemCount(), name);
                break;
            }
        }
        EXPECT_EQ(f.list.IsItemEnabled(1, 0), c.enabled);
        EXPECT_EQ(f.list.GetCheck(1, 0), c.check0);
        EXPECT_EQ(f.list.GetCheck(1, 1), c.check1);
        EXPECT_EQ(f.list.GetNextItem(-1, LVNI_SELECTED), c.selected);
        EXPECT_EQ(f.parent.messages, c.messages);
        EXPECT_EQ(f.list.GetColumnKind(0), kColumnCheckBox);
    }
}

// Sizes are cut, not rounded: 1048575 / 1024 is 1023.999, shown as 1023 KB. KB starts at exactly
// 1024, whereas 2^40 still reads 1024 GB and TB starts one byte later.
TEST(FileListStatus, FormatFileSize) {
    struct Case {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bite"},
        {1023, "1023 bite"},
        {1024, "1 KB"},
        {1048575, "1023 KB"},
        {uint64_t(1) << 40, "1024 GB"},
        {(uint64_t(1) << 40) + 1, "1 TB"},
        {(uint64_t(1) << 50) * 3, "3 EB"},
        {uint64_t(1) << 60, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CViewDaraRecoveryListTree::FormatFileSize(c.bytes).toStdString(), c.text) << c.bytes;
}

// The shared cell editors over the list: the end of an edit changes no cell, and a list that goes
// while an editor is open over it closes and frees both editors.
TEST(ListCtrlEx, InPlaceEditorsChangeNoCellAndGoWithTheList) {
    // On the heap, so the test can destroy the list while an editor is still open over it.
    auto* fixture = new ListFixture;
    CListCtrlEx& list = fixture->list;
    // A QPointer turns null when its object is deleted, which is how the end of the test sees that
    // both editors are gone.
    QPointer<CListCtrlExInPlaceEdit> edit = CListCtrlExInPlaceEdit::GetInstance();
    QPointer<CListCtrlExInPlaceCombo> combo = CListCtrlExInPlaceCombo::GetInstance();
    ASSERT_TRUE(edit->ShowEditCtrl(0, CRect(200, 20, 300, 40), &list, 1514, 1, 1, "", "12"));
    guitest::PumpUntil([&] { return edit->hasFocus(); }, 2000);
    QTest::keyClicks(edit, "345");
    QTest::keyClick(edit, Qt::Key_Return);
    guitest::PumpUntil([&] { return !edit->isVisible(); }, 2000);
    // The fixture gave this row only a name, so its size cell was empty before the edit and must
    // still be.
    EXPECT_EQ(list.GetItemText(1, 1).toStdString(), "");

    // Opens the same instance again: ending the first edit hid it without deleting it.
    ASSERT_TRUE(edit->ShowEditCtrl(0, CRect(200, 20, 300, 40), &list, 1514, 2, 1, "", "7"));
    guitest::PumpEvents();
    delete fixture;
    EXPECT_TRUE(edit.isNull());
    // The combo was never shown, yet it goes with the list too.
    EXPECT_TRUE(combo.isNull());
}

}  // namespace
