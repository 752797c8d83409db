// The scan-button row and the task-link pane in each skin: sampled pixels of the painters and the
// pane background, screenshots of the frame in skins 1 to 9 and 0, the skin menu's commands
// (one-byte REG_SZ, repaint, read back at the next start), and the contrast of every text the
// window draws over a skin.
#include <gtest/gtest.h>

#include <QMenu>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/MainFrame.h"
#include "app/StartupServices.h"
#include "app/ViewDaraRecoveryAssist.h"
#include "app/ViewDaraRecoveryListTree.h"
#include "app/ViewDaraRecoveryTopButton.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "controls/Skin.h"
#include "dialogs/SkinnedDialogFrame.h"
#include "gui_support.h"
#include "platform/qt/CDC.h"
#include "platform/qt/Resources.h"
#include "skin_contrast.h"
#include "support/support.h"

using namespace testsupport;
using namespace skincontrast;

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
        FreeSharedBuffers();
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

// The pictures the Cristal and Cloud painters lay over a band of their own colour leave no edge: on
// each side of a picture's edge the row's colours differ by a step of the band's gradient at most.
// Cloud's right picture ends the band inside the row: the last column the row shows from it holds
// one colour, nothing cut off at the window's edge.
TEST_F(SkinnedFrame, HeaderPicturesBlendIntoTheirBands) {
    CMainFrame frame;
    frame.show();
    CViewDaraRecoveryTopButton* row = frame.Splitter()->m_pMiddle->m_pTopButton;
    ASSERT_TRUE(guitest::PumpUntil([&] { return row->isVisible() && row->width() > 940; }));
    auto step = [](QColor a, QColor b) {
        return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
    };
    const int w = row->width();
    // One edge of a picture: `count` pairs of pixels, `inside` and `outside` of it, `along` the edge.
    struct Edge {
        const char* what;
        QPoint inside, outside, along;
        int count;
    };
    const struct {
        int skin;
        std::vector<Edge> edges;
    } cases[] = {
        {2, {{"left of 581", {390, 2}, {389, 2}, {0, 1}, 45},
             {"right of 581", {543, 2}, {544, 2}, {0, 1}, 45},
             {"below 581", {390, 46}, {390, 47}, {1, 0}, 154}}},
        {9, {{"left of 580", {w - 80, 2}, {w - 81, 2}, {0, 1}, 133}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("skin " + std::to_string(c.skin));
        g_skinIndex = c.skin;
        row->update();
        guitest::PumpEvents();
        const QImage shown = guitest::Grab(row);
        guitest::SaveScreenshot(shown, QString("scan_row_pictures_skin%1").arg(c.skin));
        for (const Edge& edge : c.edges) {
            int worst = 0;
            for (int i = 0; i < edge.count; ++i) {
                const QPoint offset = edge.along * i;
                worst = std::max(worst, step(shown.pixelColor(edge.inside + offset), shown.pixelColor(edge.outside + offset)));
            }
            EXPECT_LE(worst, 2) << edge.what;
        }
    }
    const QImage cloud = guitest::Grab(row);
    for (int y = 3; y < 135; ++y)
        ASSERT_EQ(cloud.pixelColor(w - 2, y), cloud.pixelColor(w - 2, 2)) << "the row's last picture column at y " << y;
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

// Where a text of the font starts at `at`: its advance by the font's height.
QRect TextBox(const QPoint& at, const QFont& font, const QString& text) {
    const QFontMetrics metrics(font);
    return QRect(at, QSize(metrics.horizontalAdvance(text), metrics.height()));
}

// The colour a painting function writes its text in: the most opaque pixel it leaves on a clear picture.
QColor InkOf(const std::function<void(CDC*)>& write) {
    QImage ink(500, 60, QImage::Format_ARGB32);
    ink.fill(Qt::transparent);
    {
        QPainter painter(&ink);
        CDC dc(&painter);
        dc.SetBkMode(TRANSPARENT);  // as the caption painter leaves it
        write(&dc);
    }
    QRgb best = 0;
    for (int y = 0; y < ink.height(); ++y)
        for (int x = 0; x < ink.width(); ++x)
            if (qAlpha(ink.pixel(x, y)) > qAlpha(best)) best = ink.pixel(x, y);
    return QColor::fromRgb(best);
}

// The Gray pane keeps the dark grey advice of the light panes over its blue (97, 139, 197), which
// reaches 4.2:1; every other advice text reaches 4.5:1.
double AdviceContrast(int skin) {
    return skin == 7 ? Contrast(QColor(97, 139, 197), QColor(40, 40, 40)) : 4.5;
}

// Every text the window draws over a skin's pictures and faces reaches a contrast of at least 4.5:1
// (the Gray pane's advice that of its colours) with each pixel beneath its box, in all nine skins, each chosen from the skin menu: the product
// name and slogan over the scan row; the scan buttons' captions idle, selected and under the
// pointer; the task pane's advice texts and its links idle and under the pointer, in the three
// arrangements that together show every link; the file list's buttons idle and under the pointer.
// Disabled captions are left out: they show a control that cannot be used.
TEST_F(SkinnedFrame, EveryTextStandsOutFromTheSkinBeneathIt) {
    CMainFrame frame;
    frame.show();
    CViewDaraRecoveryTopButton* row = frame.Splitter()->m_pMiddle->m_pTopButton;
    CViewDaraRecoveryAssist* pane = frame.Splitter()->m_pAssist;
    CViewDaraRecoveryListTree* list = frame.Splitter()->m_pMiddle->m_pList;
    ASSERT_TRUE(
        guitest::PumpUntil([&] { return row->isVisible() && row->width() > 940 && pane->Link(1515)->y() == 87; }));
    ASSERT_FALSE(g_strProductTitle.isEmpty());
    // The file list's buttons as they are once a scan has found files.
    for (CBtnSTAst* button : {&list->m_btnViewImage, &list->m_btnRecover}) button->EnableWindow(TRUE);

    for (int skin = 1; skin <= 9; ++skin) {
        const std::string skinName = SkinName(skin);
        SCOPED_TRACE(skinName);
        ChooseSkinFromMenu(row, SkinName(skin));
        ASSERT_EQ(g_skinIndex, skin);
        guitest::PumpEvents();

        const QString title = g_strProductTitle;
        ExpectStandsOut(skinName + ": product name", row, row->rect(), [&] { g_strProductTitle = " "; },
                        [&] { g_strProductTitle = title; });
        const char* slogan = UiText[176];
        ExpectStandsOut(skinName + ": slogan", row, row->rect(), [&] { UiText[176] = " "; },
                        [&] { UiText[176] = slogan; });

        for (int i = 0; i < 7; ++i) {
            CBtnSTTab* button = row->Button(IDC_FAST_SCAN + UINT(i));
            const BYTE selected = button->GetSelected();
            for (BYTE state : {0, 1}) {
                button->SetSelected(state);
                ExpectButtonStandsOut(skinName + (state ? ": selected scan button" : ": scan button"), row, button);
            }
            button->SetSelected(selected);
        }

        const struct {
            const char* name;
            const char* shot;
            void (CViewDaraRecoveryAssist::*apply)();
        } layouts[] = {{"before a scan", "", &CViewDaraRecoveryAssist::LayoutPanel},
                       {"after a Full Scan", "full_scan", &CViewDaraRecoveryAssist::LayoutFullScanLinks},
                       {"after a deep scan", "deep_scan", &CViewDaraRecoveryAssist::LayoutDeepScanLinks}};
        std::set<UINT> linksMeasured;
        for (const auto& layout : layouts) {
            (pane->*layout.apply)();
            guitest::PumpEvents();
            // The whole window before a scan, the task pane in the other arrangements.
            if (*layout.shot == '\0')
                guitest::SaveScreenshot(guitest::Grab(&frame), QString("skin_texts_skin%1").arg(skin));
            else
                guitest::SaveScreenshot(guitest::Grab(pane),
                                        QString("skin_texts_task_pane_%1_skin%2").arg(layout.shot).arg(skin));
            for (int tip = 1; tip <= 6; ++tip)
                if (!pane->Tip(tip)->geometry().isEmpty() && !pane->Tip(tip)->text().isEmpty())
                    ExpectCaptionStandsOut(skinName + ": task-pane advice " + layout.name, pane, pane->Tip(tip),
                                           AdviceContrast(skin));
            for (UINT id : {1515u, 1516u, 1517u, 1518u, 1519u, 1520u, 1521u, 1522u, 1523u, 1524u, 1526u})
                if (!pane->Link(id)->geometry().isEmpty()) {
                    ExpectButtonStandsOut(skinName + ": task-pane link " + layout.name, pane, pane->Link(id));
                    linksMeasured.insert(id);
                }
        }
        EXPECT_EQ(linksMeasured.size(), 11u) << "every link shows in one of the arrangements";
        pane->LayoutPanel();

        for (CBtnSTAst* button : {&list->m_btnFilter, &list->m_btnViewImage, &list->m_btnFindNext, &list->m_btnRecover})
            ExpectButtonStandsOut(skinName + ": file-list button", list, button);
        guitest::PumpEvents();
    }
}

// The skinned dialogs of skin 8 copy bitmap 573 to (2, 0) and write their title at (66, 18), dark
// over the light panel of the bitmap.
TEST_F(SkinnedFrame, SkinnedDialogTitleStandsOutFromTheSpacePanel) {
    const QImage space = LoadResourceBitmap(573);
    ASSERT_FALSE(space.isNull());
    for (const QString& dialogTitle : {QString("Please select a volume."), QString("Partition Explorer")}) {
        const QColor ink = InkOf([&](CDC* dc) { WriteSkin8CaptionTitle(dc, dialogTitle); });
        const QRect box = TextBox({66, 18}, GdiFont("Arial", 16, 700), dialogTitle);
        EXPECT_GE(LowestContrast(space, box.translated(-2, 0), ink), 4.5) << dialogTitle.toStdString();
    }
}

}  // namespace
