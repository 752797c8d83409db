// Start-up of the program offscreen: the failure tables of the application object and the main
// frame through the start-up seams, the splash, the frame's placement, skin setting, busy notice
// and task links, and the whole start-up on the demo disk down to the close with exit code 90.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/KorvaluneApp.h"
#include "app/MainFrame.h"
#include "app/SplashDlg.h"
#include "app/StartupServices.h"
#include "app/ViewDaraRecoveryAssist.h"
#include "app/ViewDaraRecoveryListTree.h"
#include "app/ViewDaraRecoveryTopButton.h"
#include "app/ViewDaraRecoveryTree.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "controls/Skin.h"
#include "disk/DiskScan.h"
#include "disk/MyPartition.h"
#include "gui_support.h"
#include "platform/qt/UrlOpener.h"
#include "recovery/RecoveryEngine.h"
#include "support/support.h"

using namespace testsupport;

namespace {

constexpr const char* kVersionUnreadable = "One error happened while getting windows version.Process will exit!";
constexpr const char* kVersionUnsupported =
    "We are so sorry we do not support this windows operating system.Minimum supported client is Windows XP,"
    "Minimum supported server is Windows Server 2003.Process will exit!";

// Restores the start-up seams and the process-wide state a start-up leaves behind.
struct ScopedStartup {
    ScopedStartup() {
        ResetStartupServices();
        TheStartupServices().workArea = [] { return QRect(0, 0, 1600, 900); };
        TheStartupServices().fullScreenArea = [] { return QRect(0, 0, 1600, 880); };
        // The version facts of a supported system, whatever the layer answers.
        TheStartupServices().detectOsVersion = [](int* minor) {
            *minor = 1;
            return 6;
        };
    }
    ~ScopedStartup() {
        ResetStartupServices();
        g_bShowLoadDrivesNotice = 0;
        g_bShowSyncNotice = 0;
        // A close raises the job flag for its release window and ends the process; here the
        // process goes on, and a raised flag would refuse every later scan.
        g_bJobRunning = 0;
        g_nJobKind = 0;
    }
};

// The shared buffers of a test that makes a frame or a splash without the application object,
// freed when it ends as the application's exit frees them (declared before the frame).
struct ScopedSharedBuffers {
    ScopedSharedBuffers() { InitSharedBuffers(); }
    ~ScopedSharedBuffers() { FreeSharedBuffers(); }
    ScopedSharedBuffers(const ScopedSharedBuffers&) = delete;
    ScopedSharedBuffers& operator=(const ScopedSharedBuffers&) = delete;
};

UINT ExitCodeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const win32::ProcessExit& exit) {
        return exit.code;
    }
    return 0xFFFFFFFFu;
}

