#include "app/BusyNotice.h"

#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "controls/CaptionPainter.h"
#include "platform/qt/CDC.h"
#include "platform/qt/Resources.h"

namespace {
bool SwallowedKey(int key, bool pagingToo) {
    switch (key) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter: return true;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Up:
    case Qt::Key_Down: return pagingToo;
    default: return false;
    }
}
}  // namespace

CDLGReading::CDLGReading(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setModal(false);
    resize(420, 80);
    m_font = GdiFont("Arial", 15, FW_LIGHT);
}

void CDLGReading::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    CDC dc(&painter);
    CDC scratch;
    const QRect r = rect();
    g_captionPainter.Paint(&dc, &scratch, CRect(r.left(), r.top(), r.right() + 1, r.top() + 30), CRect(), nullptr,
                           QString(), QString(), r.left() + 30, RGB(128, 198, 150), RGB(138, 162, 113), 1, 1, 0);
    painter.fillRect(QRect(r.left(), r.top() + 30, r.width(), r.height() - 30), QColor(250, 250, 250));
    painter.setFont(m_font);
    painter.setPen(Qt::black);
    // One line from the top of the text area, centred and cut off at both sides when too wide.
    painter.drawText(QRect(r.left(), r.top() + 40, r.width(), r.height() - 40), Qt::AlignHCenter | Qt::AlignTop, m_text);
}

void CDLGReading::keyPressEvent(QKeyEvent* event) {
    if (SwallowedKey(event->key(), false)) return event->accept();
    QDialog::keyPressEvent(event);
}

CDLGPromote2::CDLGPromote2(QWidget* parent) : QDialog(parent), m_picture(this), m_tips(this) {
    setWindowFlags(Qt::Tool | Qt::WindowCloseButtonHint);
    setModal(false);
    setWindowTitle("Do you known");
    setFont(GdiFont("Arial", 16, FW_LIGHT));
    m_picture.setPixmap(QPixmap::fromImage(LoadResourceBitmap(590)));
    m_tips.setWordWrap(true);
    m_tips.setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_tips.setText(
        "Fast Scan finds deleted files on a volume whose file system is intact. Full Scan searches lost and "
        "deleted partitions, and the deep scans find files by their contents when the file system is gone.\n\n"
        "Recover to another disk than the one you scan.");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(&m_picture);
    layout->addWidget(&m_tips, 1);
}

void CDLGPromote2::keyPressEvent(QKeyEvent* event) {
    if (SwallowedKey(event->key(), true)) return event->accept();
    QDialog::keyPressEvent(event);
}
