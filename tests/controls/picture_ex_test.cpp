// The animated picture static on GIFs made by ImageMagick: frame counts, delays, disposal and the
// painted pixels frame by frame; broken and truncated GIFs; PNG and JPEG as one still picture; the
// splash picture from the resources.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>

#include <string>
#include <vector>

#include "controls/PictureEx.h"
#include "gui_support.h"
#include "support/support.h"
#include "widget_host.h"

using namespace testsupport;

namespace {

const QColor kPictureRed(255, 0, 0), kLime(0, 255, 0), kBlue(0, 0, 255);

QByteArray ReadAll(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes `name` in `dir` with ImageMagick's convert from `arguments`; its bytes. Dithering is off:
// the test pictures are a few solid colours, which it leaves as they are, and with it on convert
// clears a 128 MB colour cache for each GIF it writes (seconds per call).
QByteArray Convert(const TempDir& dir, const std::string& arguments, const std::string& name) {
    int status = -1;
    RunCommand("convert +dither " + arguments + " " + ShellQuote(dir / name) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << arguments;
    return ReadAll(dir / name);
}

// The same GIF without its graphic-control extensions (21 F9 04, four bytes, 00). The test GIFs
// are a few solid frames whose image data is too short to hold that pattern.
QByteArray WithoutControlBlocks(QByteArray gif) {
    for (int at = gif.indexOf("\x21\xF9\x04"); at >= 0; at = gif.indexOf("\x21\xF9\x04", at))
        if (at + 8 <= gif.size() && gif[at + 7] == 0) gif.remove(at, 8);
        else ++at;
    return gif;
}

bool NoConvert() { return RunCommand("command -v convert").empty(); }

struct Expected {
    QPoint at;
    QColor colour;
};

// A frame on show: what the off-screen picture holds at a few points, and how long it stays.
struct Shown {
    int frame;
    int waitMs;
    std::vector<Expected> pixels;
};

TEST(PictureEx, GifFramesDelaysDisposalAndPixels) {
    TempDir dir;
    if (NoConvert()) GTEST_SKIP() << "ImageMagick's convert is missing";
    const QColor face = ToQColor(GetSysColor(COLOR_BTNFACE));
    const QByteArray several = Convert(dir, "-delay 20 -size 8x6 xc:red xc:lime xc:blue", "several.gif");
    struct Case {
        const char* name;
        QByteArray gif;
        int frames;  // GetAnimationFrameCount
        QSize size;
        std::vector<Shown> shows;  // from Draw on, one per frame step
    };
    const Case cases[] = {
        {"one frame", Convert(dir, "-size 8x6 xc:red", "one.gif"), 0, QSize(8, 6), {{0, -1, {{{4, 3}, kPictureRed}}}}},
        {"several frames, 200 ms each, looping with a clear",
         several,
         3,
         QSize(8, 6),
         {{0, 200, {{{0, 0}, kPictureRed}}}, {1, 200, {{{7, 5}, kLime}}}, {2, 200, {{{3, 3}, kBlue}}}, {0, 200, {{{3, 3}, kPictureRed}}}}},
        {"delays below 5 play at 100 ms",
         Convert(dir, "-delay 3 -size 8x6 xc:red xc:lime", "fast.gif"),
         2,
         QSize(8, 6),
         {{0, 100, {{{1, 1}, kPictureRed}}}, {1, 100, {{{1, 1}, kLime}}}}},
        {"no graphic-control extension plays at 100 ms",
         WithoutControlBlocks(several),
         3,
         QSize(8, 6),
         {{0, 100, {{{1, 1}, kPictureRed}}}, {1, 100, {{{1, 1}, kLime}}}, {2, 100, {{{1, 1}, kBlue}}}}},
        {"disposal 2 leaves the frame's area in the background colour",
         Convert(dir,
                 "-delay 20 -dispose None -size 8x8 xc:red \\( -size 4x4 xc:blue -set dispose Background -repage 8x8+2+2 \\) "
                 "\\( -size 1x1 xc:lime -set dispose None -repage 8x8+0+0 \\)",
                 "dispose2.gif"),
         3,
         QSize(8, 8),
         {{0, 200, {{{3, 3}, kPictureRed}}},
          {1, 200, {{{3, 3}, kBlue}, {{1, 1}, kPictureRed}, {{6, 6}, kPictureRed}}},
          {2, 200, {{{3, 3}, face}, {{5, 5}, face}, {{6, 6}, kPictureRed}, {{0, 0}, kLime}}}}},
        {"disposal 3 puts back what was under the frame",
         Convert(dir,
                 "-delay 20 -dispose None -size 8x8 xc:red \\( -size 4x4 xc:blue -set dispose Previous -repage 8x8+2+2 \\) "
                 "\\( -size 1x1 xc:lime -set dispose None -repage 8x8+0+0 \\)",
                 "dispose3.gif"),
         3,
         QSize(8, 8),
         {{1, 200, {{{3, 3}, kBlue}}}, {2, 200, {{{3, 3}, kPictureRed}, {{5, 5}, kPictureRed}, {{0, 0}, kLime}}}}},
        {"a file cut inside the second frame shows its first frame still",
         several.left(0x58), 0, QSize(8, 6), {{0, -1, {{{4, 3}, kPictureRed}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controltest::WidgetHost host;
        CPictureEx picture(&host);
        ASSERT_TRUE(picture.Load(c.gif)) << picture.LastTrace();
        EXPECT_TRUE(picture.IsGifPicture());
        EXPECT_EQ(picture.GetAnimationFrameCount(), c.frames);
        EXPECT_EQ(bool(picture.IsAnimation()), c.frames > 1);
        EXPECT_EQ(QSize(picture.GetPictureSize().cx, picture.GetPictureSize().cy), c.size);
        EXPECT_EQ(picture.size(), c.size);
        ASSERT_TRUE(picture.Draw());
        EXPECT_EQ(bool(picture.IsAnimating()), c.frames > 1);
        bool first = true;
        for (const Shown& shown : c.shows) {
            if (!first) picture.OnFrameTimer();
            // Frames the table skips are stepped over.
            for (int guard = 0; guard < 8 && int(picture.GetCurrentFrame()) != shown.frame; ++guard) picture.OnFrameTimer();
            first = false;
            EXPECT_EQ(int(picture.GetCurrentFrame()), shown.frame);
            EXPECT_EQ(picture.NextFrameWaitMs(), shown.waitMs) << "frame " << shown.frame;
            for (const Expected& e : shown.pixels)
                EXPECT_EQ(picture.OffscreenPicture().pixelColor(e.at), e.colour)
                    << "frame " << shown.frame << " at " << e.at.x() << "," << e.at.y();
        }
        // Painting copies the off-screen picture.
        const QImage painted = guitest::Grab(&picture);
        EXPECT_EQ(painted.pixelColor(1, 1), picture.OffscreenPicture().pixelColor(1, 1));
        picture.StopAnimation();
        EXPECT_FALSE(picture.IsAnimating());
        EXPECT_EQ(picture.NextFrameWaitMs(), -1);
    }
}

TEST(PictureEx, FramesKeepTheirExtensionsAndResumeWhereTheyStopped) {
    TempDir dir;
    if (NoConvert()) GTEST_SKIP() << "ImageMagick's convert is missing";
    // ImageMagick puts its looping block between the first frame's control block and its image.
    const QByteArray gif = Convert(dir, "-delay 7 -size 6x4 xc:red xc:lime xc:blue", "loop.gif");
    GifFrameWalker walker(gif);
    ASSERT_EQ(walker.CountFrames(), 3);
    GifFrameBlock block;
    ASSERT_TRUE(walker.ExtractFrame(&block));
    EXPECT_TRUE(block.gif.contains("NETSCAPE2.0"));
    EXPECT_TRUE(block.gif.startsWith(gif.left(13)));
    EXPECT_EQ(block.gif.back(), char(0x3B));
    EXPECT_EQ(block.delay, 7u);
    ASSERT_TRUE(walker.ExtractFrame(&block));
    EXPECT_FALSE(block.gif.contains("NETSCAPE2.0"));
    ASSERT_TRUE(walker.ExtractFrame(&block));
    EXPECT_FALSE(walker.ExtractFrame(&block));

    controltest::WidgetHost host;
    CPictureEx picture(&host);
    ASSERT_TRUE(picture.Load(gif));
    ASSERT_TRUE(picture.Draw());
    picture.OnFrameTimer();
    picture.StopAnimation();
    picture.OnFrameTimer();  // a late tick after the stop changes nothing
    EXPECT_EQ(picture.GetCurrentFrame(), 1u);
    ASSERT_TRUE(picture.Draw());
    EXPECT_EQ(picture.GetCurrentFrame(), 1u);
    EXPECT_EQ(picture.OffscreenPicture().pixelColor(2, 2), kLime);
    // The timer of the GUI thread plays the frames on its own.
    ASSERT_TRUE(guitest::PumpUntil([&] { return picture.GetCurrentFrame() == 2; }, 3000));
    EXPECT_EQ(picture.OffscreenPicture().pixelColor(2, 2), kBlue);
}

TEST(PictureEx, BrokenDataLoadsNothing) {
    TempDir dir;
    if (NoConvert()) GTEST_SKIP() << "ImageMagick's convert is missing";
    const QByteArray several = Convert(dir, "-delay 20 -size 8x6 xc:red xc:lime xc:blue", "several.gif");
    QByteArray looping = several;
    looping[19] = char(0xEE);  // the first block (after the 6-byte colour table) is of no known kind
    QByteArray endless = several.left(0x30);
    endless += QByteArray(4000, char(0x21));  // a sub-block chain that runs past the end
    struct Case {
        const char* name;
        QByteArray data;
    };
    const Case cases[] = {
        {"empty", QByteArray()},
        {"header only", QByteArray("GIF89a")},
        {"cut inside the first frame", several.left(0x38)},
        {"unknown block before any frame", looping},
        {"chain past the end", endless},
        {"not a picture", QByteArray("plain text, no picture here")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPictureEx picture;
        EXPECT_FALSE(picture.Load(c.data));
        EXPECT_FALSE(picture.Draw());
        EXPECT_EQ(picture.LastTrace(), "Call one of the CPictureEx::Load() member functions before calling Draw()\n");
    }
    CPictureEx picture;
    EXPECT_FALSE(picture.Load((dir / "missing.gif").c_str()));
    EXPECT_EQ(picture.LastTrace(), "Load (file): Error opening file " + (dir / "missing.gif") + "\n");
    EXPECT_FALSE(picture.Load(999, "GIF"));
    EXPECT_EQ(picture.LastTrace(), "Load (resource): Error loading resource 999\n");
}

TEST(PictureEx, PngJpegAndResourcesLoadAsOnePicture) {
    TempDir dir;
    if (NoConvert()) GTEST_SKIP() << "ImageMagick's convert is missing";
    Convert(dir, "-size 30x20 xc:blue", "still.png");
    Convert(dir, "-size 24x16 xc:red -quality 95", "still.jpg");
    struct Case {
        std::string path;
        QSize size;
        QColor colour;
        int tolerance;
    };
    const Case cases[] = {{dir / "still.png", QSize(30, 20), kBlue, 0}, {dir / "still.jpg", QSize(24, 16), kPictureRed, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        controltest::WidgetHost host;
        CPictureEx picture(&host);
        ASSERT_TRUE(picture.Load(c.path.c_str())) << picture.LastTrace();
        EXPECT_FALSE(picture.IsGifPicture());
        EXPECT_FALSE(picture.IsAnimation());
        EXPECT_EQ(QSize(picture.GetPictureSize().cx, picture.GetPictureSize().cy), c.size);
        ASSERT_TRUE(picture.Draw());
        EXPECT_FALSE(picture.IsAnimating());
        const QColor got = picture.OffscreenPicture().pixelColor(c.size.width() / 2, c.size.height() / 2);
        EXPECT_LE(std::abs(got.red() - c.colour.red()) + std::abs(got.green() - c.colour.green()) +
                      std::abs(got.blue() - c.colour.blue()),
                  c.tolerance);
    }
    // The program's own animation and the splash picture.
    controltest::WidgetHost host(QSize(520, 160));
    CPictureEx gif(&host), bitmap(&host);
    ASSERT_TRUE(gif.Load(173, "GIF"));
    EXPECT_EQ(gif.GetAnimationFrameCount(), 4);
    ASSERT_TRUE(bitmap.Load(355, "BITMAP"));
    EXPECT_EQ(QSize(bitmap.GetPictureSize().cx, bitmap.GetPictureSize().cy), QSize(491, 135));
    ASSERT_TRUE(bitmap.Draw());
    gif.move(0, 140);
    ASSERT_TRUE(gif.Draw());
    host.show();
    guitest::PumpEvents();
    guitest::SaveScreenshot(guitest::Grab(&host), "picture_ex_resources");
}

}  // namespace
