// The recovery window on a copy of a fixture disk, driven as a user would: the modal windows of a
// command answered by handlers, the chooser's rows picked by a click.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/MainFrame.h"
#include "app/RecoveryWindowState.h"
#include "app/SplitterWnd.h"
#include "app/ViewDaraRecoveryListTree.h"
#include "app/ViewDaraRecoveryTopButton.h"
#include "app/ViewDaraRecoveryTree.h"
#include "base/ProcessServices.h"
#include "dialogs/DLGRecoveryDiskRange.h"
#include "dialogs/DeepFileType.h"
#include "dialogs/DriveDataRecovery.h"
#include "dialogs/MultyProcess2.h"
#include "dialogs/RecoverProgress.h"
#include "dialogs/RecoveryDialogMakers.h"
#include "gui_support.h"
#include "pane_driver.h"
#include "support/support.h"

namespace recoverywindow {

using namespace testsupport;
using namespace panedriver;

// Answers the modal windows of a command as a user would: polls for the active modal window and
// hands each new one to its handler.
class ModalUser {
public:
    std::function<void(CDLGDriveDataRecovery&)> onChooser = [](CDLGDriveDataRecovery& c) {
        QTest::mouseClick(c.CancelButton(), Qt::LeftButton);
    };
    std::function<void(CDLGMultyProcess2&)> onJob = [](CDLGMultyProcess2&) {};
    std::function<void(CDLGDeepFileType&)> onFileTypes = [](CDLGDeepFileType& d) {
        QTest::mouseClick(d.CancelButton(), Qt::LeftButton);
    };
    std::function<void(CDLGRecoveryDiskRange&)> onDiskRange = [](CDLGRecoveryDiskRange& d) {
        QTest::mouseClick(d.CancelButton(), Qt::LeftButton);
    };
    int choosers = 0, releases = 0, fileTypeDialogs = 0, diskRanges = 0;
    std::vector<int> jobKinds;  // g_nJobKind of each run of a job dialog

    ModalUser() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start(5);
    }

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        // The job dialog runs once per phase; every other window is handled once. A dialog made
        // after another one was freed may have its address, so each one is marked.
        if (auto* job = dynamic_cast<CDLGMultyProcess2*>(modal)) {
            if (modal->property("runOfKind").toInt() == g_nJobKind.load()) return;
            modal->setProperty("runOfKind", g_nJobKind.load());
            jobKinds.push_back(g_nJobKind.load());
            onJob(*job);
            return;
        }
        if (modal->property("handledByTest").toBool()) return;
        modal->setProperty("handledByTest", true);
        if (auto* chooser = dynamic_cast<CDLGDriveDataRecovery*>(modal)) {
            ++choosers;
            // Let the chooser fill its list on its first show.
            guitest::PumpEvents();
            onChooser(*chooser);
        } else if (auto* range = dynamic_cast<CDLGRecoveryDiskRange*>(modal)) {
            ++diskRanges;
            // Let the dialog lay out its map on its first show.
            guitest::PumpEvents();
            onDiskRange(*range);
        } else if (auto* types = dynamic_cast<CDLGDeepFileType*>(modal)) {
            ++fileTypeDialogs;
            onFileTypes(*types);
        } else if (dynamic_cast<CDLGRecoverProgress*>(modal)) {
            ++releases;
        }
    }
    QTimer timer_;
};

struct ChooserRow {
    std::string drive, label, fileSystem, capacity;
};
inline std::vector<ChooserRow> ChooserRows(CDLGDriveDataRecovery& chooser) {
    std::vector<ChooserRow> rows;
    for (int r = 0; r < chooser.List()->GetItemCount(); ++r)
        rows.push_back({chooser.List()->GetItemText(r, 0).toStdString(), chooser.List()->GetItemText(r, 1).toStdString(),
                        chooser.List()->GetItemText(r, 2).toStdString(), chooser.List()->GetItemText(r, 3).toStdString()});
    return rows;
}

// Picks the row of the volume (its file system, or its drive as "d:") with a click on it, then
// OK; Cancel when no row shows it.
inline bool ChooseVolume(CDLGDriveDataRecovery& chooser, const std::string& volume) {
    CListCtrl* list = chooser.List();
    for (int r = 0; r < list->GetItemCount(); ++r) {
        if (list->GetItemText(r, 2).toStdString() != volume && list->GetItemText(r, 0).toLower().toStdString() != volume)
            continue;
        const QRect cell = list->visualRect(list->model()->index(r, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseClick(chooser.OkButton(), Qt::LeftButton);
        return true;
    }
    QTest::mouseClick(chooser.CancelButton(), Qt::LeftButton);
    return false;
}

// The recovery window on a copy of the demo disk, with the dialogs the program installs.
class FastScanWindow : public ::testing::Test {
protected:
    void SetUp() override { Open(""); }
    // The window on a fresh copy of the demo disk, with the layer's disk options ("@failread=...").
    void Open(const std::string& diskOptions) {
        if (!FileExists(FixturePath("demo_disk.img"))) GTEST_SKIP() << "fixture demo_disk is not built";
        OpenDisk(folder_.CopyFixture("demo_disk.img"), diskOptions);
    }
    void OpenDisk(const std::string& image, const std::string& diskOptions = "") {
        image_ = image;
        disks_ = std::make_unique<ScopedDisks>(image_ + diskOptions);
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
        FreeSharedBuffers();
        // The disks go before the next SetUp makes new ones: their scope restores the old list.
        disks_.reset();
        g_bJobRunning = 0;
        g_strScanMode = std::string(kScanModeQuick);
    }
    // The window on ntfs_20k put behind an MBR (one partition at sector 2048); false when the
    // fixture is missing.
    bool OpenNtfs20kDisk() {
        const std::string volume = FixturePath("ntfs_20k.img");
        if (!FileExists(volume)) return false;
        FastScanWindow::TearDown();  // the window alone: a derived fixture keeps its own setup
        const std::string disk = folder_ / "ntfs_20k_disk.img";
        int status = 0;
        // Copied sparse: the volume is 256 MB, most of it never written.
        RunCommand("truncate -s 1M " + ShellQuote(disk) + " && dd status=none bs=1M seek=1 conv=sparse,notrunc if=" +
                       ShellQuote(volume) + " of=" + ShellQuote(disk) +
                       " && echo 'start=2048, type=7' | sfdisk -q " + ShellQuote(disk),
                   &status);
        EXPECT_EQ(status, 0);
        OpenDisk(disk);
        return status == 0;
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

}  // namespace recoverywindow
