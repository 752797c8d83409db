/*
 * Draws a word-wrapped caption and nothing else, so whatever lies beneath stays visible around the
 * letters.
 */
#include "controls/ButtonST/BtnSTstatic.h"

#include "controls/Skin.h"

CBtnSTStatic::CBtnSTStatic(QWidget* parent) : CSkinButton(parent) {}

COLORREF CBtnSTStatic::CaptionColorForSkin(int skin) {
    if (skin == 2 || skin == 4 || skin == 6) return RGB(235, 235, 235);
    return RGB(40, 40, 40);
}

void CBtnSTStatic::DrawItem(LPDRAWITEMSTRUCT item) {
    CDC* dc = item->hDC;
    m_bFocused = (item->itemState & ODS_FOCUS) != 0;
    m_bDisabled = (item->itemState & ODS_DISABLED) != 0;
    dc->SetBkMode(TRANSPARENT);
    QString caption = GetWindowText();
    // The state flags above are updated even when there is no text to draw.
    if (caption.isEmpty()) return;
    // GDI centres vertically only single-line text, so the rectangle is positioned before the
    // wrapped text is drawn.
    CRect text = CenterCaption(dc, caption, CRect(item->rcItem));
    // Pressed and disabled tips look like idle ones.
    dc->SetTextColor(CaptionColorForSkin(g_skinIndex));
    dc->DrawText(caption, text, DT_WORDBREAK | DT_CENTER);
}
