// The three notices, each opened modally as a caller would: the disk-loading notice following the
// rescan state (its text, the strip it repaints, its end when the rescan finishes), the connecting
// notice's band and centred text with the configured web host, and the animated picture window
// with its key colour, its playing GIF and its close request. None of them ends on Esc or Enter.
#include <gtest/gtest.h>

#include <QPaintEvent>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <vector>

#include "dialogs/DLGConnectCompare.h"
#include "dialogs/DLGGif.h"
#include "dialogs/DLGReload.h"
#include "disk/DiskScan.h"
#include "gui_support.h"

namespace {

template <class Dialog>
int RunDialog(Dialog& dialog, const std::function<void()>& act) {
    QTimer::singleShot(30, &dialog, act);
    return dialog.DoModal();
}

void PressClosingKeys(QWidget* target, std::initializer_list<Qt::Key> keys) {
    for (Qt::Key key : keys) QTest::keyClick(target, key);
}

// The regions a widget is asked to repaint.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QWidget* widget) { widget->installEventFilter(this); }
    std::vector<QRect> rects;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) rects.push_back(static_cast<QPaintEvent*>(event)->rect());
        return false;
    }
};

void SetScan(int state, int disk, int partition) {
    g_nScanState = state;
    g_nScanDisk = disk;
    g_nScanPartition = partition;
}

class ReloadNotice : public ::testing::Test {
protected:
    void SetUp() override { g_bRescanFinished = 0; }
    void TearDown() override {
        g_bRescanFinished = 0;
        SetScan(0, 0, 0);
    }
};

TEST_F(ReloadNotice, TheFirstTickFormatsTheTextByTheState) {
    struct Case {
        int state, disk, partition;
        const char* text;
    };
    const Case cases[] = {
        {1, 0, 0, "Scaning disk,please wait ..."},
        {2, 1, 3, "Loading disk 1 partition 3"},
        {0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        SetScan(c.state, c.disk, c.partition);
        CDLGReload notice;
        const int result = RunDialog(notice, [&] {
            EXPECT_EQ(notice.ProgressText(), c.text);
            EXPECT_EQ(notice.size(), QSize(400, 202));
            EXPECT_EQ(notice.windowTitle(), "Kelmoria");
            EXPECT_EQ(notice.Picture()->geometry(), QRect(0, 0, 400, 202));
            if (c.state == 2) guitest::SaveScreenshot(guitest::Grab(&notice), "reload_notice");
            g_bRescanFinished = 1;
        });
        EXPECT_EQ(result, IDOK);
        g_bRescanFinished = 0;
    }
}

TEST_F(ReloadNotice, RepaintsOnlyWhenTheNumbersChangeAndEndsWhenTheRescanFinishes) {
    SetScan(2, 0, 1);
    CDLGReload notice;
    PaintRecorder paints(notice.Picture());
    const int result = RunDialog(notice, [&] {
        EXPECT_EQ(notice.ProgressText(), "Loading disk 0 partition 1");
        guitest::PumpEvents();
        // Ticks with the same numbers repaint nothing.
        paints.rects.clear();
        QTest::qWait(60);
        EXPECT_TRUE(paints.rects.empty()) << paints.rects.size() << " repaints";

        // Each change repaints the text strip alone; state 0 keeps the text.
        struct Step {
            int state, disk, partition;
            const char* text;
        };
        const Step steps[] = {
            {2, 0, 2, "Loading disk 0 partition 2"},
            {2, 1, 2, "Loading disk 1 partition 2"},
            {0, 1, 3, "Loading disk 1 partition 2"},
            {1, 2, 3, "Scaning disk,please wait ..."},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.text);
            paints.rects.clear();
            SetScan(step.state, step.disk, step.partition);
            ASSERT_TRUE(guitest::PumpUntil([&] { return !paints.rects.empty(); }, 2000));
            EXPECT_EQ(notice.ProgressText(), step.text);
            for (const QRect& rect : paints.rects) EXPECT_EQ(rect, CDLGReload::TextStrip());
        }
        // A state change alone is no change of numbers.
        paints.rects.clear();
        SetScan(2, 2, 3);
        QTest::qWait(60);
        EXPECT_EQ(notice.ProgressText(), "Scaning disk,please wait ...");
        EXPECT_TRUE(paints.rects.empty());

        PressClosingKeys(&notice, {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter});
        PressClosingKeys(notice.Picture(), {Qt::Key_Escape, Qt::Key_Return});
        EXPECT_TRUE(notice.isVisible()) << "a key closed the notice";
        guitest::SaveScreenshot(guitest::Grab(&notice), "reload_notice_scanning");
        g_bRescanFinished = 1;
    });
    EXPECT_EQ(result, IDOK);
}

