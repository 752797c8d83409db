/*
 * Polls two globals every 10 milliseconds: one closes the dialog, the other supplies the text of
 * the status label. The constructor starts the timer, but it ticks only while an event loop runs,
 * such as the one inside DoModal.
 */
#include "app/SplashDlg.h"

#include <QKeyEvent>
#include <QPainter>

#include "app/DialogKeys.h"
#include "base/ProcessServices.h"
#include "disk/DiskScan.h"

namespace {
const QColor kSplashBackground(205, 228, 227);
constexpr int kSplashWidth = 491, kSplashHeight = 135;
}  // namespace

CSplashDlg::CSplashDlg(QWidget* parent) : QDialog(parent), m_picture(this), m_status(this) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowTitle("Kelmoria");
    setFixedSize(kSplashWidth, kSplashHeight);
    QFont font("Arial");
    font.setPointSize(9);
    setFont(font);
    m_picture.move(0, 0);
    if (m_picture.Load(IDB_SPLASH, "BITMAP")) m_picture.Draw();
    // The status line sits in the picture's bottom strip, the strip the timer repaints.
    m_status.setGeometry(10, kSplashHeight - 32, kSplashWidth - 10, 30);
    m_status.setObjectName("status1180");
    QPalette palette = m_status.palette();
    palette.setColor(QPalette::WindowText, QColor(34, 60, 80));
    m_status.setPalette(palette);
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    m_timer.start(10);
}

void CSplashDlg::OnTimer() {
    // The close test and the text update share one tick.
    if (g_bScanFinished == 1) accept();
    // There is no return after accept, so a last text is still shown on the closing tick.
    if (!g_pszScanText) return;
    // The length is capped at kSharedBufferSize, so a text without a terminating zero cannot lead
    // the copy past that size.
    m_strCurrent.assign(g_pszScanText, strnlen(g_pszScanText, kSharedBufferSize));
    if (m_strCurrent == m_strPrevious) return;
    m_status.setText(QString::fromStdString(m_strCurrent));
    // With a height of 135 this repaints rows 103 to 132, the label's own strip, and not the whole
    // picture.
    update(QRect(10, height() - 32, width() - 10, 30));
    m_strPrevious = m_strCurrent;
    ++m_statusUpdates;
}

void CSplashDlg::keyPressEvent(QKeyEvent* event) {
    if (IsEscapeEnterOrUpDownKey(event->key())) return event->accept();
    QDialog::keyPressEvent(event);
}

void CSplashDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect().adjusted(-3, -3, 3, 3), kSplashBackground);
}
