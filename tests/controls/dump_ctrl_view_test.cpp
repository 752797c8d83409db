// The dump control's model, layout and painting: digit counts, elements per line and the scroll
// range as the layout's formulas give them, the info bar's fields left out or wrapped, the cell
// texts against od, and sampled pixels of changed values, the selection, the hover frame and the
// disabled state. Screenshots of each column set and mode go to the build tree.
#include <QFile>

#include <functional>

#include <cstdio>
#include <sstream>

#include "dump_fixture.h"
#include "platform/qt/WindowClass.h"
#include "support/support.h"

namespace {

using namespace controltest;

// Text is anti-aliased: a colour is recognised by its hue, not by exact pixels.
bool Reddish(COLORREF c) { return GetRValue(c) > 150 && GetGValue(c) < 110 && GetBValue(c) < 110; }
bool Bluish(COLORREF c) { return GetBValue(c) > 150 && GetRValue(c) < 110 && GetGValue(c) < 110; }
// The limits are lower than for red and blue, so that a dark green such as (0, 128, 0) passes. The
// tests use this to find address text.
bool Greenish(COLORREF c) { return GetGValue(c) > 110 && GetRValue(c) < 90 && GetBValue(c) < 90; }

// The rectangle is cut to the image first, so an empty one or one outside counts 0 and no pixel
// beyond the edge is read. QRect's bottom and right are inclusive, hence the comparisons with <=.
int CountWhere(const QImage& image, const CRect& rect, bool (*test)(COLORREF)) {
    int count = 0;
    QRect area = rect.ToQRect().intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) count += test(At(image, x, y));
    return count;
}

// Every pixel position in these tests is built from the 7 by 14 character cell and the 16 pixel
// scroll bar. If this test fails, look at the font first; the others will fail as a result.
TEST_F(DumpFixture, FontGivesTheGeometryTheTablesCountOn) {
    Show(16, 542, 50);
    EXPECT_EQ(dump->GetCharWidth(), 7);
    EXPECT_EQ(dump->GetLineHeight(), 14);
    EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), 16);
    EXPECT_EQ(dump->property("windowClass").toString(), "MFCDumpCtrl");
    EXPECT_TRUE(IsWindowClassRegistered("MFCDumpCtrl"));
    const char* titles[] = {"Addr", "Hex", "Dec", "Bin", "Oct", "Ascii"};
    // The titles are stored by kind, 0 for the address up to 5 for the characters. Tables of six
    // values in these tests use the same order.
    for (int kind = 0; kind < 6; ++kind) EXPECT_EQ(g_strDumpColumnTitles[kind], titles[kind]);
}

// The address gets as many hex digits as the last address needs, but at least four. 16 bytes at
// 0xFFF0 end at 0xFFFF and need four; at 0x10000 they end at 0x1000F and need five. 32 bytes in
// word mode at 0x1FFF0 are 16 elements ending at 0x1FFFF, again five. A last address that turns
// negative gives twelve.
TEST_F(DumpFixture, DigitCountsFollowTheLastAddressAndTheElementSize) {
    struct Case {
        int length, offset;
        DWORD extra;
        int digits[6];
    } cases[] = {
        {0, 0, 0, {12, 2, 3, 8, 3, 1}},          // no data: the last address is -1
        {16, 0x10000, 0, {5, 2, 3, 8, 3, 1}},
        {16, 0xFFF0, 0, {4, 2, 3, 8, 3, 1}},
        {16, 0x100000, 0, {6, 2, 3, 8, 3, 1}},
        {32, 0x1FFF0, DUMP_WORD, {5, 4, 5, 16, 6, 1}},
        {16, -5, 0, {4, 2, 3, 8, 3, 1}},          // a negative offset counts as 0
        {16, 0x7FFFFFF0, 0, {8, 2, 3, 8, 3, 1}},
        {16, 0x7FFFFFF8, 0, {12, 2, 3, 8, 3, 1}},  // the last address wraps past 32 bits
    };
    for (const Case& c : cases) {
        Show(c.length, 542, 50, kPlainColumns | c.extra);
        dump->SetAddressOffset(c.offset, FALSE);
        for (int kind = 0; kind < 6; ++kind)
            EXPECT_EQ(dump->GetDigits(kind), c.digits[kind]) << c.length << " at " << c.offset << " kind " << kind;
    }
    // The last row of the table is still in force: 0x7FFFFFF8 + 15 is 0x80000007, shown with
    // twelve digits.
    EXPECT_EQ(dump->CellText(DUMP_KIND_ADDRESS, 15), " 000080000007 ");
    dump->SetAddressOffset(-1, FALSE);
    EXPECT_EQ(dump->GetAddressOffset(), 0);
}