TEST(ConnectCompare, BandAndCentredTextWithTheWebHost) {
    setenv("KORVALUNE_WEB_SITE", "http://updates.korvalune.example/kv", 1);
    CDLGConnectCompare notice;
    unsetenv("KORVALUNE_WEB_SITE");
    EXPECT_EQ(notice.Text(), "Connecting to updates.korvalune.example. This might take a few seconds.");
    const int result = RunDialog(notice, [&] {
        PressClosingKeys(&notice, {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter});
        EXPECT_TRUE(notice.isVisible()) << "a key closed the notice";
        const QImage shot = guitest::Grab(&notice);
        guitest::SaveScreenshot(shot, "connect_compare");
        const int w = shot.width(), h = shot.height();
        // The band: a gradient between the two greens, not the body's grey.
        for (int x : {2, w / 2, w - 3}) EXPECT_NE(shot.pixelColor(x, 15), QColor(250, 250, 250));
        EXPECT_NE(shot.pixelColor(2, 2), shot.pixelColor(w - 3, 28)) << "no gradient";
        // The thin border, the body inside it, and the text below T + 40, as far from the left as
        // from the right.
        for (QPoint p : {QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, h - 1)})
            EXPECT_EQ(shot.pixelColor(p), QColor(0, 0, 0)) << p.x() << "," << p.y();
        EXPECT_EQ(shot.pixelColor(2, 32), QColor(250, 250, 250));
        int left = w, right = -1, topRow = h, bottomRow = -1;
        for (int y = 30; y < h - 1; ++y)
            for (int x = 1; x < w - 1; ++x)
                if (qGray(shot.pixel(x, y)) < 128) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    topRow = std::min(topRow, y);
                    bottomRow = std::max(bottomRow, y);
                }
        ASSERT_GE(right, 0) << "no text";
        EXPECT_GE(topRow, 40);
        EXPECT_LT(bottomRow, 40 + 20) << "one line";
        // The line is wider than the client area inside the border, so it is cut at both sides,
        // each side's gap being the part of a cut glyph left blank.
        EXPECT_LE(std::abs((left - 1) - (w - 2 - right)), 3) << left << " " << right;
        notice.accept();
    });
    EXPECT_EQ(result, IDOK);
}

class GifWindow : public ::testing::Test {
protected:
    void SetUp() override { g_bGifCloseRequest = 0; }
    void TearDown() override { g_bGifCloseRequest = 0; }
};

TEST_F(GifWindow, PlaysOverTheBlockBitmapUntilTheCloseRequest) {
    CDLGGif window;
    const int result = RunDialog(window, [&] {
        // Bitmap 184 is 7 x 7: the pixel (50, 50) lies outside it, so nothing is keyed out, and the
        // layer offers no layered windows, so the window stays a plain popup.
        EXPECT_EQ(window.KeyColor(), CLR_INVALID);
        EXPECT_FALSE(window.IsLayered());
        CPictureEx* picture = window.Picture();
        EXPECT_TRUE(picture->IsAnimation());
        EXPECT_TRUE(picture->IsAnimating());
        const UINT first = picture->GetCurrentFrame();
        EXPECT_TRUE(guitest::PumpUntil([&] { return picture->GetCurrentFrame() != first; }, 3000)) << "the GIF stands still";

        PressClosingKeys(&window, {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Up, Qt::Key_Down});
        PressClosingKeys(picture, {Qt::Key_Escape, Qt::Key_Return});
        EXPECT_TRUE(window.isVisible()) << "a key closed the window";

        const QImage shot = guitest::Grab(&window);
        guitest::SaveScreenshot(shot, "gif_window");
        // Outside the picture the window shows only the block bitmap's two greys.
        const QRect pictureRect = picture->geometry();
        for (QPoint at : {QPoint(0, 0), QPoint(shot.width() - 1, shot.height() - 1), QPoint(shot.width() / 2, shot.height() - 10),
                          QPoint(5, shot.height() / 2)}) {
            ASSERT_FALSE(pictureRect.contains(at));
            const QColor colour = shot.pixelColor(at);
            EXPECT_TRUE(colour == QColor(157, 157, 157) || colour == QColor(220, 220, 220))
                << at.x() << "," << at.y() << " " << colour.name().toStdString();
        }
        g_bGifCloseRequest = 1;
    });
    EXPECT_EQ(result, IDOK);
}

TEST_F(GifWindow, ACloseRequestSetBeforeItOpensEndsItAtTheFirstTick) {
    g_bGifCloseRequest = 1;
    CDLGGif window;
    bool timedOut = false;
    QTimer::singleShot(3000, &window, [&] {
        timedOut = true;
        window.reject();
    });
    EXPECT_EQ(window.DoModal(), IDOK);
    EXPECT_FALSE(timedOut);
}

TEST_F(GifWindow, AModelessWindowPlaysUntilTheCloseRequest) {
    CDLGGif window;
    window.Create();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.Picture()->IsAnimating());
    QTest::qWait(50);
    EXPECT_TRUE(window.isVisible()) << "closed without a request";
    g_bGifCloseRequest = 1;
    ASSERT_TRUE(guitest::PumpUntil([&] { return !window.isVisible(); }, 2000));
    EXPECT_EQ(window.result(), QDialog::Accepted);
}

}  // namespace
