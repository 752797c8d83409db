// The volume chooser: the capacity rule's range ends, and a run on a lettered fixture volume with
// the first volume selected, keys that do nothing, OK handing back the drive and Cancel none.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include "base/UiText.h"
#include "caption_title_ink.h"
#include "controls/Skin.h"
#include "dialogs/DriveDataRecovery.h"
#include "gui_support.h"
#include "recovery/RecoveryEngine.h"
#include "support/support.h"

namespace {

TEST(VolumeChooser, CapacityTextsAtTheEndsOfEveryRange) {
    struct Case {
        uint64_t bytes;
        const char* text;
    } cases[] = {{0, "0 bite"},
                 {1023, "1023 bite"},
                 {1024, "1 KB"},
                 {1023999, "999 KB"},
                 {1024000, "1 MB"},
                 {1023999999, "999 MB"},
                 {1024000000, "1 GB"},
                 {500000000000ULL, "488 GB"},
                 {1024000000000ULL, "1000 GB"},
                 {1024000000001ULL, "1 TB"},
                 {1023999999999999ULL, "999 TB"}};
    for (const Case& c : cases) EXPECT_EQ(CDLGDriveDataRecovery::CapacityText(c.bytes), QString(c.text)) << c.bytes;
}

struct ChooserFixture : ::testing::Test {
    void SetUp() override {
        InitUiTextTable(0);
        const std::string disk = testsupport::FixturePath("disk_mbr.img");
        if (!testsupport::FileExists(disk)) GTEST_SKIP() << "fixture disk_mbr is not built";
        disks = std::make_unique<testsupport::ScopedDisks>(disk);
        engine.ClearVolumeTable();
        engine.ResetVolumeCount();
        engine.IncVolumeCount();
        engine.FillVolumeRecord(0, "\\\\.\\c:", "C:\\");
    }
    std::unique_ptr<testsupport::ScopedDisks> disks;
    CRecoveryEngine engine;
};

TEST_F(ChooserFixture, ListsTheVolumeSelectsItAndOkHandsBackItsDrive) {
    CDLGDriveDataRecovery dialog(nullptr, &engine);
    QStringList cells;
    bool openAfterKeys = false;
    QTimer::singleShot(200, &dialog, [&] {
        for (int column = 0; column < 4; ++column) cells << dialog.List()->GetItemText(0, column);
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Down}) guitest::PressKey(key);
        guitest::PumpEvents();
        openAfterKeys = dialog.isVisible() && dialog.List()->GetSelectionMark() == 0;
        guitest::SaveScreenshot(guitest::Grab(&dialog), "volume_chooser");
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(openAfterKeys);
    ASSERT_EQ(cells.size(), 4);
    EXPECT_EQ(cells[0], "c:");
    EXPECT_EQ(cells[1], "KVMBRNTFS1");
    EXPECT_EQ(cells[2], "NTFS");
    uint64_t total = 0;
    engine.GetVolumeTotalSize(0, &total);
    EXPECT_EQ(cells[3], CDLGDriveDataRecovery::CapacityText(total));
    EXPECT_EQ(dialog.List()->GetColumnWidth(0) > 0, true);
    char drive[3] = {'x', 'x', 'x'};
    EXPECT_EQ(dialog.GetSelectedDrive(drive), 2);
    EXPECT_STREQ(drive, "c:");
}

// Two volumes, so that a key reaching the list would move its selection.
struct TwoVolumeChooser : ChooserFixture {
    void SetUp() override {
        ChooserFixture::SetUp();
        if (IsSkipped()) return;
        engine.IncVolumeCount();
        engine.FillVolumeRecord(1, "\\\\.\\d:", "D:\\");
    }
};

// Esc, Enter, the arrows and the paging keys, sent to the focused control as the keyboard sends
// them, neither end the dialog nor move the list, wherever the focus is: on OK as the dialog opens,
// on Cancel reached by Tab and on the list. (The keys used to reach only the dialog: Down moved the
// focus from OK to Cancel unseen, and Enter then pressed Cancel.) OK afterwards hands back the
// first volume, still the only one selected.
TEST_F(TwoVolumeChooser, NoKeyEndsTheDialogOrMovesTheList) {
    CDLGDriveDataRecovery dialog(nullptr, &engine);
    const Qt::Key keys[] = {Qt::Key_Down, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape,
                            Qt::Key_PageDown, Qt::Key_Up, Qt::Key_PageUp};
    const struct {
        const char* where;
        QWidget* target;  // null: where the focus is as the dialog opens
    } stops[] = {{"as it opens", nullptr}, {"Cancel", dialog.CancelButton()}, {"the list", dialog.List()},
                 {"OK", dialog.OkButton()}};
    std::vector<std::string> faults;
    QTimer::singleShot(200, &dialog, [&] {
        guitest::PumpUntil([] { return QApplication::focusWidget() != nullptr; });
        for (const auto& stop : stops) {
            if (stop.target && !guitest::TabTo(stop.target))
                faults.push_back(std::string("Tab never reached ") + stop.where);
            QWidget* focused = QApplication::focusWidget();
            for (Qt::Key key : keys) {
                if (!guitest::PressKey(key)) faults.push_back(std::string("no focus on ") + stop.where);
                guitest::PumpEvents();
                if (!dialog.isVisible()) {
                    faults.push_back("key " + std::to_string(key) + " on " + stop.where + " ended it");
                    return;
                }
                if (QApplication::focusWidget() != focused)
                    faults.push_back("key " + std::to_string(key) + " on " + stop.where + " moved the focus");
                focused = QApplication::focusWidget();
            }
            if (dialog.List()->GetSelectionMark() != 0 || dialog.List()->GetSelectedCount() != 1 ||
                dialog.List()->GetNextItem(-1, LVNI_SELECTED) != 0)
                faults.push_back(std::string("the keys on ") + stop.where + " moved the list");
            if (stop.target == nullptr)
                guitest::SaveScreenshot(guitest::Grab(&dialog), "volume_chooser_after_down_enter");
        }
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    });
    const int result = dialog.DoModal();
    if (result != IDOK && dialog.isVisible()) dialog.reject();
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(faults, std::vector<std::string>{});
    char drive[3] = {};
    dialog.GetSelectedDrive(drive);
    EXPECT_STREQ(drive, "c:");
}

// The keys that do move the selection move the selection mark with it, which OK reads: the
// volume a user picks by its first letter, or by End and Home, is the one handed back.
TEST_F(TwoVolumeChooser, OkHandsBackTheVolumeChosenFromTheKeyboard) {
    const struct {
        const char* what;
        std::vector<Qt::Key> keys;
        const char* drive;
    } cases[] = {{"first letter", {Qt::Key_D}, "d:"},
                 {"End", {Qt::Key_End}, "d:"},
                 {"End, Home", {Qt::Key_End, Qt::Key_Home}, "c:"},
                 {"first letter, back to the first", {Qt::Key_D, Qt::Key_C}, "c:"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CDLGDriveDataRecovery dialog(nullptr, &engine);
        bool reached = false;
        QTimer::singleShot(200, &dialog, [&] {
            reached = guitest::TabTo(dialog.List());
            for (Qt::Key key : c.keys) {
                guitest::PressKey(key);
                // Past the list's type-ahead interval, so that every letter starts a new search.
                QTest::qWait(QApplication::keyboardInputInterval() + 50);
            }
            QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        });
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_TRUE(reached);
        char drive[3] = {};
        dialog.GetSelectedDrive(drive);
        EXPECT_STREQ(drive, c.drive);
    }
}

TEST_F(ChooserFixture, CancelEndsWithoutAChoice) {
    CDLGDriveDataRecovery dialog(nullptr, &engine);
    QTimer::singleShot(100, &dialog, [&] { QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton); });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    char drive[3] = {'x', 'x', 'x'};
    dialog.GetSelectedDrive(drive);
    EXPECT_STREQ(drive, "");
}

// The caption band in every skin: the 2-pixel strip at the band's right edge has the skin's colour
// (skin 8 shows its bitmap instead; 0 paints as skin 5). Screenshots for people to look at.
TEST_F(ChooserFixture, CaptionBandInEverySkin) {
    const int saved = g_skinIndex;
    const struct {
        int skin;
        QRgb strip;
    } cases[] = {{1, qRgb(57, 180, 144)},  {2, qRgb(216, 245, 241)}, {3, qRgb(248, 248, 248)}, {4, qRgb(255, 255, 255)},
                 {5, qRgb(255, 255, 255)}, {6, qRgb(240, 251, 250)}, {7, qRgb(255, 255, 255)}, {8, 0},
                 {9, qRgb(53, 127, 180)},  {0, qRgb(255, 255, 255)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.skin);
        g_skinIndex = c.skin;
        CDLGDriveDataRecovery dialog(nullptr, &engine);
        QImage shot;
        QTimer::singleShot(100, &dialog, [&] {
            shot = guitest::Grab(&dialog);
            QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
        });
        dialog.DoModal();
        ASSERT_FALSE(shot.isNull());
        guitest::SaveScreenshot(shot, QString("volume_chooser_skin_%1").arg(c.skin));
        // The title "Please select a volume." reads light over skin 8's dark bitmap.
        if (c.skin == 5 || c.skin == 8) ExpectCaptionTitleStandsOut(shot, c.skin);
        const QRgb edge = shot.pixel(shot.width() - 1, 25);
        if (c.strip) {
            EXPECT_EQ(edge, c.strip) << std::hex << edge;
        } else {
            EXPECT_NE(edge, qRgb(255, 255, 255)) << "skin 8 draws its bitmap over the band";
        }
    }
    g_skinIndex = saved;
}

TEST(VolumeChooserEmpty, OkWithoutAVolumeAsksForOneAndStaysOpen) {
    InitUiTextTable(0);
    testsupport::ScopedMessageBoxes boxes;
    CRecoveryEngine engine;
    engine.ClearVolumeTable();
    engine.ResetVolumeCount();
    CDLGDriveDataRecovery dialog(nullptr, &engine);
    bool stillOpen = false;
    QTimer::singleShot(100, &dialog, [&] {
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        guitest::PumpEvents();
        stillOpen = dialog.isVisible();
        QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls().back().text, "Please select a volume.");
    EXPECT_EQ(boxes.calls().back().caption, "") << "a request, not an error";
    EXPECT_EQ(boxes.calls().back().type, UINT(MB_OK));
}

}  // namespace
