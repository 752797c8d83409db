/*
 * Draws a tab-like button whose look depends on the skin, the pointer and a selected flag.
 * DrawFace first tries the saved parent background in transparent mode, then falls back to
 * DrawSkinFace, which a derived class can replace. Face painters with known colours leave them in
 * m_captionGround, so a new face must set or clear that field too, or the ground of an earlier
 * paint remains. DrawCaption chooses its colours separately, from the same hover and selected
 * flags.
 */
#include "controls/ButtonST/BtnSTtab.h"

#include <QEvent>
#include <QPainter>

#include "controls/Skin.h"

CBtnSTTab::CBtnSTTab(QWidget* parent) : CSkinButton(parent) {}

BOOL CBtnSTTab::SetSelected(BYTE selected) {
    m_bySelected = selected;
    return TRUE;
}

void CBtnSTTab::SetFaceColors(COLORREF selectedFill, COLORREF normalFill) {
    m_crSelectedFill = selectedFill;
    m_crNormalFill = normalFill;
}

void CBtnSTTab::SetFaceBitmaps(int normalId, int hoverId) {
    m_nNormalFaceBitmap = normalId;
    m_nHoverFaceBitmap = hoverId;
}

void CBtnSTTab::SetTransparent(BOOL transparent) {
    m_bTransparent = transparent;
    // The saved pixels go in both directions of the switch, and before update(), so that no later
    // paint can reuse old ones.
    DropSavedBackground();
    if (transparent) update();
}

void CBtnSTTab::OnMouseLeave() {
    ClearHover();
    update();
}

void CBtnSTTab::DrawFace(CDC* dc) {
    // PaintBk is called only in transparent mode; when it returns false the skin's face is drawn
    // instead, so the button is not left without a face.
    if (!m_bTransparent || !PaintBk(dc)) DrawSkinFace(dc);
}

void CBtnSTTab::FillFace(CDC* dc, const CRect& c, COLORREF colour) {
    dc->FillSolidRect(c, colour);
    // A flat face is recorded as one band that starts at the top and has equal end colours.
    m_captionGround = {{{c.top, colour, colour}}};
}

void CBtnSTTab::DrawSkin5Face(CDC* dc, const CRect& c) {
    if (m_bHover) FillFace(dc, c, RGB(250, 250, 250));
    else m_captionGround = DrawGradientFace(dc, c, {RGB(249, 250, 254), RGB(194, 223, 249)});
}

void CBtnSTTab::DrawSkinFace(CDC* dc) {
    const CRect c = GetClientRect();
    const bool hover = m_bHover, selected = m_bySelected != 0;
    // Hover outranks the selected flag. In skin 1 a selected tab is (240, 251, 250), but turns
    // (249, 253, 253) under the pointer like any other tab.
    auto fill = [&](COLORREF hovered, COLORREF whenSelected, COLORREF otherwise) {
        FillFace(dc, c, hover ? hovered : selected ? whenSelected : otherwise);
    };
    switch (g_skinIndex) {
    case 1: fill(RGB(249, 253, 253), RGB(240, 251, 250), RGB(216, 245, 241)); return;
    case 2:
        if (hover) FillFace(dc, c, RGB(250, 250, 250));
        else m_captionGround = DrawGradientFace(dc, c, {RGB(59, 109, 161), RGB(58, 97, 136)});
        return;
    case 4: fill(RGB(255, 255, 255), RGB(158, 197, 248), RGB(240, 239, 244)); return;
    case 5: DrawSkin5Face(dc, c); return;
    case 6: fill(RGB(132, 132, 132), m_crSelectedFill, m_crNormalFill); return;
    // Both idle colours are equal, so in this skin the face does not show the selection; only the
    // caption does.
    case 7: fill(RGB(241, 242, 245), RGB(217, 221, 236), RGB(217, 221, 236)); return;
    // DrawFaceBitmap returns false once it has run the fallback, so the ground recorded by
    // DrawSkin5Face is kept. The ground is emptied only when a bitmap was loaded, because its
    // colours are not known here.
    case 8:
    case 9:
        // The selected tab's caption is near black, the others' light on the dark face bitmaps:
        // the selected tab keeps the light face of the missing-bitmap case, where it stays readable.
        if (selected && !hover) DrawSkin5Face(dc, c);
        else if (DrawFaceBitmap(dc, c, hover ? m_nHoverFaceBitmap : m_nNormalFaceBitmap, [&] { DrawSkin5Face(dc, c); }))
            m_captionGround = {};  // the bitmaps are drawn for the captions of their skin
        return;
    default:  // 3 and every value outside 1 to 9
        m_captionGround = DrawBandedFace(dc, c, {hover ? RGB(230, 243, 251) : RGB(205, 232, 246), RGB(250, 250, 250)},
                                         {RGB(240, 240, 240), RGB(166, 214, 239)}, BandFrame::DoubleRounded);
        return;
    }
}

void CBtnSTTab::DrawCaption(CDC* dc, const QString& caption, CRect textRect) {
    // A disabled caption is grey whatever the hover, pressed or selected state, and returns before
    // the colour slots are read.
    if (m_bDisabled) {
        textRect.OffsetRect(-1, -1);
        dc->SetTextColor(RGB(128, 128, 128));
        dc->DrawText(caption, textRect, DT_WORDBREAK | DT_CENTER);
        return;
    }
    // Pressed counts as hovered, so a selected tab loses its near-black caption in either state
    // and takes the hover slot's colour.
    const bool hot = m_bHover || m_bPressed;
    dc->SetBkColor(ColorAt(hot ? SKINBTN_COLOR_HOVER_BK : SKINBTN_COLOR_IDLE_BK));
    const COLORREF text = hot ? ColorAt(SKINBTN_COLOR_HOVER_TEXT)
                          : m_bySelected ? RGB(10, 10, 10)
                                         : ColorAt(SKINBTN_COLOR_IDLE_TEXT);
    DrawCaptionText(dc, caption, textRect, text);
}
