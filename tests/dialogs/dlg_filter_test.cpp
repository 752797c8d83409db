// The "Advanced filter" dialog: what OK stores at once, the size bounds in bytes (swapped, 64-bit),
// a non-digit refused, the ticks that follow the controls only after the set-up, "Do not use
// filter", and a date range reversed across years.
#include <gtest/gtest.h>

#include <QDate>
#include <QTest>
#include <QTimer>

#include "base/UiText.h"
#include "dialogs/DlgFilter.h"
#include "gui_support.h"
#include "support/support.h"

namespace {

// Runs the dialog with `act` on its first tick; the result and what GetFilter gives.
int RunDialog(CDlgFilter& dialog, const std::function<void()>& act, FilterSettings* out) {
    QTimer::singleShot(20, &dialog, act);
    const int result = dialog.DoModal();
    dialog.GetFilter(out);
    return result;
}

TEST(FilterDialog, OkAtOnceStoresThePresets) {
    InitUiTextTable(0);
    CDlgFilter dialog;
    FilterSettings s;
    bool sizeTickedBySetUp = true;
    ASSERT_EQ(RunDialog(dialog, [&] {
        sizeTickedBySetUp = dialog.BySize()->isChecked();
        guitest::SaveScreenshot(guitest::Grab(&dialog), "advanced_filter");
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    }, &s), IDOK);
    EXPECT_FALSE(sizeTickedBySetUp);
    EXPECT_EQ(s.useFilter, 1);
    EXPECT_EQ(s.byName, 1);
    EXPECT_EQ(s.bySize, 0);
    EXPECT_EQ(s.byDate, 0);
    EXPECT_EQ(s.patterns, "*.cur,*.ico,*.emf,*.wmf,*.tif");
    EXPECT_EQ(s.dateKind, "Created time");
    EXPECT_EQ(s.minBytes, 0u);
    EXPECT_EQ(s.maxBytes, 0u);
    const QDate today = QDate::currentDate();
    EXPECT_EQ(s.fromYear, today.year());
    EXPECT_EQ(s.toDay, today.day());
}

TEST(FilterDialog, SizesDatesAndRefusals) {
    InitUiTextTable(0);
    struct Case {
        const char* what;
        const char* low;
        const char* high;
        uint64_t minBytes, maxBytes;
    };
    for (const Case& c : {Case{"swapped", "2048", "1", 1024, 2097152},
                          Case{"4 GiB and more kept whole", "4194304", "8388608", 4294967296ULL, 8589934592ULL}}) {
        SCOPED_TRACE(c.what);
        CDlgFilter dialog;
        FilterSettings s;
        RunDialog(dialog, [&] {
            dialog.MinKb()->setText(c.low);
            dialog.MaxKb()->setText(c.high);
            QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        }, &s);
        EXPECT_EQ(s.bySize, 1) << "typing in a size edit ticks By Size";
        EXPECT_EQ(s.minBytes, c.minBytes);
        EXPECT_EQ(s.maxBytes, c.maxBytes);
    }
    // A minus sign is refused, also with By Size off; the dialog stays open.
    {
        testsupport::ScopedMessageBoxes boxes;
        CDlgFilter dialog;
        FilterSettings s;
        bool stillOpen = false;
        RunDialog(dialog, [&] {
            dialog.MaxKb()->setText("-5");
            dialog.BySize()->setChecked(false);
            QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
            stillOpen = dialog.isVisible();
            dialog.reject();
        }, &s);
        EXPECT_TRUE(stillOpen);
        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_EQ(boxes.calls()[0].text, "Invalid file format.");
        EXPECT_EQ(boxes.calls()[0].caption, "Error!");
    }
    // "Do not use filter" disables the criteria; OK still stores the boxes with the use flag 0.
    // A range reversed across years is swapped.
    {
        CDlgFilter dialog;
        FilterSettings s;
        bool criteriaEnabled = true;
        RunDialog(dialog, [&] {
            dialog.FromDay()->setDate(QDate(2011, 3, 1));
            dialog.ToDay()->setDate(QDate(2010, 12, 31));
            QTest::mouseClick(dialog.NoFilter(), Qt::LeftButton);
            criteriaEnabled = dialog.ByName()->isEnabled() || dialog.Patterns()->isEnabled() ||
                              dialog.MinKb()->isEnabled() || dialog.FromDay()->isEnabled();
            QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        }, &s);
        EXPECT_FALSE(criteriaEnabled);
        EXPECT_EQ(s.useFilter, 0);
        EXPECT_EQ(s.byName, 1);
        EXPECT_EQ(s.byDate, 1) << "changing a day ticks By Date";
        EXPECT_EQ(std::make_tuple(s.fromYear, s.fromMonth, s.fromDay), std::make_tuple(2010, 12, 31));
        EXPECT_EQ(std::make_tuple(s.toYear, s.toMonth, s.toDay), std::make_tuple(2011, 3, 1));
    }
}

}  // namespace
