// An owner-drawn push button with a light, rounded look that does not follow the skin: a black
// rounded outline, a vertical gradient of near-white greys, a thin blue frame while the mouse is
// over it, a thicker blue frame and the focus rectangle while it has the focus, and the caption
// centred (embossed when disabled).
#pragma once

#include <functional>

#include "platform/qt/Button.h"

class CXPButton : public CButton {
public:
    explicit CXPButton(QWidget* parent = nullptr);

    // The face of brushes RGB(255 - i, 255 - i/2, 255 - i/4) in every state; no window uses it.
    void UseAlternativeFace() { m_byFaceStyle = 0; }
    bool IsHovering() const { return m_bHovering; }
    bool IsTracking() const { return m_bTracking; }

    // Colour of the face's brush i (0 to 63) in a state.
    static COLORREF FaceBrushColor(int i, bool hovering, bool emphasised);

protected:
    void PreSubclassWindow() override;
    void DrawItem(LPDRAWITEMSTRUCT item) override;
    virtual void DrawFace(CDC* dc, const CRect& rect);
    virtual void DrawAlternativeFace(CDC* dc, const CRect& rect);
    virtual void DrawFrame(CDC* dc, const CRect& rect);

    void OnMouseMove(UINT flags, CPoint point) override;
    void OnMouseLeave() override;
    void OnMouseHover();

private:
    void FillRows(CDC* dc, const CRect& rect, const std::function<COLORREF(int)>& brushColor);
    void DrawCaption(CDC* dc, const CRect& rect, UINT itemState);

    BYTE m_byFaceStyle = 1;
    CPen m_outlinePen;
    CPen m_hoverPens[4];  // left, right, top, bottom
    CPen m_focusPens[4];
    BOOL m_bHovering = FALSE;
    BOOL m_bTracking = FALSE;
    BOOL m_bFocused = FALSE;
    BOOL m_bEmphasised = FALSE;
};
