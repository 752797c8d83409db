/*
 * Generates the two faces of a shaded button and picks one at paint time. SetShade builds a
 * 256-entry colour ramp in m_dNormal, FillShade writes the pattern as indices into that ramp, and
 * the finished picture is cloned into m_dOver and lightened. OnDrawBackground then only chooses
 * between them by the hover and pressed flags. The faces hold the size the button had in SetShade,
 * so a resize needs another call.
 */
#include "controls/ButtonST/ShadeButtonST.h"

#include <algorithm>
#include <array>

namespace {

// Divides the cube by 16384 in two steps, which keeps the middle flat and the ends steep: 64 gives
// 16, while 127 gives 125.
int Cube(int v) { return ((v * v * v) / 128) / 128; }

}  // namespace

CShadeBtnST::CShadeBtnST(QWidget* parent) : CBtnST(parent) {}

void CShadeBtnST::SetShade(UINT shadeType, BYTE granularity, BYTE highlight, BYTE coloring, COLORREF color) {
    const int w = width(), h = height();
    // The patterns divide by the width, the height and H x H / 4.
    if (w < 1 || h < 2 || w > 32767 || h > 32767) {
        m_dNormal.Free();
        m_dOver.Free();
        return;
    }
    if (!m_dNormal.Create(w, h, 8)) return;
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), face = GetSysColor(COLOR_BTNFACE),
                   light = GetSysColor(COLOR_BTNHIGHLIGHT);
    auto mix = [](COLORREF from, COLORREF to, int i) {
        return std::array<int, 3>{((128 - i) * GetRValue(from) + i * GetRValue(to)) / 128,
                                  ((128 - i) * GetGValue(from) + i * GetGValue(to)) / 128,
                                  ((128 - i) * GetBValue(from) + i * GetBValue(to)) / 128};
    };
    // Entries 0 to 128 run from shadow to face, and the second loop fills 128 to 255 from face to
    // highlight. It overwrites entry 128, which ends 1/128 of the way toward the highlight.
    for (int i = 0; i <= 128; ++i) {
        auto c = mix(shadow, face, i);
        m_dNormal.SetPaletteIndex(uint8_t(i), uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]));
    }
    for (int i = 1; i <= 128; ++i) {
        auto c = mix(face, light, i);
        m_dNormal.SetPaletteIndex(uint8_t(127 + i), uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]));
    }
    m_dNormal.BlendPalette(color, coloring);
    FillShade(shadeType, granularity);
    // Cloned after tint and pattern are done, so both faces share the same pixels and grain and
    // differ only in their palettes.
    m_dOver.Clone(&m_dNormal);
    m_dOver.BlendPalette(light, highlight);
}

