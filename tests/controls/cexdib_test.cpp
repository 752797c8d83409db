// The small device-independent bitmap: sizes by depth, the bottom-up pixel rows, palette blending
// and the grey palette, the section's palette frozen at the first draw, a copy, and the BMP file
// it writes: byte for byte a kept golden file, which Qt reads back with the same pixels.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <cstring>

#include "controls/ButtonST/CeXDib.h"
#include "widget_host.h"

namespace {

using controltest::At;

TEST(CeXDib, SizesByDepth) {
    CCeXDib dib;
    EXPECT_EQ(dib.GetBits(), nullptr);
    ASSERT_NE(dib.Create(3, 2, 8), nullptr);
    // Lines are padded to a multiple of 4 bytes: 3 pixels of 8 bits take 3 bytes and become 4, and
    // 3 pixels of 24 bits take 9 and become 12.
    EXPECT_EQ(dib.GetLineWidth(), 4u);
    EXPECT_EQ(dib.GetHeader().biSizeImage, 8u);
    EXPECT_EQ(dib.GetNumColors(), 256);
    EXPECT_EQ(dib.GetSize(), 40u + 1024u + 8u);
    // Header, palette and pixels lie in one block: 40 bytes, then 256 entries of 4 bytes, then the
    // lines.
    EXPECT_EQ(dib.GetBits(), dib.GetBlock() + 40 + 1024);
    ASSERT_NE(dib.Create(3, 2, 24), nullptr);
    EXPECT_EQ(dib.GetLineWidth(), 12u);
    EXPECT_EQ(dib.GetNumColors(), 0);
    EXPECT_EQ(dib.GetPaletteSize(), 0u);
    // The header at the start of the block, little-endian.
    const uint8_t* b = dib.GetBlock();
    // Each of these values is below 256, so the lowest byte of the field is enough. The last one
    // is the image size, 2 lines of 12 bytes.
    EXPECT_EQ(b[0], 40);
    EXPECT_EQ(b[4], 3);
    EXPECT_EQ(b[8], 2);
    EXPECT_EQ(b[12], 1);
    EXPECT_EQ(b[14], 24);
    EXPECT_EQ(b[20], 24);
    dib.SetPaletteIndex(0, 1, 2, 3);  // no palette: nothing
    dib.SetPixelIndex(0, 0, 9);
    EXPECT_EQ(dib.GetBits()[0], 0);
    // A failed Create also drops the earlier block, leaving the object empty.
    EXPECT_EQ(dib.Create(-1, 2, 8), nullptr);
    EXPECT_EQ(dib.GetBlock(), nullptr);
    // The pixels alone would need 40,000,000,000 bytes, more than a 32-bit size can hold.
    EXPECT_EQ(dib.Create(100000, 100000, 32), nullptr) << "too large";
}

TEST(CeXDib, PixelsPaletteAndCopies) {
    CCeXDib dib;
    ASSERT_NE(dib.Create(3, 2, 8), nullptr);
    dib.Clear(0);
    dib.SetPixelIndex(0, 0, 7);
    EXPECT_EQ(dib.GetBits()[4], 7) << "y 0 is the top line, the last row of the block";
    // Points just outside each edge. Unchecked, (3, 0) would land in the padding at byte 7, (0, 2)
    // four bytes before the pixels and (0, -1) at byte 8, past the end.
    for (auto [x, y] : {std::pair{-1, 0}, std::pair{3, 0}, std::pair{0, 2}, std::pair{0, -1}}) dib.SetPixelIndex(x, y, 9);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(dib.GetBits()[i], i == 4 ? 7 : 0) << i;

    dib.SetPaletteIndex(3, 10, 20, 30);
    // Entry 3 starts 3 * 4 bytes into the palette. The bytes are stored blue, green, red, the
    // reverse of the arguments.
    const uint8_t* entry = dib.GetBlock() + 40 + 12;
    EXPECT_EQ(entry[0], 30);
    EXPECT_EQ(entry[1], 20);
    EXPECT_EQ(entry[2], 10);
    dib.BlendPalette(RGB(200, 100, 0), 0);
    EXPECT_EQ(dib.GetPaletteColor(3), RGB(10, 20, 30));
    // Halfway between the two colours: (10 + 200) / 2 = 105, (20 + 100) / 2 = 60, (30 + 0) / 2 =
    // 15.
    dib.BlendPalette(RGB(200, 100, 0), 50);
    EXPECT_EQ(dib.GetPaletteColor(3), RGB(105, 60, 15));
    // Percentages above 100 act as 100.
    dib.BlendPalette(RGB(200, 100, 0), 150);
    EXPECT_EQ(dib.GetPaletteColor(3), RGB(200, 100, 0));
    EXPECT_EQ(dib.GetPaletteColor(200), RGB(200, 100, 0));

    CCeXDib copy;
    copy.Clone(&dib);
    // Must hold before the memcmp, which reads that many bytes from both blocks.
    ASSERT_EQ(copy.GetSize(), dib.GetSize());
    EXPECT_EQ(std::memcmp(copy.GetBlock(), dib.GetBlock(), dib.GetSize()), 0);

    CCeXDib grey;
    ASSERT_NE(grey.Create(2, 2, 4), nullptr);
    grey.SetGrayPalette();
    // The greys rise by 1 per entry and are not spread over the full range; only the last entry
    // jumps to white.
    for (int i = 0; i < 15; ++i) EXPECT_EQ(grey.GetPaletteColor(uint8_t(i)), RGB(i, i, i)) << i;
    EXPECT_EQ(grey.GetPaletteColor(15), RGB(255, 255, 255));
}

TEST(CeXDib, TheSectionKeepsThePaletteOfTheFirstDraw) {
    CCeXDib dib;
    ASSERT_NE(dib.Create(4, 3, 8), nullptr);
    dib.Clear(1);
    dib.SetPaletteIndex(1, 0, 0, 255);
    // Index 2 is not used by a pixel yet, but its colour must be set before the first draw to be
    // part of the frozen palette.
    dib.SetPaletteIndex(2, 0, 255, 0);
    QImage target(10, 10, QImage::Format_RGB32);
    target.fill(Qt::white);
    auto draw = [&] {
        CImageDC dc(&target);
        dib.Draw(&dc, 2, 3);
    };
    draw();
    EXPECT_EQ(At(target, 2, 3), RGB(0, 0, 255));
    // The 4 x 3 picture drawn at (2, 3) ends at (5, 5), so (6, 3) keeps the white fill.
    EXPECT_EQ(At(target, 5, 5), RGB(0, 0, 255));
    EXPECT_EQ(At(target, 6, 3), RGB(255, 255, 255));
    dib.SetPaletteIndex(1, 255, 0, 0);
    draw();
    EXPECT_EQ(At(target, 2, 3), RGB(0, 0, 255)) << "a later palette change does not reach the section";
    dib.SetPixelIndex(0, 0, 2);
    draw();
    EXPECT_EQ(At(target, 2, 3), RGB(0, 255, 0)) << "a pixel change does";
    EXPECT_EQ(At(target, 3, 3), RGB(0, 0, 255));
}

// 3 x 2 pixels of 8 bits: a red, a green and a blue pixel on top, greys below.
void FillGoldenPicture(CCeXDib* dib) {
    // A failed assertion leaves only this function, which has to return void for it; the caller
    // goes on.
    ASSERT_NE(dib->Create(3, 2, 8), nullptr);
    // Comes before the three colours, which it would otherwise overwrite with greys.
    dib->SetGrayPalette();
    dib->SetPaletteIndex(1, 255, 0, 0);
    dib->SetPaletteIndex(2, 0, 255, 0);
    dib->SetPaletteIndex(3, 0, 0, 255);
    dib->Clear(0);
    for (int x = 0; x < 3; ++x) {
        dib->SetPixelIndex(x, 0, uint8_t(1 + x));
        dib->SetPixelIndex(x, 1, uint8_t(100 + 50 * x));
    }
}

TEST(CeXDib, WriteBMPMatchesTheGoldenFileAndQtReadsIt) {
    CCeXDib dib;
    FillGoldenPicture(&dib);
    QTemporaryDir dir;
    const QByteArray path = dir.filePath("picture.bmp").toLocal8Bit();
    ASSERT_TRUE(dib.WriteBMP(path.constData()));
    QFile written(QString::fromLocal8Bit(path));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();

    ASSERT_EQ(bytes.size(), 14 + 40 + 1024 + 8);
    EXPECT_EQ(bytes.left(2), QByteArray("BM"));
    // The file size, 14 + 40 + 1024 + 8 = 1086, read from its two low bytes: 62 + 4 * 256.
    EXPECT_EQ(uint8_t(bytes[2]) | uint8_t(bytes[3]) << 8, 1086);
    EXPECT_EQ(uint8_t(bytes[10]) | uint8_t(bytes[11]) << 8, 14 + 40 + 1024);
    QFile golden(QString(KORVALUNE_SOURCE_DIR) + "/tests/controls/data/cexdib_3x2_8bit.bmp");
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    EXPECT_EQ(bytes, golden.readAll());

    QImage read(QString::fromLocal8Bit(path), "BMP");
    ASSERT_FALSE(read.isNull());
    ASSERT_EQ(read.size(), QSize(3, 2));
    const QImage expected = dib.ToImage();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(At(read, x, y), At(expected, x, y)) << x << "," << y;
    // Fixed colours as well, since a mistake shared by WriteBMP and ToImage would pass the
    // comparison above. Index 200 is 100 + 50 * 2.
    EXPECT_EQ(At(read, 0, 0), RGB(255, 0, 0));
    EXPECT_EQ(At(read, 2, 1), RGB(200, 200, 200));

    CCeXDib empty;
    EXPECT_FALSE(empty.WriteBMP(path.constData()));
    EXPECT_FALSE(dib.WriteBMP(""));
    EXPECT_FALSE(dib.WriteBMP(dir.filePath("no/such/folder/x.bmp").toLocal8Bit().constData()));
}

}  // namespace
