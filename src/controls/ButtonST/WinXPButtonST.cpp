/*
 * Replaces the base button's face with a filled, outlined shape while it is hovered or pressed;
 * idle painting goes to the base class.
 */
#include "controls/ButtonST/WinXPButtonST.h"

CWinXPBtnST::CWinXPBtnST(QWidget* parent) : CBtnST(parent) {}

DWORD CWinXPBtnST::SetRounded(BOOL rounded, BOOL repaint) {
    m_bRounded = rounded;
    if (repaint) update();
    return SKINBTN_OK;
}

DWORD CWinXPBtnST::OnDrawBackground(CDC* dc, CRect* face) {
    if (!m_bHover && !m_bPressed) return CBtnST::OnDrawBackground(dc, face);
    CBrush brush(GetColor(BTNST_COLOR_BK_IN));
    CPen pen(PS_SOLID, 1, RGB(0, 0, 0));
    CBrush* oldBrush = dc->SelectObject(&brush);
    CPen* oldPen = dc->SelectObject(&pen);
    if (m_bRounded) dc->RoundRect(*face, POINT{8, 8});
    else dc->Rectangle(*face);
    // Both go back before the local pen and brush are destroyed.
    dc->SelectObject(oldPen);
    dc->SelectObject(oldBrush);
    return 0;
}
