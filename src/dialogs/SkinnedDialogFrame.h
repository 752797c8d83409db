// The face the skinned wizards share: the body, a separator line and the button strip at the
// bottom, the caption band of the current skin with its right-hand strip (skin 8: its bitmap),
// the icon and the double line under the band.
#pragma once

#include <QString>

class QWidget;
class CDC;

void PaintSkinnedDialogFrame(QWidget* dialog, int bottomBar, const QString& title, unsigned iconId);

// Skin 8's caption title, written over its bitmap at (66, 18): bold and light, as the bitmap is dark.
void WriteSkin8CaptionTitle(CDC* dc, const QString& title);
