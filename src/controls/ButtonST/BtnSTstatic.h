// The advice texts (tips) of the task-link pane: a skinned button that draws only its caption,
// centred and word-wrapped, in a colour by skin, over what the pane painted beneath it. It has no
// face, border, icon drawing, focus rectangle or hover look, and shows the standard cursor.
#pragma once

#include "controls/ButtonST/SkinButton.h"

class CBtnSTStatic : public CSkinButton {
public:
    explicit CBtnSTStatic(QWidget* parent = nullptr);

    // (235, 235, 235) in skins 2, 4 and 6, else (40, 40, 40).
    static COLORREF CaptionColorForSkin(int skin);

protected:
    void DrawItem(LPDRAWITEMSTRUCT item) override;
    bool TracksHover() const override { return false; }
    bool ShowsButtonCursor() const override { return false; }
};
