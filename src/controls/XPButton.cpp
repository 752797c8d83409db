/*
 * Paints a push button with a rounded outline, a face of shaded rows, a hover or focus frame and a
 * centred caption. The mouse handlers only change the hover flags and request a repaint; DrawItem
 * then combines those flags with the item state and calls the drawing steps from back to front.
 * The pens are made once in the constructor and selected by index during painting. Steps that
 * change the device context put back what they changed, and DrawItem also saves and restores it as
 * a whole.
 */
#include "controls/XPButton.h"

#include <algorithm>
#include <functional>

CXPButton::CXPButton(QWidget* parent) : CButton(parent) {
    m_outlinePen.CreatePen(PS_INSIDEFRAME, 1, RGB(0, 0, 0));
    // In both pen arrays the index is the side DrawFrame draws with it: 0 left, 1 right, 2 top, 3
    // bottom.
    m_hoverPens[0].CreatePen(PS_INSIDEFRAME, 1, RGB(149, 211, 240));
    m_hoverPens[1].CreatePen(PS_INSIDEFRAME, 1, RGB(150, 217, 250));
    m_hoverPens[2].CreatePen(PS_INSIDEFRAME, 1, RGB(151, 225, 255));
    m_hoverPens[3].CreatePen(PS_INSIDEFRAME, 1, RGB(167, 188, 252));
    m_focusPens[0].CreatePen(PS_INSIDEFRAME, 3, RGB(153, 198, 252));
    m_focusPens[1].CreatePen(PS_INSIDEFRAME, 3, RGB(162, 189, 252));
    m_focusPens[2].CreatePen(PS_INSIDEFRAME, 2, RGB(162, 201, 255));
    m_focusPens[3].CreatePen(PS_INSIDEFRAME, 2, RGB(162, 201, 255));
}

// The owner-draw style is what makes painting go through DrawItem.
void CXPButton::PreSubclassWindow() { ModifyStyle(0, BS_OWNERDRAW); }

// ---- Hover: the first move asks for hover and leave notice; the hover comes at once ----------------
void CXPButton::OnMouseMove(UINT, CPoint) {
    // Later moves of the same stay return here, so the button is not repainted for every mouse
    // step.
    if (m_bTracking) return;
    m_bTracking = TRUE;
    OnMouseHover();
}

void CXPButton::OnMouseHover() {
    m_bHovering = TRUE;
    update();
}

// Clearing the tracking flag as well lets the next move start a new hover.
void CXPButton::OnMouseLeave() {
    m_bHovering = FALSE;
    m_bTracking = FALSE;
    update();
}

// ---- Painting -------------------------------------------------------------------------------------
COLORREF CXPButton::FaceBrushColor(int i, bool hovering, bool emphasised) {
    // Row 0 is white and the shade deepens with i. At i = 63 a hovering face ends at 240, 240, 234
    // when emphasised and 240, 240, 243 when not; without hover the ends are 234, 234, 240 and
    // 234, 234, 243.
    if (hovering) return emphasised ? RGB(255 - i / 4, 255 - i / 4, 255 - i / 3) : RGB(255 - i / 4, 255 - i / 4, 255 - i / 5);
    return emphasised ? RGB(255 - i / 3, 255 - i / 3, 255 - i / 4) : RGB(255 - i / 3, 255 - i / 3, 255 - i / 5);
}

void CXPButton::DrawItem(LPDRAWITEMSTRUCT item) {
    CDC* dc = item->hDC;
    int saved = dc->SaveDC();
    CRect rect(item->rcItem);
    CPen* previousPen = dc->SelectObject(&m_outlinePen);
    dc->RoundRect(rect, POINT{5, 5});
    dc->SelectObject(previousPen);

    // Focus sets both flags, while a pressed or default button gains only the emphasis. A default
    // button without focus thus has the emphasised face but no frame until the mouse is over it.
    m_bFocused = m_bEmphasised = (item->itemState & ODS_FOCUS) != 0;
    if (item->itemState & (ODS_SELECTED | ODS_DEFAULT)) m_bEmphasised = TRUE;
    // The outline was drawn on the full rectangle; the face, frame and caption use the part inside
    // the edge.
    rect.DeflateRect(GetSystemMetrics(SM_CXEDGE), GetSystemMetrics(SM_CYEDGE));
    if (m_byFaceStyle == 1) DrawFace(dc, rect);
    else DrawAlternativeFace(dc, rect);
    if (m_bHovering || m_bFocused) DrawFrame(dc, rect);
    DrawCaption(dc, rect, item->itemState);
    dc->RestoreDC(saved);
}

