/*
 * Shows a borderless modal notice that polls the rescan's globals from a timer and closes itself
 * once the rescan reports its end. OnTimer writes the progress line into m_szText and asks for a
 * repaint of the text strip; the picture's paint handler then reads that text back through its
 * owner pointer.
 */
#include "dialogs/DLGReload.h"

#include <QKeyEvent>
#include <QPainter>

#include <cstdio>

#include "app/DialogKeys.h"
#include "disk/DiskScan.h"
#include "platform/qt/CDC.h"
#include "platform/qt/Resources.h"

namespace {
constexpr UINT IDD_RELOAD = 236;
constexpr UINT kPictureBitmap = 313;
}  // namespace

CDLGReload::CDLGReload(QWidget* parent) : QDialog(parent), m_picture(this) {
    (void)IDD_RELOAD;
    constexpr UINT kPictureId = 1356;
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setModal(true);
    m_image = LoadResourceBitmap(kPictureBitmap);
    m_picture.Create(QString(), WS_CHILD | WS_VISIBLE, CRect(0, 0, kWidth, kHeight), this, kPictureId);
    m_timer.setInterval(kTimerMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
}

int CDLGReload::DoModal() {
    OnInitDialog();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

// A QRect made from two points includes both corners, hence the extra -1: with a height of 202 the
// strip covers rows 170 to 199.
QRect CDLGReload::TextStrip() { return QRect(QPoint(5, kHeight - 32), QPoint(kWidth - 1, kHeight - 2 - 1)); }

void CDLGReload::OnInitDialog() {
    // The product's name, for the task bar: the window has no title bar to show it.
    setWindowTitle("Kelmoria");
    setFixedSize(kWidth, kHeight);
    m_timer.start();
    m_picture.setGeometry(0, 0, kWidth, kHeight);
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

void CDLGReload::OnTimer() {
    if (g_bRescanFinished.load() == 1 && isVisible()) accept();
    const int32_t partition = g_nScanPartition, disk = g_nScanDisk;
    // The text is rebuilt on the first tick or when a number moves, not 100 times a second.
    // m_bShownOnce is needed because disk 0, partition 0 equals the initial zeros. A state other
    // than 1 or 2 keeps the old text.
    if (!m_bShownOnce || partition != m_nLastPartition || disk != m_nLastDisk) {
        const int state = g_nScanState.load();
        if (state == 1)
            std::snprintf(m_szText, sizeof m_szText, "Scaning disk,please wait ...");
        else if (state == 2)
            std::snprintf(m_szText, sizeof m_szText, "Loading disk %d partition %d", int(disk), int(partition));
        m_picture.update(TextStrip());
        m_nLastPartition = partition;
        m_nLastDisk = disk;
        m_bShownOnce = true;
    }
}

void CDLGReload::CReloadPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), m_owner->m_image);
    painter.setFont(GdiFont("Arial", 15, FW_LIGHT));
    painter.setPen(Qt::black);
    painter.drawText(TextStrip(), Qt::AlignLeft | Qt::AlignVCenter, m_owner->ProgressText());
}

// A key press goes first to the child with the focus, so the filter stops it there.
bool CDLGReload::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && IsSwallowedDialogKey(static_cast<QKeyEvent*>(event)->key())) return true;
    return QDialog::eventFilter(watched, event);
}

void CDLGReload::keyPressEvent(QKeyEvent* event) {
    // The user cannot close the notice from the keyboard.
    if (IsSwallowedDialogKey(event->key())) return event->accept();
    QDialog::keyPressEvent(event);
}
