/*
 * Paints the button, opens the popup on a click and turns the popup's messages into colour changes
 * and notices to the parent window. Popup messages arrive in OnWindowMessage with the colour in
 * wParam; the two end messages store it and clear m_popupOpen, which DrawItem reads to keep the
 * arrow pushed in while the popup is up. PreSubclassWindow lays out the arrow rectangle that
 * DrawItem uses.
 */
#include "controls/ColourPicker.h"

#include "controls/ColourPopup.h"

void DrawEdge(CDC* dc, const RECT& rect, UINT edge) {
    CRect r(rect);
    // The outer border first, then the inner one a pixel further in.
    if (edge & BDR_RAISEDOUTER) dc->Draw3dRect(r, GetSysColor(COLOR_3DLIGHT), GetSysColor(COLOR_3DDKSHADOW));
    else if (edge & BDR_SUNKENOUTER) dc->Draw3dRect(r, GetSysColor(COLOR_3DSHADOW), GetSysColor(COLOR_3DHILIGHT));
    // The rectangle shrinks only when an outer border was drawn, so BDR_RAISEDINNER alone lies on
    // the rectangle's own edge.
    if (edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER)) r.DeflateRect(1, 1);
    if (edge & BDR_RAISEDINNER) dc->Draw3dRect(r, GetSysColor(COLOR_3DHILIGHT), GetSysColor(COLOR_3DSHADOW));
    else if (edge & BDR_SUNKENINNER) dc->Draw3dRect(r, GetSysColor(COLOR_3DDKSHADOW), GetSysColor(COLOR_3DLIGHT));
}

namespace {

// The scroll bar's down button: a raised face (flat and shifted when pushed) with a triangle,
// grey when inactive.
void DrawScrollDown(CDC* dc, const CRect& r, bool pushed, bool inactive) {
    dc->FillSolidRect(r, GetSysColor(COLOR_3DFACE));
    if (pushed) dc->Draw3dRect(r, GetSysColor(COLOR_3DSHADOW), GetSysColor(COLOR_3DSHADOW));
    else DrawEdge(dc, r, EDGE_RAISED);
    const int shift = pushed ? 1 : 0;
    const int cx = (r.left + r.right) / 2 + shift, top = (r.top + r.bottom) / 2 - 2 + shift;
    const COLORREF colour = inactive ? GetSysColor(COLOR_3DSHADOW) : RGB(0, 0, 0);
    // Rows of 7, 5, 3 and 1 pixels, each starting one pixel further right, make a triangle
    // pointing down with its tip at cx.
    for (int row = 0; row < 4; ++row) dc->FillSolidRect(cx - 3 + row, top + row, 7 - 2 * row, 1, colour);
}

}  // namespace

CColourPicker::CColourPicker() : CButton(nullptr) {
    m_faceColour = GetSysColor(COLOR_BTNFACE);
    m_textColour = GetSysColor(COLOR_BTNTEXT);
    SetBkColour(GetSysColor(COLOR_BTNFACE));
    SetTextColour(GetSysColor(COLOR_BTNTEXT));
}

COLORREF CColourPicker::GetColour() const { return m_selectionMode == 1 ? m_textColour : m_faceColour; }

void CColourPicker::SetColour(COLORREF colour) {
    if (m_selectionMode == 1) SetTextColour(colour);
    else SetBkColour(colour);
}

void CColourPicker::SetBkColour(COLORREF colour) {
    m_faceColour = colour;
    Redraw();
}

void CColourPicker::SetTextColour(COLORREF colour) {
    m_textColour = colour;
    Redraw();
}

void CColourPicker::Redraw() { repaint(); }

void CColourPicker::SetDefaultText(const char* text) { m_defaultText = text ? QString::fromUtf8(text) : QString(); }
void CColourPicker::SetCustomText(const char* text) { m_customText = text ? QString::fromUtf8(text) : QString(); }

void CColourPicker::PreSubclassWindow() {
    ModifyStyle(0, BS_OWNERDRAW);
    CButton::PreSubclassWindow();
    SetWindowSize();
}

