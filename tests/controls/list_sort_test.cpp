// Sorting a report list by one column through CompareListColumns: integer columns by value, text
// columns by bytes, the direction from g_bSortUp, never an answer of 0, and only the sorted
// column's header item carrying the arrow bitmap.
#include <gtest/gtest.h>

#include <vector>

#include "controls/ListSort.h"
#include "gui_support.h"
#include "widget_host.h"

namespace {

using namespace controltest;

// Runs CompareListColumns through a real seven-column report list and reads the outcome back from
// its rows and header. Fill replaces the rows, then Sorted sets the global g_bSortUp, hands the
// column and list to the comparison by address through SortItemsEx, and collects the column's
// texts in their new order. HasArrow then looks at what the sort left in the header. Tests that
// call CompareListColumns directly have to set g_bSortUp themselves, as the direction is not part
// of ListSortParams. The arrow bitmap test needs no list at all.
struct SortFixture {
    WidgetHost host{QSize(400, 200)};
    CListCtrl list;
    SortFixture() {
        list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT, CRect(0, 0, 400, 200), &host, 1);
        for (int c = 0; c < 7; ++c) list.InsertColumn(c, QString("C%1").arg(c), LVCFMT_LEFT, 50);
    }
    void Fill(int column, const std::vector<QString>& texts) {
        list.DeleteAllItems();
        for (int i = 0; i < int(texts.size()); ++i) {
            // A column other than 0 is a subitem, so its row must first exist under the filler
            // text "row".
            list.InsertItem(i, column == 0 ? texts[size_t(i)] : QString("row"));
            list.SetItemText(i, column, texts[size_t(i)]);
        }
    }
    std::vector<QString> Sorted(int column, BYTE up) {
        g_bSortUp = up;
        // The comparison gets only this address, so params has to outlive the SortItemsEx call.
        // The rows are read back straight after it.
        ListSortParams params{column, &list};
        list.SortItemsEx(CompareListColumns, LPARAM(&params));
        std::vector<QString> out;
        for (int i = 0; i < list.GetItemCount(); ++i) out.push_back(list.GetItemText(i, column));
        // The direction is global and would otherwise carry over into a later test.
        g_bSortUp = 0;
        return out;
    }
    bool HasArrow(int column) {
        HDITEM item;
        item.mask = HDI_FORMAT | HDI_BITMAP;
        EXPECT_TRUE(list.GetHeaderItem(column, &item));
        bool flags = (item.fmt & HDF_BITMAP) && (item.fmt & HDF_BITMAP_ON_RIGHT);
        // The format flags and the bitmap handle must agree: flags without a bitmap, or a bitmap
        // without both flags, fail here.
        EXPECT_EQ(flags, item.hbm != nullptr) << column;
        return flags;
    }
};

TEST(ListSort, OrdersByColumnKindAndDirection) {
    using Texts = std::vector<QString>;
    // The same flag means opposite directions for the two kinds: up = 0 puts integers in
    // descending order but texts in ascending order. Column 2 puts "10" before "9" because the
    // byte '1' is below '9', while column 1 compares 10 with 9. In column 6 the capitals come
    // first: 'B' is 0x42, 'Z' 0x5A and 'a' 0x61.
    struct Case {
        int column;
        BYTE up;
        Texts rows, expected;
    } cases[] = {
        {1, 0, {"9", "10", "2"}, {"10", "9", "2"}},      // integers descending
        {1, 1, {"9", "10", "2"}, {"2", "9", "10"}},      // integers ascending
        {3, 0, {"-5", "7", "0"}, {"7", "0", "-5"}},
        {0, 0, {"abd", "abc", "b"}, {"abc", "abd", "b"}},  // texts ascending
        {0, 1, {"abd", "abc", "b"}, {"b", "abd", "abc"}},  // texts descending
        {2, 0, {"9", "10"}, {"10", "9"}},                  // a text column orders by bytes
        {6, 0, {"Z", "a", "B"}, {"B", "Z", "a"}},
    };
    SortFixture f;
    for (const Case& c : cases) {
        f.Fill(c.column, c.rows);
        EXPECT_EQ(f.Sorted(c.column, c.up), c.expected) << "column " << c.column << " up " << int(c.up);
    }
}