QRect GeometryIn(QWidget* widget, QWidget* ancestor) {
    return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

// The failure rows of the application object and the main frame: each seam fails in turn; the
// text, the caption (none before the text table is filled, "Error!" after) and the exit code.
TEST(StartupFailures, EachRowShowsItsTextAndEndsWithItsCode) {
    struct Row {
        const char* what;
        std::function<void(StartupServices&)> fail;
        bool inFrame;
        const char* text;
        UINT code;
    };
    auto allocationFails = [](FrameAllocation which) {
        return [which](StartupServices& s) { s.allocate = [which](FrameAllocation a) { return a != which; }; };
    };
    const std::vector<Row> rows = {
        {"shared buffers", [](StartupServices& s) { s.initSharedBuffers = [] { return 0; }; }, false,
         "Initialize global variables failed.", 99},
        {"version unreadable", [](StartupServices& s) { s.detectOsVersion = [](int*) { return 0; }; }, false,
         kVersionUnreadable, 99},
        {"version 5.0", [](StartupServices& s) { s.detectOsVersion = [](int* m) { *m = 0; return 5; }; }, false,
         kVersionUnsupported, 99},
        {"version 4.9", [](StartupServices& s) { s.detectOsVersion = [](int* m) { *m = 9; return 4; }; }, false,
         kVersionUnsupported, 99},
        {"WOW64 query fails", [](StartupServices& s) { s.detectWow64 = [] { return -2; }; }, false,
         kVersionUnreadable, 99},
        {"busy notice", allocationFails(FrameAllocation::kBusyNotice), true,
         "Can not get more memory,process will exit.Please close some other program and try again.", 9},
        {"text buffers", allocationFails(FrameAllocation::kTextBuffers), true,
         "Could not get more memory,process will exit.Please close some other program and try again.", kExitOutOfMemory},
        {"explorer buffer", allocationFails(FrameAllocation::kExplorerBuffer), true,
         "Could not get more memory,process will exit.Please close some other program and try again.", kExitOutOfMemory},
        {"block buffer", allocationFails(FrameAllocation::kBlockBuffer), true, "Get memories failed.", 101},
        {"outer splitter", allocationFails(FrameAllocation::kSplitter), true,
         "There are no enough memories.Please close some programs and try again.", 99},
    };
    ScopedDisks disks("");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScopedStartup startup;
        ScopedMessageBoxes boxes;
        ScopedExitTrap trap;
        row.fail(TheStartupServices());
        if (row.code == 101) {
            // The block buffer is allocated once per process: the row needs it missing.
            delete[] g_pBlockBuffer;
            g_pBlockBuffer = nullptr;
        }
        const char* caption = UiText[kUiTextErrorCaption];
        if (!row.inFrame) UiText[kUiTextErrorCaption] = nullptr;  // the table is not filled yet
        UINT code = ExitCodeOf([&] {
            if (row.inFrame) {
                InitSharedBuffers();
                CMainFrame frame;
            } else {
                CKorvaluneApp app;
                app.InitInstance();
            }
        });
        if (!row.inFrame) UiText[kUiTextErrorCaption] = caption;
        // The process would end here; the test frees what the start-up had made so far.
        g_MyPartition.FreeModel();
        FreeSharedBuffers();
        delete[] g_pExplorerBuffer;
        g_pExplorerBuffer = nullptr;
        EXPECT_EQ(code, row.code);
        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_EQ(boxes.calls()[0].text, row.text);
        EXPECT_EQ(boxes.calls()[0].caption, row.inFrame ? "Error!" : "");
    }
}

TEST(StartupFailures, TipsPopupWithoutMemoryEndsWith99) {
    ScopedDisks disks("");
    ScopedStartup startup;
    ScopedSharedBuffers buffers;
    CMainFrame frame;
    ScopedMessageBoxes boxes;
    ScopedExitTrap trap;
    TheStartupServices().allocate = [](FrameAllocation a) { return a != FrameAllocation::kTipsPopup; };
    EXPECT_EQ(ExitCodeOf([&] { frame.ShowTipsPopup(); }), 99u);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, "There are no enough memories.Please close some programs and try again.");
}

// The splash shows each new status text once, ignores the keys that would close a dialog and
// closes on the tick after the scan reports completion.
TEST(Splash, ShowsTheScanTextAndClosesOnlyWhenTheScanFinishes) {
    ScopedSharedBuffers buffers;
    g_bScanFinished = 0;
    std::strcpy(g_pszScanText, "Loading disk 0 ...");
    CSplashDlg splash;
    splash.show();
    ASSERT_TRUE(guitest::PumpUntil([&] { return splash.StatusText() == "Loading disk 0 ..."; }));
    EXPECT_EQ(splash.size(), QSize(491, 135));
    EXPECT_EQ(splash.windowTitle(), "Kelmoria");
    const int updates = splash.StatusUpdates();
    QTest::qWait(50);
    EXPECT_EQ(splash.StatusUpdates(), updates) << "an unchanged text is set again";
    for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Up, Qt::Key_Down}) {
        QTest::keyClick(&splash, Qt::Key(key));
        guitest::PumpEvents();
        EXPECT_TRUE(splash.isVisible()) << "key " << key;
    }
    std::strcpy(g_pszScanText, "Checking file systems ...");
    ASSERT_TRUE(guitest::PumpUntil([&] { return splash.StatusText() == "Checking file systems ..."; }));
    guitest::SaveScreenshot(guitest::Grab(&splash), "startup_splash");
    g_bScanFinished = 1;
    EXPECT_TRUE(guitest::PumpUntil([&] { return !splash.isVisible(); }));
    EXPECT_EQ(splash.result(), QDialog::Accepted);
}

