#include "platform/qt/Static.h"

CStatic::CStatic(QWidget* parent) : QLabel(parent) { ApplyAlignment(); }

BOOL CStatic::Create(const QString& text, DWORD style, const RECT& rect, QWidget* parent, UINT id) {
    if (parent) setParent(parent);
    m_id = id;
    m_style = style;
    setText(text);
    setGeometry(CRect(rect).ToQRect());
    ApplyAlignment();
    PreSubclassWindow();
    setEnabled(!(style & WS_DISABLED));
    setVisible(style & WS_VISIBLE);
    return TRUE;
}

BOOL CStatic::ModifyStyle(DWORD remove, DWORD add) {
    DWORD old = m_style;
    m_style = (m_style & ~remove) | add;
    ApplyAlignment();
    return m_style != old;
}

void CStatic::ApplyAlignment() {
    Qt::Alignment horizontal = (m_style & 0x3) == SS_CENTER ? Qt::AlignHCenter
                               : (m_style & 0x3) == SS_RIGHT ? Qt::AlignRight
                                                             : Qt::AlignLeft;
    setAlignment(horizontal | ((m_style & SS_CENTERIMAGE) ? Qt::AlignVCenter : Qt::AlignTop));
}
