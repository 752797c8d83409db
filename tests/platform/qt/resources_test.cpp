// The bitmaps and animations drawn at build time are found by resource id.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>

#include "gui_support.h"
#include "platform/qt/CDC.h"
#include "platform/qt/Resources.h"

namespace {

TEST(Resources, TheSeparatorLineBitmapRunsFromDarkBlueToNearWhite) {
    QImage line = LoadResourceBitmap(186);
    ASSERT_EQ(line.size(), QSize(600, 1));
    EXPECT_EQ(FromQColor(line.pixelColor(0, 0)), RGB(34, 96, 150));
    EXPECT_EQ(FromQColor(line.pixelColor(599, 0)), RGB(241, 244, 246));
    CBitmap bitmap;
    EXPECT_TRUE(bitmap.LoadBitmap(186));
    EXPECT_FALSE(bitmap.LoadBitmap(999999));
    EXPECT_TRUE(LoadResourceBitmap(999999).isNull());
    EXPECT_TRUE(LoadResourceIcon(999999).isNull());
}

TEST(Resources, TheGifAnimationDecodesFrameByFrame) {
    QByteArray gif = LoadResourceGif(173);
    ASSERT_FALSE(gif.isEmpty());
    QBuffer buffer(&gif);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "gif");
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    int frames = 0;
    QImage first;
    while (reader.canRead()) {
        QImage frame = reader.read();
        ASSERT_FALSE(frame.isNull());
        if (frames == 0) first = frame;
        ++frames;
    }
    EXPECT_EQ(frames, 4);
    EXPECT_EQ(first.size(), QSize(48, 8));
    EXPECT_EQ(FromQColor(first.pixelColor(0, 3)), RGB(54, 127, 180));
    EXPECT_EQ(FromQColor(first.pixelColor(6, 3)), RGB(200, 220, 240));
    EXPECT_TRUE(LoadResourceGif(1).isEmpty());
    guitest::PumpEvents();
}

}  // namespace
