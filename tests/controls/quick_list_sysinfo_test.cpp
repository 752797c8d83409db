// The system-information owner-data list: the owner protocol it shares with CQuickList (cells,
// navigation asked of the owner, clicks on blank rows ignored, find wrapping once, Enter kept,
// ampersands shown, hovering selecting nothing), its own row marks (bold rows and the stripe of
// the first table) and the empty-list text, also by string id, for both lists.
#include <gtest/gtest.h>

#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "controls/ListRowTables.h"
#include "controls/QuickListSysInfo.h"
#include "gui_support.h"
#include "platform/qt/StringTable.h"

namespace {

class SysInfoListOwner : public QWidget, public CMessageTarget {
public:
    std::vector<std::vector<QString>> rows;
    std::vector<QuickListHitInfo> clicks;
    int refuseOrRedirect = -1;  // -1 allow, -2 refuse, else the column to move to instead
    bool claimBold = false;

    LRESULT OnWindowMessage(UINT message, WPARAM, LPARAM lParam) override {
        if (message == WM_QUICKLIST_GETCELLINFO) {
            auto* info = reinterpret_cast<CQuickListCellInfo*>(lParam);
            if (info->m_nItem < int(rows.size()) && info->m_nSubItem < int(rows[size_t(info->m_nItem)].size()))
                info->m_strText = rows[size_t(info->m_nItem)][size_t(info->m_nSubItem)];
            info->m_bBold = claimBold ? 1 : 0;
        } else if (message == WM_QUICKLIST_NAVIGATIONTEST) {
            auto* info = reinterpret_cast<QuickListNavigateInfo*>(lParam);
            if (refuseOrRedirect == -2) info->allow = 0;
            else if (refuseOrRedirect >= 0) info->requested = refuseOrRedirect;
        } else if (message == WM_QUICKLIST_CLICKED) {
            clicks.push_back(*reinterpret_cast<QuickListHitInfo*>(lParam));
        }
        return 0;
    }
};

void ClearRowMarks() {
    std::fill(std::begin(g_aSysInfoStripeRows), std::end(g_aSysInfoStripeRows), 0);
    std::fill(std::begin(g_aSysInfoBoldRowsA), std::end(g_aSysInfoBoldRowsA), 0);
    std::fill(std::begin(g_aSysInfoBoldRowsB), std::end(g_aSysInfoBoldRowsB), 0);
}

struct SysInfoFixture {
    SysInfoListOwner owner;
    CQuickListSysInfo* list = new CQuickListSysInfo;

    SysInfoFixture() {
        ClearRowMarks();
        owner.resize(420, 200);
        list->setParent(&owner);
        list->Create(LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS, CRect(0, 0, 420, 200), &owner, 1);
        list->SetExtendedStyle(LVS_EX_FULLROWSELECT);
        list->InsertColumn(0, "Item", LVCFMT_LEFT, 200);
        list->InsertColumn(1, "Value", LVCFMT_LEFT, 150);
        owner.rows = {{"Processor", "x86"}, {"", ""}, {"Memory", "16 GB"}, {"R&D", "on"}, {"Disk", "ok"}, {"Drive", "ok"}};
        list->SetItemCount(int(owner.rows.size()));
        owner.show();
        guitest::PumpEvents();
    }
    ~SysInfoFixture() { ClearRowMarks(); }
    QPoint ViewportPoint(int item, int column) {
        CRect cell;
        list->GetCellBounds(item, column, LVIR_BOUNDS, &cell);
        return QPoint(cell.left + 30, cell.CenterPoint().y - list->GetHeaderHeight());
    }
    QImage Shot() { return guitest::Grab(list); }
    // Dark pixels in a rectangle of client coordinates.
    int Ink(const QImage& image, CRect area) {
        QPoint origin = list->contentsRect().topLeft();
        int dark = 0;
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x) dark += qGray(image.pixel(x + origin.x(), y + origin.y())) < 128;
        return dark;
    }
    CRect Row(int item) {
        CRect row;
        list->GetItemRect(item, &row, LVIR_BOUNDS);
        return row;
    }
    bool HasStripe(const QImage& image, int item) {
        QPoint origin = list->contentsRect().topLeft();
        CRect row = Row(item);
        return FromQColor(image.pixelColor(origin.x() + row.left + 6, origin.y() + row.top + 10)) != RGB(255, 255, 255);
    }
};

TEST(QuickListSysInfo, RowMarksMakeBoldRowsAndStripesOnlyWhileInUse) {
    SysInfoFixture f;
    f.owner.claimBold = true;  // the owner's bold is replaced by the row marks
    QImage plain = f.Shot();
    for (int row : {0, 2, 4, 5}) EXPECT_FALSE(f.HasStripe(plain, row)) << row;
    // Entry 0 in use: row 2 striped and bold, rows 4 and 5 bold only; entry 1 is not in use.
    g_aSysInfoStripeRows[0] = 2;
    g_aSysInfoBoldRowsA[0] = 4;
    g_aSysInfoBoldRowsB[0] = 5;
    g_aSysInfoStripeRows[1] = 0;
    g_aSysInfoBoldRowsA[1] = 0;  // row 0: listed, but the entry is not in use
    f.list->Invalidate();
    QImage marked = f.Shot();
    guitest::SaveScreenshot(marked, "quick_list_sysinfo_marks");
    EXPECT_TRUE(f.HasStripe(marked, 2));
    EXPECT_FALSE(f.HasStripe(marked, 4));
    EXPECT_FALSE(f.HasStripe(marked, 5));
    CRect textOf2 = f.Row(2), textOf4 = f.Row(4), textOf0 = f.Row(0);
    textOf2.top += 11;  // below the stripe
    EXPECT_GT(f.Ink(marked, textOf2), f.Ink(plain, textOf2));
    EXPECT_GT(f.Ink(marked, textOf4), f.Ink(plain, textOf4));
    EXPECT_EQ(f.Ink(marked, textOf0), f.Ink(plain, textOf0)) << "not bold";
}

