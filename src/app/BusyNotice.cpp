#include "app/BusyNotice.h"

#include <QVBoxLayout>

CDLGReading::CDLGReading(QWidget* parent) : QDialog(parent), m_text(this) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setModal(false);
    resize(420, 80);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(246, 247, 248));
    setPalette(palette);
    m_text.setAlignment(Qt::AlignCenter);
    m_text.setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(&m_text);
}

void CDLGReading::SetText(const QString& text) { m_text.setText(text); }

CDLGPromote2::CDLGPromote2(QWidget* parent) : QDialog(parent), m_tips(this) {
    setWindowFlags(Qt::Tool);
    setModal(false);
    setWindowTitle("Tips");
    m_tips.setWordWrap(true);
    m_tips.setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_tips.setText(
        "Tips\n\n"
        "Fast Scan finds deleted files on a volume whose file system is intact.\n\n"
        "Full Scan searches lost and deleted partitions.\n\n"
        "Deep scans find files by their contents when the file system is gone.\n\n"
        "Recover to another disk than the one you scan.");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(&m_tips);
}
