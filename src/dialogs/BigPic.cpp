/*
 * Opens a picture in a modal window whose size is worked out anew on each DoModal, before the
 * event loop starts. The placement computed there is passed to m_frame, which follows the window
 * again whenever it is shown or moved.
 */
#include "dialogs/BigPic.h"

#include <QKeyEvent>

#include <algorithm>

#include "app/StartupServices.h"

std::function<QRect()> CDLGBigPic::s_workArea = [] { return TheStartupServices().workArea(); };

CDLGBigPic::CDLGBigPic(QWidget* parent) : QDialog(parent), m_picture(this) {
    setWindowTitle("View As Image");
    setModal(true);
}

int CDLGBigPic::DoModal() {
    OnInitDialog();
    exec();
    return IDCANCEL;
}

void CDLGBigPic::OnInitDialog() {
    const QRect area = s_workArea();
    const int w = area.width(), h = area.height();
    m_nPicCx = 100;
    m_nPicCy = 100;
    m_picture.SetPicture(m_strImagePath, UINT(w), UINT(h), &m_nPicCx, &m_nPicCy);
    m_nPicCx = std::max(m_nPicCx, 100);
    m_nPicCy = std::max(m_nPicCy, 100);
    // The size is the window's outer size, frame and caption included.
    if (m_nPicCx < w && m_nPicCy < h) {
        // A 400 x 300 picture in a 1000 x 800 area goes to (300, 250) with an outer size of 408 x
        // 324. Reaching the area in just one direction already selects the other branch.
        m_frame.Place(this, QRect(w / 2 - m_nPicCx / 2, h / 2 - m_nPicCy / 2, m_nPicCx + 8, m_nPicCy + 24));
        m_picture.setGeometry(0, 0, m_nPicCx, m_nPicCy);
    } else {
        m_frame.Place(this, QRect(0, 0, w, h));
        m_picture.setGeometry(0, 0, w, h);
    }
}

void CDLGBigPic::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    m_frame.Follow(this);
}

void CDLGBigPic::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    m_frame.Follow(this);
}

void CDLGBigPic::keyPressEvent(QKeyEvent* event) {
    // QDialog would close on Escape and click a default button on Enter.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
    QDialog::keyPressEvent(event);
}
