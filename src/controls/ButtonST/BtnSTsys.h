// The skin-routine copy of the base button: its face is painted by one of four routines chosen by
// g_skinIndex at each paint (1 green, 2 lavender, 3 blue, 4 grey, any other value green), also in
// the transparent look; the accent flag gives every routine a red hovered gradient.
#pragma once

#include "controls/ButtonST/BtnST.h"

class CBtnSTSys : public CBtnST {
public:
    explicit CBtnSTSys(QWidget* parent = nullptr);

    void SetAccent(BYTE accent) { m_byAccent = accent; }
    BYTE GetAccent() const { return m_byAccent; }
    // Not called by the button's own painting.
    DWORD OnDrawBackground(CDC* dc, CRect* face) override;

protected:
    void DrawBackground(CDC* dc, CRect* face) override;
    void OnMouseLeave() override;

    void DrawFaceGreen(CDC* dc);
    void DrawFaceLavender(CDC* dc);
    void DrawFaceBlue(CDC* dc);
    void DrawFaceGrey(CDC* dc);

private:
    // The hovered gradient (from the bottom edge) of a routine, red with the accent.
    void DrawHoveredFace(CDC* dc, COLORREF bottom);

    BYTE m_byAccent = 0;
};
