/*
 * Keeps the palette in step with the edit's look: focus and mouse events decide between idle and
 * active, SetActive stores the result, and ApplyColors rebuilds the palette from it and repaints.
 */
#include "controls/EditEx.h"

#include <QPalette>

CEditEx::CEditEx(QWidget* parent) : CEdit(parent) { ApplyColors(); }

void CEditEx::SetColors(COLORREF background, COLORREF activeBackground, COLORREF text) {
    m_crBackground = background;
    m_crActiveBackground = activeBackground;
    m_crText = text;
    ApplyColors();
}

void CEditEx::ApplyColors() {
    QPalette palette = this->palette();
    // Both groups get the same colours, so they stay when the window loses activation.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Base, ToQColor(CurrentBackground()));
        palette.setColor(group, QPalette::Text, ToQColor(m_crText));
    }
    setPalette(palette);
    Invalidate();
}

void CEditEx::SetActive(BOOL active) {
    m_bActive = active;
    ApplyColors();
}

void CEditEx::OnSetFocus() {
    m_bFocused = TRUE;
    SetActive(TRUE);
}

// The active look ends here even with the mouse still over the edit.
void CEditEx::OnKillFocus() {
    m_bFocused = FALSE;
    SetActive(FALSE);
}

// The mouse over the edit gives it the active look; with the focus it keeps that look anyway.
void CEditEx::OnMouseEnter() {
    if (!m_bFocused && !m_bActive) SetActive(TRUE);
}

void CEditEx::OnMouseLeave() {
    if (!m_bFocused && m_bActive) SetActive(FALSE);
}

void CEditEx::DrawNonClient(CDC* dc, const CRect& window) {
    CBrush black(RGB(0, 0, 0));
    dc->FrameRect(window, &black);
}
