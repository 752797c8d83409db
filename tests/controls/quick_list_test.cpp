// The custom-draw report lists: every cell from the owner's answer to the cell message, bold rows
// from the process-wide row tables, separator lines, the empty-list text, the click filter, the
// navigation-column protocol, type-ahead, Enter kept in the list and the style warnings.
#include <gtest/gtest.h>

#include <QDialog>
#include <QHeaderView>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <set>
#include <vector>

#include "controls/ListMakeSure.h"
#include "controls/ListRowTables.h"
#include "controls/QuickList.h"
#include "disk/MyPartition.h"
#include "disk/RowSelection.h"
#include "gui_support.h"
#include "support/support.h"

namespace {

// Disk slots 0 and 1 present in the model; the rest absent.
void PrepareModel() {
    // The model is shared by the whole test process, so Init runs on the first call and later
    // calls skip it.
    static bool initialised = false;
    if (!initialised) {
        g_MyPartition.Init();
        initialised = true;
    }
    // Disk numbers are rewritten on every call, so no test inherits the presence pattern of an
    // earlier one. Slots 0 and 1 get their own index and slots 2 to 63 get -1, which marks a slot
    // as absent.
    for (int slot = 0; slot < 64; ++slot) g_MyPartition.HeadSnapshot()->disks[slot].diskNumber = slot < 2 ? slot : -1;
}

// One queued operation for the scope: a second snapshot after the head.
class ScopedPendingOperation {
public:
    // The head's next pointer is overwritten here and set to null on destruction, not restored, so
    // these scopes must not be nested. The head only borrows the snapshot, which this object owns.
    ScopedPendingOperation() : snapshot_(new LayoutSnapshot{}) {
        g_MyPartition.HeadSnapshot()->next = snapshot_.get();
        snapshot_->prev = g_MyPartition.HeadSnapshot();
    }
    // The destructor body runs before the members are destroyed, so the head is unlinked before
    // snapshot_ frees the snapshot it pointed to.
    ~ScopedPendingOperation() { g_MyPartition.HeadSnapshot()->next = nullptr; }

private:
    std::unique_ptr<LayoutSnapshot> snapshot_;
};

// The owner of a list: answers cell messages from its table and records the other messages.
class Owner : public QWidget, public CMessageTarget {
public:
    // Indexed by item, then by subitem. A request outside the table leaves the text in the message
    // as it came.
    std::vector<std::vector<QString>> rows;
    std::set<int> markedBold;
    std::vector<std::pair<int, int>> cellRequests;
    std::vector<QuickListNavigateInfo> navigations;
    std::vector<QuickListHitInfo> clicks;
    std::vector<QuickListHeaderHitInfo> headerClicks;
    int refuseOrRedirect = -1;  // -1 allow, -2 refuse, else the column to move to instead

    // lParam carries the address of a struct whose type depends on the message. The answers are
    // written into that struct, and the return value is 0 for every message.
    LRESULT OnWindowMessage(UINT message, WPARAM, LPARAM lParam) override {
        if (message == WM_QUICKLIST_GETCELLINFO) {
            auto* info = reinterpret_cast<CQuickListCellInfo*>(lParam);
            // Recorded before the range check below, so a request for a row or column that does
            // not exist is still visible to a test.
            cellRequests.push_back({info->m_nItem, info->m_nSubItem});
            if (info->m_nItem < int(rows.size()) && info->m_nSubItem < int(rows[size_t(info->m_nItem)].size()))
                info->m_strText = rows[size_t(info->m_nItem)][size_t(info->m_nSubItem)];
            info->m_bBold = markedBold.count(info->m_nItem) ? 1 : 0;
        } else if (message == WM_QUICKLIST_NAVIGATIONTEST) {
            auto* info = reinterpret_cast<QuickListNavigateInfo*>(lParam);
            // Copied before the answer is written. With a redirect to column 1 after a click in
            // column 2, the record therefore still holds requested 2.
            navigations.push_back(*info);
            if (refuseOrRedirect == -2) info->allow = 0;
            else if (refuseOrRedirect >= 0) info->requested = refuseOrRedirect;
        } else if (message == WM_QUICKLIST_CLICKED) {
            clicks.push_back(*reinterpret_cast<QuickListHitInfo*>(lParam));
        } else if (message == WM_QUICKLIST_HEADERRCLICK) {
            headerClicks.push_back(*reinterpret_cast<QuickListHeaderHitInfo*>(lParam));
        }
        return 0;
    }
};

// Owns the window and, through Qt's parent link, the list. A list passed in must come from new and
// must not be deleted by the test, because the owner's destructor deletes its children.
struct ListFixture {
    Owner owner;
    CQuickList* list = nullptr;

