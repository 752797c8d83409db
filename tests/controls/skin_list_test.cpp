// The skinned report list: a selected row is drawn white on navy in every column and stays
// selected through painting; the bitmap header draws its background, the first item's edge, one
// separator per item and each title centred and kept inside its column; the list places its own
// bitmap bars beside itself and they drive it.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTest>

#include "controls/SkinListCtrl.h"
#include "gui_support.h"
#include "widget_host.h"

namespace {

using namespace controltest;

constexpr COLORREF kNavy = RGB(0, 0, 128), kListWhite = RGB(255, 255, 255);

struct SkinListFixture {
    WidgetHost host{QSize(300, 220)};
    CSkinListCtrl list;
    SkinListFixture(std::initializer_list<std::pair<const char*, int>> columns, int rows) {
        list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SHOWSELALWAYS, CRect(10, 10, 250, 170), &host, 100);
        list.SetExtendedStyle(LVS_EX_FULLROWSELECT);
        int c = 0;
        for (auto [title, width] : columns) list.InsertColumn(c++, title, LVCFMT_LEFT, width);
        for (int i = 0; i < rows; ++i) {
            list.InsertItem(i, QString("item %1").arg(i));
            for (int s = 1; s < c; ++s) list.SetItemText(i, s, QString("sub %1").arg(s));
        }
        host.ShowActive();
        guitest::PumpEvents();
    }
    // The list's client area, in the coordinates of GetItemRect.
    QImage Rows() {
        int frame = list.frameWidth();
        return guitest::Grab(&list).copy(frame, frame, list.width() - 2 * frame, list.height() - 2 * frame);
    }
    QImage Header() { return guitest::Grab(list.horizontalHeader()); }
};

TEST(SkinList, SelectedRowIsWhiteOnNavyAndStaysSelectedThroughPainting) {
    SkinListFixture f({{"Name", 80}, {"Size", 80}}, 20);
    CRect row1, row2;
    ASSERT_TRUE(f.list.GetItemRect(1, &row1, LVIR_BOUNDS));
    ASSERT_TRUE(f.list.GetItemRect(2, &row2, LVIR_BOUNDS));
    QTest::mouseClick(f.list.viewport(), Qt::LeftButton, {}, QPoint(row1.left + 40, row1.CenterPoint().y - f.list.GetHeaderHeight()));
    ASSERT_TRUE(CSkinListCtrl::IsRowSelected(&f.list, 1));
    int changes = 0;
    QObject::connect(f.list.selectionModel(), &QItemSelectionModel::selectionChanged, [&] { ++changes; });
    QImage image = f.Rows();
    EXPECT_EQ(changes, 0) << "painting changes no selection";
    EXPECT_TRUE(CSkinListCtrl::IsRowSelected(&f.list, 1));
    EXPECT_FALSE(CSkinListCtrl::IsRowSelected(&f.list, 2));
    // Navy behind both columns of the selected row, white text on it; the next row keeps white.
    int y1 = row1.CenterPoint().y;
    EXPECT_EQ(Hex(At(image, 76, y1)), Hex(kNavy));
    EXPECT_EQ(Hex(At(image, 156, y1)), Hex(kNavy));
    int light = 0;
    for (int x = 2; x < 60; ++x)
        for (int y = row1.top + 2; y < row1.bottom - 2; ++y) light += qGray(image.pixel(x, y)) > 160;
    EXPECT_GT(light, 10) << "white text";
    EXPECT_EQ(Hex(At(image, 76, row2.CenterPoint().y)), Hex(kListWhite));
    EXPECT_EQ(CountColour(image, QRect(0, row2.top, 160, row2.Height()), kNavy), 0);
    // Selection through the static helper, and off again.
    CSkinListCtrl::SetRowSelected(&f.list, 2, 1);
    EXPECT_TRUE(CSkinListCtrl::IsRowSelected(&f.list, 2));
    CSkinListCtrl::SetRowSelected(&f.list, 2, 0);
    EXPECT_FALSE(CSkinListCtrl::IsRowSelected(&f.list, 2));
    guitest::SaveScreenshot(guitest::Grab(&f.host), "skin_list");
}

TEST(SkinList, HeaderDrawsBackgroundEdgesSeparatorsAndTitles) {
    SkinListFixture f({{"Name", 60}, {"A title far longer than its column", 70}, {"X", 50}}, 3);
    QImage header = f.Header();
    ASSERT_GE(header.height(), 17);
    const COLORREF top = RGB(238, 240, 240), last = RGB(144, 145, 146);
    struct Probe {
        int x, y;
        COLORREF colour;
    } probes[] = {
        {30, 0, top},      {30, 16, last},                       // background, stretched
        {0, 0, top},       {1, 16, last},                        // the first item's edge
        {59, 0, RGB(134, 134, 134)}, {59, 8, last},              // separators: the dark column
        {129, 8, last},    {179, 8, last},
        {200, 0, top},     {220, 16, last},                      // past the last item
    };
    for (const Probe& p : probes) EXPECT_EQ(Hex(At(header, p.x, p.y)), Hex(p.colour)) << p.x << "," << p.y;
    if (header.height() > 17) { EXPECT_EQ(Hex(At(header, 30, 17)), Hex(kListWhite)) << "white below the bitmaps"; }
    // Dark title pixels: the short title centred in its column, the long one kept inside its own.
    auto darkColumns = [&](int from, int to) {
        int first = -1, lastX = -1;
        for (int x = from; x < to; ++x)
            for (int y = 0; y < header.height(); ++y)
                if (qGray(header.pixel(x, y)) < 90) {
                    if (first < 0) first = x;
                    lastX = x;
                }
        return std::pair(first, lastX);
    };
    auto [nameFirst, nameLast] = darkColumns(2, 57);
    ASSERT_GE(nameFirst, 0);
    EXPECT_NEAR((nameFirst + nameLast) / 2.0, 30, 3);
    auto [longFirst, longLast] = darkColumns(60, 130);
    ASSERT_GE(longFirst, 0);
    EXPECT_GE(longFirst, 62);
    EXPECT_LE(longLast, 127) << "cut with an ellipsis inside its column";
    guitest::SaveScreenshot(header, "skin_list_header");
}

TEST(SkinList, PlacesItsBitmapBarsBesideItselfAndTheyDriveIt) {
    SkinListFixture f({{"Name", 400}}, 60);
    auto [vertical, horizontal] = f.list.PlaceScrollBars();
    EXPECT_TRUE(vertical == CRect(250, 10, 262, 182));
    EXPECT_TRUE(horizontal == CRect(10, 170, 251, 182));
    EXPECT_EQ(f.list.VerticalBar().geometry(), QRect(250, 10, 12, 172));
    EXPECT_EQ(f.list.HorizontalBar().geometry(), QRect(10, 170, 241, 12));
    f.list.InitFlatScrollBars();
    QTest::mouseClick(&f.list.VerticalBar(), Qt::LeftButton, {}, QPoint(6, 172 - 20));
    EXPECT_EQ(f.list.GetScrollPos(SB_VERT), 1);
    QTest::mouseClick(&f.list.HorizontalBar(), Qt::LeftButton, {}, QPoint(241 - 5, 6));
    EXPECT_GT(f.list.GetScrollPos(SB_HORZ), 0);
}

}  // namespace
