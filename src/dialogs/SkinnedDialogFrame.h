// The face the skinned dialogs share: the body, a separator line and the button strip at the
// bottom, the caption band of the current skin with its right-hand strip (skin 8: its bitmap),
// the icon and the double line under the band.
#pragma once

#include <QString>

#include "platform/qt/Gdi.h"

class QPainter;
class QRect;
class QWidget;
class CDC;

// The body in `body` down to `bottomBar` pixels above the bottom, the one-pixel separator line and
// the button strip below it.
void PaintDialogBody(QPainter& painter, const QRect& client, int bottomBar, COLORREF body);

// The caption band (49 pixels high) in the skin's colours, its gradient drawn in `direction` (a
// caption painter direction), with the title, icon `iconId` and the grey and white lines under it.
void PaintCaptionBand(QPainter& painter, const QRect& client, const QString& title, UINT iconId, int direction);

// The whole face: the body in kSkinnedDialogBody over a `bottomBar` strip, the caption band's
// gradient drawn in direction 2.
constexpr COLORREF kSkinnedDialogBody = RGB(248, 248, 248);
void PaintSkinnedDialogFrame(QWidget* dialog, int bottomBar, const QString& title, unsigned iconId);

// Skin 8's caption title, written over its bitmap at (66, 18): bold and dark, over the bitmap's light
// panel.
void WriteSkin8CaptionTitle(CDC* dc, const QString& title);