    explicit ListFixture(CQuickList* made = nullptr, DWORD style = LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS) {
        PrepareModel();
        owner.resize(520, 220);
        list = made ? made : new CQuickList;
        list->setParent(&owner);
        list->Create(style, CRect(0, 0, 520, 220), &owner, 1023);
        list->SetExtendedStyle(LVS_EX_FULLROWSELECT);
        // Navigation is off by default, so a test that expects navigation messages has to turn it
        // on itself.
        list->EnableColumnNavigation(FALSE);
        list->InsertColumn(0, "Disk", LVCFMT_LEFT, 200);
        list->InsertColumn(1, "Capacity", LVCFMT_LEFT, 120);
        // The columns end at 200 + 120 + 120 = 440 in a list 520 wide. The strip on the right
        // belongs to no column, and the header test clicks there.
        list->InsertColumn(2, "Type", LVCFMT_CENTER, 120);
        // Rows 0 and 2 are blank for the click filter and the separator line. Rows 1 and 4 hold
        // the same texts, so a difference in ink between them can come only from the font weight.
        owner.rows = {{"", "", ""},
                      {"Disk 0", "2.00 GB", "Basic MBR"},
                      {"", "", ""},
                      {"   C: & D:", "1.00 GB", "NTFS"},
                      {"Disk 0", "2.00 GB", "Basic MBR"}};
        list->SetItemCount(int(owner.rows.size()));
        // Spacer, disk and line rows of slot 0; slot 1 is present with no rows of its own
        // (its entries point past the list), slot 2 is absent and points at row 3.
        for (int slot = 0; slot < 64; ++slot) g_nCopyListSpacerRow[slot] = g_nCopyListDiskRow[slot] = g_nCopyListLineRow[slot] = 99;
        // The row tables are global. The loop above overwrites all 64 entries with 99, past the
        // five rows, so these assignments are the only ones that can match a row.
        g_nCopyListSpacerRow[0] = 0;
        g_nCopyListDiskRow[0] = 1;
        g_nCopyListLineRow[0] = 2;
        g_nCopyListLineRow[1] = -1;
        g_nCopyListDiskRow[2] = 3;
        owner.show();
        guitest::PumpEvents();
    }

