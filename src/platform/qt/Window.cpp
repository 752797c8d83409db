/*
 * Creates child controls from an id, rectangle and style bits, and edits those bits.
 */
#include "platform/qt/Window.h"

void CWindowStyle::CreateChild(QWidget* self, QWidget* parent, const RECT& rect, UINT id, DWORD style,
                               const std::function<void()>& attach) {
    if (parent) self->setParent(parent);
    m_id = id;
    m_style = style;
    self->setGeometry(CRect(rect).ToQRect());
    attach();
    self->setEnabled(!(style & WS_DISABLED));
    self->setVisible(style & WS_VISIBLE);
}

bool CWindowStyle::ChangeStyle(DWORD remove, DWORD add) {
    DWORD old = m_style;
    // Removal comes first, so a bit in both masks ends up set.
    m_style = (m_style & ~remove) | add;
    return m_style != old;
}