TEST(ListSort, EqualIntegersNeverCompareEqualAndAnUnknownColumnIsOne) {
    SortFixture f;
    f.Fill(1, {"42", "42", "42", "7"});
    ListSortParams params{1, &f.list};
    g_bSortUp = 1;
    // Rows 0 and 1 both hold 42, so the direction alone decides the answer: 1 with g_bSortUp set,
    // -1 without.
    EXPECT_EQ(CompareListColumns(0, 1, LPARAM(&params)), 1);
    g_bSortUp = 0;
    EXPECT_EQ(CompareListColumns(0, 1, LPARAM(&params)), -1);
    // The list has columns 0 to 6, so 7 is the first index past the end. The answer is 1 although
    // g_bSortUp is 0 here.
    ListSortParams beyond{7, &f.list};
    EXPECT_EQ(CompareListColumns(0, 3, LPARAM(&beyond)), 1);
    // Answers that are never 0 still sort every row exactly once.
    EXPECT_EQ(f.Sorted(1, 0), (std::vector<QString>{"42", "42", "42", "7"}));
    EXPECT_EQ(f.Sorted(1, 1), (std::vector<QString>{"7", "42", "42", "42"}));
}

TEST(ListSort, OnlyTheSortedHeaderItemCarriesTheArrow) {
    SortFixture f;
    f.Fill(0, {"b", "a"});
    f.Sorted(0, 0);
    EXPECT_TRUE(f.HasArrow(0));
    // Sorting column 2 after column 0 shows that the old arrow is taken away as well as the new
    // one set. Fill wrote only column 0, so both texts compared here are empty, and the arrow must
    // still appear.
    f.Sorted(2, 1);
    for (int c = 0; c < 7; ++c) EXPECT_EQ(f.HasArrow(c), c == 2) << c;
    f.host.show();
    guitest::SaveScreenshot(guitest::Grab(&f.host), "list_sort_header");
}

TEST(ListSort, ArrowsAreEmbossedTrianglesUpAndDown) {
    const COLORREF face = GetSysColor(COLOR_BTNFACE), light = GetSysColor(COLOR_BTNHIGHLIGHT),
                   dark = GetSysColor(COLOR_BTNSHADOW);
    struct Probe {
        BOOL up;
        int x, y;
        COLORREF colour;
    } probes[] = {
        {TRUE, 8, 4, light},  {TRUE, 7, 11, light}, {TRUE, 11, 10, light}, {TRUE, 3, 11, dark},
        {TRUE, 8, 3, face},   {TRUE, 2, 11, face},   {TRUE, 0, 0, face},
        {FALSE, 11, 4, light}, {FALSE, 9, 8, light}, {FALSE, 7, 4, dark},  {FALSE, 3, 4, dark},
        {FALSE, 6, 12, dark}, {FALSE, 7, 12, face}, {FALSE, 8, 11, face},  {FALSE, 15, 15, face},
    };
    for (BOOL up : {TRUE, FALSE}) {
        // The caller owns the returned bitmap, and the unique_ptr deletes it at the end of each
        // pass.
        std::unique_ptr<CBitmap> arrow(CreateSortArrowBitmap(up));
        ASSERT_EQ(arrow->GetSize().cx, 16);
        ASSERT_EQ(arrow->GetSize().cy, 16);
        for (const Probe& p : probes)
            if (p.up == up) { EXPECT_EQ(Hex(At(arrow->Image(), p.x, p.y)), Hex(p.colour)) << up << " " << p.x << "," << p.y; }
        // The dark side is one pixel wide on every row it crosses.
        for (int y = up ? 4 : 5; y < (up ? 11 : 12); ++y) EXPECT_EQ(CountColour(arrow->Image(), QRect(0, y, 16, 1), dark), 1) << y;
        guitest::SaveScreenshot(arrow->Image().scaled(64, 64), up ? "sort_arrow_up" : "sort_arrow_down");
    }
}

}  // namespace
