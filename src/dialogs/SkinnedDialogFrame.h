// The face the skinned wizards share: the body, a separator line and the button strip at the
// bottom, the caption band of the current skin with its right-hand strip (skin 8: its bitmap),
// the icon and the double line under the band.
#pragma once

#include <QString>

class QWidget;

void PaintSkinnedDialogFrame(QWidget* dialog, int bottomBar, const QString& title, unsigned iconId);
