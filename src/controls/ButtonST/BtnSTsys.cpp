/*
 * Paints a button face with one of four routines chosen by skin. Each routine uses a fixed look
 * while idle and hands the hovered look to DrawHoveredFace, where the accent flag overrides the
 * routine's own colour. Since the hover flag, accent and skin are all read at paint time, a change
 * to any of them shows only after a repaint.
 */
#include "controls/ButtonST/BtnSTsys.h"

#include "controls/ButtonST/ButtonFaces.h"
#include "controls/Skin.h"

namespace {
constexpr COLORREF kTop = RGB(250, 250, 250);
constexpr COLORREF kAccent = RGB(218, 10, 31);
constexpr COLORREF kBlue = RGB(160, 191, 222);
constexpr COLORREF kGreen = RGB(61, 182, 142);
constexpr COLORREF kLavender = RGB(215, 219, 236);
constexpr COLORREF kGrey = RGB(215, 215, 215);
}  // namespace

CBtnSTSys::CBtnSTSys(QWidget* parent) : CBtnST(parent) {}

void CBtnSTSys::DrawBackground(CDC* dc, CRect*) {
    switch (g_skinIndex) {
    case 2: DrawFaceLavender(dc); return;
    case 3: DrawFaceBlue(dc); return;
    case 4: DrawFaceGrey(dc); return;
    default: DrawFaceGreen(dc); return;  // 1 and every value outside 1 to 4
    }
}

// The accent replaces only the first gradient colour; the second stays kTop in every skin.
void CBtnSTSys::DrawHoveredFace(CDC* dc, COLORREF bottom) {
    DrawGradientFace(dc, GetClientRect(), {m_byAccent ? kAccent : bottom, kTop});
}

void CBtnSTSys::DrawFaceBlue(CDC* dc) {
    if (m_bHover) DrawHoveredFace(dc, kBlue);
    else dc->FillSolidRect(GetClientRect(), kBlue);
}

void CBtnSTSys::DrawFaceGreen(CDC* dc) {
    if (m_bHover) DrawHoveredFace(dc, kGreen);
    else dc->FillSolidRect(GetClientRect(), kGreen);
}

// Hovering changes the hue as well: lavender gives way to the same blue gradient as in
// DrawFaceBlue.
void CBtnSTSys::DrawFaceLavender(CDC* dc) {
    if (m_bHover) DrawHoveredFace(dc, kBlue);
    else DrawGradientFace(dc, GetClientRect(), {kLavender, kTop});
}

// Without the accent, hovering just reverses the gradient: idle runs from kTop to kGrey, hovered
// from kGrey to kTop.
void CBtnSTSys::DrawFaceGrey(CDC* dc) {
    if (m_bHover) DrawHoveredFace(dc, kGrey);
    else DrawGradientFace(dc, GetClientRect(), {kTop, kGrey});
}

DWORD CBtnSTSys::OnDrawBackground(CDC* dc, CRect* face) {
    if (m_bHover) dc->FillSolidRect(*face, m_byAccent ? RGB(217, 71, 71) : RGB(67, 139, 221));
    else DrawGradientFace(dc, GetClientRect(), {kBlue, kBlue});
    return 0;
}

void CBtnSTSys::OnMouseLeave() {
    ClearHover();
    update();  // also when the button was not hovered
}
