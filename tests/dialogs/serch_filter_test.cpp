// The "Set search filter" dialog as a user fills it: the whole filter it opens on shown and given
// back unchanged by OK, the close box or Escape, sizes in KB as a byte range, the type list cut to
// five characters per line, the refusals that keep the dialog open and take nothing, a date range
// reversed across years, and the close box (or Escape) after changes that gives back the filter it
// opened on.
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
#include <optional>
#include <string>
#include <vector>

#include "base/UiText.h"
#include "dialogs/SerchFilter.h"
#include "gui_support.h"
#include "recovery/SearchFilter.h"
#include "support/support.h"

namespace {

std::vector<std::string> Extensions(const SearchFilter& filter) {
    std::vector<std::string> out;
    for (const auto& slot : filter.extensions) out.emplace_back(slot, strnlen(slot, kSearchExtChars));
    return out;
}

// The filter as a line of text, for the failure messages; the dates only where they apply.
std::string Describe(const SearchFilter& f) {
    std::string text = f.listedTypes ? "types" : "all files";
    for (const std::string& type : Extensions(f))
        if (!type.empty()) text += " " + type;
    if (f.sizeOn) text += ", size " + std::to_string(f.minSize) + ".." + std::to_string(f.maxSize);
    if (f.timeOn)
        text += ", time " + std::to_string(f.timeKind) + " " + std::to_string(f.from.year) + "-" +
                std::to_string(f.from.month) + "-" + std::to_string(f.from.day) + ".." + std::to_string(f.to.year) +
                "-" + std::to_string(f.to.month) + "-" + std::to_string(f.to.day);
    return text;
}

// Whether two filters pass the same files: the dates count only where the date range is on.
bool SameSearch(SearchFilter a, SearchFilter b) {
    for (SearchFilter* f : {&a, &b})
        if (!f->timeOn) f->from = f->to = SearchDate{};
    return a == b;
}

// A filter as a user may have left it: the default types, the size range on.
SearchFilter EarlierFilter() {
    SearchFilter filter;
    filter.sizeOn = 1;
    filter.minSize = 2048;
    filter.maxSize = 4096;
    filter.from = {2020, 1, 2};
    filter.to = {2021, 3, 4};
    return filter;
}

SearchFilter AllFilesFilter() {
    SearchFilter filter;
    filter.listedTypes = 0;
    return filter;
}

// Two types, a size range and a date range of modification times, all on.
SearchFilter EveryCriterionFilter() {
    SearchFilter filter;
    std::memset(filter.extensions, 0, sizeof filter.extensions);
    std::strcpy(filter.extensions[0], "dat");
    std::strcpy(filter.extensions[1], "tif");
    filter.sizeOn = 1;
    filter.minSize = 10 * 1024;
    filter.maxSize = 200 * 1024;
    filter.timeOn = 1;
    filter.timeKind = 1;
    filter.from = {2020, 1, 2};
    filter.to = {2021, 3, 4};
    return filter;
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

// What the dialog shows of its filter, as a user reads it.
struct Shown {
    bool allFiles, typeListEnabled, sizeOn, timeOn;
    QString types, minKb, maxKb, kind;
    QDate from, to;

    static Shown Of(CDLGSerchFilter& d) {
        return {d.AllFilesRadio()->isChecked() && !d.ListedFilesRadio()->isChecked(),
                d.TypeList()->isEnabled(),
                d.FileSizeCheck()->isChecked() && d.MinKbEdit()->isEnabled() && d.MaxKbEdit()->isEnabled(),
                d.TimeCheck()->isChecked() && d.FromPicker()->isEnabled() && d.ToPicker()->isEnabled(),
                d.TypeList()->GetWindowText(),
                d.MinKbEdit()->text(),
                d.MaxKbEdit()->text(),
                d.TimeKindCombo()->currentText(),
                d.FromPicker()->date(),
                d.ToPicker()->date()};
    }
};

class SearchFilterDialog : public ::testing::Test {
protected:
    void SetUp() override {
        InitUiTextTable(0);
        ResetSearchFilter();
        ResetSearchExtensions();
    }
    void TearDown() override {
        ResetSearchFilter();
        ResetSearchExtensions();
    }
};

// The dialog opens showing its whole filter, every criterion in its control; and leaving it
// unchanged by OK, by the close box, or by Escape (which does nothing) and then the close box
// gives that same filter back, so the search is what the screen showed. The filter in use stays as
// it was: the dialog only hands its filter to the one who opened it.
TEST_F(SearchFilterDialog, OpensOnItsFilterAndEveryWayOutGivesWhatItShowed) {
    enum class End { kOk, kCloseBox, kEscapeThenCloseBox };
    struct Case {
        const char* what;
        SearchFilter filter;
        Shown shown;  // the dates of a range that is off: today
    };
    const QDate today = QDate::currentDate();
    const QString defaultTypes = "jpg\npng\nbmp\ngif\nmp3\nmp4\nwma\nflv\nwav\ndoc\ndocx\nxls\nxlsx\nppt\npptx\nzip\nrar\ncdr\ntxt\nexe";
    const Case cases[] = {
        {"the defaults", SearchFilter(),
         {false, true, false, false, defaultTypes, "", "", "Created time", today, today}},
        {"all files", AllFilesFilter(),
         {true, false, false, false, defaultTypes, "", "", "Created time", today, today}},
        {"every criterion", EveryCriterionFilter(),
         {false, true, true, true, "dat\ntif", "10", "200", "Modified time", QDate(2020, 1, 2), QDate(2021, 3, 4)}},
    };
    const SearchFilter inUse = EarlierFilter();
    UseSearchFilter(inUse);
    for (const Case& c : cases) {
        for (End end : {End::kOk, End::kCloseBox, End::kEscapeThenCloseBox}) {
            SCOPED_TRACE(std::string(c.what) + (end == End::kOk         ? ", OK"
                                                : end == End::kCloseBox ? ", the close box"
                                                                        : ", Escape and the close box"));
            testsupport::ScopedMessageBoxes boxes;
            CDLGSerchFilter dialog;
            dialog.SetFilter(c.filter);
            std::optional<Shown> shown;
            bool openAfterEscape = false;
            const int result = RunDialog(dialog, [&] {
                shown = Shown::Of(dialog);
                if (end == End::kOk) {
                    guitest::SaveScreenshot(guitest::Grab(&dialog),
                                            QString("search_filter_%1").arg(QString(c.what).replace(' ', '_')));
                    return ClickOk(dialog);
                }
                if (end == End::kEscapeThenCloseBox) {
                    QTest::keyClick(dialog.TypeList(), Qt::Key_Escape);
                    QTest::keyClick(&dialog, Qt::Key_Escape);
                    openAfterEscape = dialog.isVisible();
                }
                dialog.close();
            });
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown->allFiles, c.shown.allFiles);
            EXPECT_EQ(shown->typeListEnabled, c.shown.typeListEnabled);
            EXPECT_EQ(shown->sizeOn, c.shown.sizeOn);
            EXPECT_EQ(shown->timeOn, c.shown.timeOn);
            EXPECT_EQ(shown->types.toStdString(), c.shown.types.toStdString());
            EXPECT_EQ(shown->minKb.toStdString(), c.shown.minKb.toStdString());
            EXPECT_EQ(shown->maxKb.toStdString(), c.shown.maxKb.toStdString());
            EXPECT_EQ(shown->kind.toStdString(), c.shown.kind.toStdString());
            EXPECT_EQ(shown->from, c.shown.from);
            EXPECT_EQ(shown->to, c.shown.to);
            EXPECT_EQ(result, end == End::kOk ? IDOK : IDCANCEL);
            if (end == End::kEscapeThenCloseBox) { EXPECT_TRUE(openAfterEscape); }
            EXPECT_TRUE(boxes.calls().empty());
            EXPECT_TRUE(SameSearch(dialog.GetFilter(), c.filter))
                << Describe(dialog.GetFilter()) << " instead of " << Describe(c.filter);
            EXPECT_TRUE(SearchFilterInUse() == inUse) << Describe(SearchFilterInUse());
        }
    }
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
        CDLGSerchFilter dialog;
        dialog.SetFilter(EarlierFilter());
        ASSERT_EQ(RunDialog(dialog, [&] {
            ClickBox(dialog.FileSizeCheck());
            dialog.TypeList()->SetWindowText(c.text);
            if (c.allFiles) ClickBox(dialog.AllFilesRadio());
            ClickOk(dialog);
        }), IDOK);
        std::vector<std::string> expected = c.first;
        expected.resize(kSearchExtSlots);
        EXPECT_EQ(Extensions(dialog.GetFilter()), expected);
        EXPECT_EQ(dialog.GetFilter().listedTypes, c.listed);
    }
}

