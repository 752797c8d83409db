// The colour edit: its own background colours for the idle and the active look (the keyboard
// focus or the mouse over it), a text colour and a thin black frame around the client area.
#pragma once

#include "platform/qt/Edit.h"

class CEditEx : public CEdit {
public:
    explicit CEditEx(QWidget* parent = nullptr);

    void SetColors(COLORREF background, COLORREF activeBackground, COLORREF text);
    bool IsActive() const { return m_bActive; }
    bool IsFocused() const { return m_bFocused; }
    // The colours the edit paints with now.
    COLORREF CurrentBackground() const { return m_bActive ? m_crActiveBackground : m_crBackground; }
    COLORREF TextColor() const { return m_crText; }

protected:
    void OnSetFocus() override;
    void OnKillFocus() override;
    void OnMouseEnter() override;
    void OnMouseLeave() override;
    void DrawNonClient(CDC* dc, const CRect& window) override;

private:
    void SetActive(BOOL active);
    void ApplyColors();

    BOOL m_bFocused = FALSE;
    BOOL m_bActive = FALSE;
    // Until SetColors, the colours every owner gives.
    COLORREF m_crBackground = RGB(250, 250, 250);
    COLORREF m_crActiveBackground = RGB(255, 255, 255);
    COLORREF m_crText = RGB(40, 40, 40);
};
