// The main frame's status bar and its start-up helper: the CAP, NUM and SCRL panes following the
// lock keys as the window system delivers them, in skins 8 and 9, and "check_for_updates.exe"
// of the program's folder started hidden (a stand-in script records how it was started).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QStatusBar>
#include <QTest>

#include <memory>
#include <string>

#include "app/MainFrame.h"
#include "app/StartupServices.h"
#include "base/ProcessServices.h"
#include "controls/Skin.h"
#include "gui_support.h"
#include "platform/win32/drive_folders.h"
#include "support/support.h"

using namespace testsupport;

namespace {

struct ScopedFrameSeams {
    ScopedFrameSeams() {
        ResetStartupServices();
        TheStartupServices().workArea = [] { return QRect(0, 0, 1600, 900); };
        TheStartupServices().fullScreenArea = [] { return QRect(0, 0, 1600, 880); };
        InitSharedBuffers();
    }
    ~ScopedFrameSeams() {
        FreeSharedBuffers();
        ResetStartupServices();
        win32::SetProgramFile(nullptr);
        g_skinIndex = 8;
    }
};

void SetSkin(char skin) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\drovanel", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "skin", 0, REG_SZ, reinterpret_cast<const BYTE*>(&skin), 1);
    RegCloseKey(key);
}

// The three panes sit right of the idle text, left to right CAP, NUM, SCRL; each lock key pressed
// in the window shows its pane's text and pressed again clears it; other keys change nothing.
TEST(StatusBar, LockPanesFollowTheLockKeys) {
    for (char skin : {'8', '9'}) {
        SCOPED_TRACE(std::string("skin ") + skin);
        ScopedDisks disks("");
        ScopedFrameSeams seams;
        SetSkin(skin);
        CMainFrame frame;
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        EXPECT_EQ(g_skinIndex, skin - '0');
        QStatusBar* bar = frame.statusBar();
        EXPECT_EQ(bar->currentMessage(), "We recommend closing all other applications while running Taverlyn.");
        CKeyIndicatorPanes* panes = frame.KeyPanes();
        ASSERT_NE(panes, nullptr);
        const CKeyIndicatorPanes::Pane order[] = {CKeyIndicatorPanes::kCaps, CKeyIndicatorPanes::kNum,
                                                  CKeyIndicatorPanes::kScroll};
        int left = bar->width() / 2;
        for (CKeyIndicatorPanes::Pane pane : order) {
            QLabel* label = panes->PaneLabel(pane);
            EXPECT_TRUE(label->isVisible());
            EXPECT_GT(label->x(), left) << "pane " << pane;
            left = label->x();
            EXPECT_EQ(label->text(), "");
        }
        QWindow* window = frame.windowHandle();
        QTest::keyClick(window, Qt::Key_A);
        QTest::keyClick(window, Qt::Key_CapsLock);
        QTest::keyClick(window, Qt::Key_ScrollLock);
        QTest::keyClick(window, Qt::Key_NumLock);
        EXPECT_EQ(panes->PaneLabel(CKeyIndicatorPanes::kCaps)->text(), "CAP");
        EXPECT_EQ(panes->PaneLabel(CKeyIndicatorPanes::kNum)->text(), " ");
        EXPECT_EQ(panes->PaneLabel(CKeyIndicatorPanes::kScroll)->text(), "SCRL");
        guitest::PumpEvents();
        guitest::SaveScreenshot(guitest::Grab(&frame), QString("status_bar_locks_on_skin%1").arg(skin));
        QTest::keyClick(window, Qt::Key_CapsLock);
        QTest::keyClick(window, Qt::Key_ScrollLock);
        EXPECT_EQ(panes->PaneLabel(CKeyIndicatorPanes::kCaps)->text(), "");
        EXPECT_EQ(panes->PaneLabel(CKeyIndicatorPanes::kScroll)->text(), "");
        EXPECT_TRUE(panes->IsLockOn(CKeyIndicatorPanes::kNum));
    }
}

// What the stand-in learns about its own start: its name, its argument count, where its output
// goes and whether it leads a session of its own (no terminal to show in).
constexpr char kStandIn[] =
    "#!/bin/sh\n"
    "out=$(readlink /proc/$$/fd/1)\n"
    "sid=$(cut -d' ' -f6 /proc/$$/stat)\n"
    "dir=$(dirname \"$0\")\n"
    "printf '%s\\n%s\\n%s\\n%s\\n' \"$0\" \"$#\" \"$out\" \"$([ \"$sid\" = \"$$\" ] && echo leader)\" > \"$dir/started.tmp\"\n"
    "mv \"$dir/started.tmp\" \"$dir/started.txt\"\n";

// The helper is started from the program's folder, a folder with blanks in its name included, with
// its path as its only word, hidden: output to nowhere and a session of its own. Without the file,
// or with a file that cannot run, the frame comes up all the same.
TEST(UpdateHelper, StartedHiddenFromTheProgramFolder) {
    struct Case {
        const char* what;
        const char* folder;
        bool present, executable;
    };
    const Case cases[] = {
        {"present", "bin", true, true},
        {"folder with blanks", "Program Files/Korvalune", true, true},
        {"missing", "bin", false, false},
        {"not runnable", "bin", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const std::string folder = root / c.folder;
        ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
        const std::string helper = folder + "/check_for_updates.exe";
        if (c.present) {
            WriteWholeFile(helper, std::vector<uint8_t>(kStandIn, kStandIn + sizeof kStandIn - 1));
            ASSERT_EQ(chmod(helper.c_str(), c.executable ? 0755 : 0644), 0);
        }
        ScopedDisks disks("");
        ScopedFrameSeams seams;
        win32::SetProgramFile((folder + "/korvalune").c_str());
        auto frame = std::make_unique<CMainFrame>();
        const std::string report = folder + "/started.txt";
        if (!c.executable) {
            QTest::qWait(200);
            EXPECT_FALSE(FileExists(report));
            continue;
        }
        ASSERT_TRUE(guitest::PumpUntil([&] { return FileExists(report); }, 5000)) << "the helper did not start";
        const std::vector<uint8_t> bytes = ReadWholeFile(report);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), helper + "\n0\n/dev/null\nleader\n");
    }
}

}  // namespace
