// The base button on a generated 8-bit face: a palette ramp from the button shadow through the
// face to the highlight colour, tinted toward a chosen colour, filled with one of nine shade
// patterns plus grain from the run-time library's generator; a lighter copy is the hover face.
#pragma once

#include "controls/ButtonST/BtnST.h"
#include "controls/ButtonST/CeXDib.h"

class CShadeBtnST : public CBtnST {
public:
    enum ShadeType : UINT {
        SHS_NOISE = 0,
        SHS_DIAGSHADE = 1,
        SHS_HSHADE = 2,
        SHS_VSHADE = 3,
        SHS_HBUMP = 4,
        SHS_VBUMP = 5,
        SHS_SOFTBUMP = 6,
        SHS_HARDBUMP = 7,
        SHS_METAL = 8,
    };

    explicit CShadeBtnST(QWidget* parent = nullptr);

    // Builds both faces at the button's current size; again after a resize. A button smaller
    // than 1 x 2 or larger than 32767 pixels a side gets no face.
    void SetShade(UINT shadeType, BYTE granularity = 8, BYTE highlight = 10, BYTE coloring = 0,
                  COLORREF color = 0);
    DWORD OnDrawBackground(CDC* dc, CRect* face) override;
    DWORD OnDrawBorder(CDC* dc, CRect* face) override { return CBtnST::OnDrawBorder(dc, face); }

    const CCeXDib& NormalPicture() const { return m_dNormal; }
    const CCeXDib& HoverPicture() const { return m_dOver; }

private:
    void FillShade(UINT shadeType, int granularity);

    CCeXDib m_dNormal;
    CCeXDib m_dOver;
};
