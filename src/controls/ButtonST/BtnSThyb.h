// The hybrid copy of the base button: a fixed near-white face, a blue idle and a red hovered or
// pressed caption whatever the colour slots hold, the caption centred in the whole item, a
// disabled icon embossed, and alignments 0 (left), 1 (above, at y = 3) and 3 (right).
#pragma once

#include "controls/ButtonST/BtnST.h"

class CBtnSTHyb : public CBtnST {
public:
    explicit CBtnSTHyb(QWidget* parent = nullptr);

    // 0, 1 and 3; any other value (2 included) returns SKINBTN_INVALID_ALIGN.
    DWORD SetAlign(BYTE align, BOOL repaint);
    DWORD OnDrawBackground(CDC* dc, CRect* face) override;

private:
    static constexpr COLORREF kFace = RGB(250, 250, 250);

    // The hybrid has none of these flags.
    using CBtnST::AlwaysTrue;
    using CBtnST::SetAlternateFace;
    using CBtnST::SetSelected;
    using CBtnST::SetSkinBackground;
    using CBtnST::SetTag;

protected:
    void DrawBackground(CDC* dc, CRect* face) override;
    CRect CaptionRectFor(const CRect& item) const override { return item; }
    void CaptionColours(bool hot, COLORREF* text, COLORREF* back) const override;
    int TopAlignedImageTop() const override { return 3; }
    int ImagePlacement() const override;
    bool EmbossesDisabledIcon() const override { return true; }
};
