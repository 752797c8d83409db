/*
 * Keeps a bitmap as a single block laid out exactly as it will stand in a BMP file, with a decoded
 * copy of the header in m_header for quick reading. Create sizes and zeroes the block, the palette
 * and pixel methods write straight into it, and Render turns its rows into a QImage. The first
 * Draw freezes the palette in m_sectionPalette and later draws reuse it, so palette changes meant
 * to show must come before that. Free, and with it Create and Clone, drops the frozen palette.
 */
#include "controls/ButtonST/CeXDib.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "util/BitMath.h"

namespace {

constexpr uint32_t kHeaderSize = 40;
constexpr uint32_t kFileHeaderSize = 14;
// No picture of the buttons comes near this; it keeps every size of the block inside 32 bits.
constexpr uint64_t kLargestBlock = 256ull << 20;

void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Writes each field at its fixed offset, low byte first, so the block's header depends neither on
// the compiler's struct padding nor on the host's byte order. WriteBMP relies on this when it
// writes the block out unchanged.
void PutHeader(uint8_t* p, const CeXDibHeader& h) {
    Put32(p, h.biSize);
    Put32(p + 4, uint32_t(h.biWidth));
    Put32(p + 8, uint32_t(h.biHeight));
    Put16(p + 12, h.biPlanes);
    Put16(p + 14, h.biBitCount);
    Put32(p + 16, h.biCompression);
    Put32(p + 20, h.biSizeImage);
    Put32(p + 24, uint32_t(h.biXPelsPerMeter));
    Put32(p + 28, uint32_t(h.biYPelsPerMeter));
    Put32(p + 32, h.biClrUsed);
    Put32(p + 36, h.biClrImportant);
}

// A depth without a palette yields 0, and a zero count is what makes the palette and pixel-index
// setters do nothing.
uint16_t ColoursOf(uint16_t bitCount) {
    switch (bitCount) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
    }
}

}  // namespace

CCeXDib::CCeXDib() { Free(); }

CCeXDib::~CCeXDib() { Free(); }

void CCeXDib::Free() {
    m_block.reset();
    m_hasSection = false;
    m_sectionPalette.clear();
    m_header = CeXDibHeader{};
}

uint8_t* CCeXDib::Create(int32_t width, int32_t height, uint16_t bitCount) {
    // The old picture goes first, so every failure below leaves an empty DIB and not the previous
    // one.
    Free();
    m_numColors = ColoursOf(bitCount);
    if (width < 0 || height < 0) return nullptr;
    // Rounds the row up to whole 32-bit words: 5 pixels at 8 bits are 40 bits, so 2 words or 8
    // bytes. The sizes are worked out in 64 bits and checked against the limit before they are
    // narrowed to the 32-bit fields.
    const uint64_t line = DivRoundUp(uint64_t(bitCount) * uint64_t(width), 32) * 4;
    const uint64_t image = line * uint64_t(height);
    const uint64_t total = kHeaderSize + uint64_t(m_numColors) * 4 + image;
    if (total > kLargestBlock) return nullptr;
    m_lineWidth = uint32_t(line);
    CeXDibHeader header;
    header.biSize = kHeaderSize;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = bitCount;
    header.biSizeImage = uint32_t(image);
    // Zeroed, so that palette and pixels read the same on every run until they are set.
    m_block.reset(new (std::nothrow) uint8_t[total]());
    if (!m_block) return nullptr;
    m_header = header;
    PutHeader(m_block.get(), m_header);
    return m_block.get();
}

uint32_t CCeXDib::GetSize() const { return m_header.biSize + m_header.biSizeImage + GetPaletteSize(); }

// The pixels follow header and palette; at 8 bits they start at 40 + 1024 = 1064.
uint8_t* CCeXDib::GetBits() const { return m_block ? m_block.get() + m_header.biSize + GetPaletteSize() : nullptr; }

void CCeXDib::SetPaletteIndex(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
    if (!m_block || m_numColors == 0 || index >= m_numColors) return;
    uint8_t* entry = Palette() + 4 * index;
    entry[0] = blue;
    entry[1] = green;
    entry[2] = red;
    entry[3] = 0;
}

COLORREF CCeXDib::GetPaletteColor(uint8_t index) const {
    if (!m_block || index >= m_numColors) return 0;
    const uint8_t* entry = Palette() + 4 * index;
    return RGB(entry[2], entry[1], entry[0]);
}

void CCeXDib::SetGrayPalette() {
    if (!m_block || m_numColors == 0) return;
    for (int i = 0; i < m_numColors; ++i) SetPaletteIndex(uint8_t(i), uint8_t(i), uint8_t(i), uint8_t(i));
    // Entry i holds grey level i, so only a 256-entry palette reaches white by itself. Setting the
    // last entry here gives a two-entry palette black and white, not levels 0 and 1.
    SetPaletteIndex(0, 0, 0, 0);
    SetPaletteIndex(uint8_t(m_numColors - 1), 255, 255, 255);
}

