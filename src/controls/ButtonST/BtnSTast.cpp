/*
 * Paints the face of a push button in the look of the current skin. DrawFace reads g_skinIndex at
 * each paint, so a change of skin needs no call on the button beyond a repaint. It picks colours
 * by the hover flag and passes them to the shared face painters, which return the colours they
 * laid down; these go into m_captionGround. The fills stored by SetColors reach the screen only
 * through the skin 6 branch.
 */
#include "controls/ButtonST/BtnSTast.h"

#include "controls/ButtonST/ButtonFaces.h"
#include "controls/Skin.h"

CBtnSTAst::CBtnSTAst(QWidget* parent) : CSkinButton(parent) {}

void CBtnSTAst::SetColors(COLORREF crSelectedFill, COLORREF crNormalFill) {
    m_crSelectedFill = crSelectedFill;
    m_crNormalFill = crNormalFill;
}

void CBtnSTAst::DrawFace(CDC* dc) {
    const CRect c = GetClientRect();
    const bool hover = m_bHover;
    switch (g_skinIndex) {
    // Both bands change with the pointer here, whereas skin 3 changes one colour of the upper band
    // only.
    case 2:
        m_captionGround = DrawBandedFace(dc, c,
                                         hover ? GradientBand{RGB(148, 162, 177), RGB(250, 250, 250)}
                                               : GradientBand{RGB(102, 120, 142), RGB(250, 250, 250)},
                                         hover ? GradientBand{RGB(40, 68, 79), RGB(75, 99, 120)}
                                               : GradientBand{RGB(24, 40, 53), RGB(54, 72, 86)},
                                         BandFrame::Thin);
        return;
    case 3:
        m_captionGround = DrawBandedFace(dc, c,
                                         GradientBand{hover ? RGB(230, 243, 251) : RGB(205, 232, 246), RGB(250, 250, 250)},
                                         GradientBand{RGB(240, 240, 240), RGB(166, 214, 239)}, BandFrame::DoubleRounded);
        return;
    case 9:
        m_captionGround = DrawBandedFace(dc, c,
                                         hover ? GradientBand{RGB(252, 252, 252), RGB(255, 255, 255)}
                                               : GradientBand{RGB(242, 242, 242), RGB(250, 250, 250)},
                                         hover ? GradientBand{RGB(241, 241, 241), RGB(252, 252, 252)}
                                               : GradientBand{RGB(231, 231, 231), RGB(242, 242, 242)},
                                         BandFrame::DoubleRounded);
        return;
    case 4:
    case 8: m_captionGround = DrawFilledFace(dc, c, hover ? RGB(189, 217, 251) : RGB(158, 197, 248)); return;
    case 6:
        // Hover is tested first, so the stored fills do not show under the pointer. After
        // SetColors(a, b) an idle face is b and a hovered one (132, 132, 132).
        m_captionGround =
            DrawFilledFace(dc, c, hover ? RGB(132, 132, 132) : m_byAlternateFace ? m_crSelectedFill : m_crNormalFill);
        return;
    case 7: m_captionGround = DrawFilledFace(dc, c, hover ? RGB(201, 225, 249) : RGB(175, 210, 244)); return;
    default:  // 1, 5 and every value outside 1 to 9
        m_captionGround = DrawFilledFace(dc, c, hover ? RGB(170, 234, 224) : RGB(216, 245, 241));
        return;
    }
}
