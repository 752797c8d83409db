// The bitmaps and animations drawn at build time are found by resource id.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>

#include "gui_support.h"
#include "platform/qt/CDC.h"
#include "platform/qt/Resources.h"

namespace {

// Checks the resource loaders by id: bitmaps, icons, GIF bytes and cursors are compared with known
// sizes, pixels and frame counts. An unknown id is reported through the return value, as a null
// image or icon, empty bytes, an empty optional or FALSE from LoadBitmap. The tests share no
// objects and can run in any order, provided that no caller can alter what a later load returns.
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

// Bitmaps are decoded once and shared: a caller that paints into its copy changes no other one.
TEST(Resources, ABitmapChangedByOneCallerLoadsUnchangedForTheNext) {
    QImage first = LoadResourceBitmap(186);
    const QColor colour = first.pixelColor(0, 0);
    // QImage shares its pixels until one side writes, so this write has to detach the caller's
    // image from whatever the loader keeps.
    first.setPixelColor(0, 0, Qt::magenta);
    EXPECT_EQ(first.pixelColor(0, 0), QColor(Qt::magenta));
    EXPECT_EQ(LoadResourceBitmap(186).pixelColor(0, 0), colour);
    QImage icon = LoadResourceIconImage(249);
    ASSERT_FALSE(icon.isNull());
    // A deep copy, so that the fill below cannot reach the pixels compared against.
    const QImage unchanged = icon.copy();
    icon.fill(Qt::magenta);
    EXPECT_EQ(LoadResourceIconImage(249), unchanged);
}

TEST(Resources, TheGifAnimationDecodesFrameByFrame) {
    QByteArray gif = LoadResourceGif(173);
    ASSERT_FALSE(gif.isEmpty());
    // The buffer reads from the byte array in place, so the array has to outlive both it and the
    // reader.
    QBuffer buffer(&gif);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "gif");
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    int frames = 0;
    QImage first;
    while (reader.canRead()) {
        QImage frame = reader.read();
        ASSERT_FALSE(frame.isNull());
        // Only the first frame is kept, since the size and pixel checks after the loop refer to
        // it.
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

TEST(Resources, ScanButtonFacesIconsAndTheButtonCursorHaveTheirSizes) {
    // Face bitmaps 545 to 572: per button of the scan row, skin 8 normal and hover, then skin 9,
    // as wide as the button and one row taller (69).
    const int widths[7] = {80, 80, 112, 100, 118, 73, 100};
    for (int button = 0; button < 7; ++button)
        for (int i = 0; i < 4; ++i) {
            // Four ids per button: button 2 with i = 1 gives 545 + 8 + 1 = 554, the third button's
            // skin 8 hover face, 112 wide. The last id is 545 + 24 + 3 = 572.
            UINT id = UINT(545 + 4 * button + i);
            EXPECT_EQ(LoadResourceBitmap(id).size(), QSize(widths[button], 69)) << id;
        }
    // Normal and hover face of the first button have to differ, or hovering would show nothing.
    EXPECT_NE(LoadResourceBitmap(545).pixelColor(10, 30), LoadResourceBitmap(546).pixelColor(10, 30));
    for (UINT id : {366u, 369u, 371u, 373u, 540u, 541u, 542u}) {
        QImage icon = LoadResourceIconImage(id);
        EXPECT_EQ(icon.size(), QSize(48, 48)) << id;
        EXPECT_EQ(icon.pixelColor(0, 0).alpha(), 0) << id << " has a transparent background";
        EXPECT_FALSE(LoadResourceIcon(id).isNull()) << id;
    }
    EXPECT_TRUE(LoadResourceIconImage(999999).isNull());
    std::optional<QCursor> cursor = LoadResourceCursor(146);
    ASSERT_TRUE(cursor.has_value());
    EXPECT_EQ(cursor->hotSpot(), QPoint(10, 1));
    EXPECT_EQ(cursor->pixmap().size(), QSize(32, 32));
    EXPECT_FALSE(LoadResourceCursor(145).has_value());
}

}  // namespace
