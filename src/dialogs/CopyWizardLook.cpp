/*
 * Adapts the shared dialog painters to the copy wizards by supplying the button strip's height and
 * turning a text slot into the title.
 */
#include "dialogs/CopyWizardLook.h"

#include "base/UiText.h"
#include "dialogs/SkinnedDialogFrame.h"

namespace {
constexpr int kButtonStrip = 50;
}  // namespace

void PaintCopyWizardBody(QPainter& painter, const QRect& r, COLORREF body) {
    PaintDialogBody(painter, r, kButtonStrip, body);
}

void PaintCopyWizardCaption(QPainter& painter, const QRect& r, int titleSlot, UINT iconId) {
    PaintCaptionBand(painter, r, UiTextOrEmpty(titleSlot), iconId, 2);
}
