// The job-progress dialog: percent and count texts, the arrow marker, the device line, and whole
// runs driven by the job-state variables as a worker would write them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <functional>

#include "base/ProcessServices.h"
#include "controls/ListRowTables.h"
#include "dialogs/MultyProcess2.h"
#include "gui_support.h"
#include "recovery/RecoveryTarget.h"
#include "recovery/TimeTexts.h"
#include "recovery/carve/DeepScan.h"

namespace {

// Drives the job-progress dialog through the global job variables it polls, with the test standing
// in for the worker. The text helpers are checked directly, without opening the dialog. For a
// whole run, ResetJobState clears what an earlier test left, the test sets counters and texts, and
// RunDialog opens the dialog modally with a callback that looks at it from inside its event loop.
// The callback has to end the job, by clearing g_bJobRunning or pressing Cancel, or the modal call
// would not return. Cells and bars can still be read after the dialog has closed.
void ResetJobState(int kind, bool running) {
    g_nJobKind = kind;
    // With running false the dialog finds its job already over and closes by itself, so such a
    // test needs no callback.
    g_bJobRunning = running ? 1 : 0;
    g_bStopRequested = 0;
    g_bScanAborted = 0;
    g_u64ScanDone = g_u64ScanTotal = g_u64StepDone = g_u64StepTotal = 0;
    g_u64FilesFound = 0;
    g_strScanStatus.Empty();
    g_szCurrentItem.Empty();
}

// Runs the dialog; `during` is called once after `afterMs` while it is open.
int RunDialog(CDLGMultyProcess2& dialog, int afterMs, const std::function<void()>& during) {
    // Armed before DoModal, which blocks until the dialog closes; the timer fires from the
    // dialog's own event loop. Using the dialog as context drops the call if the dialog is
    // destroyed first.
    if (during) QTimer::singleShot(afterMs, &dialog, during);
    return dialog.DoModal();
}

TEST(JobProgressTexts, PercentTextsFollowTheJobKindAndClampAtTheEnds) {
    // Kind 6 shows two decimals and the other kinds tried here one: 1 of 3 reads "33.33%" or
    // "33.3%". A done count above the total, including 5 of 0, gives the fixed text "100 %" with a
    // blank, whereas an exact 3 of 3 is formatted as "100.00%". 0 of 0 is 0 percent, not a
    // division by zero.
    struct Case {
        uint64_t done, total;
        int kind;
        const char* text;
        float percent;
    } cases[] = {
        {1, 3, 6, "33.33%", 33.333332f}, {1, 3, 2, "33.3%", 33.333332f}, {0, 0, 1, "0.0%", 0.0f},
        {5, 0, 1, "100 %", 100.0f},      {4, 3, 6, "100 %", 100.0f},     {3, 3, 6, "100.00%", 100.0f},
        {0, 7, 3, "0.0%", 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CDLGMultyProcess2::PercentText(c.done, c.total, c.kind), QString(c.text));
        EXPECT_FLOAT_EQ(CDLGMultyProcess2::PercentOf(c.done, c.total), c.percent);
    }
}

TEST(JobProgressTexts, CountsGetCommasFromOneThousandOnly) {
    // Grouping covers 1,000 up to eighteen nines. Negative counts and the nineteen-digit value
    // after that come out as plain digits.
    struct Case {
        int64_t count;
        const char* text;
    } cases[] = {{0, "0"},           {999, "999"},          {1000, "1,000"}, {1234567, "1,234,567"},
                 {-5000, "-5000"},   {999'999'999'999'999'999LL, "999,999,999,999,999,999"},
                 {1'000'000'000'000'000'000LL, "1000000000000000000"}};
    for (const Case& c : cases) EXPECT_EQ(CDLGMultyProcess2::FormatCount(c.count), QString(c.text));
}

TEST(JobProgressTexts, ArrowCyclesThroughEightStates) {
    QString arrow;
    QStringList seen;
    for (int step = 0; step < 8; ++step) {
        // The next marker is worked out from the current text alone, so each result is fed back
        // in. After seven arrows the eighth step gives an empty text and the cycle starts again.
        arrow = CDLGMultyProcess2::NextArrow(arrow);
        seen << arrow;
    }
    EXPECT_EQ(seen, QStringList({">", ">>", ">>>", ">>>>", ">>>>>", ">>>>>>", ">>>>>>>", ""}));
    // A text that is not one of the markers resets to empty.
    EXPECT_EQ(CDLGMultyProcess2::NextArrow("x>"), QString());
}

TEST(JobProgressTexts, JobNamesAndDeviceLine) {
    EXPECT_EQ(CDLGMultyProcess2::JobName(1), "Scanning file system");
    EXPECT_EQ(CDLGMultyProcess2::JobName(4), "Reseting all variables");
    EXPECT_EQ(CDLGMultyProcess2::JobName(9), "Disk Copy");
    EXPECT_EQ(CDLGMultyProcess2::JobName(0), "Unknown Operation");
    EXPECT_EQ(CDLGMultyProcess2::JobName(10), "Unknown Operation");
    CDLGMultyProcess2 dialog;
    EXPECT_EQ(dialog.DeviceText(), QString());
    // Only the drive root is shown, so the folder is cut off. The setter called last decides the
    // line: the disk number replaces the letter, and an empty letter then clears the disk as well.
    dialog.SetDriveLetter("E:\\photos");
    EXPECT_EQ(dialog.DeviceText(), "E:\\");
    dialog.SetDiskNumber(1);
    EXPECT_EQ(dialog.DeviceText(), "Hard disk 1");
    dialog.SetDriveLetter("");
    EXPECT_EQ(dialog.DeviceText(), QString());
}

TEST(JobProgressDialog, AnEndedJobClosesOnTheFirstTickWithFullBars) {
    ResetJobState(1, false);
    CDLGMultyProcess2 dialog;
    dialog.SetDriveLetter("E:");
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(dialog.DoModal(), 1);
    EXPECT_LT(clock.elapsed(), 900);  // before the one-second timer could have closed it
    // The counters are all zero, so the full bars come from the end of the job and not from a
    // percentage.
    EXPECT_EQ(dialog.TotalBar()->value(), 100);
    EXPECT_EQ(dialog.StepBar()->value(), 100);
    EXPECT_FALSE(dialog.CancelButton()->isEnabled());
    EXPECT_EQ(dialog.CellText(1, 0), "Scanning file system");
    EXPECT_EQ(dialog.CellText(2, 0), " \t  Device:");
    EXPECT_EQ(dialog.CellText(2, 1), "E:\\");
    // The operation name is recorded as a title at row 1, the row that the fit test further down
    // measures in bold.
    EXPECT_EQ(g_nOperationTitleRow[0], 1);
    EXPECT_EQ(dialog.List()->GetItemCount(), 15);
}

TEST(JobProgressDialog, CancelAvailabilityFollowsTheJobKind) {
    for (int kind : {1, 2, 3, 6, 0}) {
        ResetJobState(kind, false);
        CDLGMultyProcess2 dialog;
        dialog.DoModal();
        // Cancel is disabled for kinds 1 and 3 and stays enabled for the others tried, even the
        // unknown kind 0.
        EXPECT_EQ(dialog.CancelButton()->isEnabled(), kind != 1 && kind != 3) << kind;
        if (kind == 0) {
            EXPECT_EQ(dialog.CellText(1, 0), "Unknown Operation");
            // An unknown job gets no device row at all. A known job without a device still shows
            // the label, as the recovery test below expects.
            EXPECT_EQ(dialog.CellText(2, 0), QString());
        }
    }
}

TEST(JobProgressDialog, StatusLinesOfARunningDeepScanAndEscSwallowed) {
    ResetJobState(6, true);
    g_u64ScanDone = 1;
    g_u64ScanTotal = 3;
    // 1234567 of 9876543 is 12.49999 percent, which rounds to the "12.50%" expected below.
    g_u64StepDone = 1234567;
    g_u64StepTotal = 9876543;
    g_u64FilesFound = 1234567;
    g_strScanStatus = std::string(" \t  Scanning sectors");
    CDLGMultyProcess2 dialog;
    dialog.SetDiskNumber(1);
    bool stillOpenAfterEsc = false, stillOpenAfterEnterOnCancel = false, tabbedToCancel = false;
    QString finished, found, arrow, elapsed, remaining, stepPercent, totalPercent;
    // At 1300 ms the arrow has taken exactly one step and reads ">"; a much later look would find
    // a longer marker.
    RunDialog(dialog, 1300, [&] {
        // Sent where the keyboard sends them: to the list, which the first cell request focused,
        // then to Cancel reached by Tab, which Enter, Esc and Space-less keys leave unpressed.
        guitest::PressKey(Qt::Key_Escape);
        guitest::PressKey(Qt::Key_Return);
        guitest::PumpEvents();
        // Visible, still busy and not aborted together mean that the keys neither closed the
        // dialog nor cancelled the job.
        stillOpenAfterEsc = dialog.isVisible() && g_bJobRunning == 1 && g_bScanAborted == 0;
        tabbedToCancel = guitest::TabTo(dialog.CancelButton());
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Down, Qt::Key_PageDown})
            guitest::PressKey(key);
        guitest::PumpEvents();
        // The focus test makes sure that Cancel really was the control receiving the keys, and
        // that Down and PageDown did not move away from it.
        stillOpenAfterEnterOnCancel = dialog.isVisible() && g_bJobRunning == 1 && g_bScanAborted == 0 &&
                                      QApplication::focusWidget() == dialog.CancelButton();
        // These texts are copied while the job still runs, because its end changes the display,
        // filling both bars to 100.
        finished = dialog.CellText(5, 1);
        elapsed = dialog.CellText(6, 0);
        remaining = dialog.CellText(7, 1);
        found = dialog.CellText(8, 1);
        arrow = dialog.CellText(9, 1);
        totalPercent = dialog.TotalPercentText();
        stepPercent = dialog.StepPercentText();
        guitest::SaveScreenshot(guitest::Grab(&dialog), "job_progress_deep_scan");
        g_bJobRunning = 0;  // the worker ends
    });
    EXPECT_TRUE(stillOpenAfterEsc);
    EXPECT_TRUE(tabbedToCancel);
    EXPECT_TRUE(stillOpenAfterEnterOnCancel);
    EXPECT_EQ(finished, "1   /   3");
    EXPECT_EQ(elapsed, " \t  Elapsed Time:");
    EXPECT_EQ(remaining, "Calculating...");
    EXPECT_EQ(found, "1,234,567 files found");
    EXPECT_EQ(arrow, ">");
    EXPECT_EQ(totalPercent, "33.33%");
    EXPECT_EQ(stepPercent, "12.50%");
    EXPECT_EQ(dialog.CellText(2, 1), "Hard disk 1");
    EXPECT_EQ(dialog.CellText(9, 0), " \t  Scanning sectors");
    // A job that ends by itself must not look like a cancelled one.
    EXPECT_EQ(g_bScanAborted.load(), 0);
}

