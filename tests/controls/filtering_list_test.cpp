// The filtering report list: bounds ordered shortest first, numbers compared by value and texts by
// length then characters, exclusion ranges, cleared filters, tooltips over failing cells, Shift
// ranges and arrow keys that pass over failing rows, and the graded status cells in pixels.
#include <gtest/gtest.h>

#include <QTest>

#include <set>

#include "controls/FilteringListCtrl.h"
#include "gui_support.h"
#include "widget_host.h"

namespace {

using namespace controltest;

// The list is a member, not a heap object, and is declared after the host so that it is destroyed
// first. A Qt parent deletes the children it still has, so the reverse order could delete the list
// twice.
struct FilterFixture {
    WidgetHost host{QSize(520, 260)};
    CFilteringListCtrl list;
    // Rows come into being through SetCellText alone. Each carries its own index in columns 0 and
    // 1, so a filter on column 1 with bounds 2 and 3 speaks of rows 2 and 3 directly.
    explicit FilterFixture(int rows = 0) {
        list.Create(&host, 7);
        const char* titles[] = {"Attr", "Name", "Cur", "Worst", "Raw", "Value", "Limit", "Status"};
        for (int c = 0; c < 8; ++c) list.InsertColumn(c, titles[c], LVCFMT_LEFT, 60);
        for (int i = 0; i < rows; ++i) {
            list.SetCellText(i, 0, QString::number(i));
            list.SetCellText(i, 1, QString::number(i));
        }
        host.ShowActive();
        guitest::PumpEvents();
    }
    std::set<int> Selected() const {
        std::set<int> rows;
        for (int i = 0; i < list.GetItemCount(); ++i)
            if (list.GetItemState(i, LVIS_SELECTED)) rows.insert(i);
        return rows;
    }
    // The cell rectangle counts from above the header, while mouse events sent to the viewport
    // count from below it. Without subtracting the header height a click would land too low, on a
    // later row.
    QPoint RowPoint(int item, int column = 1) {
        CRect cell;
        list.GetSubItemRect(item, column, LVIR_BOUNDS, cell);
        return QPoint(cell.CenterPoint().x, cell.CenterPoint().y - list.GetHeaderHeight());
    }
    void Click(int item, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseClick(list.viewport(), Qt::LeftButton, modifiers, RowPoint(item));
    }
};

TEST(FilteringList, FiltersOrderTheirBoundsAndTestValues) {
    FilterFixture f;
    // Mode 1 accepts the values between the bounds, mode 0 rejects them; from and to are the
    // bounds as SetFilter must have ordered them. Texts go by length first: in [b, abc] "ac" and
    // "zz" pass because two letters lie between one and three, "a" is as long as "b" but sorts
    // before it, and "abcd" is too long.
    struct Case {
        const char* bound1;
        const char* bound2;
        BYTE mode;
        const char* from;
        const char* to;
        std::vector<std::pair<const char*, bool>> values;
    } cases[] = {
        {"10", "9", 1, "9", "10", {{"9.5", true}, {"11", false}, {"9", true}, {"+10", true}, {"8", false}}},
        {"10", "9", 0, "9", "10", {{"9.5", false}, {"11", true}}},
        {"abc", "b", 1, "b", "abc", {{"ac", true}, {"a", false}, {"abcd", false}, {"zz", true}}},
        {"0", "1", 1, "0", "1", {{"1,5", true}, {"2,5", false}, {"-", true}}},
    };
    for (const Case& c : cases) {
        // Setting a filter replaces the column's previous one, so the cases can share column 2 of
        // a single fixture.
        ASSERT_TRUE(f.list.SetFilter(2, c.bound1, c.bound2, c.mode));
        QString from, to;
        bool valid = false;
        ASSERT_TRUE(f.list.GetFilter(2, from, to, valid));
        EXPECT_EQ(from, c.from);
        EXPECT_EQ(to, c.to);
        EXPECT_EQ(valid, c.mode != 0);
        for (auto [value, passes] : c.values) EXPECT_EQ(bool(f.list.MatchFilter(2, value)), passes) << c.bound1 << " " << value;
    }
    // Plain comparison: "ac" is above "abc" and so outside [b, abc].
    f.list.SetFilter(2, "abc", "b", 1);
    EXPECT_FALSE(f.list.MatchFilterText(2, "ac"));
    // Refused: a column beyond the header, an empty bound; columns without a filter accept.
    EXPECT_FALSE(f.list.SetFilter(8, "1", "2", 1));
    EXPECT_FALSE(f.list.SetFilter(1, "", "2", 1));
    QString from, to;
    bool valid;
    EXPECT_FALSE(f.list.GetFilter(5, from, to, valid));
    EXPECT_TRUE(f.list.MatchFilter(5, "anything"));
    EXPECT_FALSE(f.list.ClearFilter(5));
    // Digits, a sign, a point and a comma make a number, and so do an empty text and a lone sign.
    // An exponent, a letter or a leading space makes the value a text.
    struct NumberCase {
        const char* text;
        bool number;
    } numbers[] = {{"", true}, {"1,5", true}, {"-3.2", true}, {"+", true}, {"1e5", false}, {"12a", false}, {" 1", false}};
    for (auto n : numbers) EXPECT_EQ(bool(CFilteringListCtrl::IsNumber(n.text)), n.number) << n.text;
}

TEST(FilteringList, ClearedFilterRejectsNothingAndSetFilterDropsFailingSelections) {
    FilterFixture f(6);
    // Item -1 addresses every row, so all six are selected before the filter comes. SetFilter
    // itself must then deselect 0, 1, 4 and 5.
    f.list.SetItemState(-1, LVIS_SELECTED, LVIS_SELECTED);
    ASSERT_TRUE(f.list.SetFilter(1, "2", "3", 1));
    EXPECT_EQ(f.Selected(), (std::set<int>{2, 3}));
    EXPECT_FALSE(f.list.PassesFilters(0));
    // A row beyond the end counts as failing.
    EXPECT_FALSE(f.list.PassesFilters(99));
    ASSERT_TRUE(f.list.ClearFilter(1));
    QString from, to;
    // Starts as true so that the false checked below can only come from GetFilter. A cleared
    // column still has a filter entry, with empty bounds, whereas GetFilter returns false for a
    // column that never had one.
    bool valid = true;
    ASSERT_TRUE(f.list.GetFilter(1, from, to, valid));
    EXPECT_TRUE(from.isEmpty() && to.isEmpty() && !valid);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(f.list.PassesFilters(i)) << i;
}

TEST(FilteringList, TooltipExplainsAFailingCellOnly) {
    FilterFixture f(6);
    f.list.SetFilter(1, "10", "9", 0);
    // The text changes after the filter was set, so the hit test has to judge the cell's present
    // value.
    f.list.SetCellText(4, 1, "9.5");
    QString text;
    CRect cell;
    f.list.GetSubItemRect(4, 1, LVIR_BOUNDS, cell);
    // The tool id is row * 1000 + column + 1, here 4002, which differs for each cell of the row;
    // -1 means no tooltip. The point keeps the header height, unlike the points for viewport
    // clicks.
    EXPECT_EQ(f.list.OnToolHitTest(cell.CenterPoint(), &text), 4 * 1000 + 1 + 1);
    EXPECT_EQ(text, "Value \"9.5\" filtered by condition: values from \"9\" to \"10\" are invalid.");
    // The same bounds with the mode reversed: 9.5 in row 4 now passes and "3" in row 3 fails.
    f.list.SetFilter(1, "10", "9", 1);
    f.list.GetSubItemRect(3, 1, LVIR_BOUNDS, cell);
    EXPECT_EQ(f.list.OnToolHitTest(cell.CenterPoint(), &text), 3 * 1000 + 1 + 1);
    EXPECT_EQ(text, "Value \"3\" filtered by condition: values from \"9\" to \"10\" are valid.");
    f.list.GetSubItemRect(4, 1, LVIR_BOUNDS, cell);
    EXPECT_EQ(f.list.OnToolHitTest(cell.CenterPoint(), &text), -1) << "a passing cell";
    f.list.GetSubItemRect(3, 0, LVIR_BOUNDS, cell);
    // In a Win32 list view the bounds of subitem 0 span the whole row, so their centre could lie
    // in another column. A point near the left edge is sure to be in column 0.
    EXPECT_EQ(f.list.OnToolHitTest(CPoint(cell.left + 5, cell.CenterPoint().y), &text), -1) << "an unfiltered column";
    EXPECT_EQ(f.list.OnToolHitTest(CPoint(5, 250), &text), -1) << "below the rows";
}

TEST(FilteringList, ShiftClicksAndArrowsPassOverFailingRows) {
    FilterFixture f(10);
    ASSERT_TRUE(f.list.SetFilter(1, "3", "4", 0));  // rows 3 and 4 fail
    f.Click(7);
    EXPECT_EQ(f.Selected(), (std::set<int>{7}));
    // The range runs from the anchor, row 7, up to row 1 and leaves out 3 and 4.
    f.Click(1, Qt::ShiftModifier);
    EXPECT_EQ(f.Selected(), (std::set<int>{1, 2, 5, 6, 7}));
    f.Click(3);
    EXPECT_EQ(f.Selected(), (std::set<int>{})) << "a failing row cannot be selected";
    f.Click(2);
    QTest::keyClick(f.list.viewport(), Qt::Key_Down);
    EXPECT_EQ(f.Selected(), (std::set<int>{5}));
    QTest::keyClick(f.list.viewport(), Qt::Key_Up);
    EXPECT_EQ(f.Selected(), (std::set<int>{2}));
    // The first press extends from row 2 over the failing rows to 5, the second to 6.
    QTest::keyClick(f.list.viewport(), Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(f.list.viewport(), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(f.Selected(), (std::set<int>{2, 5, 6}));
    f.Click(0);
    QTest::keyClick(f.list.viewport(), Qt::Key_Up);
    EXPECT_EQ(f.Selected(), (std::set<int>{0})) << "the first row stays";
    f.Click(9);
    QTest::keyClick(f.list.viewport(), Qt::Key_Down);
    EXPECT_EQ(f.Selected(), (std::set<int>{9})) << "the last row stays";
}

TEST(FilteringList, StatusCellsFollowTheAttributeGrades) {
    // The cases sit on the edges of the grades: attribute 5 gives 0 at 0, 1 from 1 to 2000 and 2
    // at 2001, while 196 already changes to 2 at 1001. Attribute 250 has no grade and gives -1.
    struct Case {
        int attribute, value, limit;
        int grade;
    } grades[] = {
        {4, 0, 5, 1},    {4, 3, 5, 0},    {4, 0, 0, 0},    {194, 70, 0, 0}, {194, 60, 5, 1}, {194, 65, 5, 2},
        {5, 0, 0, 0},    {5, 1, 0, 1},    {5, 2000, 0, 1}, {5, 2001, 0, 2}, {196, 0, 0, 0},  {196, 1000, 0, 1},
        {196, 1001, 0, 2}, {1, 5, 5, 1},  {1, 4, 5, 0},    {7, 6, 5, 1},    {198, 1, 1, 1},  {9, 999, 1, 0},
        {250, 1, 1, -1},
    };
    for (const Case& c : grades) EXPECT_EQ(CFilteringListCtrl::StatusGrade(c.attribute, c.value, c.limit), c.grade) << c.attribute << " " << c.value;

    // Drawn: attribute 4 with l = 5, v = 0 selected shows the warning picture on light blue; 194
    // with l = 0 the good picture; 5 at 2500 red; a row without "YES" white.
    FilterFixture f;
    // Picture 0 marks a row where only the background is compared.
    struct Row {
        const char* attribute;
        const char* value;
        const char* limit;
        const char* flag;
        UINT picture;
        COLORREF back;
    } rows[] = {
        {"4", "0", "5", "YES", 405, RGB(160, 191, 220)},
        {"194", "80", "0", "YES", 401, RGB(200, 255, 200)},
        {"5", "2500", "0", "YES", 403, RGB(255, 55, 55)},
        {"5", "1500", "0", "YES", 402, RGB(255, 255, 0)},
        {"5", "0", "0", "NO", 0, RGB(255, 255, 255)},
    };
    for (int i = 0; i < 5; ++i) {
        f.list.SetCellText(i, 0, rows[i].attribute);
        f.list.SetCellText(i, 5, rows[i].value);
        f.list.SetCellText(i, 6, rows[i].limit);
        f.list.SetCellText(i, 7, rows[i].flag);
    }
    // Selection replaces the grade's background in row 0 but must leave its picture.
    f.list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    guitest::PumpEvents();
    int frame = f.list.frameWidth();
    // Row rectangles count from inside the widget's frame, so the frame is cut off to make image
    // and row coordinates agree.
    QImage image = guitest::Grab(&f.list).copy(frame, frame, f.list.width() - 2 * frame, f.list.height() - 2 * frame);
    for (int i = 0; i < 5; ++i) {
        CRect row;
        ASSERT_TRUE(f.list.GetItemRect(i, &row, LVIR_BOUNDS));
        EXPECT_EQ(row.Height(), 20);
        // With columns 60 pixels wide, x = 400 lies in column 6, right of its short text, which
        // shows that the colour fills more than the status cell.
        EXPECT_EQ(Hex(At(image, 400, row.top + 2)), Hex(rows[i].back)) << i;
        if (!rows[i].picture) continue;
        CBitmap picture;
        ASSERT_TRUE(picture.LoadBitmap(rows[i].picture));
        // The 18 pixel picture sits one pixel inside the 20 pixel row. Both images are brought to
        // one format because QImage's comparison also fails on differing formats.
        QImage shown = image.copy(row.left + 1, row.top + 1, 18, 18).convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(shown == picture.Image().convertToFormat(QImage::Format_RGB32)) << "picture " << rows[i].picture;
    }
    guitest::SaveScreenshot(guitest::Grab(&f.host), "filtering_list");
}

}  // namespace
