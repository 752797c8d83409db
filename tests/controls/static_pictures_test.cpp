// The picture statics: where the small preview draws a picture in its box, the size the large one
// decides, a file that is no picture, and the used/free swatch's colours and sunken frame.
#include <gtest/gtest.h>

#include <QImage>

#include "controls/StaticPictures.h"
#include "gui_support.h"
#include "support/support.h"

namespace {

// The expected rectangles and sizes are worked out by hand, so a change in scaling or rounding
// shows up here as a number.
TEST(StaticPictures, FittedRectAndShownSizes) {
    // The width is the tighter side: 200 / 800 gives a height of 600 * 200 / 800 = 150, and the 50
    // pixels left over split into 25 above and 25 below.
    EXPECT_EQ(CStaticEx_Pre_Pic::FittedRect(QSize(800, 600), QSize(200, 200)), QRect(0, 25, 200, 150));
    // A picture smaller than the box is enlarged: 100x50 doubles to 200x100.
    EXPECT_EQ(CStaticEx_Pre_Pic::FittedRect(QSize(100, 50), QSize(200, 200)), QRect(0, 50, 200, 100));
    EXPECT_EQ(CStaticEx_Pre_Pic::FittedRect(QSize(50, 100), QSize(200, 200)), QRect(50, 0, 100, 200));

    testsupport::TempDir folder;
    struct Case {
        int w, h;
        int cx, cy;
    };
    // The limits are 1024 by 768. 640x480 fits and keeps its size; 640x1000 is cut to height 768
    // and width 640 * 768 / 1000 = 491.52, truncated to 491. 2000x3000 is cut to width 1024, and
    // its height becomes 3000 * 1024 / 2000 = 1536, which stays above 768.
    for (const Case& c : {Case{640, 480, 640, 480}, Case{640, 1000, 491, 768}, Case{2000, 3000, 1024, 1536}}) {
        const std::string path = folder / "p.png";
        QImage image(c.w, c.h, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(QString::fromStdString(path)));
        CStaticEx_Pre_Pic_Big big;
        int cx = -1, cy = -1;
        ASSERT_EQ(big.SetPicture(QString::fromStdString(path), 1024, 768, &cx, &cy), 0);
        EXPECT_EQ(cx, c.cx) << c.w << "x" << c.h;
        EXPECT_EQ(cy, c.cy) << c.w << "x" << c.h;
    }
    const std::string text = folder / "t.txt";
    testsupport::WriteWholeFile(text, {'h', 'i'});
    CStaticEx_Pre_Pic_Big big;
    // 7 is a marker: a failed load must leave the caller's width as it was.
    int cx = 7, cy = 7;
    EXPECT_EQ(big.SetPicture(QString::fromStdString(text), 1024, 768, &cx, &cy), -1);
    EXPECT_EQ(cx, 7);
    EXPECT_EQ(CStaticEx_Pre_Pic::IsImageFile(QString::fromStdString(text)), 0);
    EXPECT_EQ(CStaticEx_Pre_Pic::IsImageFile(QString::fromStdString(folder / "missing.png")), 0);
}

TEST(StaticPictures, UsedFreeSwatch) {
    CStaticUsedFree swatch;
    swatch.resize(20, 12);
    QImage used = guitest::Grab(&swatch);
    EXPECT_EQ(used.pixel(10, 6), qRgb(0, 0, 255)) << "a new swatch shows the used colour";
    // The frame is sunken: grey and dark grey at the top left, white at the bottom right corner.
    EXPECT_EQ(used.pixel(0, 0), qRgb(128, 128, 128));
    EXPECT_EQ(used.pixel(1, 1), qRgb(64, 64, 64));
    EXPECT_EQ(used.pixel(19, 11), qRgb(255, 255, 255));
    EXPECT_EQ(swatch.SetUsed(0), 2);
    EXPECT_EQ(guitest::Grab(&swatch).pixel(10, 6), qRgb(240, 240, 240));
    // 0x101 has the low byte 1, so the swatch goes back to the used colour.
    EXPECT_EQ(swatch.SetUsed(0x101), 2);
    EXPECT_EQ(guitest::Grab(&swatch).pixel(10, 6), qRgb(0, 0, 255)) << "only the low byte counts";
}

}  // namespace
