/*
 * Turns the style bits into the label's alignment and left clicks into WM_COMMAND messages for the
 * parent. QLabel keeps an alignment of its own, so it is set again after each style change made
 * here.
 */
#include "platform/qt/Static.h"

#include <QMouseEvent>

CStatic::CStatic(QWidget* parent) : QLabel(parent), CWindowStyle(WS_CHILD | WS_VISIBLE | SS_LEFT) { ApplyAlignment(); }

BOOL CStatic::Create(const QString& text, DWORD style, const RECT& rect, QWidget* parent, UINT id) {
    setText(text);
    CreateChild(this, parent, rect, id, style, [this] {
        ApplyAlignment();
        PreSubclassWindow();
    });
    return TRUE;
}

BOOL CStatic::ModifyStyle(DWORD remove, DWORD add) {
    bool changed = ChangeStyle(remove, add);
    ApplyAlignment();
    return changed;
}

// The low two bits are compared as one number, not as separate flags; a value other than SS_CENTER
// or SS_RIGHT aligns left.
void CStatic::ApplyAlignment() {
    Qt::Alignment horizontal = (m_style & 0x3) == SS_CENTER ? Qt::AlignHCenter
                               : (m_style & 0x3) == SS_RIGHT ? Qt::AlignRight
                                                             : Qt::AlignLeft;
    setAlignment(horizontal | ((m_style & SS_CENTERIMAGE) ? Qt::AlignVCenter : Qt::AlignTop));
}

void CStatic::Notify(UINT code) {
    if (!(m_style & SS_NOTIFY) || !parentWidget()) return;
    // The id is cut to 16 bits so it cannot spill into the code: a double click on id 5 gives
    // 0x10005.
    SendMessage(parentWidget(), WM_COMMAND, (WPARAM(code) << 16) | (GetDlgCtrlID() & 0xFFFFu),
                reinterpret_cast<LPARAM>(this));
}

void CStatic::mousePressEvent(QMouseEvent* event) {
    // The parent's handler runs to its end before QLabel sees the press, so it must not delete
    // this static.
    if (event->button() == Qt::LeftButton) Notify(STN_CLICKED);
    QLabel::mousePressEvent(event);
}

void CStatic::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt would pass the double click on as a second press; the static reports it once, as STN_DBLCLK.
    if (event->button() == Qt::LeftButton && (m_style & SS_NOTIFY)) {
        Notify(STN_DBLCLK);
        return;
    }
    QLabel::mouseDoubleClickEvent(event);
}