// Sizes and dates as OK takes them, and the input it refuses: the refusal names the fault, the
// dialog stays open, and nothing is taken, so closing it afterwards leaves the earlier filter.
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
        const SearchFilter before = EarlierFilter();
        testsupport::ScopedMessageBoxes boxes;
        CDLGSerchFilter dialog;
        dialog.SetFilter(before);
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
        const SearchFilter& got = dialog.GetFilter();
        if (c.message[0]) {
            EXPECT_EQ(result, IDCANCEL);
            EXPECT_TRUE(stillOpen);
            ASSERT_EQ(boxes.calls().size(), 1u);
            EXPECT_EQ(boxes.calls()[0].text, c.message);
            EXPECT_EQ(boxes.calls()[0].caption, "Error!");
            EXPECT_TRUE(got == before) << "a refused OK changed the filter: " << Describe(got);
            continue;
        }
        EXPECT_EQ(result, IDOK);
        EXPECT_TRUE(boxes.calls().empty());
        EXPECT_EQ(got.sizeOn, c.sizeOn ? 1 : 0);
        EXPECT_EQ(got.minSize, c.minSize);
        EXPECT_EQ(got.maxSize, c.maxSize);
        EXPECT_EQ(got.timeOn, 1);
        EXPECT_EQ(got.timeKind, 1);
        EXPECT_EQ(std::vector<int>({got.from.year, got.from.month, got.from.day}),
                  std::vector<int>({c.wantFrom.year, c.wantFrom.month, c.wantFrom.day}));
        EXPECT_EQ(std::vector<int>({got.to.year, got.to.month, got.to.day}),
                  std::vector<int>({c.wantTo.year, c.wantTo.month, c.wantTo.day}));
    }
}

// Closing the dialog after changing every control, or trying Escape first: the filter it gives
// back is the one it opened on, the extension list included.
TEST_F(SearchFilterDialog, CloseBoxChangesNoSetting) {
    for (bool escapeFirst : {false, true}) {
        SCOPED_TRACE(escapeFirst ? "Escape, then the close box" : "the close box");
        const SearchFilter before = EarlierFilter();
        CDLGSerchFilter dialog;
        dialog.SetFilter(before);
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
        EXPECT_TRUE(dialog.GetFilter() == before) << Describe(dialog.GetFilter());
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
