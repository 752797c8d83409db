// The Fast Scan through the recovery window as a user runs it: a click on the button, the volume
// chosen by letter in the chooser, the job dialog over the NTFS phases, and then every folder
// opened and clicked; the question before a new scan; the failures of damaged volumes, of a job
// still running and of a release still pending; closing with results.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "app/MainFrame.h"
#include "app/RecoveryDialogs.h"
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
#include "recovery_window.h"
#include "recovery/RecoveryEngine.h"
#include "support/support.h"

using namespace testsupport;
using namespace panedriver;
using namespace recoverywindow;

namespace {

// Each volume of the demo disk by its letter: the chooser lists the three volumes; afterwards
// every folder, opened and clicked, lists exactly the volume's deleted files of the manifest.
TEST_F(FastScanWindow, EachVolumeByLetterListsItsDeletedFiles) {
    struct Case {
        const char* fileSystem;  // as the chooser shows it
        const char* volume;      // in the manifest
        const char* engineName;
        bool fat;
        std::vector<int> jobKinds;  // the NTFS phases run under the job dialog
    };
    const Case cases[] = {
        {"NTFS", "1", "NTFS", false, {1, 3}},
        {"FAT32", "2", "FAT32", true, {}},
        {"FAT", "3", "FAT16", true, {}},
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
        EXPECT_EQ(user.jobKinds, c.jobKinds);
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

// The chooser from the keyboard, keys sent to the focused control as a user's keyboard sends them.
// Down then Enter leave it open with the first volume selected (they once moved the focus from OK
// to Cancel unseen and pressed it: the scan showed empty panes), and OK scans that volume; a volume
// picked by its first letter, or by End, is the one scanned (OK read the selection mark, which
// only a click moved).
TEST_F(FastScanWindow, VolumeChosenFromTheKeyboardIsTheOneScanned) {
    const struct Case {
        const char* what;
        const char* engineName;
        std::function<void(CDLGDriveDataRecovery&)> keys;
    } cases[] = {
        {"Down, Enter, then OK", "NTFS",
         [](CDLGDriveDataRecovery& chooser) {
             EXPECT_TRUE(guitest::PressKey(Qt::Key_Down));
             EXPECT_TRUE(guitest::PressKey(Qt::Key_Return));
             guitest::PumpEvents();
             EXPECT_TRUE(chooser.isVisible());
             guitest::SaveScreenshot(guitest::Grab(&chooser), "fast_scan_chooser_after_down_enter");
         }},
        {"the FAT32 volume's letter", "FAT32",
         [](CDLGDriveDataRecovery& chooser) {
             ASSERT_TRUE(guitest::TabTo(chooser.List()));
             const QChar letter = chooser.List()->GetItemText(1, 0).at(0).toUpper();
             EXPECT_TRUE(guitest::PressKey(Qt::Key(Qt::Key_A + (letter.unicode() - 'A'))));
         }},
        {"End", "FAT16",
         [](CDLGDriveDataRecovery& chooser) {
             ASSERT_TRUE(guitest::TabTo(chooser.List()));
             EXPECT_TRUE(guitest::PressKey(Qt::Key_End));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedMessageBoxes boxes;  // the question before a new scan gets its default, OK
        ModalUser user;
        std::vector<ChooserRow> rows;
        user.onChooser = [&](CDLGDriveDataRecovery& chooser) {
            rows = ChooserRows(chooser);
            c.keys(chooser);
            if (chooser.isVisible()) QTest::mouseClick(chooser.OkButton(), Qt::LeftButton);
        };
        ClickFastScan();
        EXPECT_EQ(user.choosers, 1);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[1].fileSystem, "FAT32");
        EXPECT_EQ(g_RecoveryEngine.GetFileSystemName(), c.engineName);
        EXPECT_NE(Tree().GetRootItem(), nullptr) << "the scan shows its folders";
        EXPECT_EQ(g_bJobRunning.load(), 0);
    }
}

// Patches bytes of the copied disk image in place.
void PatchImage(const std::string& image, uint64_t offset, const std::vector<uint8_t>& bytes) {
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

constexpr uint64_t kNtfsStart = 2048 * 512, kFat32Start = 83968 * 512, kFat16Start = 167936 * 512;

// Cuts the image `into` bytes after the start of the NTFS volume's $MFT (its place from the boot sector).
void TruncateInMft(const std::string& image, uint64_t into) {
    uint8_t boot[512] = {};
    std::ifstream file(image, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(kNtfsStart));
    ASSERT_TRUE(file.read(reinterpret_cast<char*>(boot), sizeof boot)) << "no boot sector in " << image;
    const uint64_t clusterBytes = uint64_t(boot[11] | boot[12] << 8) * boot[13];
    uint64_t mftCluster = 0;
    for (int i = 7; i >= 0; --i) mftCluster = mftCluster << 8 | boot[0x30 + i];
    std::filesystem::resize_file(image, kNtfsStart + mftCluster * clusterBytes + into);
}

// Results of a Fast Scan of the FAT32 volume on screen, then a user who keeps them and one who
// clears them and closes the chooser.
TEST_F(FastScanWindow, StartNewScanQuestion) {
    ModalUser user;
    user.onChooser = [](CDLGDriveDataRecovery& chooser) { ChooseVolume(chooser, "FAT32"); };
    {
        ScopedMessageBoxes boxes;
        ClickFastScan();
    }
    ASSERT_NE(Tree().GetRootItem(), nullptr);
    // As if the results came from a Full Scan.
    g_strScanMode = std::string(kScanModeLost);
    Top()->Button(1500)->SetSelected(FALSE);
    Top()->Button(1501)->SetSelected(TRUE);

    user.onChooser = [](CDLGDriveDataRecovery& chooser) { QTest::mouseClick(chooser.CancelButton(), Qt::LeftButton); };
    {
        ScopedMessageBoxes boxes;
        boxes.Answer(IDCANCEL);
        ClickFastScan();
        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_EQ(boxes.calls()[0].text, "Start new scan?");
        EXPECT_EQ(boxes.calls()[0].caption, "INFO");
        EXPECT_EQ(boxes.calls()[0].type & 0xF, MB_OKCANCEL);
    }
    EXPECT_EQ(user.choosers, 1) << "Cancel in the question opened the chooser";
    EXPECT_NE(Tree().GetRootItem(), nullptr);
    EXPECT_EQ(g_strScanMode.Get(), kScanModeLost);
    EXPECT_TRUE(Top()->Button(1501)->GetSelected());
    EXPECT_FALSE(Top()->Button(1500)->GetSelected());

    {
        ScopedMessageBoxes boxes;
        boxes.Answer(IDOK);
        ClickFastScan();
        EXPECT_EQ(boxes.calls().size(), 1u);
    }
    EXPECT_EQ(user.choosers, 2);
    EXPECT_EQ(Tree().GetRootItem(), nullptr);
    EXPECT_EQ(List()->m_listFiles.GetItemCount(), 0);
    EXPECT_EQ(List()->m_strStatus, "Total recovered files size: 0 MB");
    EXPECT_EQ(g_strScanMode.Get(), kScanModeQuick);
    EXPECT_TRUE(Top()->Button(1500)->GetSelected());
    EXPECT_FALSE(Top()->Button(1501)->GetSelected());
    EXPECT_EQ(g_bJobRunning.load(), 0);
}

// What the user sees when the scan cannot run or its volume is damaged, and the state afterwards.
TEST_F(FastScanWindow, FailuresShowTheirMessageAndLeaveNoJobRunning) {
    struct Case {
        const char* what;
        const char* diskOptions;
        std::function<void(const std::string& image)> arrange;  // after the disk was opened
        const char* drive;  // the chooser row picked; empty: no chooser expected
        const char* text;        // the message box; empty: none
        const char* caption;
        bool treeFilled;
        bool recoverEnabled;
        std::vector<int> jobKinds;
    };
    const auto zeroSector = [](uint64_t offset) {
        return [offset](const std::string& image) { PatchImage(image, offset, std::vector<uint8_t>(512, 0)); };
    };
    // Another program holds the volume for itself: the system still reads its facts, the scan's
    // own open is refused.
    HANDLE held = INVALID_HANDLE_VALUE;
    const auto holdVolume = [&held](const char* device) {
        return [&held, device](const std::string&) {
            held = CreateFileA(device, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        };
    };
    const Case cases[] = {
        {"a job still running", "", [](const std::string&) { g_bJobRunning = 1; }, "", "", "", false, false, {}},
        {"a release still pending", "",
         [](const std::string&) {
             for (auto& slot : g_RecoveryEngine.m_ReleaseSlots[kReleaseFat]) slot = &g_RecoveryEngine;
         },
         "", "Releaseing variables in the background, please wait and try again later.", "INFO", false, false, {}},
        {"the job dialog cannot be made", "",
         [](const std::string&) {
             RecoveryDialogMakers makers = RecoveryDialogs();
             makers.newJobProgress = [] { return static_cast<CJobProgressDialog*>(nullptr); };
             SetRecoveryDialogMakers(makers);
         },
         "", "Allocate memories failed.", "Error!", false, false, {}},
        // The system no longer reads the FAT32 volume it had mounted: no file-system name.
        {"FAT32 boot sector zeroed", "", zeroSector(kFat32Start), "d:",
         "Damaged or unsupported file system.Please try Full Scan.", "Error!", false, false, {}},
        {"FAT16 bytes per sector 0", "", [](const std::string& image) { PatchImage(image, kFat16Start + 11, {0, 0}); },
         "e:", "Damaged or unsupported file system.Please try Full Scan.", "Error!", false, false, {}},
        // The system still names the NTFS volume it had mounted; the scan's own read refuses it.
        {"NTFS boot sector zeroed", "", zeroSector(kNtfsStart), "c:", "BPB structure error.", "Error!", false, false, {}},
        {"NTFS record size 0", "", [](const std::string& image) { PatchImage(image, kNtfsStart + 0x40, {0}); }, "c:",
         "BPB structure error.", "Error!", false, false, {}},
        // The system reads the FAT16 boot sector alone; the scan reads the sectors after it too.
        {"FAT16 sectors after the boot sector unreadable", "@failread=167937-167943", [](const std::string&) {}, "e:",
         "read bpb error.", "", false, false, {}},
        // The scan ends failed; the window and the process stay.
        {"the FAT32 volume does not open for the scan", "", holdVolume("\\\\.\\d:"), "d:", "Open device failed.", "",
         false, false, {}},
        {"the NTFS volume does not open for the scan", "", holdVolume("\\\\.\\c:"), "c:", "Open device failed.", "",
         false, false, {}},
        // The records in use past the cut (22 of the 86 its $MFT's size holds) are counted in a notice
        // that says the disk ends before them; the tree holds what was read before it.
        {"NTFS image cut inside its $MFT", "", [](const std::string& image) { TruncateInMft(image, 64 * 1024); }, "c:",
         "22 records of the master file table could not be read, and the files they hold are not listed. The disk "
         "ends before them.",
         "", true, true, {1, 3}},
        // Without the table's first record, nor $MFTMirr's copy of it past the cut, the reader stops
        // and says so: no tree phase, an empty tree, Recover enabled.
        {"NTFS image cut at its $MFT", "", [](const std::string& image) { TruncateInMft(image, 0); }, "c:",
         "The master file table of this volume cannot be read.", "", false, true, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        Open(c.diskOptions);
        c.arrange(image_);
        ScopedMessageBoxes boxes;
        ModalUser user;
        bool listed = false;
        user.onChooser = [&](CDLGDriveDataRecovery& chooser) {
            listed = ChooseVolume(chooser, c.drive);
            if (!listed)
                for (const ChooserRow& row : ChooserRows(chooser))
                    ADD_FAILURE() << row.drive << " " << row.label << " " << row.fileSystem << " " << row.capacity;
        };
        ClickFastScan();
        const bool chooserExpected = c.drive[0] != 0;
        EXPECT_EQ(user.choosers, chooserExpected ? 1 : 0);
        if (chooserExpected) { EXPECT_TRUE(listed) << "the damaged volume is not offered"; }
        if (c.text[0]) {
            ASSERT_EQ(boxes.calls().size(), 1u);
            EXPECT_EQ(boxes.calls()[0].text, c.text);
            EXPECT_EQ(boxes.calls()[0].caption, c.caption);
        } else {
            EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
        }
        EXPECT_EQ(Tree().GetRootItem() != nullptr, c.treeFilled);
        EXPECT_EQ(List()->m_btnRecover.isEnabled(), c.recoverEnabled);
        EXPECT_EQ(user.jobKinds, c.jobKinds);
        if (std::string(c.what) == "a job still running") {
            EXPECT_EQ(g_bJobRunning.load(), 1);
        } else {
            EXPECT_EQ(g_bJobRunning.load(), 0);
        }
        if (held != INVALID_HANDLE_VALUE) {
            EXPECT_EQ(g_bScanAborted.load(), 1) << "the scan that could not open its volume ended as done";
            CloseHandle(held);
            held = INVALID_HANDLE_VALUE;
        }
        for (auto& slot : g_RecoveryEngine.m_ReleaseSlots[kReleaseFat]) slot = nullptr;
        g_bJobRunning = 0;
    }
}

// A job dialog that closes before its worker has ended (Cancel lowers the busy flag at once): the
// command waits for the worker before it fills the tree, so no thread is left writing the tree
// the window shows, and the next scan starts cleanly.
TEST_F(FastScanWindow, TreeIsFilledOnlyAfterTheCancelledWorkerReturned) {
    ModalUser user;
    user.onChooser = [](CDLGDriveDataRecovery& chooser) { ChooseVolume(chooser, "NTFS"); };
    user.onJob = [](CDLGMultyProcess2& job) {
        if (g_nJobKind == 3) job.OnCancel();
    };
    ClickFastScan();
    EXPECT_EQ(user.jobKinds, (std::vector<int>{1, 3}));
    EXPECT_EQ(g_RecoveryEngine.m_hWorker, nullptr) << "the builder was not waited for";
    EXPECT_EQ(g_bJobRunning.load(), 0);
    EXPECT_TRUE(List()->m_btnRecover.isEnabled());

    ScopedMessageBoxes boxes;  // "Start new scan?" when the cancelled build left a tree
    user.onJob = [](CDLGMultyProcess2&) {};
    ClickFastScan();
    EXPECT_EQ(user.choosers, 2);
    EXPECT_EQ(user.jobKinds, (std::vector<int>{1, 3, 1, 3}));
    EXPECT_NE(Tree().GetRootItem(), nullptr);
}

// The job dialog during the scan of a larger volume (ntfs_20k behind an MBR): its device line and
// job names; a screenshot for people to look at.
TEST_F(FastScanWindow, JobDialogDuringTheScanOfALargerVolume) {
    if (!OpenNtfs20kDisk()) GTEST_SKIP() << "fixture ntfs_20k is not built";
    ModalUser user;
    user.onChooser = [](CDLGDriveDataRecovery& chooser) { ChooseVolume(chooser, "NTFS"); };
    std::vector<std::string> devices;
    user.onJob = [&](CDLGMultyProcess2& job) {
        guitest::PumpEvents();
        devices.push_back(job.DeviceText().toStdString());
        if (g_nJobKind == 1) guitest::SaveScreenshot(guitest::Grab(&job), "fast_scan_job_dialog");
    };
    ClickFastScan();
    EXPECT_EQ(user.jobKinds, (std::vector<int>{1, 3}));
    EXPECT_EQ(devices, (std::vector<std::string>{"c:\\", "c:\\"}));
    EXPECT_NE(Tree().GetRootItem(), nullptr);
}

// Closing with results hands the trees to the release threads, shows the release window until
// they are done and ends the process with 90.
TEST_F(FastScanWindow, ClosingWithResultsReleasesThemAndEndsWith90) {
    ModalUser user;
    user.onChooser = [](CDLGDriveDataRecovery& chooser) { ChooseVolume(chooser, "NTFS"); };
    ClickFastScan();
    ASSERT_NE(Tree().GetRootItem(), nullptr);
    static int releaseWindows = 0;
    static void (*realRelease)(QWidget*, CRecoveryEngine*) = nullptr;
    releaseWindows = 0;
    RecoveryDialogMakers makers = RecoveryDialogs();
    realRelease = makers.runReleaseProgress;
    makers.runReleaseProgress = [](QWidget* parent, CRecoveryEngine* engine) {
        ++releaseWindows;
        EXPECT_EQ(engine, &g_RecoveryEngine);
        realRelease(parent, engine);
    };
    SetRecoveryDialogMakers(makers);
    UINT code = 0;
    {
        ScopedExitTrap trap;
        try {
            frame_->OnClose();
        } catch (const win32::ProcessExit& exit) {
            code = exit.code;
        }
    }
    EXPECT_EQ(code, 90u);
    EXPECT_EQ(releaseWindows, 1);
    EXPECT_TRUE(g_RecoveryEngine.NoReleasePending());
    EXPECT_FALSE(g_RecoveryEngine.HasScanResults());
    g_bJobRunning = 0;
}

}  // namespace