void CCeXDib::BlendPalette(COLORREF color, int32_t percent) {
    if (!m_block || m_numColors == 0) return;
    const int p = std::min<int32_t>(percent, 100);
    // Blue first, matching the byte order of a palette entry, so that index c below fits both.
    const int target[3] = {GetBValue(color), GetGValue(color), GetRValue(color)};
    uint8_t* palette = Palette();
    for (int i = 0; i < m_numColors; ++i)
        for (int c = 0; c < 3; ++c) {
            uint8_t& value = palette[4 * i + c];
            // A value of 200 blended 25 percent toward 100 gives (200 * 75 + 100 * 25) / 100 =
            // 175. The entry's fourth byte is not touched.
            value = uint8_t((value * (100 - p) + target[c] * p) / 100);
        }
}

void CCeXDib::SetPixelIndex(int32_t x, int32_t y, uint8_t index) {
    if (!m_block || m_numColors == 0 || x < 0 || y < 0 || x >= m_header.biWidth || y >= m_header.biHeight) return;
    // Rows are stored bottom up: in a picture 10 rows high, y = 0 lands in stored row 9.
    GetBits()[uint32_t(m_header.biHeight - y - 1) * m_lineWidth + uint32_t(x)] = index;
}

uint8_t CCeXDib::GetPixelIndex(int32_t x, int32_t y) const {
    if (!m_block || m_numColors == 0 || x < 0 || y < 0 || x >= m_header.biWidth || y >= m_header.biHeight) return 0;
    return GetBits()[uint32_t(m_header.biHeight - y - 1) * m_lineWidth + uint32_t(x)];
}

void CCeXDib::Clear(uint8_t value) {
    if (m_block) std::memset(GetBits(), value, m_header.biSizeImage);
}

void CCeXDib::Clone(const CCeXDib* source) {
    if (!source || !source->m_block) {
        Free();
        return;
    }
    // The copy brings header, palette and pixels but no frozen palette, so a clone can still be
    // recoloured before its own first draw.
    if (Create(source->GetWidth(), source->GetHeight(), source->GetBitCount()))
        std::memcpy(m_block.get(), source->m_block.get(), GetSize());
}

QImage CCeXDib::Render(const std::vector<QRgb>& palette) const {
    const int w = m_header.biWidth, h = m_header.biHeight, bits = m_header.biBitCount;
    if (!m_block || w <= 0 || h <= 0) return QImage();
    QImage image(w, h, QImage::Format_RGB32);
    for (int row = 0; row < h; ++row) {
        const uint8_t* line = GetBits() + uint32_t(row) * m_lineWidth;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(h - 1 - row));  // bottom row first
        for (int x = 0; x < w; ++x) {
            QRgb pixel = 0xFF000000u;
            if (bits == 24 || bits == 32) {
                const uint8_t* p = line + x * (bits / 8);
                pixel = qRgb(p[2], p[1], p[0]);
            } else if (bits == 1 || bits == 4 || bits == 8) {
                const int bit = x * bits;
                // The leftmost pixel sits in the highest bits of its byte. At 4 bits, x = 2 gives
                // bit 8 and shift 4, the high half of byte 1; x = 3 gives bit 12 and shift 0, the
                // low half.
                const int index = (line[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
                // An index beyond the palette keeps the opaque black set above.
                if (size_t(index) < palette.size()) pixel = palette[size_t(index)];
            }
            out[x] = pixel;
        }
    }
    return image;
}

QImage CCeXDib::ToImage() const {
    // Follows Draw's frozen palette once there is one; before that it reads the current palette
    // without freezing it.
    if (m_hasSection) return Render(m_sectionPalette);
    std::vector<QRgb> palette;
    for (int i = 0; i < m_numColors; ++i) palette.push_back(0xFF000000u | ToQColor(GetPaletteColor(uint8_t(i))).rgb());
    return Render(palette);
}

void CCeXDib::Draw(CDC* dc, int32_t x, int32_t y) {
    if (!dc || !m_block || m_header.biWidth <= 0 || m_header.biHeight <= 0) return;
    if (!m_hasSection) {
        m_sectionPalette.clear();
        for (int i = 0; i < m_numColors; ++i)
            m_sectionPalette.push_back(0xFF000000u | ToQColor(GetPaletteColor(uint8_t(i))).rgb());
        m_hasSection = true;
    }
    dc->DrawImage(x, y, Render(m_sectionPalette));
}

BOOL CCeXDib::WriteBMP(const char* fileName) const {
    if (!fileName || !*fileName || !m_block) return FALSE;
    HANDLE file = CreateFileA(fileName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    uint8_t header[kFileHeaderSize] = {};
    Put16(header, 0x4D42);  // "BM"
    Put32(header + 2, GetSize() + kFileHeaderSize);
    // Offset of the pixels from the start of the file: 14 + 40 + 1024 = 1078 for an 8-bit picture.
    Put32(header + 10, m_header.biSize + GetPaletteSize() + kFileHeaderSize);
    DWORD written = 0;
    BOOL ok = WriteFile(file, header, kFileHeaderSize, &written, nullptr) && written == kFileHeaderSize;
    // Skipped when the file header was not written in full; a short write counts as failure too,
    // and the handle is closed either way.
    ok = ok && WriteFile(file, m_block.get(), GetSize(), &written, nullptr) && written == GetSize();
    CloseHandle(file);
    return ok;
}