void CShadeBtnST::FillShade(UINT shadeType, int g) {
    const int W = m_dNormal.GetWidth(), H = m_dNormal.GetHeight();
    const int lo = g, hi = 255 - g;
    // Sizes the divisor so that grain spans about 0 to 2g: with g = 8, N is 2047 and 32767 / 2047
    // = 16. Taking g off again centres it at -8 to 8, which the margins lo = 8 and hi = 247 leave
    // room for.
    const int N = 32767 / std::max(1, 2 * g);
    auto grain = [N] { return crt_rand() / N; };
    auto lift = [g](int v) { return (v * (128 - 2 * g)) / 128 + 128; };
    uint8_t* bits = m_dNormal.GetBits();
    const uint32_t stride = m_dNormal.GetLineWidth();
    // Here i counts stored rows, so i = 0 is the bottom of the picture and shades that grow with i
    // get lighter upwards. SetPixelIndex counts from the top instead.
    auto pixel = [&](int i, int j) -> uint8_t& { return bits[uint32_t(i) * stride + uint32_t(j)]; };
    // The shades end each pixel with + grain - g; the noise adds the grain alone.
    auto each = [&](auto value, int less = -1) {
        if (less < 0) less = g;
        for (int i = 0; i < H; ++i)
            for (int j = 0; j < W; ++j) {
                pixel(i, j) = uint8_t(value(i, j));
                pixel(i, j) = uint8_t(pixel(i, j) + grain() - less);
            }
    };
    switch (shadeType) {
    case SHS_DIAGSHADE: {
        const int k = (hi - lo) / 2;
        each([&](int i, int j) { return lo + k * i / H + k * (W - j) / W; });
        break;
    }
    case SHS_HSHADE: each([&](int i, int) { return lo + (hi - lo) * i / H; }); break;
    case SHS_VSHADE: each([&](int, int j) { return lo + (hi - lo) * (W - j) / W; }); break;
    case SHS_HBUMP: each([&](int i, int) { return lift(Cube(i * 255 / H - 127)); }); break;
    case SHS_VBUMP: each([&](int, int j) { return lift(Cube((W - j) * 255 / W - 127)); }); break;
    case SHS_SOFTBUMP:
        each([&](int i, int j) {
            return std::clamp(lift(Cube(i * 255 / H - 127) + Cube((W - j) * 255 / W - 127)), lo, hi);
        });
        break;
    case SHS_HARDBUMP: {
        each([&](int i, int) { return lift(Cube(i * 255 / H - 127)); });
        const int k = std::max(1, std::min(W / 6, 16));  // a button under 6 pixels wide: no zero divisor
        const int a = std::max(1, H * H / 4);
        for (int i = 0; i < H; ++i) {
            const int y = i - H / 2;
            for (int j = 0; j < W; ++j) {
                const int x = j - W / 2;
                // The side bands curve: with W = 96, k is 16 and e is 32 at mid-height but reaches
                // 48 at top and bottom, where the bands vanish. The right band darkens toward its
                // edge, the left one lightens.
                const int e = W / 2 - k + (y * y * k) / a;
                if (x > e) pixel(i, j) = uint8_t(lo + uint8_t((W - j) * 128 / k));
                if (x + e < 0) pixel(i, j) = uint8_t(hi - uint8_t(j * 128 / k));
                pixel(i, j) = uint8_t(pixel(i, j) + grain() - g);
            }
        }
        break;
    }
    case SHS_METAL: {
        m_dNormal.Clear(0);
        const int dx = std::max(1, 32767 / W), dy = std::max(1, 32767 / H), dd = std::max(1, 32767 / std::min(W, H));
        for (int n = 0; n < 200; ++n) {
            const int x = crt_rand() / dx, y = crt_rand() / dy, d = (crt_rand() / dd) / 2;
            // Strokes stay within 0 to 40, and k below leaves those 40 levels free. With g = 8 the
            // sum is at most 40 + 99 + 99 + 16 = 254, so it does not wrap in a byte.
            const auto c = uint8_t(crt_rand() / (32767 / 40));
            for (int t = 0; t < d; ++t) {
                if (x - t > 0 && y + t < H) m_dNormal.SetPixelIndex(x - t, y + t, c);
                if (x + t < W && y - t > 0) m_dNormal.SetPixelIndex(W - x + t, y - t, c);
            }
        }
        const int k = (hi - lo - 40) / 2;
        for (int i = 0; i < H; ++i)
            for (int j = 0; j < W; ++j) pixel(i, j) = uint8_t(pixel(i, j) + k * i / H + k * (W - j) / W + grain());
        break;
    }
    default:  // 0 and every value above 8: noise
        each([&](int, int) { return 128 - g; }, 0);
        break;
    }
}

DWORD CShadeBtnST::OnDrawBackground(CDC* dc, CRect*) {
    // A press under the pointer shifts the lighter face by one pixel, in step with the caption and
    // icon.
    if (m_bHover && m_bPressed) m_dOver.Draw(dc, 1, 1);
    else if (m_bHover) m_dOver.Draw(dc, 0, 0);
    else m_dNormal.Draw(dc, 0, 0);
    return 0;
}
