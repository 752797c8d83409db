/*
 * Shows the progress of a running recovery job by polling shared job globals, and does none of the
 * job itself. DoModal resets texts and bars, starts two timers and enters the event loop. The
 * first tick of either timer writes the title and device rows; after that the 10 ms timer drives
 * clock, bars and percent texts, and the one-second timer the status rows. Either one closes the
 * dialog once g_bJobRunning reads 0. The job kind, that flag and the device must therefore be set
 * before DoModal is called.
 */
#include "dialogs/MultyProcess2.h"

#include <QTimerEvent>

#include <algorithm>
#include <cmath>

#include "base/ProcessServices.h"
#include "controls/ListFillers.h"
#include "controls/ListRowTables.h"
#include "dialogs/ProgressDeviceText.h"
#include "platform/qt/Resources.h"
#include "recovery/RecoveryTarget.h"
#include "recovery/TimeTexts.h"
#include "recovery/carve/DeepScan.h"
#include "platform/qt/CDC.h"

// Emptied whenever the dialog opens, so a text set before DoModal is lost; it has to be written
// while the dialog runs.
SharedText g_strSystemUpdateText;

namespace {
constexpr int kJobRecover = 2;
constexpr int kJobDeepScan = 6;
// The list draws a cell's text this far right of the cell's left edge.
}  // namespace

CDLGMultyProcess2::CDLGMultyProcess2(QWidget* parent)
    : CProgressDialogFrame(parent), m_picture(this), m_list(this), m_stepLabel(this), m_stepPercent(this),
      m_stepBar(this), m_totalLabel(this), m_totalPercent(this), m_totalBar(this), m_cancel(this) {
    // The rectangles given here are provisional except for Cancel: LayOutControls places the other
    // controls again from the real width each time the dialog opens.
    m_picture.Create(QString(), WS_CHILD | WS_VISIBLE | SS_LEFT, CRect(0, 0, 170, 306), this, 1085);
    m_picture.setPixmap(QPixmap::fromImage(LoadResourceBitmap(176)));
    m_list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_NOCOLUMNHEADER, CRect(175, 10, 568, 246), this, 1344);
    m_stepLabel.Create("Current progress", WS_CHILD | WS_VISIBLE | SS_LEFT, CRect(175, 246, 350, 266), this, 1360);
    m_stepPercent.Create("0%", WS_CHILD | WS_VISIBLE | SS_RIGHT, CRect(350, 246, 568, 266), this, 1361);
    m_totalLabel.Create("Total progress", WS_CHILD | WS_VISIBLE | SS_LEFT, CRect(175, 276, 350, 296), this, 1235);
    m_totalPercent.Create("0%", WS_CHILD | WS_VISIBLE | SS_RIGHT, CRect(350, 276, 568, 296), this, 1184);
    for (QProgressBar* bar : {&m_stepBar, &m_totalBar}) bar->setTextVisible(false);
    m_cancel.Create("Cancel", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(470, 372, 560, 398), this, 2);
    m_cancel.setAutoDefault(false);  // the frame swallows Enter: a focused Cancel is not pressed by it
    connect(&m_cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
}

// Shares m_strDevice with SetDriveLetter, so the later call wins. Row 2 copies the text once, on
// the first tick; a call after that doesn't reach the list.
void CDLGMultyProcess2::SetDiskNumber(int disk) { m_strDevice = HardDiskDeviceText(disk); }

void CDLGMultyProcess2::SetDriveLetter(const char* path) { m_strDevice = DriveRootDeviceText(path); }

int CDLGMultyProcess2::DoModal() {
    OnInitDialog();
    exec();
    StopTimers();
    return IDOK;
}

// Kinds count from 1, hence the index kind - 1: kind 6 reads kNames[5], "Scanning".
QString CDLGMultyProcess2::JobName(int kind) {
    static const char* const kNames[] = {"Scanning file system",         "Recovering files",
                                         "Building virtual file system", "Reseting all variables",
                                         "Releasing all variables",      "Scanning",
                                         "Partition Recovering",         "Partition Copy",
                                         "Disk Copy"};
    return kind >= 1 && kind <= 9 ? QString(kNames[kind - 1]) : QString("Unknown Operation");
}

float CDLGMultyProcess2::PercentOf(uint64_t done, uint64_t total) {
    // Multiplying as double keeps a large byte count from overflowing 64 bits. A zero total
    // doesn't trap either: 0 / 0 becomes NaN and is caught below, 5 / 0 becomes infinity and is
    // capped at 100.
    const float percent = static_cast<float>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
    if (std::isnan(percent) || percent < 0) return 0;
    return percent > 100 ? 100 : percent;
}

QString CDLGMultyProcess2::PercentText(uint64_t done, uint64_t total, int kind) {
    // Tested before any division, so counters that overshoot, or a total still at 0 with work
    // done, give a fixed text. With 1 of 3 done, kind 6 shows "33.33%" and the other kinds
    // "33.3%".
    if (done > total) return "100 %";
    const float percent = PercentOf(done, total);
    return QString::asprintf(kind == kJobDeepScan ? "%.2f%s" : "%.1f%s", double(percent), "%");
}

