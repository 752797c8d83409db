// The task-link pane as one scan follows another: after a deep scan, the Fast Scan and Full Scan
// arrangements show no link over their advice texts (nothing left where the deep-scan arrangement
// put "Change search filter and try again"), and "New Scan" asks for the search filter before the
// Full Scan starts.
#include <QApplication>

#include "app/SplitterWnd.h"
#include "app/ViewDaraRecoveryAssist.h"
#include "controls/Skin.h"
#include "dialogs/SerchFilter.h"
#include "range_scan_window.h"
#include "scripted_disk_range.h"

using namespace testsupport;
using namespace recoverywindow;

namespace {

constexpr UINT kChangeFilterLink = 1521, kFullScanLink = 1516;
constexpr int64_t kDemoFat16Start = 167936, kDemoFat16Sectors = 32768;

class TaskPaneAfterScans : public RangeScanWindow {
protected:
    void SetUp() override {
        RangeScanWindow::SetUp();
        g_bJobRunning = 0;  // as a program with no job running; a test before may have left one
    }
    CViewDaraRecoveryAssist* Pane() { return frame_->Splitter()->m_pAssist; }

    // Every link the user can see that covers part of an advice text.
    std::vector<std::string> LinksOverTips() {
        std::vector<std::string> found;
        for (UINT id = 1515; id <= 1526; ++id) {
            CBtnSTAst* link = Pane()->Link(id);
            if (!link || !link->isVisible() || link->geometry().isEmpty()) continue;
            for (int tip = 1; tip <= 6; ++tip) {
                const QRect text = Pane()->Tip(tip)->geometry();
                if (!text.isEmpty() && link->geometry().intersects(text))
                    found.push_back(std::to_string(id) + " over tip " + std::to_string(tip));
            }
        }
        return found;
    }
    // The link a click at the point would reach.
    QWidget* WidgetAt(QPoint point) { return Pane()->childAt(point); }

    void SaveShots(const QString& name) { guitest::SaveShotsInSkins8And9(frame_.get(), Pane(), name); }

    void VolumeDeepScanOfBitmaps() {
        ModalUser user;
        user.onChooser = [](CDLGDriveDataRecovery& chooser) { EXPECT_TRUE(ChooseVolume(chooser, "FAT")); };
        user.onFileTypes = [](CDLGDeepFileType& dialog) {
            EXPECT_TRUE(guitest::ClickTreeStateIcon(dialog.Tree(), dialog.FindItem("*.bmp  (Bitmap Images)")));
            QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        };
        ScopedMessageBoxes boxes;
        ClickScanButton(IDC_VOLUME_DEEP_SCAN);
        EXPECT_EQ(user.jobKinds, std::vector<int>{6});
    }
};

TEST_F(TaskPaneAfterScans, NoStrayLinkAfterADeepScanAndNewScanAsksForTheFilter) {
    if (!FileExists(FixturePath("demo_disk.img"))) GTEST_SKIP() << "fixture demo_disk is not built";
    OpenFixture("demo_disk");
    VolumeDeepScanOfBitmaps();
    CBtnSTAst* changeFilter = Pane()->Link(kChangeFilterLink);
    ASSERT_TRUE(changeFilter->isVisible());
    ASSERT_FALSE(changeFilter->geometry().isEmpty());
    const QPoint deepScanPlace = changeFilter->geometry().center();
    EXPECT_TRUE(LinksOverTips().empty());

    {
        ModalUser user;
        user.onChooser = [](CDLGDriveDataRecovery& chooser) { ChooseVolume(chooser, "FAT32"); };
        ScopedMessageBoxes boxes;  // "Start new scan?" answered OK
        ClickFastScan();
        ASSERT_NE(Tree().GetRootItem(), nullptr);
    }
    EXPECT_EQ(LinksOverTips(), std::vector<std::string>{});
    EXPECT_NE(WidgetAt(deepScanPlace), changeFilter) << "the deep scan's link is still there after a Fast Scan";
    SaveShots("task_pane_fast_scan_after_deep_scan");

    ScopedDiskRange range({0, kDemoFat16Start, kDemoFat16Sectors, "Lost partition", IDOK, nullptr});
    {
        ModalUser user;
        ScopedMessageBoxes boxes;
        ClickScanButton(IDC_FULL_SCAN);
        ASSERT_NE(Tree().GetRootItem(), nullptr);
    }
    EXPECT_EQ(LinksOverTips(), std::vector<std::string>{});
    EXPECT_NE(WidgetAt(deepScanPlace), changeFilter) << "the deep scan's link is still there after a Full Scan";
    SaveShots("task_pane_full_scan_after_deep_scan");

    // "New Scan": the search filter first (its answer does not matter), then the Full Scan's range.
    CBtnSTAst* newScan = Pane()->Link(kFullScanLink);
    ASSERT_EQ(newScan->text(), "New Scan");
    int rangeRunsWhenFilterShown = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* filter = dynamic_cast<CDLGSerchFilter*>(QApplication::activeModalWidget());
        if (!filter || rangeRunsWhenFilterShown >= 0) return;
        rangeRunsWhenFilterShown = ScopedDiskRange::Runs();
        QTest::mouseClick(filter->OkButton(), Qt::LeftButton);
    });
    poll.start(5);
    ScopedDiskRange::Current().result = IDCANCEL;
    const int rangeRunsBefore = ScopedDiskRange::Runs();
    {
        ScopedMessageBoxes boxes;
        QTest::mouseClick(newScan, Qt::LeftButton, {}, newScan->rect().center());
    }
    EXPECT_EQ(rangeRunsWhenFilterShown, rangeRunsBefore) << "no search filter before the Full Scan";
    EXPECT_EQ(ScopedDiskRange::Runs(), rangeRunsBefore + 1) << "the Full Scan did not follow";
}

}  // namespace