TEST(FramePlacement, InsetAboveAWorkAreaOf1024Pixels) {
    EXPECT_EQ(FramePlacement(QRect(0, 0, 1024, 768)), QRect(0, 0, 1024, 768));
    EXPECT_EQ(FramePlacement(QRect(0, 0, 1025, 768)), QRect(200, 40, 625, 728));
    EXPECT_EQ(FramePlacement(QRect(0, 0, 1920, 1040)), QRect(200, 40, 1520, 1000));
    ScopedDisks disks("");
    ScopedStartup startup;
    ScopedSharedBuffers buffers;
    CMainFrame frame;
    EXPECT_EQ(frame.minimumSize(), QSize(900, 620));
    EXPECT_EQ(frame.geometry(), QRect(200, 40, 1200, 860));
    frame.resize(400, 300);
    EXPECT_EQ(frame.size(), QSize(900, 620));
}

// "skin" under SOFTWARE\drovanel: one byte "1" to "9" is the skin; anything else gives 8.
TEST(SkinSetting, OneByteDigitOrEight) {
    struct Case {
        const char* what;
        std::string bytes;  // empty with store=false: no value
        bool store;
        int skin;
    };
    const std::vector<Case> cases = {
        {"5", "5", true, 5}, {"9", "9", true, 9}, {"1", "1", true, 1}, {"0", "0", true, 8},
        {"letter", "a", true, 8}, {"5 with its zero", std::string("5\0", 2), true, 8}, {"missing", "", false, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedDisks disks("");
        if (c.store) {
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\drovanel", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                      &key, nullptr),
                      ERROR_SUCCESS);
            RegSetValueExA(key, "skin", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.bytes.data()), DWORD(c.bytes.size()));
            RegCloseKey(key);
        }
        EXPECT_EQ(ReadSkinSetting(), c.skin);
    }
}

// A frame shown on a 1600 x 900 work area, its task pane laid out.
class ShownFrame : public ::testing::Test {
protected:
    void SetUp() override {
        frame_ = std::make_unique<CMainFrame>();
        frame_->show();
        pane_ = frame_->Splitter()->m_pAssist;
        // The first tick after the pane is shown lays out the default column.
        ASSERT_TRUE(guitest::PumpUntil([&] { return pane_->Link(1526)->y() == 626; }));
    }
    ScopedDisks disks_{""};
    ScopedStartup startup_;
    ScopedSharedBuffers buffers_;
    std::unique_ptr<CMainFrame> frame_;
    CViewDaraRecoveryAssist* pane_ = nullptr;
};

// The notice's face: a thin black border around the window, the green band below it, the light
// body, and the text on its own opaque white background, which ends where the text does.
void ExpectBusyNoticeFace(const QImage& face) {
    ASSERT_EQ(face.size(), QSize(420, 80));
    const auto at = [&](int x, int y) { return face.pixelColor(x, y); };
    for (QPoint p : {QPoint(0, 0), QPoint(419, 0), QPoint(0, 40), QPoint(419, 40), QPoint(210, 79), QPoint(210, 0)})
        EXPECT_EQ(at(p.x(), p.y()), QColor(0, 0, 0)) << p.x() << "," << p.y();
    EXPECT_GT(at(1, 1).green(), at(1, 1).blue()) << "the band starts inside the border";
    EXPECT_EQ(at(3, 35), QColor(250, 250, 250));
    EXPECT_EQ(at(3, 50), QColor(250, 250, 250)) << "beside the text";
    int white = 0, ink = 0;
    for (int y = 41; y < 79; ++y)
        for (int x = 1; x < 419; ++x) {
            white += at(x, y) == QColor(255, 255, 255);
            ink += qGray(face.pixel(x, y)) < 100;
        }
    EXPECT_GT(white, 1000) << "the text's background";
    EXPECT_GT(ink, 100);
}

