#include "platform/qt/Static.h"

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

void CStatic::ApplyAlignment() {
    Qt::Alignment horizontal = (m_style & 0x3) == SS_CENTER ? Qt::AlignHCenter
                               : (m_style & 0x3) == SS_RIGHT ? Qt::AlignRight
                                                             : Qt::AlignLeft;
    setAlignment(horizontal | ((m_style & SS_CENTERIMAGE) ? Qt::AlignVCenter : Qt::AlignTop));
}
