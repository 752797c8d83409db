// The side bar's off-screen surface: drawing goes to a bitmap of the given rectangle (the target's
// clip box when none is given), whose top-left corner is the rectangle's, filled first with the
// target's background colour; the picture is copied onto the target at the rectangle, through the
// target's own origin, when the surface goes. A printing target is drawn on directly.
#pragma once

#include "platform/qt/CDC.h"

class CMemDCSideBar : public CDC {
public:
    explicit CMemDCSideBar(CDC* target, const RECT* rect = nullptr);
    ~CMemDCSideBar() override;
    CMemDCSideBar* operator->() { return this; }
    CRect GetRect() const { return m_rect; }
    // Whether drawing goes to the bitmap (false for a printer or an empty rectangle).
    bool IsOffScreen() const { return m_bMemDC; }

private:
    CDC* m_pDC;
    CBitmap m_bitmap;
    CRect m_rect;
    bool m_bMemDC = false;
};