// A notice flag raised while a modal loop runs shows the centred 420 x 80 notice with its text and
// face and disables the task links; when the flags fall the notice hides and the links work again.
TEST_F(ShownFrame, BusyNoticeFollowsTheFlagsDuringAModalLoop) {
    CMainFrame& frame = *frame_;
    CViewDaraRecoveryAssist* pane = pane_;
    struct Case {
        void (*request)();
        const char* text;
        const char* shot;
    };
    const Case cases[] = {
        {&CViewDaraRecoveryTopButton::RequestLoadDrivesNotice, "Load drives,it might take few seconds.",
         "busy_notice_load_drives"},
        {&CViewDaraRecoveryTopButton::RequestSyncNotice, "Waiting for system synchronization,it might take few seconds.",
         "busy_notice_sync"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        c.request();
        QDialog modal(&frame);
        bool seen = false;
        QImage shown;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &modal, [&] {
            if (!frame.BusyNotice()->isVisible()) return;
            seen = true;
            shown = guitest::Grab(frame.BusyNotice());
            modal.accept();
        });
        poll.start(5);
        QTimer::singleShot(3000, &modal, &QDialog::reject);
        modal.exec();
        ASSERT_TRUE(seen) << "the notice did not show during the modal loop";
        EXPECT_EQ(frame.BusyNotice()->Text(), c.text);
        EXPECT_EQ(frame.BusyNotice()->size(), QSize(420, 80));
        ExpectBusyNoticeFace(shown);
        guitest::SaveScreenshot(shown, c.shot);
        const QRect client = frame.centralWidget()->geometry();
        const QPoint expected = frame.mapToGlobal(client.topLeft() + QPoint(client.width() / 2 - 210, client.height() / 2 - 40));
        EXPECT_EQ(frame.BusyNotice()->pos(), expected);
        EXPECT_FALSE(pane->Link(1515)->isEnabled());
        EXPECT_FALSE(pane->Link(1526)->isEnabled());
        QTest::keyClick(frame.BusyNotice(), Qt::Key_Escape);
        QTest::keyClick(frame.BusyNotice(), Qt::Key_Return);
        EXPECT_TRUE(frame.BusyNotice()->isVisible()) << "the keyboard closed the notice";
        // A request while the notice shows keeps the text showing.
        CViewDaraRecoveryTopButton::RequestSyncNotice();
        QTest::qWait(30);
        EXPECT_EQ(frame.BusyNotice()->Text(), c.text);
        CViewDaraRecoveryTopButton::ClearNoticeRequests();
        ASSERT_TRUE(guitest::PumpUntil([&] { return !frame.BusyNotice()->isVisible(); }));
        EXPECT_TRUE(pane->Link(1515)->isEnabled());
        EXPECT_TRUE(pane->Link(1526)->isEnabled());
    }
}

