// An off-screen surface over a paint DC: drawing goes to a bitmap the size of the target's clip
// box (window origin at the clip box's corner, filled first with the target's background colour)
// and is copied back to the target in one operation when the surface goes, through the target's
// clip region. A printing target is drawn on directly.
#pragma once

#include "platform/qt/CDC.h"

class CMemDC : public CDC {
public:
    explicit CMemDC(CDC* pDC);
    ~CMemDC() override;
    CMemDC* operator->() { return this; }
    // The clip box of the target this surface covers.
    CRect GetRect() const { return m_rect; }

private:
    CDC* m_pDC;
    CBitmap m_bitmap;
    CRect m_rect;
    bool m_bMemDC = false;
};
