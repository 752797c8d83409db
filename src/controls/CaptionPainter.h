// The painter of the gradient caption band with a title and a subtitle that heads dialogs,
// panes, the large scan buttons, the disk-map rows and highlighted menu items. One process-wide
// instance; each caller passes the gradient colours of the current skin.
#pragma once

#include <QString>

#include <memory>

#include "platform/qt/CDC.h"

class CCaptionPainter {
public:
    // 0: dark text RGB(72, 72, 72); any other value: light text RGB(240, 240, 240). Kept until
    // the next call.
    void SetStyle(BYTE style) { m_style = style; }
    BYTE GetStyle() const { return m_style; }
    // The colour Paint writes the texts in under a style.
    static COLORREF TextColour(BYTE style) { return style ? RGB(240, 240, 240) : RGB(72, 72, 72); }

    // Paints the gradient over band and the title at (textX, band.top + 16) and the subtitle at
    // (textX, band.top + 32). iconRect, bitmap and reserved are the callers' and not painted.
    // The target's font and text colour are restored; its background mode is left transparent.
    void Paint(CDC* pDC, CDC* pMemDC, CRect band, CRect iconRect, CBitmap* pBitmap, const QString& title,
               const QString& subtitle, int textX, COLORREF from, COLORREF to, int direction, BYTE bold,
               int reserved);

    // A cx by cy bitmap of the gradient, or null (zero or negative size, no memory, no steps).
    // direction 0 vertical (from at the bottom), 1 diagonal rising to the right, 2 horizontal
    // (from at the left), 3 diagonal rising to the left.
    static std::unique_ptr<CBitmap> MakeGradientBitmap(CDC* hdc, COLORREF from, COLORREF to, int cx, int cy,
                                                       int direction, int steps);

private:
    BYTE m_style = 0;
};

extern CCaptionPainter g_captionPainter;

// The gradient colours the skinned dialogs pass, by skin number 1 to 9 (others: skin 5).
struct CaptionGradient {
    COLORREF from;
    COLORREF to;
};
CaptionGradient CaptionGradientForSkin(int skin);
