/*
 * Starts the release of old results on its first show and then watches it by polling, with no
 * signal from the workers. DoModal arms two timers before exec; exec shows the window, which calls
 * ResetForNewScan, and only then do ticks arrive. The fast tick copies the global progress
 * counters to the bar and caption, and ticks of either timer test whether the work is over. The
 * result is IDOK in every case, so it carries no information.
 */
#include "dialogs/RecoverProgress.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>

#include "app/DialogKeys.h"
#include "app/RecoveryWindowState.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "dialogs/ProgressDeviceText.h"
#include "platform/qt/CDC.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/TimeTexts.h"
#include "recovery/carve/DeepScan.h"

CDLGRecoverProgress::CDLGRecoverProgress(QWidget* parent, CRecoveryEngine* engine)
    : QDialog(parent), m_engine(engine ? engine : &g_RecoveryEngine), m_bar(this) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    m_bar.setTextVisible(false);
    SwallowDialogKeys(this);
    g_bScanAborted = 0;
}

void CDLGRecoverProgress::SetDiskNumber(int disk) { m_strDevice = HardDiskDeviceText(disk); }

void CDLGRecoverProgress::SetDriveLetter(const char* path) { m_strDevice = DriveRootDeviceText(path); }

int CDLGRecoverProgress::DoModal() {
    OnInitDialog();
    exec();
    StopTimers();
    return IDOK;
}

// The division is done in double because done * 100 could overflow 64 bits. The result is cut, not
// rounded: 199 of 200 gives 99. It can pass 100 when done exceeds total, so the callers cap it
// themselves.
int CDLGRecoverProgress::PercentOf(uint64_t done, uint64_t total) {
    if (total == 0) return 100;
    return int(static_cast<double>(done) / static_cast<double>(total) * 100.0);
}

QString CDLGRecoverProgress::CaptionText(uint64_t done, uint64_t total) {
    const int percent = PercentOf(done, total);
    if (percent >= 100) return "99 % )";
    return QString::asprintf("( %d %% ) - %lld/%lld", percent, static_cast<long long>(done),
                             static_cast<long long>(total));
}

void CDLGRecoverProgress::OnInitDialog() {
    g_strElapsedCaption.Empty();
    g_strRemainingCaption.Empty();
    m_bar.setRange(0, 100);
    m_font = GdiFont("Arial", 15, FW_LIGHT);
    m_bCaptionEnabled = true;
    m_bLayoutPending = true;
    m_nFastTimer = startTimer(10);
    m_nSlowTimer = startTimer(1000);
}

// A window can get more than one show event; the flag keeps a later one from resetting the engine
// again.
void CDLGRecoverProgress::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_bStarted) return;
    m_bStarted = true;
    m_engine->ResetForNewScan();
}

void CDLGRecoverProgress::LayOut() {
    setGeometry(QRect(mapToGlobal(QPoint(0, 0)), QSize(400, 300)));
    // The bar is placed from the window's new size, so this must follow setGeometry: at a height
    // of 300 it starts at 288 and ends 3 pixels above the bottom.
    m_bar.setGeometry(0, height() - 12, width(), 9);
}

void CDLGRecoverProgress::timerEvent(QTimerEvent* event) {
    const bool fast = event->timerId() == m_nFastTimer;
    if (!fast && event->timerId() != m_nSlowTimer) return QDialog::timerEvent(event);
    if (m_bLayoutPending) {
        m_bLayoutPending = false;
        LayOut();
    }
    if (fast) {
        // Read once per tick, so the bar and the caption show the same pair of numbers.
        const uint64_t done = g_u64ScanDone, total = g_u64ScanTotal;
        m_bar.setValue(std::min(PercentOf(done, total), 100));
        if (!m_bCaptionEnabled) return;
        setWindowTitle(CaptionText(done, total));
    }
    // Either condition is enough. The repaint draws the full bar at once, before accept closes the
    // window, and the timers stop first so that no further tick comes here.
    if (g_bJobRunning.load() == 0 || m_engine->NoReleasePending()) {
        m_bar.setValue(100);
        repaint();
        StopTimers();
        accept();
    }
}

void CDLGRecoverProgress::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect r = rect();
    painter.fillRect(QRect(10, 10, r.width() - 20, r.height() - 32), Qt::white);
    painter.setFont(m_font);
    painter.drawText(30, 30 + painter.fontMetrics().ascent(), UiTextOrEmpty(56));
}

// The whole client area drags the window, as its caption bar would.
void CDLGRecoverProgress::mousePressEvent(QMouseEvent* event) {
    // Measured from the frame's corner, not the client area's, because move() positions the frame;
    // otherwise the window would jump by the caption's height when a drag starts.
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void CDLGRecoverProgress::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) move(event->globalPosition().toPoint() - m_dragOffset);
}

// An id of 0 means no timer, which lets DoModal call this again after the closing tick already
// has.
void CDLGRecoverProgress::StopTimers() {
    if (m_nFastTimer) killTimer(m_nFastTimer);
    if (m_nSlowTimer) killTimer(m_nSlowTimer);
    m_nFastTimer = m_nSlowTimer = 0;
}
