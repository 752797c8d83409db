/*
 * Paints a caption beside a check box that is a child button, and passes the checked state through
 * to that button, which alone stores it. Creating the window starts a timer; its first tick
 * creates and dresses the button, then stops the timer. The rectangles must be set before that
 * tick, because the button takes its place from them.
 */
#include "controls/CheckInStatic.h"

#include <QMouseEvent>
#include <QPainter>

CCheckInStatic::CCheckInStatic(QWidget* parent) : CStatic(parent) {
    m_timer.setInterval(10);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
}

void CCheckInStatic::SetCaption(const QString& caption, const CRect& rect, COLORREF background) {
    m_caption = caption;
    m_rcWhole = CRect(0, 0, rect.Width(), rect.Height());
    m_rcCheck = CRect(0, 0, 16, 16);
    // Leaves a gap of 4 pixels after the 16-pixel box.
    m_rcText = CRect(20, 0, rect.Width(), rect.Height());
    m_crBackground = background;
}

void CCheckInStatic::SetCheck(BYTE check) {
    const int want = check == 1 ? 1 : 0;
    if (m_check.GetCheck() != want) m_check.SetCheck(want, TRUE);
}

void CCheckInStatic::PreSubclassWindow() {
    // What the static does when its window is created.
    m_font.CreateFont(15, 0, 0, 0, FW_LIGHT, 0, 0, 0, DEFAULT_CHARSET, OUT_CHARACTER_PRECIS, CLIP_DEFAULT_PRECIS,
                      DEFAULT_QUALITY, DEFAULT_PITCH, "Arial");
    m_bFirstTick = 1;
    m_timer.start();
}

void CCheckInStatic::OnTimer() {
    if (!m_bFirstTick) return;
    m_check.Create(QString(), WS_CHILD | WS_VISIBLE | BS_CHECKBOX, m_rcCheck, this, 0);
    m_check.ShowWindow(SW_SHOW);
    m_check.SetIcon(IDI_CHECKINSTATIC_ON, IDI_CHECKINSTATIC_OFF);
    m_check.SetTransparent(TRUE);
    m_check.SetDrawBorder(FALSE, TRUE);
    m_bFirstTick = 0;
    // Later ticks have nothing to do.
    m_timer.stop();
}

void CCheckInStatic::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    CDC dc(&painter);
    CFont* previous = dc.SelectObject(&m_font);
    dc.FillSolidRect(m_rcWhole, m_crBackground);
    // On the background rather than in a white cell of its own.
    dc.SetBkMode(TRANSPARENT);
    dc.TextOut(m_rcText.left, m_rcText.top, m_caption);
    dc.SelectObject(previous);
}

void CCheckInStatic::mousePressEvent(QMouseEvent* event) {
    // Any nonzero check, not just 1, goes back to 0.
    if (event->button() == Qt::LeftButton) m_check.SetCheck(m_check.GetCheck() ? 0 : 1, TRUE);
    CStatic::mousePressEvent(event);
}

// The two ranges are tested apart because characters such as '[' and '_' lie between 'Z' and 'a'.
BYTE IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ? 1 : 0; }
