// Drawing utilities of the menus and painters: colours in a packed hue-lightness-saturation form
// (hue bits 0-7, lightness 8-15, saturation 16-23), tints, a screen capture, an off-screen
// context that paints back into its target when it ends, and scope objects that select a pen,
// a brush, a font or a bold variant of the current font and put the previous one back.
#pragma once

#include <memory>

#include "platform/qt/CDC.h"

DWORD ColorToHls(COLORREF color);
COLORREF HlsToColor(DWORD hls);
int HueToRgb(float m1, float m2, float hue);
// Moves lightness and saturation by percentages (-100 to 100) toward white/full or black/none.
COLORREF TintColor(COLORREF color, int lightPercent, int satPercent);
// The screen's pixels at the rectangle; null when the screen cannot be read.
std::unique_ptr<CBitmap> CaptureScreenRect(const RECT& rect);

// Paints into a bitmap of the target's coordinates and copies the area back on destruction.
class COffscreenDC : public CDC {
public:
    COffscreenDC(HDC target, const RECT* area);
    ~COffscreenDC() override;
    const CRect& Area() const { return m_area; }

private:
    HDC m_target;
    CBitmap m_bitmap;
    CRect m_area;
    CBitmap* m_previousBitmap = nullptr;
};

class CScopedPenDC : public CPen {
public:
    CScopedPenDC(HDC dc, COLORREF color);
    ~CScopedPenDC();
    void SetColor(COLORREF color);
    COLORREF GetColor() const { return Color(); }

private:
    HDC m_dc;
    CPen m_previous;
};

class CScopedBrushDC : public CBrush {
public:
    CScopedBrushDC(HDC dc, COLORREF color);  // -1: the hollow stock brush
    ~CScopedBrushDC();
    void SetColor(COLORREF color);
    COLORREF GetColor() const { return IsHollow() ? CLR_NONE : Color(); }

private:
    void Make(COLORREF color);
    HDC m_dc;
    CBrush m_previous;
};

// A text colour of 0xFF000000 leaves the context's colour untouched.
class CScopedFontDC {
public:
    CScopedFontDC(HDC dc, const char* faceName, COLORREF textColor);
    CScopedFontDC(HDC dc, BYTE stockIndex, COLORREF textColor);
    CScopedFontDC(HDC dc, HFONT font, COLORREF textColor);
    ~CScopedFontDC();
    CScopedFontDC(const CScopedFontDC&) = delete;
    CScopedFontDC& operator=(const CScopedFontDC&) = delete;

    void SetFaceName(const char* faceName);
    void SetStockFont(BYTE index);
    void SetFont(HFONT font);  // takes ownership
    void SetTextColor(COLORREF color);
    COLORREF GetTextColor() const { return m_dc->GetTextColor(); }
    QString GetFaceName() const;

private:
    void Release();
    void Select(std::unique_ptr<CFont> font);
    std::unique_ptr<CFont> m_font;
    HDC m_dc;
    bool m_selected = false;
    CFont m_previousFont;
    COLORREF m_previousTextColor = 0xFFFFFFFFu;
};

class CScopedBoldFontDC : public CFont {
public:
    CScopedBoldFontDC(HDC dc, BYTE bold);
    ~CScopedBoldFontDC();

private:
    HDC m_dc;
    bool m_selected = false;
    CFont m_previous;
};

// A 1-pixel solid line from `from` up to, not including, `to`, with a pen of its own; the
// context's pen is put back afterwards.
void DrawSolidLine(CDC* dc, COLORREF color, POINT from, POINT to);