TEST(QuickListSysInfo, SharesTheOwnerProtocol) {
    SysInfoFixture f;
    // A click on a row with an empty first column, or below the rows, selects nothing.
    QTest::mouseClick(f.list->viewport(), Qt::LeftButton, {}, f.ViewportPoint(1, 1));
    QTest::mouseClick(f.list->viewport(), Qt::LeftButton, {}, QPoint(30, 170));
    EXPECT_EQ(f.list->GetNextItem(-1, LVNI_SELECTED), -1);
    EXPECT_TRUE(f.owner.clicks.empty());
    // The owner refuses and redirects the navigation column.
    f.owner.refuseOrRedirect = -2;
    QTest::mouseClick(f.list->viewport(), Qt::LeftButton, {}, f.ViewportPoint(2, 1));
    EXPECT_EQ(f.list->GetNavigationColumn(), 0);
    EXPECT_EQ(f.list->GetNextItem(-1, LVNI_SELECTED), 2);
    f.owner.refuseOrRedirect = 0;
    QTest::mouseClick(f.list->viewport(), Qt::LeftButton, {}, f.ViewportPoint(0, 1));
    EXPECT_EQ(f.list->GetNavigationColumn(), 0);
    f.owner.refuseOrRedirect = -1;
    QTest::mouseClick(f.list->viewport(), Qt::LeftButton, {}, f.ViewportPoint(0, 1));
    EXPECT_EQ(f.list->GetNavigationColumn(), 1);
    ASSERT_EQ(f.owner.clicks.size(), 3u);
    // Hovering over other rows changes no selection.
    for (int row : {3, 4, 5}) QTest::mouseMove(f.list->viewport(), f.ViewportPoint(row, 0));
    EXPECT_EQ(f.list->GetNextItem(-1, LVNI_SELECTED), 0);
    // Incremental find in the navigation column wraps from the last row once.
    f.list->SetItemState(5, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    f.list->SetFindColumn(0);
    static_cast<QAbstractItemView*>(f.list)->keyboardSearch("mem");
    EXPECT_EQ(f.list->GetNextItem(-1, LVNI_FOCUSED), 2);
    static_cast<QAbstractItemView*>(f.list)->keyboardSearch("nothing");
    EXPECT_EQ(f.list->GetNextItem(-1, LVNI_FOCUSED), 2);
    // The ampersand is shown: "R&D" draws three letters' worth of ink, more than "RD" would.
    QImage shot = f.Shot();
    CRect cell;
    f.list->GetCellBounds(3, 0, LVIR_BOUNDS, &cell);
    int withAmpersand = f.Ink(shot, cell);
    f.owner.rows[3][0] = "RD";
    f.list->Invalidate();
    EXPECT_GT(withAmpersand, f.Ink(f.Shot(), cell));
}

TEST(QuickListSysInfo, EnterStaysInTheList) {
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = new CQuickListSysInfo;
    auto* ok = new QPushButton("OK");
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
}

TEST(QuickListSysInfo, EmptyTextByStringOrIdForBothLists) {
    struct Case {
        bool sysInfo;
        bool byId;
        UINT id;
        const char* text;
        bool drawn;
    } cases[] = {
        {true, false, 0, "Nothing found.", true},
        {true, true, IDS_LIST_NO_ITEMS, nullptr, true},
        {true, true, 59999, nullptr, false},  // no such string: empty, nothing drawn
        {false, true, IDS_LIST_NO_ITEMS, nullptr, true},
        {false, true, 59999, nullptr, false},
        {false, false, 0, "", false},
    };
    ASSERT_FALSE(LoadResourceString(IDS_LIST_NO_ITEMS).isEmpty());
    for (const Case& c : cases) {
        SysInfoListOwner owner;
        owner.resize(400, 160);
        CQuickList* list = c.sysInfo ? new CQuickListSysInfo : new CQuickList;
        list->setParent(&owner);
        list->Create(LVS_REPORT | LVS_OWNERDATA, CRect(0, 0, 400, 160), &owner, 1);
        list->InsertColumn(0, "Item", LVCFMT_LEFT, 200);
        list->SetEmptyText("earlier");
        if (c.byId) {
            list->SetEmptyText(c.id);
        } else {
            list->SetEmptyText(QString(c.text));
        }
        EXPECT_EQ(list->GetEmptyText(), c.byId ? LoadResourceString(c.id) : QString(c.text));
        owner.show();
        guitest::PumpEvents();
        QImage shot = guitest::Grab(list);
        int top = list->contentsRect().top() + list->GetHeaderHeight() + 10;
        int dark = 0;
        for (int y = top; y < top + 20; ++y)
            for (int x = 0; x < shot.width(); ++x) dark += qGray(shot.pixel(x, y)) < 128;
        EXPECT_EQ(dark > 20, c.drawn) << c.sysInfo << " " << c.id;
        if (c.sysInfo && c.byId && c.drawn) guitest::SaveScreenshot(shot, "quick_list_sysinfo_empty");
    }
}

}  // namespace
