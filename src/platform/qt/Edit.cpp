#include "platform/qt/Edit.h"

#include <QContextMenuEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>

#include "platform/qt/Input.h"

CEdit::CEdit(QWidget* parent) : QPlainTextEdit(parent), CWindowStyle(WS_CHILD | WS_VISIBLE) {
    setFrameStyle(QFrame::NoFrame);
    PlaceViewport();
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
}

BOOL CEdit::Create(DWORD style, const RECT& rect, QWidget* parent, UINT id) {
    bool multiLine = style & ES_MULTILINE;
    setLineWrapMode(multiLine && !(style & WS_HSCROLL) && !(style & ES_AUTOHSCROLL) ? QPlainTextEdit::WidgetWidth
                                                                                   : QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(multiLine && (style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setReadOnly(style & ES_READONLY);
    // A one-line edit is laid out as tall as its text: the document's own margin would push the
    // line below the bottom and cut its letters.
    if (!multiLine) document()->setDocumentMargin(0);
    if (!multiLine && !m_marginsSet) {
        m_margins = QMargins(kOneLineEditMargin, 0, kOneLineEditMargin, 0);
        PlaceViewport();
    }
    CreateChild(this, parent, rect, id, style, [] {});
    return TRUE;
}

void CEdit::SetWindowText(const QString& text) {
    // A one-line edit shows line breaks as nothing, as the system's edit does.
    setPlainText((m_style & ES_MULTILINE) ? text : QString(text).remove('\r').remove('\n'));
}

CRect CEdit::GetClientRect() const { return CRect(0, 0, viewport()->width(), viewport()->height()); }

void CEdit::SetNonClientEdge(int pixels) {
    m_edge = std::max(0, pixels);
    PlaceViewport();
    update();
}

void CEdit::SetMargins(UINT left, UINT right) {
    m_margins = QMargins(int(left), 0, int(right), 0);
    m_marginsSet = true;
    PlaceViewport();
    update();
}

void CEdit::PlaceViewport() {
    setViewportMargins(QMargins(m_edge, m_edge, m_edge, m_edge) + m_margins);
}

void CEdit::Invalidate() {
    update();
    viewport()->update();
}

void CEdit::DrawNonClient(CDC* dc, const CRect& window) {
    CBrush edge(GetSysColor(COLOR_BTNSHADOW));
    for (int i = 0; i < m_edge; ++i) {
        CRect ring = window;
        ring.DeflateRect(i, i);
        dc->FrameRect(ring, &edge);
    }
}

bool CEdit::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Enter: OnMouseEnter(); break;
    case QEvent::Leave: OnMouseLeave(); break;
    default: break;
    }
    bool handled = QPlainTextEdit::event(event);
    if (event->type() == QEvent::Paint && (m_edge > 0 || !m_margins.isNull())) {
        // The widget's own paint event covers only the edge and the margins: the viewport paints
        // the client area.
        QPainter painter(this);
        const QRect inside = rect().marginsRemoved(QMargins(m_edge, m_edge, m_edge, m_edge));
        painter.fillRect(QRect(inside.left(), inside.top(), m_margins.left(), inside.height()), palette().base());
        painter.fillRect(QRect(inside.right() + 1 - m_margins.right(), inside.top(), m_margins.right(), inside.height()),
                         palette().base());
        CDC dc(&painter);
        if (m_edge > 0) DrawNonClient(&dc, CRect(rect()));
    }
    return handled;
}

void CEdit::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    CDC dc(&painter);
    if (PaintClient(&dc)) return;
    painter.end();
    QPlainTextEdit::paintEvent(event);
}

void CEdit::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    OnSetFocus();
}

void CEdit::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    OnKillFocus();
}

void CEdit::keyPressEvent(QKeyEvent* event) {
    if (OnKeyDown(VirtualKeyFromQt(event->key()))) return;
    bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (!(m_style & ES_MULTILINE) || !(m_style & ES_WANTRETURN))) {
        event->ignore();  // the dialog's default button takes it
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void CEdit::mousePressEvent(QMouseEvent* event) {
    if (OnMouseButton(event->button(), false, CPoint(event->position().toPoint()))) return;
    QPlainTextEdit::mousePressEvent(event);
}

void CEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    if (OnMouseButton(event->button(), true, CPoint(event->position().toPoint()))) return;
    QPlainTextEdit::mouseDoubleClickEvent(event);
}

void CEdit::mouseMoveEvent(QMouseEvent* event) {
    OnMouseMove(MouseFlagsFromQt(event), CPoint(event->position().toPoint()));
    QPlainTextEdit::mouseMoveEvent(event);
}

void CEdit::contextMenuEvent(QContextMenuEvent* event) {
    // The menu opens on the right button; a handler that swallows that button keeps it shut.
    if (event->reason() == QContextMenuEvent::Mouse && OnMouseButton(Qt::RightButton, false, CPoint(event->pos())))
        return;
    QPlainTextEdit::contextMenuEvent(event);
}

void CEdit::insertFromMimeData(const QMimeData* source) {
    if ((m_style & ES_MULTILINE) || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    insertPlainText(source->text().remove('\r').remove('\n'));
}