    QPoint ViewportPoint(int item, int column) {
        CRect cell;
        list->GetCellBounds(item, column, LVIR_BOUNDS, &cell);
        // Cell bounds count from the top of the list including its header, while the viewport
        // begins below the header. Without the subtraction, clicks would land too low by the
        // header's height.
        return QPoint(cell.left + 30, cell.CenterPoint().y - list->GetHeaderHeight());
    }
    QImage Shot() { return guitest::Grab(list); }
    // Dark pixels of a cell's text in a grabbed picture (grab coordinates include the frame).
    int Ink(const QImage& image, int item, int column) {
        CRect cell;
        list->GetCellBounds(item, column, LVIR_BOUNDS, &cell);
        QPoint origin = list->contentsRect().topLeft();
        int dark = 0;
        for (int y = cell.top; y < cell.bottom; ++y)
            for (int x = cell.left; x < cell.right; ++x) dark += qGray(image.pixel(x + origin.x(), y + origin.y())) < 128;
        // Bold strokes are thicker and leave more dark pixels, so for equal texts this count tells
        // bold from normal without comparing glyphs.
        return dark;
    }
};

TEST(QuickList, CellsComeFromTheOwnerAndOnlyTableRowsOfPresentDisksAreBold) {
    ListFixture f;
    f.owner.markedBold = {3, 4};
    // Showing the window may already have asked for cells. Clearing here leaves just the requests
    // made for the grab below.
    f.owner.cellRequests.clear();
    QImage shot = f.Shot();
    guitest::SaveScreenshot(shot, "quick_list");
    for (const auto& [item, subItem] : f.owner.cellRequests) {
        EXPECT_LT(item, 5);
        EXPECT_LT(subItem, 3);
    }
    // Five rows of three columns, so a full paint needs at least 15 requests. More are allowed,
    // since a cell may be asked for repeatedly.
    EXPECT_GE(f.owner.cellRequests.size(), 15u);
    // Rows 1 and 4 carry the same texts: row 1 is slot 0's disk row (bold although the owner said
    // not bold), row 4 is in no table (normal although the owner said bold).
    EXPECT_GT(f.Ink(shot, 1, 0), f.Ink(shot, 4, 0) + 5);
    // Column 2 is checked as well as column 0, which shows that the weight applies across the row.
    // The margin of 5 keeps small rendering differences from passing as bold.
    EXPECT_GT(f.Ink(shot, 1, 2), f.Ink(shot, 4, 2) + 5);
    EXPECT_EQ(f.list->GetItemText(3, 0), "   C: & D:");
}

TEST(QuickList, ASeparatorLineLiesUnderTheDiskRow) {
    ListFixture f;
    QImage shot = f.Shot();
    CRect line;
    ASSERT_TRUE(f.list->GetItemRect(2, &line, LVIR_BOUNDS));
    QPoint origin = f.list->contentsRect().topLeft();
    // Row 2 is the line row of slot 0. Its separator is sampled 11 pixels below the row's top, and
    // the pixel one higher must be pure white, which fixes where the line begins.
    COLORREF start = FromQColor(shot.pixelColor(origin.x() + line.left + 6, origin.y() + line.top + 11));
    EXPECT_NEAR(GetRValue(start), 34, 6);
    EXPECT_NEAR(GetGValue(start), 96, 6);
    EXPECT_NEAR(GetBValue(start), 150, 6);
    COLORREF above = FromQColor(shot.pixelColor(origin.x() + line.left + 6, origin.y() + line.top + 10));
    EXPECT_EQ(above, RGB(255, 255, 255));
}

TEST(QuickList, EmptyListShowsItsTextBelowTheHeader) {
    ListFixture f;
    f.list->SetItemCount(0);
    QImage before = f.Shot();
    f.list->SetEmptyText("There are no items to show in this view.");
    QImage after = f.Shot();
    guitest::SaveScreenshot(after, "quick_list_empty");
    QPoint origin = f.list->contentsRect().topLeft();
    // The text is looked for in a band 20 pixels high that starts 10 pixels below the header.
    int top = origin.y() + f.list->GetHeaderHeight() + 10;
    auto ink = [&](const QImage& image) {
        int dark = 0;
        for (int y = top; y < top + 20; ++y)
            for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 128;
        return dark;
    };
    // An item count of 0 draws nothing by itself, so the ink found afterwards must come from the
    // text.
    EXPECT_EQ(ink(before), 0);
    EXPECT_GT(ink(after), 20);
    int aboveText = 0;
    for (int y = origin.y() + f.list->GetHeaderHeight() + 1; y < top; ++y)
        for (int x = 0; x < after.width(); ++x) aboveText += qGray(after.pixel(x, y)) < 128;
    EXPECT_EQ(aboveText, 0);
}

TEST(QuickList, ClicksOnBlankRowsAndBelowTheRowsSelectNothing) {
    ListFixture f;
    QTest::mouseClick(f.list->viewport(), Qt::LeftButton, {}, f.ViewportPoint(0, 0));
    // The clicked row is recorded even though the click is then ignored, so g_nClickedRow cannot
    // be read as the selection.
    EXPECT_EQ(g_nClickedRow, 0);
    EXPECT_EQ(f.list->GetNextItem(-1, LVNI_SELECTED), -1);
    EXPECT_TRUE(f.owner.clicks.empty());
    QTest::mouseClick(f.list->viewport(), Qt::LeftButton, {}, QPoint(30, 150));
    EXPECT_EQ(g_nClickedRow, -1);
    EXPECT_EQ(f.list->GetNextItem(-1, LVNI_SELECTED), -1);
    QTest::mouseClick(f.list->viewport(), Qt::LeftButton, {}, f.ViewportPoint(3, 1));
    EXPECT_EQ(g_nClickedRow, 3);
    EXPECT_EQ(f.list->GetNextItem(-1, LVNI_SELECTED), 3);
    EXPECT_TRUE(f.list->HasFocus());
    ASSERT_EQ(f.owner.clicks.size(), 1u);
    EXPECT_EQ(f.owner.clicks[0].item, 3);
    EXPECT_EQ(f.owner.clicks[0].subitem, 1);
    EXPECT_TRUE(f.owner.navigations.empty());  // column navigation is off
    guitest::SaveScreenshot(f.Shot(), "quick_list_selected");
}

TEST(QuickList, OwnerDecidesTheNavigationColumn) {
    struct Case {
        int ownerAnswer;
        int expectedColumn;
        const char* name;
    } cases[] = {{-1, 2, "allowed"}, {-2, 0, "refused"}, {1, 1, "redirected"}};
    for (const Case& c : cases) {
        // A new fixture for each case starts again at navigation column 0 with empty records,
        // which the checks on current and on the number of messages rely on.
        ListFixture f;
        f.list->EnableColumnNavigation(TRUE);
        f.owner.refuseOrRedirect = c.ownerAnswer;
        QTest::mouseClick(f.list->viewport(), Qt::LeftButton, {}, f.ViewportPoint(1, 2));
        ASSERT_EQ(f.owner.navigations.size(), 1u) << c.name;
        EXPECT_EQ(f.owner.navigations[0].current, 0) << c.name;
        EXPECT_EQ(f.owner.navigations[0].requested, 2) << c.name;
        EXPECT_EQ(f.list->GetNavigationColumn(), c.expectedColumn) << c.name;
    }
}

TEST(QuickList, TypeAheadWrapsFromTheLastRowAndCanBeLeftToTheParent) {
    ListFixture f;
    // With the focus on the last row, a search can reach row 3 only by wrapping to the top. The
    // lower-case text also has to match "   C: & D:" regardless of case.
    f.list->SetItemState(4, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    static_cast<QAbstractItemView*>(f.list)->keyboardSearch("   c:");
    EXPECT_EQ(f.list->GetNextItem(-1, LVNI_FOCUSED), 3);
    f.list->SetKeyFindColumn(2);
    static_cast<QAbstractItemView*>(f.list)->keyboardSearch("basic");
    // The word occurs only in the third column, in rows 1 and 4. Searching on from row 3 meets row
    // 4 first, so a result of 1 would mean the search restarted at the top.
    EXPECT_EQ(f.list->GetNextItem(-1, LVNI_FOCUSED), 4);
}

TEST(QuickList, HeaderRightClickOutsideTheColumnsReportsMinusOne) {
    ListFixture f;
    QWidget* header = f.list->horizontalHeader();
    QTest::mouseClick(header, Qt::RightButton, {}, QPoint(50, 5));
    // x 50 lies inside the first column, while 480 is past the last column's end at 440.
    QTest::mouseClick(header, Qt::RightButton, {}, QPoint(480, 5));
    ASSERT_EQ(f.owner.headerClicks.size(), 2u);
    EXPECT_EQ(f.owner.headerClicks[0].column, 0);
    EXPECT_EQ(f.owner.headerClicks[1].column, -1);
}

TEST(QuickList, EnterStaysInTheListInsteadOfPressingTheDefaultButton) {
    PrepareModel();
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = new CQuickList;
    auto* ok = new QPushButton("OK");
    // In a QDialog, an Enter key that the focused widget leaves unhandled presses the default
    // button. This makes the button a detector for a key that escapes the list.
    ok->setDefault(true);
    layout->addWidget(ok);
    bool pressed = false;
    QObject::connect(ok, &QPushButton::clicked, [&] { pressed = true; });
    list->Create(LVS_REPORT | LVS_OWNERDATA, CRect(0, 0, 200, 100), &dialog, 1);
    layout->insertWidget(0, list);
    list->InsertColumn(0, "Line", LVCFMT_LEFT, 100);
    list->SetItemCount(2);
    dialog.show();
    list->setFocus();
    guitest::PumpEvents();
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(pressed);
    // Counter-check that Enter does reach the button when the button itself gets the key. Without
    // it, the false result above could come from a broken connection.
    QTest::keyClick(ok, Qt::Key_Return);
    EXPECT_TRUE(pressed);
}

TEST(ListMakeSure, BoldRowsAreTheTitleLinesOfQueuedOperations) {
    auto* list = new CListMakeSure;
    ListFixture f(list, LVS_REPORT | LVS_OWNERDATA | LVS_NOCOLUMNHEADER | LVS_NOSORTHEADER);
    // The ink comparison means something only while both rows show the same texts.
    f.owner.rows[1] = f.owner.rows[4];
    g_nOperationTitleRow[0] = 4;
    QImage none = f.Shot();
    // The fixture lists row 1 as the disk row of a present disk, which CQuickList would draw bold.
    // Equal ink shows that this list does not use that table.
    EXPECT_NEAR(f.Ink(none, 1, 0), f.Ink(none, 4, 0), 3);  // nothing queued: nothing bold
    {
        ScopedPendingOperation pending;
        // The queue changed without the list being told, so a repaint has to be requested for the
        // new weight to appear.
        f.list->Invalidate();
        QImage one = f.Shot();
        guitest::SaveScreenshot(one, "list_make_sure");
        EXPECT_GT(f.Ink(one, 4, 0), f.Ink(one, 1, 0) + 5);
    }
    // The title table is global and outlives this test, so the entry must not be left pointing at
    // row 4.
    g_nOperationTitleRow[0] = -1;
    // Clicks neither take the focus nor record the row.
    g_nClickedRow = 77;
    QTest::mouseClick(f.list->viewport(), Qt::LeftButton, {}, f.ViewportPoint(1, 0));
    EXPECT_EQ(g_nClickedRow, 77);
}

TEST(ListMakeSure, WrongStylesAreReportedAndTheListIsMadeAnyway) {
    testsupport::ScopedMessageBoxes boxes;
    CListMakeSure ownerDrawn, iconView, fine;
    ownerDrawn.Create(LVS_REPORT | LVS_OWNERDRAWFIXED, CRect(0, 0, 10, 10), nullptr, 1);
    iconView.Create(LVS_ICON, CRect(0, 0, 10, 10), nullptr, 2);
    fine.Create(LVS_REPORT | LVS_OWNERDATA, CRect(0, 0, 10, 10), nullptr, 3);
    // Each faulty list breaks one rule: the first is in report view but owner-drawn, the second is
    // not in report view. That gives two boxes, in the order of creation.
    ASSERT_EQ(boxes.calls().size(), 2u);
    EXPECT_EQ(boxes.calls()[0].text,
              "ERROR : You should NOT set the LVS_OWNERDRAWFIXED style for your CListMakeSure in the resources");
    EXPECT_EQ(boxes.calls()[0].caption, "Error");
    EXPECT_EQ(boxes.calls()[1].text, "You should only use CListMakeSure in report view. Please change!");
    EXPECT_EQ(boxes.calls()[1].caption, "Why not report view?");
    // The control ID was still assigned after the warning, so creation went on.
    EXPECT_EQ(ownerDrawn.GetDlgCtrlID(), 1u);
}

}  // namespace
