// The base button with an XP-like hot look: hovered or pressed, its face is a rectangle (or a
// rectangle with 8 x 8 rounded corners) in the active background colour with a thin black
// outline, and no separate border; idle, it looks like the base button.
#pragma once

#include "controls/ButtonST/BtnST.h"

class CWinXPBtnST : public CBtnST {
public:
    explicit CWinXPBtnST(QWidget* parent = nullptr);

    DWORD SetRounded(BOOL rounded, BOOL repaint);
    BOOL IsRounded() const { return m_bRounded; }
    DWORD OnDrawBackground(CDC* dc, CRect* face) override;
    DWORD OnDrawBorder(CDC*, CRect*) override { return 0; }

private:
    BOOL m_bRounded = FALSE;
};