// The default layout's column, the collapsed links, and the links that open pages and mail.
TEST_F(ShownFrame, DefaultTaskLinksAndWebLinks) {
    CMainFrame& frame = *frame_;
    CViewDaraRecoveryAssist* pane = pane_;
    struct Row {
        int tip;
        UINT link;
        int top, bottom;
        const char* text;
    };
    const Row column[] = {
        {6, 0, 27, 84, "We recommended that you click on Fast Scan button first.It scan deleted files only."},
        {0, 1515, 87, 127, "Fast Scan"},
        {5, 0, 137, 227, "If you want to find files in lost\\deleted\\damaged partitions,please click on Full Scan button."},
        {0, 1516, 230, 270, "Full Scan"},
        {4, 0, 280, 360, "If you want to recover lost\\deleted partitions, please click on Partition Recovery button"},
        {0, 1519, 363, 403, "Partition Recovery"},
        {3, 0, 413, 473, "If you want to back up your disk before recovery, please click on Disk Copy button."},
        {0, 1520, 476, 516, "Copy Disk"},
        {2, 0, 526, 606, nullptr},
        {0, 1526, 626, 666, "FEED BACK"},
        {1, 0, 676, 746, "If you has any questions just let us know, we are at your service."},
    };
    for (const Row& row : column) {
        QWidget* window = row.tip ? static_cast<QWidget*>(pane->Tip(row.tip)) : pane->Link(row.link);
        SCOPED_TRACE(row.tip ? "tip " + std::to_string(row.tip) : "link " + std::to_string(row.link));
        EXPECT_EQ(window->geometry(), QRect(QPoint(3, row.top), QPoint(pane->ClientWidth() - 3 - 1, row.bottom - 1)));
        if (row.text) { EXPECT_EQ(static_cast<QAbstractButton*>(window)->text(), row.text); }
    }
    for (UINT id : {1517u, 1518u, 1521u, 1522u, 1523u, 1524u}) EXPECT_TRUE(pane->Link(id)->geometry().isEmpty()) << id;
    guitest::SaveScreenshot(guitest::Grab(&frame), "startup_frame_skin" + QString::number(g_skinIndex));

    std::vector<QString> opened;
    UrlOpenHandler previous = SetUrlOpenHandler([&](const QString& target) {
        opened.push_back(target);
        return true;
    });
    for (UINT id : {1522u, 1523u, 1524u, 1526u}) pane->Link(id)->click();
    SetUrlOpenHandler(previous);
    EXPECT_EQ(opened, (std::vector<QString>{"http://www.korvalune.example/support/manual.htm",
                                            "mailto:support@korvalune.example",
                                            "http://www.korvalune.example/support/manual.htm",
                                            "http://www.korvalune.example/support/sendfeedback.html"}))
        << "both help links open the manual";
}

// The three arrangements after a scan: which links stand where and the captions they carry; the
// Fast Scan and Full Scan arrangements collapse link 1521, which only the deep-scan one places.
TEST(TaskLinks, LayoutsAfterEachScan) {
    InitUiTextTable(ReadLanguageSetting());
    CViewDaraRecoveryAssist pane(nullptr, QRect(0, 0, 200, 800));
    pane.show();
    guitest::PumpEvents();
    struct Placed {
        UINT link;
        int top;
    };
    struct Case {
        const char* what;
        void (CViewDaraRecoveryAssist::*layout)();
        std::vector<Placed> links;
        std::vector<UINT> collapsed;
        const char* fullScanCaption;
        int tip6Top, tip6Height;
    };
    const std::vector<Case> cases = {
        {"deep scan", &CViewDaraRecoveryAssist::LayoutDeepScanLinks,
         {{1523, 87}, {1522, 130}, {1524, 173}, {1521, 386}, {1526, 536}}, {1515, 1516, 1517, 1518, 1519, 1520},
         "Full Scan", 27, 57},
        {"fast scan", &CViewDaraRecoveryAssist::LayoutLinks, {{1516, 129}, {1526, 279}},
         {1515, 1517, 1518, 1519, 1520, 1521, 1522, 1523, 1524}, "Full Scan", 27, 97},
        {"full scan", &CViewDaraRecoveryAssist::LayoutFullScanLinks,
         {{1518, 127}, {1517, 172}, {1524, 215}, {1516, 320}, {1526, 470}}, {1515, 1519, 1520, 1521, 1522, 1523},
         "New Scan", 27, 97},
        {"default", &CViewDaraRecoveryAssist::LayoutPanel, {{1515, 87}, {1516, 230}, {1519, 363}, {1520, 476}, {1526, 626}},
         {1517, 1518, 1521, 1522, 1523, 1524}, "Full Scan", 27, 57},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        (pane.*c.layout)();
        for (const Placed& p : c.links) {
            EXPECT_EQ(pane.Link(p.link)->y(), p.top) << p.link;
            EXPECT_EQ(pane.Link(p.link)->height(), 40) << p.link;
            EXPECT_TRUE(pane.Link(p.link)->isVisible()) << p.link;
        }
        for (UINT id : c.collapsed) EXPECT_TRUE(pane.Link(id)->geometry().isEmpty()) << id;
        EXPECT_EQ(pane.Link(1516)->text(), c.fullScanCaption);
        EXPECT_EQ(pane.Tip(6)->geometry(), QRect(3, c.tip6Top, pane.ClientWidth() - 6, c.tip6Height));
        EXPECT_EQ(pane.Tip(3)->text(), UiText[130]);
    }
}