void CXPButton::FillRows(CDC* dc, const CRect& rect, const std::function<COLORREF(int)>& brushColor) {
    int height = rect.Height();
    // The height is the divisor of the brush number below.
    if (height <= 0) return;
    // The bounds are absolute coordinates of the item rectangle (origin 0, 0): with an edge of 2
    // they cover the shrunk rectangle and one row more. Rows whose brush number passes the last
    // of the 64 brushes take the last one.
    for (int y = rect.top; y <= height + 2; ++y) {
        // For an item 24 high with an edge of 2, the height is 20 and y runs from 2 to 22. Row 2
        // takes brush 2 * 63 / 20 = 6, row 20 takes 63, and rows 21 and 22 are held at 63.
        int brush = std::min(y * 63 / height, 63);
        dc->FillSolidRect(CRect(rect.left, y, rect.Width() + 2, y + 1), brushColor(brush));
    }
}

void CXPButton::DrawFace(CDC* dc, const CRect& rect) {
    bool hovering = m_bHovering, emphasised = m_bEmphasised;
    FillRows(dc, rect, [&](int i) { return FaceBrushColor(i, hovering, emphasised); });
}

void CXPButton::DrawAlternativeFace(CDC* dc, const CRect& rect) {
    // Shades from white at brush 0 to 192, 224, 240 at brush 63.
    FillRows(dc, rect, [](int i) { return RGB(255 - i, 255 - i / 2, 255 - i / 4); });
}

void CXPButton::DrawFrame(CDC* dc, const CRect& rect) {
    // Hover wins over focus: a focused button under the mouse gets the hover pens and no focus
    // rectangle.
    bool focusLook = m_bFocused && !m_bHovering;
    CPen* pens = focusLook ? m_focusPens : m_hoverPens;
    const int l = rect.left, t = rect.top, r = rect.right, b = rect.bottom;
    // Left, right, top, bottom, in the order of the pens.
    const POINT lines[4][2] = {
        {{l, b - 1}, {l, t + 1}}, {{r - 1, b - 1}, {r - 1, t}}, {{l - 1, t}, {r - 1, t}}, {{l, b}, {r - 1, b}}};
    // This first selection is there to obtain the caller's pen, which is selected again after the
    // loop.
    CPen* previous = dc->SelectObject(&pens[0]);
    CPoint position = dc->GetCurrentPosition();
    for (int i = 0; i < 4; ++i) {
        dc->SelectObject(&pens[i]);
        dc->MoveTo(lines[i][0].x, lines[i][0].y);
        dc->LineTo(lines[i][1].x, lines[i][1].y);
    }
    dc->SelectObject(previous);
    dc->MoveTo(position.x, position.y);
    if (focusLook) dc->DrawFocusRect(rect);
}

void CXPButton::DrawCaption(CDC* dc, const CRect& rect, UINT itemState) {
    QString caption = GetWindowText().left(259);
    CRect measured(0, 0, 0, 0);
    // DT_CALCRECT only measures: it fills `measured` and draws nothing.
    dc->DrawText(caption, &measured, DT_CALCRECT | DT_SINGLELINE);
    CPoint center = rect.CenterPoint();
    CRect text(center.x - measured.Width() / 2, center.y - measured.Height() / 2, 0, 0);
    // A pressed caption moves one pixel right and down. The shift comes before right and bottom
    // are derived, so the size stays as measured.
    if (itemState & ODS_SELECTED) text.OffsetRect(1, 1);
    text.right = text.left + measured.Width();
    text.bottom = text.top + measured.Height();
    int previousMode = dc->SetBkMode(TRANSPARENT);
    // Prefix text: "&x" underlines x. Disabled: embossed, a highlight copy under the shadow one.
    if (itemState & ODS_DISABLED) {
        COLORREF previousColor = dc->SetTextColor(GetSysColor(COLOR_BTNHIGHLIGHT));
        CRect raised = text;
        raised.OffsetRect(1, 1);
        dc->DrawText(caption, raised, DT_SINGLELINE | DT_NOCLIP);
        dc->SetTextColor(GetSysColor(COLOR_BTNSHADOW));
        dc->DrawText(caption, text, DT_SINGLELINE | DT_NOCLIP);
        dc->SetTextColor(previousColor);
    } else {
        dc->DrawText(caption, text, DT_SINGLELINE | DT_NOCLIP);
    }
    dc->SetBkMode(previousMode);
}
