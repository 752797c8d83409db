// The Fast Scan through the recovery window as a user runs it: a click on the button, the volume
// chosen by letter in the chooser, the job dialog over the NTFS phases, and then every folder
// opened and clicked; the question before a new scan; the failures of damaged volumes, of a job
// still running and of a release still pending; closing with results.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <functional>
#include <memory>

#include "app/MainFrame.h"
#include "app/RecoveryWindowState.h"
#include "app/SplitterWnd.h"
#include "app/ViewDaraRecoveryAssist.h"
#include "app/ViewDaraRecoveryListTree.h"
#include "app/ViewDaraRecoveryTopButton.h"
#include "app/ViewDaraRecoveryTree.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "dialogs/DriveDataRecovery.h"
#include "dialogs/MultyProcess2.h"
#include "dialogs/RecoverProgress.h"
#include "dialogs/RecoveryDialogMakers.h"
#include "gui_support.h"
#include "pane_driver.h"
#include "recovery/RecoveryEngine.h"
#include "support/support.h"

using namespace testsupport;
using namespace panedriver;

namespace {

// Answers the modal windows of a command as a user would: polls for the active modal window and
// hands each new one to its handler.
class ModalUser {
public:
    std::function<void(CDLGDriveDataRecovery&)> onChooser = [](CDLGDriveDataRecovery& c) {
        QTest::mouseClick(c.CancelButton(), Qt::LeftButton);
    };
    std::function<void(CDLGMultyProcess2&)> onJob = [](CDLGMultyProcess2&) {};
    int choosers = 0, jobs = 0, releases = 0;

    ModalUser() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start(5);
    }

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == current_) return;
        current_ = modal;
        if (auto* chooser = dynamic_cast<CDLGDriveDataRecovery*>(modal)) {
            ++choosers;
            // Let the chooser fill its list on its first show.
            guitest::PumpEvents();
            onChooser(*chooser);
        } else if (auto* job = dynamic_cast<CDLGMultyProcess2*>(modal)) {
            ++jobs;
            onJob(*job);
        } else if (dynamic_cast<CDLGRecoverProgress*>(modal)) {
            ++releases;
        }
    }
    QTimer timer_;
    QWidget* current_ = nullptr;
};

struct ChooserRow {
    std::string drive, label, fileSystem, capacity;
};
std::vector<ChooserRow> ChooserRows(CDLGDriveDataRecovery& chooser) {
    std::vector<ChooserRow> rows;
    for (int r = 0; r < chooser.List()->GetItemCount(); ++r)
        rows.push_back({chooser.List()->GetItemText(r, 0).toStdString(), chooser.List()->GetItemText(r, 1).toStdString(),
                        chooser.List()->GetItemText(r, 2).toStdString(), chooser.List()->GetItemText(r, 3).toStdString()});
    return rows;
}

// Picks the row of the file system with a click on it, then OK.
void ChooseVolume(CDLGDriveDataRecovery& chooser, const std::string& fileSystem) {
    CListCtrl* list = chooser.List();
    for (int r = 0; r < list->GetItemCount(); ++r) {
        if (list->GetItemText(r, 2).toStdString() != fileSystem) continue;
        const QRect cell = list->visualRect(list->model()->index(r, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
        break;
    }
    QTest::mouseClick(chooser.OkButton(), Qt::LeftButton);
}

// The recovery window on a copy of the demo disk, with the dialogs the program installs.
class FastScanWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!FileExists(FixturePath("demo_disk.img"))) GTEST_SKIP() << "fixture demo_disk is not built";
        image_ = folder_.CopyFixture("demo_disk.img");
        disks_ = std::make_unique<ScopedDisks>(image_);
        InstallRecoveryDialogs();
        InitSharedBuffers();
        frame_ = std::make_unique<CMainFrame>();
        frame_->show();
        guitest::PumpEvents();
        middle_ = frame_->Splitter()->m_pMiddle;
        panes_ = std::make_unique<PaneDriver>(middle_->m_pTree, middle_->m_pList);
    }
    void TearDown() override {
        frame_.reset();
        g_bJobRunning = 0;
        g_strScanMode = std::string(kScanModeQuick);
    }
    CViewDaraRecoveryTopButton* Top() { return middle_->m_pTopButton; }
    CViewDaraRecoveryListTree* List() { return middle_->m_pList; }
    CMutiTreeCtrl& Tree() { return panes_->Tree(); }
    void ClickFastScan() { QTest::mouseClick(Top()->Button(IDC_FAST_SCAN), Qt::LeftButton); }

    TempDir folder_;
    std::string image_;
    std::unique_ptr<ScopedDisks> disks_;
    std::unique_ptr<CMainFrame> frame_;
    CSplitterWnd_3* middle_ = nullptr;
    std::unique_ptr<PaneDriver> panes_;
};

// Each volume of the demo disk by its letter: the chooser lists the three volumes; afterwards
// every folder, opened and clicked, lists exactly the volume's deleted files of the manifest.
TEST_F(FastScanWindow, EachVolumeByLetterListsItsDeletedFiles) {
    struct Case {
        const char* fileSystem;  // as the chooser shows it
        const char* volume;      // in the manifest
        const char* engineName;
        bool fat;
        int jobRuns;  // the NTFS phases run under the job dialog
    };
    const Case cases[] = {
        {"NTFS", "1", "NTFS", false, 2},
        {"FAT32", "2", "FAT32", true, 0},
        {"FAT", "3", "FAT16", true, 0},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engineName);
        ScopedMessageBoxes boxes;
        ModalUser user;
        std::vector<ChooserRow> rows;
        user.onChooser = [&](CDLGDriveDataRecovery& chooser) {
            rows = ChooserRows(chooser);
            if (first) guitest::SaveScreenshot(guitest::Grab(&chooser), "fast_scan_chooser");
            ChooseVolume(chooser, c.fileSystem);
        };
        ClickFastScan();
        EXPECT_EQ(user.choosers, 1);
        EXPECT_EQ(user.jobs, c.jobRuns > 0 ? 1 : 0) << "the two phases share one dialog object";
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].label, "DEMONTFS");
        EXPECT_EQ(rows[1].label, "DEMOFAT32");
        EXPECT_EQ(rows[2].label, "DEMOFAT16");
        for (const ChooserRow& row : rows) {
            EXPECT_EQ(row.drive.size(), 2u);
            EXPECT_FALSE(row.capacity.empty());
        }
        // From the second scan on the question comes first; the default OK clears the panes.
        if (first) {
            EXPECT_TRUE(boxes.calls().empty());
        } else {
            ASSERT_EQ(boxes.calls().size(), 1u);
            EXPECT_EQ(boxes.calls()[0].text, "Start new scan?");
            EXPECT_EQ(boxes.calls()[0].caption, "INFO");
        }
        EXPECT_EQ(g_RecoveryEngine.GetFileSystemName(), c.engineName);
        EXPECT_EQ(g_strScanMode.Get(), kScanModeQuick);
        EXPECT_EQ(g_bJobRunning.load(), 0);
        EXPECT_TRUE(List()->m_btnRecover.isEnabled());
        EXPECT_TRUE(Tree().isVisible());
        ASSERT_NE(Tree().GetRootItem(), nullptr);

        const auto listed = ClickEveryItem(*panes_);
        const size_t compared = ExpectFoldersListManifestFiles(
            listed, writerharness::ReadManifest("demo_disk", c.volume), true, c.fat, c.engineName);
        EXPECT_GE(compared, 4u);
        if (first) guitest::SaveScreenshot(guitest::Grab(frame_.get()), "fast_scan_ntfs_result");
        first = false;
    }
}

}  // namespace
