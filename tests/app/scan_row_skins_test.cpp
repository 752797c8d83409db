// The scan-button row and the task-link pane in each skin: sampled pixels of the painters and the
// pane background, screenshots of the frame in skins 1 to 9 and 0, and the skin menu's commands
// (one-byte REG_SZ, repaint, read back at the next start).
#include <gtest/gtest.h>

#include <QMenu>

#include <string>
#include <vector>

#include "app/MainFrame.h"
#include "app/StartupServices.h"
#include "app/ViewDaraRecoveryAssist.h"
#include "app/ViewDaraRecoveryTopButton.h"
#include "base/ProcessServices.h"
#include "controls/Skin.h"
#include "gui_support.h"
#include "support/support.h"

using namespace testsupport;

namespace {

struct Sample {
    int x, y;  // negative x counts from the right edge (-1 is the last column)
    QColor colour;
};

struct SkinCase {
    int skin;
    std::vector<Sample> row;  // in the scan-button view
    QColor pane;              // the task-link pane's background
};

QColor PixelAt(const QImage& image, int x, int y) { return image.pixelColor(x < 0 ? image.width() + x : x, y); }

class SkinnedFrame : public ::testing::Test {
protected:
    void SetUp() override {
        ResetStartupServices();
        TheStartupServices().workArea = [] { return QRect(0, 0, 1600, 900); };
        InitSharedBuffers();
    }
    void TearDown() override {
        ResetStartupServices();
        g_skinIndex = 8;
    }
    ScopedDisks disks_{""};
};

TEST_F(SkinnedFrame, ScanRowAndTaskPanePerSkin) {
    const QColor black(0, 0, 0), dark(64, 64, 64), strip(250, 250, 250);
    const std::vector<SkinCase> cases = {
        {1, {{500, 135, black}, {500, 0, dark}, {0, 60, dark}, {1, 60, QColor(122, 162, 208)}, {-2, 60, QColor(176, 201, 227)},
             {500, 57, QColor(81, 176, 144)}, {500, 1, QColor(192, 211, 233)}}, QColor(250, 250, 250)},
        {2, {{500, 135, black}, {500, 0, dark}, {0, 60, dark}, {-2, 60, QColor(176, 201, 227)}}, QColor(59, 109, 162)},
        {3, {{500, 135, black}, {500, 0, dark}, {-10, 100, QColor(160, 191, 222)}, {1, 60, QColor(122, 162, 208)}},
         QColor(250, 250, 250)},
        {4, {{500, 135, black}, {500, 0, dark}, {-10, 100, QColor(240, 239, 244)}, {1, 60, QColor(239, 239, 239)}},
         QColor(69, 68, 79)},
        {5, {{500, 135, black}, {500, 0, dark}, {0, 60, dark}, {-2, 60, QColor(176, 201, 227)}}, QColor(250, 250, 250)},
        {6, {{500, 135, strip}, {500, 0, dark}, {1, 60, QColor(220, 220, 220)}}, QColor(69, 68, 79)},
        {7, {{500, 135, QColor(93, 117, 151)}, {500, 134, QColor(121, 130, 147)}, {0, 60, QColor(227, 238, 255)},
             {500, 51, QColor(210, 216, 228)}}, QColor(97, 139, 197)},
        {8, {{500, 135, black}, {0, 60, QColor(200, 200, 200)}, {-10, 100, QColor(110, 110, 110)}, {500, 0, QColor(110, 110, 110)}},
         QColor(250, 250, 250)},
        {9, {{500, 135, black}, {0, 60, QColor(200, 200, 200)}, {-100, 100, QColor(7, 145, 216)}, {500, 1, QColor(200, 200, 200)}},
         QColor(222, 236, 245)},
        // Outside 1 to 9: the skin-5 painter.
        {0, {{500, 135, black}, {500, 0, dark}, {0, 60, dark}, {-2, 60, QColor(176, 201, 227)}}, QColor(250, 250, 250)},
    };
    CMainFrame frame;
    frame.show();
    CViewDaraRecoveryTopButton* row = frame.Splitter()->m_pMiddle->m_pTopButton;
    CViewDaraRecoveryAssist* pane = frame.Splitter()->m_pAssist;
    ASSERT_TRUE(guitest::PumpUntil([&] { return pane->Link(1515)->y() == 87; }));
    ASSERT_GT(row->width(), 940) << "the cloud skin's right picture needs a wide row";
    for (const SkinCase& c : cases) {
        SCOPED_TRACE("skin " + std::to_string(c.skin));
        g_skinIndex = c.skin;
        frame.update();
        guitest::PumpEvents();
        const QImage rowImage = guitest::Grab(row);
        ASSERT_EQ(rowImage.height(), 136);
        for (const Sample& s : c.row)
            EXPECT_EQ(PixelAt(rowImage, s.x, s.y), s.colour) << "at " << s.x << "," << s.y;
        EXPECT_EQ(PixelAt(guitest::Grab(pane), 100, 10), c.pane);
        guitest::SaveScreenshot(guitest::Grab(&frame), QString("frame_skin%1").arg(c.skin));
    }
}

// Each item of menu 380 stores its skin as one byte without terminator, repaints the row and is
// read back by the next start; the menu checks the current skin only.
TEST_F(SkinnedFrame, SkinMenuStoresRepaintsAndIsReadBack) {
    CMainFrame frame;
    frame.show();
    guitest::PumpEvents();
    CViewDaraRecoveryTopButton* row = frame.Splitter()->m_pMiddle->m_pTopButton;
    std::unique_ptr<QMenu> menu(row->MakeSkinMenu());
    const std::vector<std::pair<QString, int>> items = {{"Adroid Style", 6}, {"Blue Sky", 5}, {"Classical", 3},
                                                        {"Cloud", 9},        {"Cristal", 2},  {"Gray", 7},
                                                        {"Silver", 4},       {"Space", 8},    {"Vista", 1}};
    ASSERT_EQ(menu->actions().size(), 9);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(menu->actions()[i]->text(), items[size_t(i)].first);
        EXPECT_EQ(menu->actions()[i]->isChecked(), items[size_t(i)].second == g_skinIndex);
        EXPECT_EQ(menu->actions()[i]->data().toUInt(), kSkinCommands[items[size_t(i)].second]);
    }
    for (int i = 0; i < 9; ++i) {
        const int skin = items[size_t(i)].second;
        SCOPED_TRACE("skin " + std::to_string(skin));
        const QImage before = guitest::Grab(row);
        menu->actions()[i]->trigger();
        guitest::PumpEvents();
        EXPECT_EQ(g_skinIndex, skin);
        EXPECT_NE(guitest::Grab(row), before) << "the row did not repaint";
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\drovanel", 0, KEY_READ, &key), ERROR_SUCCESS);
        DWORD type = 0, size = 8;
        BYTE data[8] = {};
        ASSERT_EQ(RegQueryValueExA(key, "skin", nullptr, &type, data, &size), ERROR_SUCCESS);
        RegCloseKey(key);
        EXPECT_EQ(type, REG_SZ);
        EXPECT_EQ(size, 1u);
        EXPECT_EQ(data[0], BYTE('0' + skin));
        EXPECT_EQ(ReadSkinSetting(), skin) << "the next start reads it back";
    }
    std::unique_ptr<QMenu> again(row->MakeSkinMenu());
    for (QAction* action : again->actions()) EXPECT_EQ(action->isChecked(), action->text() == "Vista");
}

}  // namespace