// The height follows from the arrow alone, whatever it was before, while the width only grows.
// With edges of 2 and a scroll bar 17 wide, side is 17, the height 21 and the least width 38.
void CColourPicker::SetWindowSize() {
    const CSize edge(GetSystemMetrics(SM_CXEDGE), GetSystemMetrics(SM_CYEDGE));
    // The classic look's scroll-bar thumbs are as wide and as high as the scroll bar.
    const int thumb = GetSystemMetrics(SM_CXVSCROLL);
    const int arrowWidth = std::max(thumb, 5 * edge.cx);
    const int arrowHeight = std::max(thumb, 5 * edge.cy);
    const int side = std::max(arrowWidth, arrowHeight);
    const QRect window = geometry();
    const int width = std::max(window.width(), 2 * edge.cx + 2 * side);
    const int height = side + 2 * edge.cy;
    setGeometry(window.left(), window.top(), width, height);
    m_arrowRect = CRect(width - side - edge.cx, edge.cy, width - edge.cx, height - edge.cy);
    update();
}

void CColourPicker::DrawItem(LPDRAWITEMSTRUCT draw) {
    CDC* dc = draw->hDC;
    CRect rect(draw->rcItem);
    const bool selected = m_popupOpen || (draw->itemState & ODS_SELECTED);
    const bool disabled = draw->itemState & ODS_DISABLED;
    DrawScrollDown(dc, m_arrowRect, selected, disabled);
    DrawEdge(dc, rect, EDGE_SUNKEN);
    rect.DeflateRect(GetSystemMetrics(SM_CXEDGE), GetSystemMetrics(SM_CYEDGE));
    rect.right -= m_arrowRect.Width();
    const COLORREF fill = disabled || m_faceColour == CLR_DEFAULT ? GetSysColor(COLOR_3DFACE) : m_faceColour;
    dc->FillSolidRect(rect, fill);
    const QString text = GetWindowText();
    if (!text.isEmpty()) {
        dc->SetBkMode(TRANSPARENT);
        const UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
        // The disabled look takes two passes: a highlight copy one pixel down and right, then the
        // shadow-coloured text over it, so the copy must come first.
        if (disabled) {
            CRect shifted = rect;
            shifted.OffsetRect(1, 1);
            dc->SetTextColor(GetSysColor(COLOR_3DHILIGHT));
            dc->DrawText(text, shifted, format);
            dc->SetTextColor(GetSysColor(COLOR_3DSHADOW));
        } else {
            dc->SetTextColor(m_textColour == CLR_DEFAULT ? RGB(0, 0, 0) : m_textColour);
        }
        dc->DrawText(text, rect, format);
    }
    if (draw->itemState & ODS_FOCUS) {
        CRect focus = rect;
        focus.DeflateRect(1, 1);
        dc->DrawFocusRect(focus);
    }
}

BOOL CColourPicker::OnClicked() {
    // Stays set after this method returns, until an end message comes back to OnWindowMessage.
    m_popupOpen = TRUE;
    // QRect::bottom() is the last row inside the rectangle, hence the + 1 below: a button at 100
    // that is 21 high gives 120, and the popup starts at 121.
    const QRect window(mapToGlobal(QPoint(0, 0)), size());
    // The popup owns itself and goes when its choice ends.
    new CColourPopup(QPoint(window.left(), window.bottom() + 1), GetColour(), this, m_defaultText, m_customText);
    SendToParent(CPN_DROPDOWN, GetColour());
    return TRUE;
}

void CColourPicker::SendToParent(UINT message, COLORREF colour) {
    if (parentWidget()) SendMessage(parentWidget(), message, WPARAM(colour), LPARAM(GetDlgCtrlID()));
}

LRESULT CColourPicker::OnWindowMessage(UINT message, WPARAM wParam, LPARAM) {
    const COLORREF colour = COLORREF(wParam);
    switch (message) {
    case CPN_SELCHANGE:
        if (m_trackSelection) SetColour(colour);
        SendToParent(CPN_SELCHANGE, colour);
        return TRUE;
    case CPN_SELENDOK:
    case CPN_SELENDCANCEL:
        // Cleared before SetColour, whose repaint then draws the arrow released. After a cancel
        // the colour is the one the popup started with, so the same call also undoes tracked
        // highlights.
        m_popupOpen = FALSE;
        SetColour(colour);
        SendToParent(CPN_CLOSEUP, colour);
        SendToParent(message, colour);
        return TRUE;
    default: return 0;
    }
}

// The first picker with the id ends the search; without a match the variable keeps its value.
void DDX_ColourPicker(CDataExchange* pDX, int id, COLORREF& value) {
    if (!pDX || !pDX->m_pDlgWnd) return;
    for (CColourPicker* picker : pDX->m_pDlgWnd->findChildren<CColourPicker*>()) {
        if (int(picker->GetDlgCtrlID()) != id) continue;
        if (pDX->m_bSaveAndValidate) value = picker->GetColour();
        else picker->SetColour(value);
        return;
    }
}
