// A small device-independent bitmap in memory: one packed block of a 40-byte information header,
// the palette (4-byte blue, green, red, zero entries) and the pixel rows, bottom row first, each
// row padded to whole 32-bit words. It sets palette entries and 8-bit pixel indices, blends the
// palette toward a colour, copies itself, draws itself and writes itself as a BMP file.
//
// Drawing goes through a section made at the first draw with the palette of that moment: later
// palette changes do not reach it, later pixel changes do.
#pragma once

#include <QImage>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/qt/CDC.h"

// The information header as it stands at the start of the block.
struct CeXDibHeader {
    uint32_t biSize = 0;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 0;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};

class CCeXDib {
public:
    CCeXDib();
    virtual ~CCeXDib();
    CCeXDib(const CCeXDib&) = delete;
    CCeXDib& operator=(const CCeXDib&) = delete;

    void Free();
    // A new block; null when the size is negative, too large or cannot be allocated (the DIB is
    // then empty).
    uint8_t* Create(int32_t width, int32_t height, uint16_t bitCount);
    uint32_t GetSize() const;
    uint32_t GetPaletteSize() const { return uint32_t(m_numColors) * 4u; }
    uint8_t* GetBits() const;
    const uint8_t* GetBlock() const { return m_block.get(); }
    int32_t GetWidth() const { return m_header.biWidth; }
    int32_t GetHeight() const { return m_header.biHeight; }
    uint32_t GetLineWidth() const { return m_lineWidth; }
    uint16_t GetBitCount() const { return m_header.biBitCount; }
    uint16_t GetNumColors() const { return m_numColors; }
    const CeXDibHeader& GetHeader() const { return m_header; }

    void SetPaletteIndex(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
    // The palette entry as COLORREF; 0 outside the palette.
    COLORREF GetPaletteColor(uint8_t index) const;
    void SetGrayPalette();
    // Every entry moves p percent of the way to the colour (p above 100 counts as 100).
    void BlendPalette(COLORREF color, int32_t percent);
    // y counts from the top of the picture; one byte per pixel.
    void SetPixelIndex(int32_t x, int32_t y, uint8_t index);
    uint8_t GetPixelIndex(int32_t x, int32_t y) const;
    void Clear(uint8_t value);
    void Clone(const CCeXDib* source);
    void Draw(CDC* dc, int32_t x, int32_t y);
    // The picture as the section would show it now.
    QImage ToImage() const;
    BOOL WriteBMP(const char* fileName) const;

    struct RGBQUAD {
        uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
    };
    static RGBQUAD ToRgbQuad(COLORREF color) { return {GetBValue(color), GetGValue(color), GetRValue(color), 0}; }

private:
    uint8_t* Palette() const { return m_block ? m_block.get() + m_header.biSize : nullptr; }
    QImage Render(const std::vector<QRgb>& palette) const;

    std::unique_ptr<uint8_t[]> m_block;
    CeXDibHeader m_header;
    uint32_t m_lineWidth = 0;
    uint16_t m_numColors = 0;
    // The section: made at the first draw, with the palette it keeps from then on.
    bool m_hasSection = false;
    std::vector<QRgb> m_sectionPalette;
};
