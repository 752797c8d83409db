// The look the "Data Backup" chooser and its two copy wizards share: the body, separator and
// button strip under a line 50 pixels above the bottom, and the caption band with the skin's
// gradient, a title and an icon.
#pragma once

#include <QPainter>
#include <QRect>

#include "platform/qt/Gdi.h"

// The body colour of the two copy wizards (the chooser's is lighter).
constexpr COLORREF kCopyWizardBody = RGB(248, 248, 248);

// Body (in `body`), the one-pixel separator line and the button strip below it.
void PaintCopyWizardBody(QPainter& painter, const QRect& client, COLORREF body);
// The caption band (49 pixels high) with the title of text slot `titleSlot` and icon `iconId`, and
// the grey and white lines under it.
void PaintCopyWizardCaption(QPainter& painter, const QRect& client, int titleSlot, UINT iconId);