TEST(JobProgressDialog, CancelDuringARecoveryRaisesTheFlagsAndClosesOnTheNextTick) {
    ResetJobState(2, true);
    g_szCurrentItem = std::string("/photos/a.jpg");
    CDLGMultyProcess2 dialog;
    QString recovering, device;
    const int result = RunDialog(dialog, 1200, [&] {
        recovering = dialog.CellText(10, 1);
        device = dialog.CellText(2, 0) + "|" + dialog.CellText(2, 1);
        // No worker exists here, so nothing but the dialog can clear g_bJobRunning. The click is
        // the callback's last act, and the run returns only if the dialog closes itself
        // afterwards.
        QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(g_bStopRequested.load(), 1);
    EXPECT_EQ(g_bScanAborted.load(), 1);
    EXPECT_EQ(g_bJobRunning.load(), 0);
    EXPECT_EQ(recovering, "/photos/a.jpg");
    // Neither a drive letter nor a disk number was set, so the label stands before an empty value;
    // the bar only joins the two cells.
    EXPECT_EQ(device, " \t  Device:|");
}

TEST(JobProgressDialog, TheSameObjectRunsASecondPhase) {
    ResetJobState(1, false);
    CDLGMultyProcess2 dialog;
    dialog.DoModal();
    // The first run has used up the state, so it is set again for the new kind. The count of 15
    // afterwards shows that the second run replaced the rows instead of adding to them.
    ResetJobState(3, false);
    dialog.DoModal();
    EXPECT_EQ(dialog.CellText(1, 0), "Building virtual file system");
    EXPECT_EQ(dialog.List()->GetItemCount(), 15);
}

// The status lines of long jobs fit the list: no scroll bar, both columns inside it, and every
// text whole in its cell (the list draws it 20 pixels into the cell): a deep scan of a 2 TB disk
// counts sectors, building the virtual file system counts master-file-table records.
TEST(JobProgressDialog, StatusLinesFitTheListWithoutScrollBars) {
    struct Case {
        const char* what;
        int kind;
        const char* status;
        uint64_t total;
        const char* finished;
    } cases[] = {{"deep scan", 6, " \t  Scanning", 3907029168ULL, "3907029168   /   3907029168"},
                 {"virtual file system", 3, " \t  Building virtual file system", 9903878, "9903878   /   9903878"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetJobState(c.kind, true);
        // Done equals total so that both numbers have their full digits, which makes the "done /
        // total" cell as wide as it gets for that total.
        g_u64ScanDone = c.total;
        g_u64ScanTotal = c.total;
        g_u64FilesFound = 1234567;
        g_strScanStatus = std::string(c.status);
        CDLGMultyProcess2 dialog;
        dialog.SetDiskNumber(1);
        std::vector<std::string> cut;
        // Starts as true so that the check below fails if the callback never ran.
        bool barShown = true;
        int columns = 0, inside = 0;
        RunDialog(dialog, 1200, [&] {
            CListMakeSure* list = dialog.List();
            barShown = list->horizontalScrollBar()->isVisible() || list->verticalScrollBar()->isVisible();
            // The viewport is the area inside the frame, without any scroll bar, so it is the
            // width the two columns have to share.
            inside = list->viewport()->width();
            columns = list->GetColumnWidth(0) + list->GetColumnWidth(1);
            QFont bold = list->font();
            bold.setBold(true);
            for (int row = 0; row < CDLGMultyProcess2::kStatusRows; ++row)
                for (int column = 0; column < 2; ++column) {
                    // Drawn with a blank for a label's tab.
                    const QString text = QString(dialog.CellText(row, column)).replace('\t', ' ');
                    // Row 1 is measured in bold because bold text is usually wider and the title
                    // is drawn that way.
                    const int needed = QFontMetrics(row == 1 ? bold : list->font()).horizontalAdvance(text) + 20;
                    // Collects the texts instead of a flag, so a failure prints exactly which ones
                    // do not fit.
                    if (!text.isEmpty() && needed > list->GetColumnWidth(column)) cut.push_back(text.toStdString());
                }
            guitest::SaveScreenshot(guitest::Grab(&dialog), QString("job_progress_fit_kind%1").arg(c.kind));
            g_bJobRunning = 0;
        });
        EXPECT_FALSE(barShown);
        EXPECT_LE(columns, inside) << "the columns run past the list";
        EXPECT_EQ(cut, std::vector<std::string>{});
        EXPECT_EQ(dialog.CellText(5, 1), c.finished);
    }
}

}  // namespace
