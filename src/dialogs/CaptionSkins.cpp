/*
 * Combines a skin's caption gradient with a strip colour: fixed for skins 1 and 8, the gradient's
 * end for 2, 3, 6 and 9, otherwise white.
 */
#include "dialogs/CaptionSkins.h"

#include "controls/CaptionPainter.h"
#include "platform/qt/Gdi.h"

CaptionColours CaptionColoursFor(int skin) {
    const CaptionGradient gradient = CaptionGradientForSkin(skin);
    COLORREF strip = RGB(255, 255, 255);
    switch (skin) {
    case 1: strip = RGB(57, 180, 144); break;
    case 8: strip = 0; break;
    case 2: case 3: case 6: case 9: strip = gradient.to; break;
    default: break;
    }
    return {gradient.from, gradient.to, strip};
}