// The scroll bar shows only while the column is taller than the pane, and the column narrows for
// it then; its range is what lies below the pane. The default column ends at 746, with a gap of 10
// below it: a pane shown 800 high and made 790 or 756 high, as a window manager may make it, has no
// bar and nothing to drag. Made 500 high, the bar scrolls the 256 hidden pixels: an arrow by 20, a
// page by the pane's height less 20, never beyond the ends, clicked on the bar's arrows and trough
// where they are drawn; dragging the pane moves the column with the pointer. The column of the Fast
// Scan fits again.
TEST(TaskLinks, ScrollBarOnlyForAColumnTallerThanThePane) {
    InitUiTextTable(ReadLanguageSetting());
    CViewDaraRecoveryAssist pane(nullptr, QRect(0, 0, 200, 800));
    pane.show();
    ASSERT_TRUE(guitest::PumpUntil([&] { return pane.Link(1515)->y() == 87; }));
    QScrollBar* bar = pane.VerticalScrollBar();
    EXPECT_EQ(pane.ContentHeight(), 756);
    auto drag = [&](int fromY, int toY) {
        QTest::mousePress(&pane, Qt::LeftButton, Qt::NoModifier, QPoint(100, fromY));
        QTest::mouseMove(&pane, QPoint(100, toY));
        QTest::mouseRelease(&pane, Qt::LeftButton, Qt::NoModifier, QPoint(100, toY));
    };
    for (int height : {800, 790, 756}) {
        SCOPED_TRACE("pane " + std::to_string(height) + " high");
        pane.resize(200, height);
        guitest::PumpEvents();
        EXPECT_FALSE(bar->isVisible());
        EXPECT_EQ(pane.ClientWidth(), 200);
        EXPECT_EQ(pane.Tip(6)->geometry(), QRect(3, 27, 194, 57));
        drag(300, 200);
        EXPECT_EQ(pane.ScrollPosition(), 0);
    }
    guitest::SaveScreenshot(guitest::Grab(&pane), "task_pane_column_fits");

    pane.resize(200, 500);
    guitest::PumpEvents();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(pane.ClientWidth(), 200 - bar->width());
    EXPECT_EQ(pane.Tip(6)->geometry(), QRect(3, 27, pane.ClientWidth() - 6, 57));
    EXPECT_EQ(bar->maximum(), 256);
    guitest::SaveScreenshot(guitest::Grab(&pane), "task_pane_column_scrolls");
    const int w = bar->width(), h = bar->height();
    const struct {
        const char* what;
        QPoint at;
        int position;
    } clicks[] = {
        {"up arrow at the top", {w / 2, 4}, 0},      {"down arrow", {w / 2, h - 4}, 20},
        {"down arrow again", {w / 2, h - 4}, 40},    {"trough below the thumb", {w / 2, h - 30}, 256},
        {"up arrow", {w / 2, 4}, 236},               {"trough above the thumb", {w / 2, 30}, 0},
    };
    for (const auto& click : clicks) {
        QTest::mouseClick(bar, Qt::LeftButton, {}, click.at);
        EXPECT_EQ(pane.ScrollPosition(), click.position) << click.what;
        EXPECT_EQ(bar->value(), click.position) << click.what;
        EXPECT_EQ(pane.Link(1515)->y(), 87 - click.position) << click.what;
    }
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(pane.ScrollPosition(), 0) << "to the end: ignored";
    QTest::mousePress(&pane, Qt::LeftButton, Qt::NoModifier, QPoint(100, 300));
    QTest::mouseMove(&pane, QPoint(100, 280));
    EXPECT_EQ(pane.ScrollPosition(), 20);
    QTest::mouseMove(&pane, QPoint(100, 10));
    EXPECT_EQ(pane.ScrollPosition(), 256) << "clamped to the range";
    EXPECT_EQ(pane.Tip(1)->geometry().bottom() + 1, 746 - 256);
    QTest::mouseMove(&pane, QPoint(100, 400));
    EXPECT_EQ(pane.ScrollPosition(), 0);
    QTest::mouseRelease(&pane, Qt::LeftButton, Qt::NoModifier, QPoint(100, 400));
    QTest::mouseMove(&pane, QPoint(100, 200));
    EXPECT_EQ(pane.ScrollPosition(), 0) << "no drag after the release";
    EXPECT_EQ(pane.Link(1515)->y(), 87);

    pane.LayoutLinks();
    EXPECT_EQ(pane.ContentHeight(), 409);
    EXPECT_FALSE(bar->isVisible()) << "the Fast Scan column fits";
    EXPECT_EQ(pane.Tip(6)->geometry(), QRect(3, 27, 194, 97));
}

