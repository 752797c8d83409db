/*
 * Holds colour arithmetic and the helpers that change a device context for a limited scope. A tint
 * packs the colour into hue, lightness and saturation bytes, shifts the last two and converts
 * back. The scope classes select their object on construction, remember what was selected before,
 * and select that again on destruction. The context therefore has to outlive them, and scopes on
 * the same context have to end in reverse order of creation.
 */
#include "controls/Draw.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstring>

// ---- Colours ------------------------------------------------------------------------------------
DWORD ColorToHls(COLORREF color) {
    float r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
    float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    // The largest and smallest channel add up to at most 510, which brings lightness into 0 to 1.
    float lightness = (mx + mn) / 510.0f;
    float hue = 0, saturation = 0;
    // A grey has equal channels: hue and saturation stay 0, and the division by d is avoided.
    if (mx != mn) {
        float d = mx - mn;
        float rc = (mx - r) / d, gc = (mx - g) / d, bc = (mx - b) / d;
        saturation = lightness <= 0.5f ? d / (mx + mn) : d / (510.0f - (mx + mn));
        // The largest channel picks the third of the circle: red around 0 or 360, green around
        // 120, blue around 240. Pure red gives (6 + 1 - 1) * 60 = 360, which is stored as hue 255.
        if (b == mx) hue = (4.0f + gc - rc) * 60.0f;
        else if (g == mx) hue = (2.0f + rc - bc) * 60.0f;
        else hue = (6.0f + bc - gc) * 60.0f;
        // Needed for reds that lean to yellow: RGB(255, 128, 0) comes out near 390 and wraps to
        // about 30.
        if (hue > 360.0f) hue -= 360.0f;
    }
    // Fractions are cut, not rounded, so a trip through HlsToColor and back can come out slightly
    // darker.
    auto byte = [](float v) { return DWORD(int(v)) & 0xFF; };
    return byte(hue * 255.0f / 360.0f) | (byte(lightness * 255.0f) << 8) | (byte(saturation * 255.0f) << 16);
}

int HueToRgb(float m1, float m2, float hue) {
    // One wrap is enough, because HlsToColor passes hues between -120 and 480.
    if (hue > 360.0f) hue -= 360.0f;
    else if (hue < 0.0f) hue += 360.0f;
    float v;
    // Over the circle a channel climbs from m1 to m2 (0 to 60), holds m2 (to 180), falls back (to
    // 240) and stays at m1.
    if (hue < 60.0f) v = m1 + (m2 - m1) * hue / 60.0f;
    else if (hue < 180.0f) v = m2;
    else if (hue < 240.0f) v = m1 + (m2 - m1) * (240.0f - hue) / 60.0f;
    else v = m1;
    return int(v * 255.0f) & 0xFF;
}

COLORREF HlsToColor(DWORD hls) {
    float hue = float(hls & 0xFF) * 360.0f / 255.0f;
    float lightness = float((hls >> 8) & 0xFF) / 255.0f;
    float saturation = float((hls >> 16) & 0xFF) / 255.0f;
    if (saturation == 0.0f) {
        // The lightness byte is used as it is, so greys keep their exact value without a float
        // conversion.
        int grey = int((hls >> 8) & 0xFF);
        return RGB(grey, grey, grey);
    }
    // m2 is the highest channel level and m1 the lowest; together they make twice the lightness.
    float m2 = lightness <= 0.5f ? lightness * saturation + lightness : lightness + saturation - lightness * saturation;
    float m1 = 2.0f * lightness - m2;
    // The same curve serves the three channels, read a third of the circle apart.
    return RGB(HueToRgb(m1, m2, hue + 120.0f), HueToRgb(m1, m2, hue), HueToRgb(m1, m2, hue - 120.0f));
}

COLORREF TintColor(COLORREF color, int lightPercent, int satPercent) {
    DWORD hls = ColorToHls(color);
    // Goes the given share of the way to 255 or to 0: 100 at +50 becomes 100 + 155 * 50 / 100 =
    // 177, and at -50 it becomes 50. Percentages outside -100 to 100 would wrap in the final mask.
    auto move = [](int value, int percent) {
        if (percent > 0) value = value + (255 - value) * percent / 100;
        else if (percent < 0) value = value * (percent + 100) / 100;
        return DWORD(value) & 0xFF;
    };
    DWORD lightness = move(int((hls >> 8) & 0xFF), lightPercent);
    DWORD saturation = move(int((hls >> 16) & 0xFF), satPercent);
    // Hue is carried over unchanged. A grey has hue 0, so a positive satPercent pulls it toward
    // red.
    return HlsToColor((hls & 0xFF) | (lightness << 8) | (saturation << 16));
}

