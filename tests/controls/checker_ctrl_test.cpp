// The block map: grid geometry and the first block number, cells painted by state (only the rows
// the map shows, and nothing before the total is set), the sticky state 2, Reset drawing only the
// cells it changes, the tip rectangle, and the state bitmaps of the skin.
#include <gtest/gtest.h>

#include "controls/CheckerCtrl.h"
#include "widget_host.h"

namespace {

using namespace controltest;

constexpr COLORREF kGreen = RGB(84, 186, 91), kRed = RGB(232, 38, 38), kGrey = RGB(220, 220, 220);
constexpr COLORREF kBack = RGB(250, 250, 250);

struct CheckerFixture : ::testing::Test {
    WidgetHost host{QSize(300, 100)};
    CCheckerCtrl* map = new CCheckerCtrl;
    void SetUp() override {
        map->Create(WS_CHILD | WS_VISIBLE, CRect(10, 10, 170, 50), &host, 1200);
        host.ShowActive();
    }
    QImage Picture() {
        map->UpdateWindow();
        return map->Surface();
    }
    // The colour in the middle of array index i's cell.
    COLORREF CellColour(const QImage& image, UINT i) {
        CRect cell = map->GetCellRect(int(i / map->GetColumns()), int(i % map->GetColumns()));
        return At(image, cell.left + 3, cell.top + 3);
    }
};

TEST_F(CheckerFixture, GridAndFirstBlockNumberFollowTheBlocksThatFit) {
    struct Case {
        UINT total, first;
        int overflow;
        UINT expectedFirst;
    } cases[] = {
        {100, 7, 0, 0},    // fits: the first block number keeps its value
        {250, 500, 8, 500}, // 13 rows for 5: set
        {101, 9, 1, 9},
        {20, 3, -4, 9},    // fits again: kept from before
    };
    for (const Case& c : cases) {
        map->SetTotalBlocks(c.total, c.first);
        EXPECT_EQ(map->GetColumns(), 20u);
        EXPECT_EQ(map->GetRows(), 5u);
        EXPECT_EQ(map->GetVisibleCount(), 100u);
        EXPECT_EQ(map->GetOverflowRows(), c.overflow) << c.total;
        EXPECT_EQ(map->GetFirstBlock(), c.expectedFirst) << c.total;
    }
}

TEST_F(CheckerFixture, NothingIsDrawnBeforeTheTotalThenCellsByState) {
    map->Refresh();
    QImage before = Picture();
    for (COLORREF c : {kBack, kGrey, kGreen, kRed}) EXPECT_EQ(CountColour(before, before.rect(), c), 0) << Hex(c);

    // 47 pixels high: still 5 whole rows, and the top of the sixth shows.
    map->setGeometry(10, 10, 160, 47);
    map->SetTotalBlocks(250, 1000);
    EXPECT_EQ(map->GetOverflowRows(), 8);
    map->SetBlock(1000, 1);
    map->SetBlock(1001, 2);
    map->SetBlock(1001, 1);  // state 2 stays
    map->SetBlock(1119, 1);  // last index painted: the sixth row, half below the client area
    map->SetBlock(1120, 1);  // not shown
    map->SetBlock(999, 1);   // before the first block: ignored
    map->SetBlock(1250, 1);  // past the last block: ignored
    EXPECT_EQ(map->GetBlock(1001), 2);
    EXPECT_EQ(map->GetBlock(999), 0);
    EXPECT_EQ(map->GetBlock(1250), 0);
    map->Refresh();
    QImage image = Picture();
    EXPECT_EQ(Hex(At(image, 0, 0)), Hex(kBack)) << "background outside the cells";
    EXPECT_EQ(Hex(CellColour(image, 0)), Hex(kGreen));
    EXPECT_EQ(Hex(CellColour(image, 1)), Hex(kRed));
    EXPECT_EQ(Hex(CellColour(image, 2)), Hex(kGrey));
    EXPECT_EQ(Hex(At(image, 8 * 19 + 1, 8 * 5 + 1 - 8)), Hex(kGrey)) << "index 99";
    // Index 119 lies in the sixth row (y 41..47), partly below the client area: painted, clipped.
    EXPECT_TRUE(map->IsBlockVisible(119));
    EXPECT_EQ(Hex(At(image, 155, 43)), Hex(kGreen)) << "index 119";
    EXPECT_EQ(CountColour(image, image.rect(), kGreen), 49 + 7 * 6) << "cell 0 whole, cell 119 cut";
    // Cells are 7 x 7 with a free pixel on their left and top.
    EXPECT_EQ(Hex(At(image, 0, 3)), Hex(kBack));
    EXPECT_EQ(Hex(At(image, 1, 1)), Hex(kGreen));
    EXPECT_EQ(Hex(At(image, 7, 7)), Hex(kGreen));
    EXPECT_EQ(Hex(At(image, 8, 8)), Hex(kBack));
}

TEST_F(CheckerFixture, RefreshBlockAndResetDrawOnlyTheirCells) {
    map->SetTotalBlocks(100, 0);
    map->Refresh();
    Picture();
    map->SetBlock(3, 1);
    EXPECT_EQ(Hex(CellColour(Picture(), 3)), Hex(kGrey)) << "SetBlock does not draw";
    map->RefreshBlock(3);
    EXPECT_EQ(Hex(CellColour(Picture(), 3)), Hex(kGreen));
    // A new total clears the states without drawing: cell 3 still shows green. Reset then draws
    // the cells it clears (7) and leaves the others (3) as they are.
    map->SetTotalBlocks(100, 0);
    map->SetBlock(7, 2);
    map->Reset();
    QImage image = Picture();
    EXPECT_EQ(map->GetBlock(7), 0);
    EXPECT_EQ(Hex(CellColour(image, 7)), Hex(kGrey));
    EXPECT_EQ(Hex(CellColour(image, 3)), Hex(kGreen));
    guitest::SaveScreenshot(GrabInParent(map), "checker_ctrl");
}

TEST_F(CheckerFixture, TipRectangleTurnsAtTheClientEdges) {
    struct Case {
        int x, y;
        const char* text;
        CRect expected;
    } cases[] = {
        {150, 30, "ab", CRect(90, 5, 150, 30)},
        {10, 5, "ab", CRect(10, 5, 70, 30)},
        {10, 5, "abcdefg", CRect(10, 5, 94, 30)},
        {100, 10, "abcdef", CRect(28, 10, 100, 35)},
    };
    for (const Case& c : cases) {
        map->SetTipRect(c.x, c.y, c.text);
        CRect tip = map->GetTipRect();
        EXPECT_TRUE(tip == c.expected) << c.x << "," << c.y << " " << c.text << ": " << tip.left << "," << tip.top
                                       << "," << tip.right << "," << tip.bottom;
    }
}

TEST_F(CheckerFixture, NarrowMapHasNoColumnsAndDrawsNoCells) {
    map->setGeometry(10, 10, 7, 40);
    map->SetTotalBlocks(10, 4);
    EXPECT_EQ(map->GetColumns(), 0u);
    EXPECT_EQ(map->GetFirstBlock(), 4u);
    map->SetBlock(4, 1);
    map->RefreshBlock(4);
    map->Refresh();
    QImage image = Picture();
    EXPECT_EQ(CountColour(image, image.rect(), kGreen), 0);
    EXPECT_EQ(CountColour(image, image.rect(), kGrey), 0);
}

TEST(CheckerBitmaps, StateSquaresComeFromTheSkin) {
    WidgetHost host;
    CCheckerCtrl map;
    map.Create(WS_CHILD, CRect(0, 0, 80, 80), &host, 1);
    const COLORREF faces[] = {kGreen, kRed, kGrey};
    for (int i = 0; i < 3; ++i) {
        const CBitmap& bitmap = map.GetStateBitmap(i);
        ASSERT_TRUE(bitmap.IsCreated()) << 182 + i;
        EXPECT_EQ(bitmap.GetSize().cx, 7);
        EXPECT_EQ(bitmap.GetSize().cy, 7);
        EXPECT_EQ(Hex(At(bitmap.Image(), 3, 3)), Hex(faces[i]));
        COLORREF edge = At(bitmap.Image(), 0, 0);
        EXPECT_LT(GetRValue(edge) + GetGValue(edge) + GetBValue(edge),
                  GetRValue(faces[i]) + GetGValue(faces[i]) + GetBValue(faces[i]));
    }
    map.setParent(nullptr);
}

}  // namespace