// The scroll maximum is the number of lines, rounded up, less the two lines shown. 64 elements at
// 14 per line make 5 lines and a maximum of 3; at 16 per line they make 4 lines and a maximum of
// 2. Word mode halves the element count first: 32 words at 9 per line are 4 lines, so 2. When no
// element fits, or no data column is shown, all three numbers are 0.
TEST_F(DumpFixture, ElementsPerLineAndScrollRangeFollowTheLayout) {
    struct Case {
        const char* what;
        int count, width, height;
        DWORD styles;
        int perLine, perPage, maximum;
    } cases[] = {
        {"address, hex, chars", 64, 500, 50, kPlainColumns, 14, 28, 3},
        {"16 per line", 64, 542, 50, kPlainColumns, 16, 32, 2},
        {"one pixel less", 64, 541, 50, kPlainColumns, 15, 30, 3},
        {"30 bytes in a 32-element page", 30, 542, 50, kPlainColumns, 16, 32, 0},
        {"33 bytes", 33, 542, 50, kPlainColumns, 16, 32, 1},
        {"every column", 64, 700, 50, 0x3F, 4, 8, 14},
        {"words, hex", 64, 400, 50, DUMP_COL_ADDRESS | DUMP_COL_HEX | DUMP_WORD, 9, 18, 2},
        {"words, binary of 17 characters", 64, 310, 50, DUMP_COL_ADDRESS | DUMP_COL_BIN | DUMP_WORD, 1, 2, 30},
        {"characters only", 400, 200, 50, DUMP_COL_ASCII, 21, 42, 18},
        {"too narrow", 64, 60, 50, kPlainColumns, 0, 0, 0},
        {"no data column", 64, 542, 50, DUMP_COL_ADDRESS, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Show(c.count, c.width, c.height, c.styles);
        EXPECT_EQ(dump->GetElementsPerLine(), c.perLine) << c.what;
        EXPECT_EQ(dump->GetElementsPerPage(), c.perPage) << c.what;
        EXPECT_EQ(dump->GetScrollBar()->minimum(), 0) << c.what;
        EXPECT_EQ(dump->GetScrollBar()->maximum(), c.maximum) << c.what;
        // The bar disappears exactly when there is nothing to scroll.
        EXPECT_EQ(dump->GetScrollBar()->isHidden(), c.maximum == 0) << c.what;
        QImage image = dump->Surface();
        // Address text is the only green in the picture, so a green pixel shows that the column
        // was drawn. It stays away when no element fits, even if its style is set.
        bool addressDrawn = CountWhere(image, CRect(image.rect()), Greenish) > 0;
        EXPECT_EQ(addressDrawn, c.perLine > 0 && (c.styles & DUMP_COL_ADDRESS)) << c.what;
    }
}

TEST_F(DumpFixture, ColumnRectanglesAndCellsAtSixteenPerLine) {
    Show(40, 542, 80);
    struct Column {
        // For 16 elements the hex column takes 16 * 21 + 7 = 343 pixels and the character column
        // 16 * 8 + 14 = 142, which gives the edges 385 and 527.
        int kind, left, right;
    } columns[] = {{DUMP_KIND_ADDRESS, 0, 42}, {DUMP_KIND_HEX, 42, 385}, {DUMP_KIND_ASCII, 385, 527}};
    for (const Column& c : columns) {
        EXPECT_EQ(dump->GetColumnRect(c.kind).left, c.left) << c.kind;
        EXPECT_EQ(dump->GetColumnRect(c.kind).right, c.right) << c.kind;
        EXPECT_EQ(dump->GetColumnRect(c.kind).top, 14) << "below the header";
    }
    // Cells: hex 21 pixels apart from 42 + 3, characters 8 apart from 385 + 6; rows 14 high from
    // 14 + 3.
    EXPECT_TRUE(dump->GetCellRect(17, DUMP_AREA_COLUMN(DUMP_KIND_HEX)) == CRect(66, 31, 87, 45));
    // Element 17 is the second cell of the second row: 385 + 6 + 8 = 399. A character cell is 9
    // wide at a distance of 8, so it shares one pixel column with its neighbour.
    EXPECT_TRUE(dump->GetCellRect(17, DUMP_AREA_COLUMN(DUMP_KIND_ASCII)) == CRect(399, 31, 408, 45));
    EXPECT_TRUE(dump->GetCellRect(16, DUMP_AREA_COLUMN(DUMP_KIND_ADDRESS)) == CRect(3, 31, 38, 45));
    struct Hit {
        QPoint at;
        int area, index;
    } hits[] = {
        {{70, 35}, DUMP_AREA_COLUMN(DUMP_KIND_HEX), 17},
        {{402, 35}, DUMP_AREA_COLUMN(DUMP_KIND_ASCII), 17},
        {{20, 35}, DUMP_AREA_COLUMN(DUMP_KIND_ADDRESS), 16},
        {{70, 63}, -1, -1},        // row 3 holds elements 32 to 39 only at the left
        {{360, 63}, -1, -1},       // past element 39
        {{120, 5}, -1, 0},         // the header: nothing, and the current element
        {{530, 35}, -1, -1},       // right of the last column
    };
    for (const Hit& h : hits) {
        // Starts at a value no case expects, so a miss that leaves the index unwritten is noticed.
        // Most misses give -1, but the header gives the current element.
        int index = 99;
        EXPECT_EQ(dump->HitTest(CPoint(h.at), &index), h.area) << h.at.x() << "," << h.at.y();
        EXPECT_EQ(index, h.index) << h.at.x() << "," << h.at.y();
    }
}

// A field is its title and then its value, each with two extra characters at 7 pixels. Hex needs 5
// * 7 = 35 for the title and 4 * 7 = 28 for the value. At width 300 the binary field would end at
// 217 + 35 + 70 = 322, so it starts a new row. At width 90 it would end at 105 even on a row of
// its own, and is left out.
TEST_F(DumpFixture, InfoBarFieldsAreLeftOutOrWrapped) {
    const DWORD bar = kPlainColumns | DUMP_BAR_ADDRESS | DUMP_BAR_HEX | DUMP_BAR_DEC | DUMP_BAR_BIN | DUMP_BAR_ASCII;
    struct Case {
        int width;
        // Indexed by kind; an empty rectangle means the field is not shown, as for octal, whose
        // style is not set.
        CRect fields[6];
        CRect barRect;
    } cases[] = {
        {542,
         {CRect(42, 2, 84, 14), CRect(119, 2, 147, 14), CRect(182, 2, 217, 14), CRect(252, 2, 322, 14), CRect(),
          CRect(371, 2, 392, 14)},
         CRect(0, 0, 542, 16)},
        {300,
         {CRect(42, 2, 84, 14), CRect(119, 2, 147, 14), CRect(182, 2, 217, 14), CRect(35, 16, 105, 28), CRect(),
          CRect(154, 16, 175, 28)},
         CRect(0, 0, 300, 30)},
        {90,
         {CRect(), CRect(35, 2, 63, 14), CRect(35, 16, 70, 28), CRect(), CRect(), CRect(49, 30, 70, 42)},
         CRect(0, 0, 90, 44)},
    };
    for (const Case& c : cases) {
        Show(40, c.width, 120, bar);
        for (int kind = 0; kind < 6; ++kind) {
            CRect field = dump->GetInfoFieldRect(kind);
            EXPECT_TRUE(field == c.fields[kind]) << c.width << " kind " << kind << ": " << field.left << ","
                                                 << field.top << "," << field.right << "," << field.bottom;
        }
        // Every row adds 14 pixels to a base of 2, so one, two and three rows end at 16, 30 and
        // 44.
        EXPECT_TRUE(dump->GetInfoBarRect() == c.barRect) << c.width << ": bottom " << dump->GetInfoBarRect().bottom;
        EXPECT_EQ(dump->GetColumnRect(DUMP_KIND_HEX).top, c.barRect.bottom + 14) << "header below the bar";
    }
    // The bar shows the current element in every base.
    dump->SetSelection(5, -1, FALSE);
    EXPECT_EQ(dump->CellText(DUMP_KIND_BIN, 5), " 00100110 ");
    EXPECT_EQ(dump->CellText(DUMP_KIND_DEC, 5), "  38 ");
    // With no cell under the mouse, the current element is the selected one.
    EXPECT_EQ(dump->CurrentIndex(), 5);
}

TEST_F(DumpFixture, WordModeLeavesTheOddByteOutAndReadsInTheStyleOrder) {
    data = {0x12, 0x34, 0xAB, 0xCD, 0x7F};
    dump->SetStyles(0x3F | DUMP_WORD, FALSE);
    dump->SetData(5, data.data(), nullptr, FALSE);
    // Five bytes make two whole words; the trailing 0x7F belongs to no element.
    EXPECT_EQ(dump->GetCount(), 2);
    struct Case {
        DWORD order;
        int kind, index;
        const char* text;
    } cases[] = {
        {0, DUMP_KIND_HEX, 0, " 1234 "},
        {0, DUMP_KIND_DEC, 1, " 43981 "},
        {0, DUMP_KIND_BIN, 0, " 00010010-00110100 "},
        {0, DUMP_KIND_OCT, 0, "  11064 "},
        {0, DUMP_KIND_ASCII, 0, " 4 "},
        {DUMP_LITTLE_ENDIAN, DUMP_KIND_HEX, 0, " 3412 "},
        {DUMP_LITTLE_ENDIAN, DUMP_KIND_HEX, 1, " CDAB "},
        {0, DUMP_KIND_ADDRESS, 1, " 0001 "},
    };
    for (const Case& c : cases) {
        dump->ModifyStyles(c.order, DUMP_LITTLE_ENDIAN, FALSE);
        // Numbers are padded on the left to the widest value of a word, so octal 11064 gets a
        // second space before it. The character column shows the low byte of the value: 0x34 is
        // the character 4.
        EXPECT_EQ(dump->CellText(c.kind, c.index).toStdString(), c.text);
    }
    EXPECT_EQ(dump->GetDataValue(3), 0) << "past the data";
    // Element 1 starts at byte 2. Of the four bytes asked for only AB, CD and 7F exist, so the
    // value is built from three; the odd byte that has no cell can still be read this way.
    EXPECT_EQ(dump->GetDataValue(1, TRUE, 1, 4), 0xABCD7F) << "bytes past the data are not read";
}

// The address and byte cells of a small file, 16 per line, against od.
TEST_F(DumpFixture, CellsEqualOdOfTheSameFile) {
    std::string image = testsupport::FixturePath("fat12.img");
    QFile source(QString::fromStdString(image));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << image;
    // 77 bytes are four full lines and one of 13, so a short last line is compared too.
    QByteArray head = source.read(77);
    ASSERT_EQ(head.size(), 77);
    testsupport::TempDir temp;
    std::string path = temp / "head.bin";
    testsupport::WriteWholeFile(path, std::vector<uint8_t>(head.begin(), head.end()));

    FILE* pipe = popen(("od -A x -t x1 '" + path + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::vector<std::string>> odLines;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream words(line);
        std::vector<std::string> tokens;
        for (std::string word; words >> word;) tokens.push_back(word);
        // od ends with a line that holds only the final offset; lines with a single word are
        // dropped. A line od folds into an asterisk would be dropped as well, which the check for
        // five lines would catch.
        if (tokens.size() > 1) odLines.push_back(tokens);
    }
    ASSERT_EQ(pclose(pipe), 0);

    data.assign(head.begin(), head.end());
    dump->setGeometry(0, 0, 542, 120);
    dump->SetStyles(kPlainColumns, FALSE);
    dump->SetData(int(data.size()), data.data(), nullptr, FALSE);
    Paint();
    ASSERT_EQ(dump->GetElementsPerLine(), 16);
    ASSERT_EQ(odLines.size(), 5u);
    for (size_t row = 0; row < odLines.size(); ++row) {
        int first = int(row) * 16;
        QString address = dump->CellText(DUMP_KIND_ADDRESS, first).trimmed();
        // Compared as numbers, because od and the control pad their addresses to different
        // lengths.
        EXPECT_EQ(address.toUInt(nullptr, 16), std::stoul(odLines[row][0], nullptr, 16)) << "line " << row;
        for (size_t i = 1; i < odLines[row].size(); ++i) {
            // Word 0 of an od line is the address, so word i is byte i - 1 of that line.
            QString cell = dump->CellText(DUMP_KIND_HEX, first + int(i) - 1);
            EXPECT_EQ(cell.trimmed().toLower().toStdString(), odLines[row][i]) << "line " << row << " byte " << i;
            EXPECT_EQ(cell.size(), 4);
        }
    }
    // With a substitute, the character column shows values below 32 as ".".
    dump->SetUnprintableChar('.', FALSE);
    for (int i = 0; i < int(data.size()); ++i) {
        QString expected = data[size_t(i)] < 32 ? "." : QString(QChar(char16_t(data[size_t(i)])));
        EXPECT_EQ(dump->CellText(DUMP_KIND_ASCII, i), " " + expected + " ") << i;
    }
}

TEST_F(DumpFixture, ChangedValuesAloneTakeTheChangedColour) {
    Show(40, 542, 80);
    std::vector<BYTE> original = data;
    // Only the comparison copy is altered; the shown data stays as it is. Flipping a single bit is
    // enough for the whole element to count as changed.
    original[5] ^= 0x40;
    original[9] ^= 0x01;
    dump->SetColor(DUMP_CLR_TEXT, RGB(0, 0, 255), FALSE);
    dump->SetColor(DUMP_CLR_CHANGED, RGB(255, 0, 0), FALSE);
    dump->SetData(40, data.data(), original.data(), FALSE);
    QImage image = Paint();
    // Covers the two full lines, elements 0 to 31. Both colours are checked for the hex digits, so
    // an element must carry exactly one of them.
    for (int i = 0; i < 32; ++i) {
        bool changed = i == 5 || i == 9;
        CRect hex = dump->GetCellRect(i, DUMP_AREA_COLUMN(DUMP_KIND_HEX));
        EXPECT_EQ(CountWhere(image, hex, Reddish) > 0, changed) << i;
        EXPECT_EQ(CountWhere(image, hex, Bluish) > 0, !changed) << i;
        CRect chars = dump->GetCellRect(i, DUMP_AREA_COLUMN(DUMP_KIND_ASCII));
        EXPECT_EQ(CountWhere(image, chars, Reddish) > 0, changed) << i;
    }
    // The same buffer as its own original: nothing in the changed colour.
    dump->SetData(40, data.data(), data.data(), FALSE);
    image = Paint();
    EXPECT_EQ(CountWhere(image, dump->GetDumpRect(), Reddish), 0);
    guitest::SaveScreenshot(image, "dump_ctrl_changed");
}

TEST_F(DumpFixture, SelectionHoverFrameAndDisabledColours) {
    Show(40, 542, 80, kPlainColumns | DUMP_MULTISELECT | DUMP_SEPARATORS);
    // Only the hover colour is set by the test; the selection colour has to match the control's
    // own default.
    const COLORREF selection = RGB(0, 255, 255), hover = RGB(255, 0, 255);
    dump->SetColor(DUMP_CLR_HOVER, hover, FALSE);
    dump->SetSelection(3, 5, FALSE);
    QImage image = Paint();
    for (int i = 0; i < 8; ++i) {
        CRect hex = dump->GetCellRect(i, DUMP_AREA_COLUMN(DUMP_KIND_HEX));
        CRect chars = dump->GetCellRect(i, DUMP_AREA_COLUMN(DUMP_KIND_ASCII));
        bool selected = i >= 3 && i <= 5;
        // The range includes both ends, 3 and 5. For hex cells a count of up to 20 pixels still
        // passes as unselected; character cells must have none.
        EXPECT_EQ(CountColour(image, hex.ToQRect(), selection) > 20, selected) << i;
        EXPECT_EQ(CountColour(image, chars.ToQRect(), selection) > 0, selected) << i;
    }
    // The fill leaves half a character free on either side of the hex digits.
    CRect cell = dump->GetCellRect(4, DUMP_AREA_COLUMN(DUMP_KIND_HEX));
    EXPECT_EQ(Hex(At(image, cell.left + 1, cell.top + 2)), Hex(selection));
    EXPECT_EQ(Hex(At(image, cell.left, cell.top + 2)), Hex(RGB(255, 255, 255)));

    MoveTo(CellCentre(18, DUMP_AREA_COLUMN(DUMP_KIND_HEX)));
    CRect frame = dump->GetHoverRect();
    ASSERT_FALSE(frame.IsRectEmpty());
    // Reads the surface without asking for a new paint, so the frame must have been drawn by the
    // mouse move itself.
    image = dump->Surface();
    EXPECT_EQ(Hex(At(image, frame.left, frame.top)), Hex(hover));
    // The right and bottom edges are exclusive, so the last frame pixel lies one before them. The
    // white pixel checked next shows the frame is one pixel thick.
    EXPECT_EQ(Hex(At(image, frame.right - 1, frame.bottom - 1)), Hex(hover));
    EXPECT_EQ(Hex(At(image, frame.left + 1, frame.top + 1)), Hex(RGB(255, 255, 255)));
    guitest::SaveScreenshot(image, "dump_ctrl_selection_hover");
    // x 530 lies beyond the last column, which ends at 527, so no cell is hovered any more.
    MoveTo(QPoint(530, 75));
    image = dump->Surface();
    EXPECT_EQ(Hex(At(image, frame.left, frame.top)), Hex(RGB(255, 255, 255))) << "frame hidden";
    EXPECT_TRUE(dump->GetHoverRect().IsRectEmpty());

    // Disabled: no fills, text and lines in the disabled text colour on the disabled background;
    // an open editor is closed.
    dump->SetSelection(3, -1, FALSE);
    Key(Qt::Key_Return);
    ASSERT_NE(dump->GetEditor(), nullptr);
    dump->setEnabled(false);
    image = Paint();
    EXPECT_EQ(dump->GetEditor(), nullptr);
    const COLORREF disabledBack = GetSysColor(COLOR_BTNFACE), disabledText = GetSysColor(COLOR_BTNSHADOW);
    EXPECT_EQ(CountColour(image, image.rect(), selection), 0);
    // White is the enabled background; not one pixel of it may remain.
    EXPECT_EQ(CountColour(image, image.rect(), RGB(255, 255, 255)), 0);
    // The three lines of data end at 14 + 3 + 3 * 14 = 59, so y 75 is bare background.
    EXPECT_EQ(Hex(At(image, 200, 75)), Hex(disabledBack));
    EXPECT_EQ(Hex(At(image, 200, 13)), Hex(disabledText)) << "header line";
    EXPECT_EQ(Hex(At(image, 42, 40)), Hex(disabledText)) << "address column's separator";
    EXPECT_EQ(CountWhere(image, dump->GetColumnRect(DUMP_KIND_ADDRESS), Greenish), 0);
    EXPECT_GT(CountColour(image, dump->GetColumnRect(DUMP_KIND_HEX).ToQRect(), disabledText), 40);
    guitest::SaveScreenshot(image, "dump_ctrl_disabled");
}

// Moving over a cell redraws the bar's values for the hovered element, as a full paint shows them.
TEST_F(DumpFixture, InfoBarFollowsTheHoveredElement) {
    Show(40, 542, 80, DUMP_DEFAULT_STYLES);
    // Cuts one field out of the surface as it stands, without painting first, so that a field left
    // stale by the mouse move is seen.
    auto field = [&](int kind) { return dump->Surface().copy(dump->GetInfoFieldRect(kind).ToQRect()); };
    dump->SetSelection(9, -1, FALSE);
    Paint();
    QImage hex9 = field(DUMP_KIND_HEX), address9 = field(DUMP_KIND_ADDRESS);
    dump->SetSelection(0, -1, FALSE);
    Paint();
    // Makes sure elements 9 and 0 look different in the bar; otherwise the later comparisons would
    // pass without any redraw.
    ASSERT_NE(field(DUMP_KIND_HEX), hex9);
    MoveTo(CellCentre(9, DUMP_AREA_COLUMN(DUMP_KIND_ASCII)));
    // The hovered element takes precedence over the selected one, which is still 0.
    EXPECT_EQ(dump->CurrentIndex(), 9);
    EXPECT_EQ(field(DUMP_KIND_HEX), hex9);
    EXPECT_EQ(field(DUMP_KIND_ADDRESS), address9);
}

TEST_F(DumpFixture, NoDataShowsZeroesInTheBarAndAnEmptyDump) {
    dump->setGeometry(0, 0, 542, 120);
    dump->SetDefaultStyles(FALSE);
    QImage image = Paint();
    // SetData is never called here, so the last address is -1 and the address takes its widest
    // form of twelve digits.
    EXPECT_EQ(dump->GetDigits(DUMP_KIND_ADDRESS), 12);
    // A cell without data reads as zero, which lets the bar show values, while the dump area below
    // draws no address at all.
    EXPECT_EQ(dump->CellText(DUMP_KIND_HEX, dump->CurrentIndex()), " 00 ");
    EXPECT_EQ(dump->CellText(DUMP_KIND_ADDRESS, 0), " 000000000000 ");
    EXPECT_EQ(CountWhere(image, dump->GetColumnRect(DUMP_KIND_ADDRESS), Greenish), 0);
    EXPECT_TRUE(dump->GetScrollBar()->isHidden());
    guitest::SaveScreenshot(image, "dump_ctrl_no_data");
}

TEST_F(DumpFixture, ScreenshotsOfEachColumnSetAndMode) {
    struct Shot {
        const char* name;
        DWORD styles;
    } shots[] = {
        {"dump_ctrl_default", DUMP_DEFAULT_STYLES},
        {"dump_ctrl_all_columns", 0x3F3F | DUMP_SEPARATORS | DUMP_HOVER_FRAME},
        {"dump_ctrl_words", DUMP_DEFAULT_STYLES | DUMP_COL_DEC | DUMP_WORD},
        {"dump_ctrl_words_little_endian_binary", DUMP_COL_ADDRESS | DUMP_COL_BIN | DUMP_COL_OCT | DUMP_BAR_HEX |
                                                     DUMP_WORD | DUMP_LITTLE_ENDIAN | DUMP_SEPARATORS},
        {"dump_ctrl_characters", DUMP_COL_ASCII | DUMP_BAR_ADDRESS | DUMP_BAR_ASCII},
    };
    for (const Shot& shot : shots) {
        Show(300, 700, 260, shot.styles);
        // The addresses run past 0x200 within the pictures, so more than the last two digits
        // change.
        dump->SetAddressOffset(0x1F0, FALSE);
        dump->SetUnprintableChar('.', FALSE);
        dump->SetSelection(17, -1, FALSE);
        QImage image = Paint();
        // The only check on the layout: at least one element per line must fit. The rest is for
        // looking at the saved pictures.
        EXPECT_GT(dump->GetElementsPerLine(), 0) << shot.name;
        QImage shown = GrabInParent(dump);
        guitest::SaveScreenshot(shown, shot.name);
    }
}

// Indices and values out of range change nothing and never read past the data (the buffer is
// exactly as long as the data, so a read past it is caught by the address sanitizer).
TEST_F(DumpFixture, OutOfRangeIndicesNeverReadPastTheData) {
    Show(40, 542, 50);
    std::vector<BYTE> exact(data);
    dump->SetData(int(exact.size()), exact.data(), nullptr, FALSE);
    Paint();
    dump->SetSelection(12, -1, FALSE);
    // The calls run in order and each starts from the state the one before it left. A selection of
    // 40, or a range with an end past 39, is refused whole and 12 stays; -7 becomes 0. A top index
    // of 400 is ignored instead of being moved to the last possible top, while EnsureVisible with
    // a far index does scroll there, to 16.
    struct Call {
        const char* what;
        std::function<void()> call;
        int selection, top;
    } calls[] = {
        {"selection at the count", [&] { dump->SetSelection(40); }, 12, 0},
        {"selection range past the end",
         [&] {
             dump->SetMultiSelect(TRUE);
             dump->SetSelection(30, 45);
             dump->SetMultiSelect(FALSE);
         },
         12, 0},
        {"negative selection", [&] { dump->SetSelection(-7, -1, FALSE); }, 0, 0},
        {"top past the end", [&] { dump->SetTopIndex(400); }, 0, 0},
        {"negative top", [&] { dump->SetTopIndex(-3); }, 0, 0},
        {"far element brought into view", [&] { dump->EnsureVisible(1 << 30); }, 0, 16},
    };
    for (const Call& c : calls) {
        c.call();
        EXPECT_EQ(Selection(), c.selection) << c.what;
        EXPECT_EQ(dump->GetTopIndex(), c.top) << c.what;
    }
    for (int kind = DUMP_KIND_HEX; kind <= DUMP_KIND_ASCII; ++kind) {
        // An index outside the data still gives text for the cell, never an empty string.
        EXPECT_FALSE(dump->CellText(kind, 40).isEmpty());
        EXPECT_FALSE(dump->CellText(kind, -1).isEmpty());
    }
    // Asks for four bytes from the last element: only one exists, so the result is that byte
    // alone. From element 38 two exist and combine with the first as the high byte.
    EXPECT_EQ(dump->GetDataValue(39, TRUE, 2, 4), exact[39]);
    EXPECT_EQ(dump->GetDataValue(38, FALSE, 1, 4), exact[38] * 256 + exact[39]);
    dump->SetTooltipText("%4H%4D%4B%4O%4A%4R");
    // The first hex pair is the last byte of the data; the three bytes that would follow it must
    // not be fetched.
    EXPECT_EQ(dump->FormatTooltip(39).left(2), QString::asprintf("%02X", exact[39]));
    Paint();
}

}  // namespace