QString CDLGMultyProcess2::FormatCount(int64_t count) {
    QString digits = QString::number(count);
    if (count < 1000 || count > 999'999'999'999'999'999LL) return digits;
    // Working from the right keeps the positions still to come valid: 1234567 has 7 digits, so
    // commas go in at 4 ("1234,567") and then at 1 ("1,234,567").
    for (int at = int(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ',');
    return digits;
}

QString CDLGMultyProcess2::NextArrow(const QString& arrow) {
    if (arrow.isEmpty()) return ">";
    // Seven marks fail the size test and fall through to the empty string, so the marker repeats
    // after eight steps.
    if (arrow.size() < 7 && arrow == QString(arrow.size(), '>')) return arrow + '>';
    return QString();
}

QString CDLGMultyProcess2::CellText(int row, int column) const { return m_rows.Cell(row, column); }

void CDLGMultyProcess2::OnInitDialog() {
    // Makes the first tick write the title and device rows again when the same dialog object is
    // run a second time.
    m_bRowsFilled = false;
    const int kind = g_nJobKind.load();
    // Kinds 1 and 3 can't be cancelled with the button. The kind is read once here, so a later
    // change of g_nJobKind doesn't alter the button.
    m_cancel.EnableWindow(kind != 1 && kind != 3);
    // Elapsed time counts from the opening of the dialog, not from when the worker began.
    g_u64ScanStartSeconds = JobClockSeconds();
    m_strArrow.clear();
    m_strFilesFound.clear();
    g_strSystemUpdateText.Empty();
    m_strTotal.clear();
    m_strDoneOfTotal.clear();
    g_strElapsed = std::string("Calculating...");
    g_strRemaining = std::string("Calculating...");
    m_rows.Clear();
    m_font = GdiFont("Arial", 15, FW_LIGHT);
    for (CStatic* text : {&m_totalPercent, &m_totalLabel, &m_stepPercent, &m_stepLabel}) text->setFont(m_font);
    LayOutControls();
    m_rows.Reset();
    // Columns survive from one DoModal to the next, so they are inserted only on the first run.
    if (m_list.GetItemCount() == 0 && m_list.model()->columnCount() == 0) {
        m_list.InsertColumn(0, "Oper1", LVCFMT_LEFT, width() / 2);
        m_list.InsertColumn(1, "Oper1", LVCFMT_LEFT, width() / 2);
        // Only the first eleven rows ever hold text and the columns are fitted to the list, so a
        // scroll bar would only take room from the values.
        m_list.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    m_list.EnableColumnNavigation(FALSE);
    m_bInitialised = true;
    for (QProgressBar* bar : {&m_stepBar, &m_totalBar}) {
        bar->setRange(0, 100);
        bar->setValue(0);
    }
    m_cancel.SetColors(RGB(216, 85, 43), RGB(216, 85, 43));
    m_cancel.SetFlat(TRUE, TRUE);
    m_cancel.SetDrawBorder(FALSE, TRUE);
    m_nFastTimer = startTimer(kFastTimerMs);
    m_nSlowTimer = startTimer(kSlowTimerMs);
}

// The right column is stacked without gaps: the list ends at 10 + 236 = 246, the step bar at 276
// and the total bar at 306, level with the bottom of the picture. Only widths follow the dialog,
// with a margin of 10 at the right.
void CDLGMultyProcess2::LayOutControls() {
    const int w = width();
    m_picture.setGeometry(0, 0, 170, 306);
    m_list.setGeometry(175, 10, w - 10 - 175, 236);
    m_stepLabel.setGeometry(175, 246, 175, 20);
    m_stepPercent.setGeometry(350, 246, w - 10 - 350, 20);
    m_stepBar.setGeometry(175, 266, w - 10 - 175, 10);
    m_totalLabel.setGeometry(175, 276, 175, 20);
    m_totalPercent.setGeometry(350, 276, w - 10 - 350, 20);
    m_totalBar.setGeometry(175, 296, w - 10 - 175, 10);
}

void CDLGMultyProcess2::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_nFastTimer) OnTick(true);
    else if (event->timerId() == m_nSlowTimer) OnTick(false);
    else QDialog::timerEvent(event);
}

void CDLGMultyProcess2::OnTick(bool fastTimer) {
    if (!m_bRowsFilled) {
        m_bRowsFilled = true;
        // Rows left from an earlier run are reused; adding them again would double the list.
        if (m_list.GetItemCount() == 0) AddEmptyRows15(&m_list);
        FillJobRows();
        m_rows.FitColumns(&m_list);
        m_list.Invalidate();
    }
    const int kind = g_nJobKind.load();
    if (fastTimer) {
        g_u64NowSeconds = JobClockSeconds();
        FormatElapsedTime(int64_t(g_u64ScanStartSeconds.load()), int64_t(g_u64NowSeconds.load()));
        // One copy of each counter feeds the bar, the percent text and the "Finished" text, so the
        // three agree within a tick.
        const uint64_t done = g_u64ScanDone, total = g_u64ScanTotal;
        UpdateBar(&m_totalBar, &m_totalPercent, done, total, kind);
        m_strTotal = QString::number(int64_t(total));
        m_strDoneOfTotal = QString::number(int64_t(done)) + "   /   " + m_strTotal;
        UpdateBar(&m_stepBar, &m_stepPercent, g_u64StepDone, g_u64StepTotal, kind);
        if (kind == 4 || kind == 5) update();
        if (!m_bInitialised) return;
    } else {
        UpdateStatusRows();
    }
    // Checked on ticks of both timers. The bars jump to 100 after a cancel too, and the timers
    // stop before accept() so that no further tick arrives.
    if (g_bJobRunning.load() == 0) {
        m_stepBar.setValue(100);
        m_totalBar.setValue(100);
        StopTimers();
        accept();
    }
}

void CDLGMultyProcess2::UpdateBar(QProgressBar* bar, CStatic* percent, uint64_t done, uint64_t total, int kind) {
    // The bar drops the fraction while the text rounds it: 42.97 sets the bar to 42 and shows
    // "43.0%".
    bar->setValue(int(PercentOf(done, total)));
    const QString text = PercentText(done, total, kind);
    // At a hundred ticks a second most texts are unchanged; skipping those avoids needless
    // repaints.
    if (percent->text() != text) percent->SetWindowText(text);
}

void CDLGMultyProcess2::SetRow(int row, const std::string& column0, const std::string& column1) {
    m_rows.Set(row, column0, column1);
}

// Runs once per DoModal, so the title keeps the kind seen on the first tick. Row 0 stays blank.
void CDLGMultyProcess2::FillJobRows() {
    const int kind = g_nJobKind.load();
    if (kind >= 1 && kind <= 9) {
        SetRow(1, JobName(kind).toStdString(), std::string());
        g_nOperationTitleRow[0] = 1;
        SetRow(2, " \t  Device:", m_strDevice.toStdString());
    } else {
        SetRow(1, "Unknown Operation", std::string());
    }
}

void CDLGMultyProcess2::UpdateStatusRows() {
    const int kind = g_nJobKind.load();
    if (kind < 1 || kind > 10) return;
    // A hidden line is written as two empty cells, which clears whatever an earlier tick left
    // there.
    auto line = [this](int row, bool shown, const std::string& label, const std::string& value) {
        SetRow(row, shown ? label : std::string(), shown ? value : std::string());
    };
    line(5, !m_strDoneOfTotal.isEmpty(), " \t  Finished:", m_strDoneOfTotal.toStdString());
    const std::string elapsed = g_strElapsed.Get();
    line(6, !elapsed.empty(), " \t  Elapsed Time:", elapsed);
    const std::string remaining = g_strRemaining.Get();
    line(7, !remaining.empty(), " \t  Time Remaining:", remaining);
    const int64_t found = int64_t(g_u64FilesFound.load());
    if (found > 0) m_strFilesFound = FormatCount(found) + " files found";
    line(8, found > 0, " \t  Deep Scan:", m_strFilesFound.toStdString());
    const std::string status = g_strScanStatus.Get();
    // Moves one step per slow tick, and only while there is a status text; the marker shows that
    // the job is alive even if the text stands still.
    if (!status.empty()) m_strArrow = NextArrow(m_strArrow);
    line(9, !status.empty(), status, m_strArrow.toStdString());
    const std::string item = g_szCurrentItem.Get();
    // Row 10 has two uses: the system update notice takes precedence over the item name, which
    // only kind 2 shows.
    if (!g_strSystemUpdateText.IsEmpty()) line(10, true, " \t  Please wait:", "Updating system.");
    else line(10, kind == kJobRecover && !item.empty(), " \t  Recovering:", item);
    m_rows.FitColumns(&m_list);
    m_list.Invalidate();
}

// Closes nothing itself. The stop flags are raised before g_bJobRunning falls, because the next
// tick ends the dialog on that flag, without waiting for the worker.
void CDLGMultyProcess2::OnCancel() {
    g_bStopRequested = 1;
    g_bScanAborted = 1;
    g_bJobRunning = 0;
}

LRESULT CDLGMultyProcess2::OnWindowMessage(UINT message, WPARAM, LPARAM lParam) {
    // Has to come first: the replacement below edits the cell text this call supplies.
    m_rows.Answer(&m_list, message, lParam);
    // The list draws a label's tab as a blank, but its test whether a text needs shortening
    // counts a tab stop: it is handed the blank it draws.
    if (message == WM_QUICKLIST_GETCELLINFO) reinterpret_cast<CQuickListCellInfo*>(lParam)->m_strText.replace('\t', ' ');
    return 0;
}

// Reached twice on a normal end, from OnTick and again from DoModal; the zeroed ids make the
// second call do nothing.
void CDLGMultyProcess2::StopTimers() {
    if (m_nFastTimer) killTimer(m_nFastTimer);
    if (m_nSlowTimer) killTimer(m_nSlowTimer);
    m_nFastTimer = m_nSlowTimer = 0;
}