std::unique_ptr<CBitmap> CaptureScreenRect(const RECT& rect) {
    CRect r(rect);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || r.IsRectEmpty()) return nullptr;
    QPixmap pixels = screen->grabWindow(0, r.left, r.top, r.Width(), r.Height());
    if (pixels.isNull()) return nullptr;
    auto bitmap = std::make_unique<CBitmap>();
    if (!bitmap->Attach(pixels.toImage().convertToFormat(QImage::Format_RGB32))) return nullptr;
    return bitmap;
}

// ---- Off-screen context -------------------------------------------------------------------------
COffscreenDC::COffscreenDC(HDC target, const RECT* area) : m_target(target) {
    // A missing or empty area falls back to the target's clip box.
    if (area && !CRect(*area).IsRectEmpty()) m_area = CRect(*area);
    else if (target) target->GetClipBox(&m_area);
    CreateCompatibleDC(target);
    // The bitmap reaches from (0, 0), so the memory context uses the target's coordinates.
    if (m_area.right > 0 && m_area.bottom > 0 && m_bitmap.CreateCompatibleBitmap(target, m_area.right, m_area.bottom)) {
        m_previousBitmap = SelectObject(&m_bitmap);
        // For an area from (10, 20) to (110, 70) the bitmap is 110 by 70. The strip above row 20
        // and the one left of column 10 are clipped away, so painting stays inside the part that
        // is copied back.
        if (m_area.top > 0) ExcludeClipRect(CRect(0, 0, m_area.right, m_area.top));
        if (m_area.left > 0) ExcludeClipRect(CRect(0, m_area.top, m_area.left, m_area.bottom));
        if (target) {
            LOGFONTA lf;
            if (target->GetCurrentFont()->GetLogFont(&lf)) m_font.CreateFontIndirect(&lf);
        }
    }
}

COffscreenDC::~COffscreenDC() {
    // Without a target or a bitmap there is nothing to copy. The target must still be alive here.
    if (m_target && m_bitmap.IsCreated())
        m_target->BitBlt(m_area.left, m_area.top, m_area.Width(), m_area.Height(), this, m_area.left, m_area.top, SRCCOPY);
    // The bitmap has to leave the context before it is deleted.
    SelectObject(m_previousBitmap);
    m_bitmap.DeleteObject();
    DeleteDC();
}

// ---- Scope objects ------------------------------------------------------------------------------
CScopedPenDC::CScopedPenDC(HDC dc, COLORREF color) : m_dc(dc) {
    CreatePen(PS_SOLID, 1, color);
    if (m_dc) m_previous = *m_dc->SelectObject(static_cast<CPen*>(this));
}

CScopedPenDC::~CScopedPenDC() {
    if (m_dc) m_dc->SelectObject(&m_previous);
}

void CScopedPenDC::SetColor(COLORREF color) {
    // The old pen goes back first so that the pen being deleted is not the selected one.
    // m_previous is not taken again and keeps the pen from before the constructor.
    if (m_dc) m_dc->SelectObject(&m_previous);
    DeleteObject();
    CreatePen(PS_SOLID, 1, color);
    if (m_dc) m_dc->SelectObject(static_cast<CPen*>(this));
}

CScopedBrushDC::CScopedBrushDC(HDC dc, COLORREF color) : m_dc(dc) {
    Make(color);
    if (m_dc) m_previous = *m_dc->SelectObject(static_cast<CBrush*>(this));
}

CScopedBrushDC::~CScopedBrushDC() {
    if (m_dc) m_dc->SelectObject(&m_previous);
}

void CScopedBrushDC::Make(COLORREF color) {
    if (color == CLR_NONE) CreateStockObject(NULL_BRUSH);
    else CreateSolidBrush(color);
}

void CScopedBrushDC::SetColor(COLORREF color) {
    // Same order as for the pen: deselect, delete, make, select.
    if (m_dc) m_dc->SelectObject(&m_previous);
    DeleteObject();
    Make(color);
    if (m_dc) m_dc->SelectObject(static_cast<CBrush*>(this));
}

