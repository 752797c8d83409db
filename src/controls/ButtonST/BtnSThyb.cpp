/*
 * Gives a button fixed colours and its own alignment codes, which SetAlign stores as passed and
 * ImagePlacement translates at paint time into the shared SKINBTN_ALIGN values.
 */
#include "controls/ButtonST/BtnSThyb.h"

CBtnSTHyb::CBtnSTHyb(QWidget* parent) : CBtnST(parent) {}

DWORD CBtnSTHyb::SetAlign(BYTE align, BOOL repaint) {
    // A rejected value returns before anything is stored or repainted, so the previous alignment
    // stays in force.
    if (align != 0 && align != 1 && align != 3) return SKINBTN_INVALID_ALIGN;
    m_nImageAlign = align;
    if (repaint) update();
    return SKINBTN_OK;
}

int CBtnSTHyb::ImagePlacement() const {
    switch (m_nImageAlign) {
    case 0: return SKINBTN_ALIGN_LEFT;
    case 1: return SKINBTN_ALIGN_TOP;
    case 3: return SKINBTN_ALIGN_RIGHT;
    default: return -1;
    }
}

void CBtnSTHyb::DrawBackground(CDC* dc, CRect* face) {
    if (m_bTransparent) PaintBk(dc);
    else dc->FillSolidRect(*face, kFace);
}

DWORD CBtnSTHyb::OnDrawBackground(CDC* dc, CRect* face) {
    CBrush brush(kFace);
    dc->FillRect(*face, &brush);
    return 0;
}

void CBtnSTHyb::CaptionColours(bool hot, COLORREF* text, COLORREF* back) const {
    // COLORREF 0x0000FF is red and 0xFF0000 blue.
    *text = hot ? RGB(255, 0, 0) : RGB(0, 0, 255);
    *back = kFace;
}
