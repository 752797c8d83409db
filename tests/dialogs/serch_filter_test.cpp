// The "Set search filter" dialog as a user fills it: sizes in KB as a byte range, the type list
// cut to five characters per line, the refusals that keep the dialog open and write nothing, a
// date range reversed across years, and the close box (or Escape) that changes no setting.
#include <gtest/gtest.h>

#include <QDate>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/UiText.h"
#include "dialogs/SerchFilter.h"
#include "gui_support.h"
#include "recovery/SearchFilter.h"
#include "support/support.h"

namespace {

// Every search-filter setting, to tell whether a run of the dialog changed any.
struct FilterState {
    char ext[kSearchExtSlots][kSearchExtChars];
    uint8_t listed, sizeOn, timeOn;
    uint64_t minSize, maxSize;
    int32_t timeKind;
    SearchDate from, to;

    static FilterState Now() {
        FilterState s{};
        std::memcpy(s.ext, g_szSearchExt, sizeof s.ext);
        s.listed = g_bSearchListedTypes, s.sizeOn = g_bSearchSizeOn, s.timeOn = g_bSearchTimeOn;
        s.minSize = g_u64SearchMinSize, s.maxSize = g_u64SearchMaxSize;
        s.timeKind = g_nSearchTimeKind, s.from = g_SearchFromDate, s.to = g_SearchToDate;
        return s;
    }
    bool operator==(const FilterState& o) const {
        return std::memcmp(ext, o.ext, sizeof ext) == 0 && listed == o.listed && sizeOn == o.sizeOn &&
               timeOn == o.timeOn && minSize == o.minSize && maxSize == o.maxSize && timeKind == o.timeKind &&
               from.year == o.from.year && from.month == o.from.month && from.day == o.from.day &&
               to.year == o.to.year && to.month == o.to.month && to.day == o.to.day;
    }
};

std::vector<std::string> Extensions() {
    std::vector<std::string> out;
    for (const auto& slot : g_szSearchExt) out.emplace_back(slot, strnlen(slot, kSearchExtChars));
    return out;
}

// A filter as the disk-range dialog leaves it, with a few settings a user made earlier on top.
void SetEarlierFilter() {
    ResetSearchFilter();
    ResetSearchExtensions();
    g_bSearchSizeOn = 1;
    g_u64SearchMinSize = 2048;
    g_u64SearchMaxSize = 4096;
    g_SearchFromDate = {2020, 1, 2};
    g_SearchToDate = {2021, 3, 4};
}

// Runs the dialog with `act` once it shows; its result.
int RunDialog(CDLGSerchFilter& dialog, const std::function<void()>& act) {
    QTimer::singleShot(20, &dialog, act);
    return dialog.DoModal();
}

void ClickOk(CDLGSerchFilter& dialog) { QTest::mouseClick(dialog.OkButton(), Qt::LeftButton); }

// A click on the box of a check box or radio.
void ClickBox(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

class SearchFilterDialog : public ::testing::Test {
protected:
    void SetUp() override {
        InitUiTextTable(0);
        SetEarlierFilter();
    }
    void TearDown() override {
        ResetSearchFilter();
        ResetSearchExtensions();
    }
};

// What the dialog shows when it opens, and OK at once: the sixteen default types written, the
// other criteria as the flags were.
TEST_F(SearchFilterDialog, OpensOnTheCurrentFlagsAndOkWritesTheDefaultList) {
    CDLGSerchFilter dialog;
    bool listed = false, sizeChecked = false, timeChecked = true, minEnabled = false, typeListEnabled = false;
    QString kind;
    ASSERT_EQ(RunDialog(dialog, [&] {
        listed = dialog.ListedFilesRadio()->isChecked() && !dialog.AllFilesRadio()->isChecked();
        typeListEnabled = dialog.TypeList()->isEnabled();
        sizeChecked = dialog.FileSizeCheck()->isChecked();
        minEnabled = dialog.MinKbEdit()->isEnabled();
        timeChecked = dialog.TimeCheck()->isChecked();
        kind = dialog.TimeKindCombo()->currentText();
        guitest::SaveScreenshot(guitest::Grab(&dialog), "search_filter");
        // The size edits open empty, so OK with "File size" on would be refused: switch it off.
        ClickBox(dialog.FileSizeCheck());
        ClickOk(dialog);
    }), IDOK);
    EXPECT_TRUE(listed);
    EXPECT_TRUE(typeListEnabled);
    EXPECT_TRUE(sizeChecked);
    EXPECT_TRUE(minEnabled);
    EXPECT_FALSE(timeChecked);
    EXPECT_EQ(kind, "Created time");
    const std::vector<std::string> expected = {"jpg", "png", "bmp", "gif", "mp3", "mp4", "wma", "wav", "doc", "docx",
                                               "xls", "xlsx", "ppt", "pptx", "zip", "rar", "", "", "", ""};
    EXPECT_EQ(Extensions(), expected);
    EXPECT_EQ(g_bSearchListedTypes, 1);
    EXPECT_EQ(g_bSearchSizeOn, 0);
    EXPECT_EQ(g_u64SearchMinSize, 0u);
    EXPECT_EQ(g_u64SearchMaxSize, 0u);
    EXPECT_EQ(g_nSearchTimeKind, 0);
}

// The type list as typed, line by line: cut to five characters, nothing trimmed, the 21st line on
// ignored; "Search all files" turns the type test off.
TEST_F(SearchFilterDialog, TypeListIsStoredAsTypedCutToFiveCharacters) {
    struct Case {
        const char* what;
        const char* text;
        bool allFiles;
        std::vector<std::string> first;  // the first entries; the rest must be empty
        uint8_t listed;
    };
    std::string many;
    for (int i = 0; i < 22; ++i) many += "t" + std::to_string(i) + "\n";
    const Case cases[] = {
        {"a long type cut", "torrent\njpg", false, {"torre", "jpg"}, 1},
        {"a leading dot kept, an empty line empty", ".jpg\n\nMP3 ", false, {".jpg", "", "MP3 "}, 1},
        {"twenty lines at most", many.c_str(), false,
         {"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "t10", "t11", "t12", "t13", "t14", "t15", "t16",
          "t17", "t18", "t19"},
         1},
        {"all files", "zip", true, {"zip"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetEarlierFilter();
        CDLGSerchFilter dialog;
        ASSERT_EQ(RunDialog(dialog, [&] {
            ClickBox(dialog.FileSizeCheck());
            dialog.TypeList()->SetWindowText(c.text);
            if (c.allFiles) ClickBox(dialog.AllFilesRadio());
            ClickOk(dialog);
        }), IDOK);
        std::vector<std::string> expected = c.first;
        expected.resize(kSearchExtSlots);
        EXPECT_EQ(Extensions(), expected);
        EXPECT_EQ(g_bSearchListedTypes, c.listed);
    }
}

// Sizes and dates as OK writes them, and the input it refuses: the refusal names the fault, the
// dialog stays open, and nothing is written, so closing it afterwards leaves the earlier filter.
TEST_F(SearchFilterDialog, SizesDatesAndRefusals) {
    struct Case {
        const char* what;
        bool sizeOn;
        const char* low;
        const char* high;
        QDate from, to;
        const char* message;  // empty: accepted
        uint64_t minSize, maxSize;
        SearchDate wantFrom, wantTo;
    };
    const Case cases[] = {
        {"KB bounds swapped into bytes", true, "100", "10", QDate(2024, 1, 1), QDate(2024, 2, 1), "", 10240, 102400,
         {2024, 1, 1}, {2024, 2, 1}},
        {"size off: letters read as 0", false, "abc", "", QDate(2024, 1, 1), QDate(2024, 2, 1), "", 0, 0, {2024, 1, 1},
         {2024, 2, 1}},
        {"a range reversed across years is swapped", false, "", "", QDate(2010, 5, 10), QDate(2009, 1, 1), "", 0, 0,
         {2009, 1, 1}, {2010, 5, 10}},
        {"a range reversed within a year stays", false, "", "", QDate(2010, 5, 10), QDate(2010, 1, 1), "", 0, 0,
         {2010, 5, 10}, {2010, 1, 1}},
        {"a non-digit with size on", true, "12a", "5", QDate(2024, 1, 1), QDate(2024, 2, 1), "Invalid file format.", 0,
         0, {}, {}},
        {"size on with 0 and 0", true, "0", "0", QDate(2024, 1, 1), QDate(2024, 2, 1), "Invalid size of the file.", 0, 0,
         {}, {}},
        {"size on with both empty", true, "", "", QDate(2024, 1, 1), QDate(2024, 2, 1), "Invalid size of the file.", 0,
         0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetEarlierFilter();
        const FilterState before = FilterState::Now();
        testsupport::ScopedMessageBoxes boxes;
        CDLGSerchFilter dialog;
        bool stillOpen = false;
        const int result = RunDialog(dialog, [&] {
            if (dialog.FileSizeCheck()->isChecked() != c.sizeOn)
                ClickBox(dialog.FileSizeCheck());
            dialog.MinKbEdit()->setText(c.low);
            dialog.MaxKbEdit()->setText(c.high);
            ClickBox(dialog.TimeCheck());
            dialog.TimeKindCombo()->setCurrentText("Modified time");
            dialog.FromPicker()->setDate(c.from);
            dialog.ToPicker()->setDate(c.to);
            ClickOk(dialog);
            stillOpen = dialog.isVisible();
            if (stillOpen) dialog.close();
        });
        if (c.message[0]) {
            EXPECT_EQ(result, IDCANCEL);
            EXPECT_TRUE(stillOpen);
            ASSERT_EQ(boxes.calls().size(), 1u);
            EXPECT_EQ(boxes.calls()[0].text, c.message);
            EXPECT_EQ(boxes.calls()[0].caption, "Error!");
            EXPECT_TRUE(FilterState::Now() == before) << "a refused OK changed the filter";
            continue;
        }
        EXPECT_EQ(result, IDOK);
        EXPECT_TRUE(boxes.calls().empty());
        EXPECT_EQ(g_bSearchSizeOn, c.sizeOn ? 1 : 0);
        EXPECT_EQ(g_u64SearchMinSize, c.minSize);
        EXPECT_EQ(g_u64SearchMaxSize, c.maxSize);
        EXPECT_EQ(g_bSearchTimeOn, 1);
        EXPECT_EQ(g_nSearchTimeKind, 1);
        EXPECT_EQ(std::vector<int>({g_SearchFromDate.year, g_SearchFromDate.month, g_SearchFromDate.day}),
                  std::vector<int>({c.wantFrom.year, c.wantFrom.month, c.wantFrom.day}));
        EXPECT_EQ(std::vector<int>({g_SearchToDate.year, g_SearchToDate.month, g_SearchToDate.day}),
                  std::vector<int>({c.wantTo.year, c.wantTo.month, c.wantTo.day}));
    }
}

// Closing the dialog, after changing every control, or trying Escape first: every setting,
// the extension table included, stays as it was, so the next Full Scan filters as before.
TEST_F(SearchFilterDialog, CloseBoxChangesNoSetting) {
    for (bool escapeFirst : {false, true}) {
        SCOPED_TRACE(escapeFirst ? "Escape, then the close box" : "the close box");
        SetEarlierFilter();
        const FilterState before = FilterState::Now();
        CDLGSerchFilter dialog;
        bool openAfterEscape = false;
        const int result = RunDialog(dialog, [&] {
            dialog.TypeList()->SetWindowText("iso");
            ClickBox(dialog.AllFilesRadio());
            ClickBox(dialog.TimeCheck());
            dialog.MinKbEdit()->setText("7");
            if (escapeFirst) {
                QTest::keyClick(dialog.MinKbEdit(), Qt::Key_Escape);
                openAfterEscape = dialog.isVisible();
            }
            dialog.close();
        });
        EXPECT_EQ(result, IDCANCEL);
        if (escapeFirst) { EXPECT_TRUE(openAfterEscape); }
        EXPECT_TRUE(FilterState::Now() == before);
        EXPECT_EQ(Extensions()[0], "jpg");
        EXPECT_EQ(Extensions()[19], "exe");
    }
}

// Where the type list's scroll bar shows its thumb and its track, in rows of the bar: the thumb
// found by its raised edges as the user sees them, the track as the bar lays it out.
struct TypeListThumb {
    int top = -1, bottom = -1;        // first and last row of the thumb (-1: none drawn)
    int trackTop = 0, trackBottom = 0;  // first and last row between the arrows
};

QRect TypeListBarPart(QScrollBar* bar, QStyle::SubControl part) {
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum(), option.maximum = bar->maximum();
    option.sliderPosition = option.sliderValue = bar->value();
    option.pageStep = bar->pageStep(), option.singleStep = bar->singleStep();
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar);
}

TypeListThumb FindTypeListThumb(QScrollBar* bar) {
    const QImage image = guitest::Grab(bar);
    const QRect track = TypeListBarPart(bar, QStyle::SC_ScrollBarGroove);
    TypeListThumb thumb;
    thumb.trackTop = track.top(), thumb.trackBottom = track.bottom();
    const int x = track.center().x();
    for (int y = track.top(); y <= track.bottom(); ++y) {
        const COLORREF c = FromQColor(image.pixelColor(x, y));
        if (c == GetSysColor(COLOR_3DLIGHT) && thumb.top < 0) thumb.top = y;
        if (c == GetSysColor(COLOR_3DDKSHADOW)) thumb.bottom = y;
    }
    return thumb;
}

// Whether the text's last line shows whole in the list.
bool TypeListLastLineShows(CEditEx* list) {
    const QRect line = list->cursorRect(QTextCursor(list->document()->lastBlock()));
    return line.top() >= 0 && line.bottom() < list->viewport()->height();
}

// The type list's scroll bar as the user reads it: its thumb at the top while the list shows its
// first line, moving down as the text scrolls up, and at the bottom once the last line shows,
// whether the arrow is clicked to the end or Ctrl+End jumps there (the keyboard stops as soon as
// the last line shows). The lists: the default types, one that fits only without the top line's
// margin, and a long one.
TEST_F(SearchFilterDialog, TypeListThumbFollowsTheText) {
    struct Case {
        const char* what;
        int lines;  // 0: the default list; -1: as many as the list holds without its top margin
    } cases[] = {{"the default types", 0}, {"one margin too many", -1}, {"forty types", 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDLGSerchFilter dialog;
        RunDialog(dialog, [&] {
            CEditEx* list = dialog.TypeList();
            QScrollBar* bar = list->verticalScrollBar();
            int lines = c.lines;
            if (lines < 0) lines = list->viewport()->height() / list->fontMetrics().lineSpacing();
            if (lines > 0) {
                QString text;
                for (int i = 0; i < lines; ++i) text += QString("t%1\r\n").arg(i);
                text.chop(2);
                list->SetWindowText(text);
            }
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(30, 5));
            guitest::PumpEvents();
            TypeListThumb thumb = FindTypeListThumb(bar);
            ASSERT_GE(thumb.top, 0) << "no thumb drawn";
            EXPECT_EQ(thumb.top, thumb.trackTop);
            EXPECT_LT(thumb.bottom, thumb.trackBottom);
            // The down arrow, clicked until the bar stops: the thumb only ever moves down.
            const QPoint downArrow = TypeListBarPart(bar, QStyle::SC_ScrollBarAddLine).center();
            for (int click = 0; click < 100; ++click) {
                const int before = bar->value();
                QTest::mouseClick(bar, Qt::LeftButton, {}, downArrow);
                guitest::PumpEvents();
                if (bar->value() == before) break;
                const TypeListThumb moved = FindTypeListThumb(bar);
                EXPECT_GT(moved.top, thumb.top) << "value " << bar->value();
                thumb = moved;
            }
            EXPECT_EQ(bar->value(), bar->maximum());
            EXPECT_TRUE(TypeListLastLineShows(list));
            EXPECT_EQ(thumb.bottom, thumb.trackBottom);
            EXPECT_GT(thumb.top, thumb.trackTop);
            if (c.lines == 0) guitest::SaveScreenshot(guitest::Grab(&dialog), "search_filter_type_list_end");
            // Back to the top by the keyboard, then to the end.
            guitest::PressKey(Qt::Key_Home, Qt::ControlModifier);
            EXPECT_EQ(FindTypeListThumb(bar).top, thumb.trackTop);
            guitest::PressKey(Qt::Key_End, Qt::ControlModifier);
            guitest::PumpEvents();
            EXPECT_TRUE(TypeListLastLineShows(list));
            EXPECT_EQ(bar->value(), bar->maximum());
            EXPECT_EQ(FindTypeListThumb(bar).bottom, thumb.trackBottom);
            dialog.close();
        });
    }
}

}  // namespace