const PartitionNode* FindNode(const DiskEntry& disk, uint64_t start) {
    for (PartitionNode* node = disk.listHead ? disk.listHead->next : nullptr; node && node != disk.listHead;
         node = node->next)
        if (node->start == start) return node;
    return nullptr;
}

// The whole start-up on the demo disk: the splash runs the disk scan, the frame comes up with its
// title and four panes at their sizes, the tips popup at the bottom-right, "BootExecute" emptied;
// closing ends the process with 90.
TEST(StartupOnDemoDisk, FrameComesUpAndClosesWith90) {
    if (!FileExists(FixturePath("demo_disk.img"))) GTEST_SKIP() << "fixture demo_disk is not built";
    TempDir folder;
    // Writable, as scripts/run gives it (a read-only disk would be listed as write-protected).
    ScopedDisks disks(folder.CopyFixture("demo_disk.img"));
    ScopedStartup startup;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char armed[] = "autocheck autochk *\0helper.exe\0";
    RegSetValueExA(key, "BootExecute", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(armed), sizeof armed);

    CKorvaluneApp app;
    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(g_bScanFinished.load(), 1);

    DWORD type = 0, size = 64;
    BYTE data[64];
    ASSERT_EQ(RegQueryValueExA(key, "BootExecute", nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_MULTI_SZ);
    EXPECT_EQ(size, 0u);
    RegCloseKey(key);

    CMainFrame* frame = app.MainFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->windowTitle(), "Kelmoria");
    EXPECT_EQ(frame->geometry(), QRect(200, 40, 1200, 860));
    CSplitterWnd_4* outer = frame->Splitter();
    guitest::PumpUntil([&] { return outer->m_pAssist->Link(1515)->y() == 87; });
    EXPECT_EQ(outer->m_pAssist->width(), 200);
    EXPECT_EQ(outer->m_pMiddle->m_pTopButton->height(), 136);
    EXPECT_EQ(outer->m_pMiddle->m_pTree->width(), 200);
    const QRect list = GeometryIn(outer->m_pMiddle->m_pList, frame);
    EXPECT_EQ(list.right(), GeometryIn(outer, frame).right());
    EXPECT_EQ(list.top(), GeometryIn(outer->m_pMiddle->m_pTree, frame).top());
    EXPECT_EQ(g_skinIndex, 8);

    ASSERT_NE(frame->TipsPopup(), nullptr);
    EXPECT_EQ(frame->TipsPopup()->frameGeometry(), QRect(QPoint(1600 - 277, 880 - 362), QPoint(1600 - 3, 880 - 3)));

    // The disk model holds the demo disk's three partitions.
    const DiskEntry& disk = g_MyPartition.HeadSnapshot()->disks[0];
    for (uint64_t start : {2048u, 83968u, 167936u}) {
        const PartitionNode* node = FindNode(disk, start);
        EXPECT_NE(node, nullptr) << "partition at " << start;
    }
    guitest::SaveScreenshot(guitest::Grab(frame), "startup_demo_disk");

    ScopedExitTrap trap;
    EXPECT_EQ(ExitCodeOf([&] { frame->OnClose(); }), 90u);
    EXPECT_EQ(g_nJobKind.load(), 5);
    app.ExitInstance();
}

}  // namespace