CScopedFontDC::CScopedFontDC(HDC dc, const char* faceName, COLORREF textColor) : m_dc(dc) {
    SetFaceName(faceName);
    if (textColor != 0xFF000000u) SetTextColor(textColor);
}

CScopedFontDC::CScopedFontDC(HDC dc, BYTE stockIndex, COLORREF textColor) : m_dc(dc) {
    SetStockFont(stockIndex);
    if (textColor != 0xFF000000u) SetTextColor(textColor);
}

CScopedFontDC::CScopedFontDC(HDC dc, HFONT font, COLORREF textColor) : m_dc(dc) {
    SetFont(font);
    if (textColor != 0xFF000000u) SetTextColor(textColor);
}

CScopedFontDC::~CScopedFontDC() {
    Release();
    // 0xFFFFFFFF means that no colour was changed, so there is none to put back.
    if (m_dc && m_previousTextColor != 0xFFFFFFFFu) m_dc->SetTextColor(m_previousTextColor);
}

void CScopedFontDC::Release() {
    // Deselects before reset() deletes the font.
    if (m_selected && m_dc) m_dc->SelectObject(&m_previousFont);
    m_selected = false;
    m_font.reset();
}

void CScopedFontDC::Select(std::unique_ptr<CFont> font) {
    // Releasing first makes the font read back below the context's original one, not an earlier
    // font of this scope. A null font therefore just returns to the original.
    Release();
    m_font = std::move(font);
    if (!m_dc || !m_font) return;
    m_previousFont = *m_dc->SelectObject(m_font.get());
    m_selected = true;
}

void CScopedFontDC::SetFaceName(const char* faceName) {
    if (!m_dc || !faceName) return;
    LOGFONTA lf{};
    m_dc->GetCurrentFont()->GetLogFont(&lf);
    // The face is already current, ignoring case, so the selected font stays.
    if (QString::fromLocal8Bit(lf.lfFaceName).compare(QString::fromLocal8Bit(faceName), Qt::CaseInsensitive) == 0) return;
    // Names longer than the face-name field are cut to fit it.
    std::memset(lf.lfFaceName, 0, sizeof lf.lfFaceName);
    std::strncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
    auto font = std::make_unique<CFont>();
    font->CreateFontIndirect(&lf);
    Select(std::move(font));
}

void CScopedFontDC::SetStockFont(BYTE index) {
    auto font = std::make_unique<CFont>();
    font->CreateStockObject(index);
    Select(std::move(font));
}

// The font ends up in a unique_ptr, so it must have been made with new; it is deleted at the next
// font change or when the scope ends, even when there is no context.
void CScopedFontDC::SetFont(HFONT font) { Select(std::unique_ptr<CFont>(font)); }

void CScopedFontDC::SetTextColor(COLORREF color) {
    if (!m_dc) return;
    COLORREF old = m_dc->SetTextColor(color);
    // Just the first replaced colour is kept, so after several changes the destructor still
    // returns to the original.
    if (m_previousTextColor == 0xFFFFFFFFu) m_previousTextColor = old;
}

QString CScopedFontDC::GetFaceName() const {
    LOGFONTA lf{};
    if (m_dc) m_dc->GetCurrentFont()->GetLogFont(&lf);
    return QString::fromLocal8Bit(lf.lfFaceName);
}

CScopedBoldFontDC::CScopedBoldFontDC(HDC dc, BYTE bold) : m_dc(dc) {
    if (!m_dc) return;
    LOGFONTA lf{};
    m_dc->GetCurrentFont()->GetLogFont(&lf);
    // Asking for normal changes nothing but an exact FW_BOLD: a font of weight 800 is left alone.
    bool change = bold ? lf.lfWeight != FW_BOLD : lf.lfWeight == FW_BOLD;
    if (!change) return;
    lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    CreateFontIndirect(&lf);
    m_previous = *m_dc->SelectObject(static_cast<CFont*>(this));
    m_selected = true;
}

CScopedBoldFontDC::~CScopedBoldFontDC() {
    if (m_selected && m_dc) m_dc->SelectObject(&m_previous);
}

void DrawSolidLine(CDC* dc, COLORREF color, POINT from, POINT to) {
    CPen pen(PS_SOLID, 1, color);
    CPen* previous = dc->SelectObject(&pen);
    dc->MoveTo(from.x, from.y);
    dc->LineTo(to.x, to.y);
    // Put back before the local pen is destroyed.
    dc->SelectObject(previous);
}
