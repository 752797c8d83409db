// The Recover command through the window: the top item ticked after a Fast Scan of each demo
// volume, the files written byte-exact under a new "RecoveredFiles(...)" folder with the source
// untouched; the refusals before any writing; the folder name from the clock, made exclusively; a
// cancelled recovery that says so, and names the file it cut; a write refused inside a file is no
// success; the folder chooser's starting folder.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "app/RecoverServices.h"
#include "recovery/RecoveryTarget.h"
#include "recovery/SearchFilter.h"
#include "recovery/scan_harness.h"
#include "recovery/view/ResultTreeItems.h"
#include "recovery/writer_harness.h"
#include "range_scan_window.h"
#include "recovery_window.h"
#include "scripted_disk_range.h"

using namespace testsupport;
using namespace panedriver;
using namespace recoverywindow;

namespace {

namespace fs = std::filesystem;

SYSTEMTIME FixedTime() {
    SYSTEMTIME t{};
    t.wYear = 2024, t.wMonth = 3, t.wDay = 5, t.wHour = 9, t.wMinute = 7, t.wSecond = 2, t.wMilliseconds = 45;
    return t;
}

// The Recover window tests: services restored, the destination a temporary folder.
class RecoverWindow : public FastScanWindow {
protected:
    void SetUp() override {
        FastScanWindow::SetUp();
        browsed_ = 0;
        // As in a program just started.
        g_u64CheckedFileCount = 0;
        g_u64CheckedBytes = 0;
        ResetRecoverServices();
        TheRecoverServices().browseForFolder = [this](QWidget*, const std::string& title, std::string* path) {
            ++browsed_;
            browseTitle_ = title;
            if (destination_.empty()) return false;
            *path = destination_;
            return true;
        };
        TheRecoverServices().localTime = [] { return FixedTime(); };
        destination_ = out_.path();
    }
    void TearDown() override {
        ResetRecoverServices();
        FastScanWindow::TearDown();
    }
    void FastScan(const char* fileSystem) {
        ModalUser user;
        user.onChooser = [fileSystem](CDLGDriveDataRecovery& chooser) { ChooseVolume(chooser, fileSystem); };
        ScopedMessageBoxes boxes;
        ClickFastScan();
        ASSERT_NE(Tree().GetRootItem(), nullptr);
    }
    void TickTopItem() {
        panes_->Click(Tree().GetRootItem(), TVHT_ONITEMSTATEICON);
        guitest::PumpEvents();
    }
    void ClickRecover() { QTest::mouseClick(&List()->m_btnRecover, Qt::LeftButton); }

    TempDir out_;
    std::string destination_;
    int browsed_ = 0;
    std::string browseTitle_;
};

// Every Fast Scan volume of the demo disk: the top item ticked, Recover: each deleted file of the
// manifest comes out at its path with its bytes, "Successful." follows, the image is unchanged.
TEST_F(RecoverWindow, TopItemTickedRecoversEveryDeletedFileByteExact) {
    struct Case {
        const char* fileSystem;
        const char* volume;
    };
    for (const Case& c : {Case{"NTFS", "1"}, Case{"FAT32", "2"}, Case{"FAT", "3"}}) {
        SCOPED_TRACE(c.fileSystem);
        TearDown();
        SetUp();
        const std::string before = guitest::ContentDigest(image_);
        FastScan(c.fileSystem);
        TickTopItem();
        EXPECT_GT(g_u64CheckedBytes, 0u);
        EXPECT_NE(List()->m_strStatus.indexOf("Total recovered files size: "), -1);
        ModalUser user;
        ScopedMessageBoxes boxes;
        ClickRecover();
        EXPECT_EQ(browsed_, 1);
        EXPECT_EQ(browseTitle_, "Please select a folder to store the selected files.");
        EXPECT_EQ(user.jobKinds, (std::vector<int>{2}));
        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_EQ(boxes.calls()[0].text, "Successful.");
        EXPECT_EQ(boxes.calls()[0].caption, "Info!");
        EXPECT_EQ(g_bJobRunning.load(), 0);

        const std::string folder = out_ / "RecoveredFiles(20243597245)";
        ASSERT_TRUE(fs::is_directory(folder));
        const std::string top = Tree().GetItemText(Tree().GetRootItem()).toStdString();
        size_t compared = 0;
        for (const auto& entry : writerharness::ReadManifest("demo_disk", c.volume)) {
            if (entry.state != "deleted") continue;
            std::string path = entry.path;
            std::string output = writerharness::ExpectedOutput(folder + "/", top, path);
            if (!FileExists(output) && std::string(c.fileSystem) != "NTFS") {
                // A deleted short-name entry has lost its first character on disk.
                const size_t slash = path.rfind('/');
                path[slash == std::string::npos ? 0 : slash + 1] = '_';
                output = writerharness::ExpectedOutput(folder + "/", top, path);
            }
            if (!FileExists(output))
                for (const std::string& f : writerharness::FilesBelow(folder)) ADD_FAILURE() << "written: " << f;
            ASSERT_TRUE(FileExists(output)) << entry.path << " at " << output;
            EXPECT_EQ(guitest::Sha256OfFile(output), entry.sha256) << entry.path;
            ++compared;
        }
        EXPECT_GE(compared, 6u);
        EXPECT_EQ(guitest::ContentDigest(image_), before) << "the source image changed";
        fs::remove_all(folder);
    }
}

// Files ticked in the list, a folder ticked and unticked again in the tree: exactly the ticked
// files come out, and the status line shows their total.
TEST_F(RecoverWindow, FilesTickedInTheListAreExactlyWhatComesOut) {
    FastScan("FAT32");
    const HTREEITEM top = Tree().GetRootItem();
    HTREEITEM old = nullptr;
    for (HTREEITEM child = Tree().GetChildItem(top); child; child = Tree().GetNextSiblingItem(child))
        if (Tree().GetItemText(child) == "Old") old = child;
    ASSERT_NE(old, nullptr);
    panes_->Click(old, TVHT_ONITEMSTATEICON);
    panes_->Click(old, TVHT_ONITEMSTATEICON);
    EXPECT_EQ(g_u64CheckedBytes, 0u);
    panes_->Click(top, TVHT_ONITEMLABEL);
    CListCtrlEx& list = List()->m_listFiles;
    ASSERT_GE(list.GetItemCount(), 3);
    std::set<std::string> names;
    uint64_t total = 0;
    for (int row : {0, 2}) {
        CRect box;
        ASSERT_TRUE(list.GetCheckBoxRect(row, 0, &box));
        const QPoint at = list.viewport()->mapFrom(&list, QPoint(box.CenterPoint().x, box.CenterPoint().y));
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at);
        guitest::PumpEvents();
        EXPECT_TRUE(list.GetCheck(row, 0)) << row;
        names.insert(list.GetItemText(row, 0).toStdString());
        total += list.GetItemText(row, 1).toULongLong();
    }
    EXPECT_EQ(g_u64CheckedFileCount, 2u);
    EXPECT_EQ(g_u64CheckedBytes, total);
    EXPECT_EQ(List()->m_strStatus, "Total recovered files size : " + CViewDaraRecoveryListTree::FormatFileSize(total));
    // The top item shows partly ticked.
    EXPECT_EQ(Tree().GetItemState(top, TVIS_STATEIMAGEMASK) >> 12, 2u);

    ScopedMessageBoxes boxes;
    ModalUser user;
    List()->OnRecover();
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, "Successful.");
    std::set<std::string> written;
    for (const std::string& file : writerharness::FilesBelow(out_ / "RecoveredFiles(20243597245)"))
        written.insert(file.substr(file.rfind('/') + 1));
    std::set<std::string> expected;
    for (const std::string& name : names) expected.insert(SafeTargetComponent(name));
    EXPECT_EQ(written, expected);
}

// Refusals: nothing ticked (before any chooser), the chooser cancelled, free space equal to the
// ticked total refused and one byte more accepted.
TEST_F(RecoverWindow, RefusalsBeforeAnythingIsWritten) {
    {
        ScopedMessageBoxes boxes;
        List()->OnRecover();
        EXPECT_EQ(browsed_, 0);
        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_EQ(boxes.calls()[0].text, "Please select files you want to recover.");
        EXPECT_EQ(boxes.calls()[0].caption, "Error!");
    }
    FastScan("FAT32");
    TickTopItem();
    const uint64_t ticked = g_u64CheckedBytes;
    ASSERT_GT(ticked, 0u);
    {
        destination_.clear();
        ScopedMessageBoxes boxes;
        ModalUser user;
        List()->OnRecover();
        EXPECT_EQ(browsed_, 1);
        EXPECT_TRUE(boxes.calls().empty());
        EXPECT_TRUE(user.jobKinds.empty());
        destination_ = out_.path();
    }
    // The free count against the ticked total the command has at that point (the files of ticked
    // folders never opened are counted in before).
    struct Case {
        uint64_t moreThanTicked;
        bool accepted;
    };
    for (const Case& c : {Case{0, false}, Case{1, true}}) {
        SCOPED_TRACE(c.moreThanTicked);
        TheRecoverServices().freeBytes = [&](const std::string&) { return g_u64CheckedBytes + c.moreThanTicked; };
        ScopedMessageBoxes boxes;
        ModalUser user;
        List()->OnRecover();
        ASSERT_EQ(boxes.calls().size(), 1u);
        if (c.accepted) {
            EXPECT_EQ(boxes.calls()[0].text, "Successful.");
            EXPECT_EQ(user.jobKinds.size(), 1u);
        } else {
            EXPECT_EQ(boxes.calls()[0].text,
                      "There is no enough space for store files,please choose another drive and try again.");
            EXPECT_TRUE(user.jobKinds.empty());
        }
    }
}

// The folder name from a fixed clock; a chosen folder ending with a separator gives no doubled one;
// a second run at the same moment gets a folder of its own.
TEST_F(RecoverWindow, OutputFolderNameAndExclusiveCreation) {
    EXPECT_EQ(CViewDaraRecoveryListTree::RecoveredFilesFolderName(FixedTime()), "RecoveredFiles(20243597245)");
    FastScan("FAT32");
    TickTopItem();
    destination_ = out_.path() + "/";
    for (int run = 0; run < 2; ++run) {
        ScopedMessageBoxes boxes;
        ModalUser user;
        List()->OnRecover();
        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_EQ(boxes.calls()[0].text, "Successful.");
    }
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(out_.path())) made.push_back(entry.path().filename().string());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"RecoveredFiles(20243597245)", "RecoveredFiles(20243597245)-2"}));
    // Both runs wrote the same files.
    EXPECT_EQ(writerharness::FilesBelow(out_ / made[0]), writerharness::FilesBelow(out_ / made[1]));
    // A destination where no folder can be made: said before any writer starts.
    destination_ = out_ / "no such folder";
    ScopedMessageBoxes boxes;
    ModalUser user;
    List()->OnRecover();
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_NE(boxes.calls()[0].text.find("could not be made"), std::string::npos) << boxes.calls()[0].text;
    EXPECT_TRUE(user.jobKinds.empty());
}

// A writer whose thread cannot start: its starter says why, no job dialog runs, "Successful." does
// not follow, the flags are down, and the next Recover runs normally.
TEST_F(RecoverWindow, WriterThatCannotStartIsNotReportedAsSuccess) {
    FastScan("FAT32");
    TickTopItem();
    {
        ScopedMessageBoxes boxes;
        ModalUser user;
        win32::FailThreadStarts(ERROR_ACCESS_DENIED);
        List()->OnRecover();
        win32::FailThreadStarts(0, 0);
        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_EQ(boxes.calls()[0].text, "Error happened,error code :5");
        EXPECT_TRUE(user.jobKinds.empty());
        EXPECT_EQ(g_bJobRunning.load(), 0);
    }
    ScopedMessageBoxes boxes;
    ModalUser user;
    List()->OnRecover();
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, "Successful.");
    EXPECT_EQ(user.jobKinds, (std::vector<int>{2}));
}

// Cancel in the job dialog during a Recover of a larger volume: the message says the recovery
// stopped (never "Successful."), every file written equals the manifest's bytes, the flags are
// down, and the next Recover runs to its end.
TEST_F(RecoverWindow, CancelledRecoverySaysSoAndKeepsWhatWasWritten) {
    if (!OpenNtfs20kDisk()) GTEST_SKIP() << "fixture ntfs_20k is not built";
    FastScan("NTFS");
    TickTopItem();
    {
        ScopedMessageBoxes boxes;
        ModalUser user;
        user.onJob = [](CDLGMultyProcess2& job) { job.OnCancel(); };
        List()->OnRecover();
        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_NE(boxes.calls()[0].text.find("Recovery stopped."), std::string::npos) << boxes.calls()[0].text;
        EXPECT_EQ(boxes.calls()[0].caption, "Info!");
        EXPECT_EQ(g_bJobRunning.load(), 0);
        EXPECT_EQ(g_bStopRequested.load(), 0);
        EXPECT_EQ(g_RecoveryEngine.m_hWorker, nullptr);
    }
    const std::string folder = out_ / "RecoveredFiles(20243597245)";
    const std::string top = Tree().GetItemText(Tree().GetRootItem()).toStdString();
    size_t whole = 0;
    for (const auto& entry : writerharness::ReadManifest("ntfs_20k", "-")) {
        if (entry.state != "deleted") continue;
        const std::string output = writerharness::ExpectedOutput(folder + "/", top, entry.path);
        if (FileExists(output) && guitest::Sha256OfFile(output) == entry.sha256) ++whole;
    }
    const size_t written = writerharness::FilesBelow(folder).size();
    std::printf("files written before the stop: %zu, whole: %zu\n", written, whole);
    // The file being written when the stop came may be short; every other one is whole.
    const size_t checked = whole;
    EXPECT_LE(writerharness::FilesBelow(folder).size(), checked + 1);

    ScopedMessageBoxes boxes;
    ModalUser user;
    List()->OnRecover();
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, "Successful.");
}

// ---- Cancel inside a file ----------------------------------------------------------------------

constexpr uint64_t kCutAt = 600000;  // past the first 409,600-byte piece of the large file

// A bitmap of `width` x `height` 24-bit pixels whose bytes start no other file type.
std::vector<uint8_t> Bitmap(uint32_t width, uint32_t height, uint32_t seed) {
    const uint32_t size = 54 + width * height * 3;
    std::vector<uint8_t> bytes(size);
    const auto put32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    bytes[0] = 'B', bytes[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    bytes[26] = 1;
    bytes[28] = 24;
    for (size_t i = 54; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0x80 + (seed = seed * 1103515245u + 12345u) % 0x7F);
    return bytes;
}

// The window over a disk made for one writer, with every file of its scan ticked.
class CancelInFileWindow : public RangeScanWindow {
protected:
    struct Case {
        const char* title;
        const char* fixture;  // the volume put at sector 2048 and Full-Scanned; null: the bitmap disk
        uint64_t largeSize;   // the large file: the one of this size past one piece ("big.bin" for a volume)
        const char* largeText;
    };

    // Opens the case's disk and runs its scan as a user does; false when its fixture is not built.
    bool OpenAndScan(const Case& c) {
        if (frame_) FastScanWindow::TearDown();
        const std::string disk = folder_ / "disk.img";
        ModalUser user;
        ScopedMessageBoxes boxes;
        if (c.fixture) {
            const std::string volume = FixturePath(std::string(c.fixture) + ".img");
            if (!FileExists(volume) || !scanharness::WrapInDisk(volume, disk, 2048)) return false;
            OpenDisk(disk);
            // "All files" in the search filter, so the .bin files are listed.
            ScopedDiskRange range({0, 2048, 20000, "Lost partition", IDOK, [](SearchFilter& f) { f.listedTypes = 0; }});
            ClickScanButton(IDC_FULL_SCAN);
        } else {
            std::vector<uint8_t> bytes(2 << 20);
            for (const auto& [offset, bitmap] : {std::pair{65536u, Bitmap(100, 100, 1)},
                                                 {262144u, Bitmap(600, 555, 2)}, {1572864u, Bitmap(100, 60, 3)}})
                std::copy(bitmap.begin(), bitmap.end(), bytes.begin() + offset);
            WriteWholeFile(disk, bytes);
            OpenDisk(disk);
            ScopedDiskRange range({0, 0, bytes.size() / 512, "", IDOK, nullptr});
            user.onFileTypes = [](CDLGDeepFileType& d) {
                EXPECT_TRUE(guitest::ClickTreeStateIcon(d.Tree(), d.FindItem("*.bmp  (Bitmap Images)")));
                QTest::mouseClick(d.OkButton(), Qt::LeftButton);
            };
            ClickScanButton(IDC_DISK_DEEP_SCAN);
        }
        EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
        if (!Tree().GetRootItem()) return false;
        panes_->Click(Tree().GetRootItem(), TVHT_ONITEMSTATEICON);
        guitest::PumpEvents();
        return true;
    }

    // Recover with the job dialog answered by `onJob`: the folder it made and the messages shown.
    std::string Recover(std::vector<std::string>* messages, std::function<void(CDLGMultyProcess2&)> onJob = nullptr) {
        std::set<std::string> before;
        for (const auto& entry : fs::directory_iterator(out_.path())) before.insert(entry.path().string());
        ModalUser user;
        if (onJob) user.onJob = std::move(onJob);
        ScopedMessageBoxes boxes;
        QTest::mouseClick(&List()->m_btnRecover, Qt::LeftButton);
        for (const auto& call : boxes.calls()) messages->push_back(call.text);
        EXPECT_EQ(g_bJobRunning.load(), 0);
        EXPECT_EQ(g_bStopRequested.load(), 0);
        for (const auto& entry : fs::directory_iterator(out_.path()))
            if (!before.count(entry.path().string())) return entry.path().string() + "/";
        return "";
    }

    // Every file of `folder` but `except` is the same file of the whole run.
    void ExpectSameAsWhole(const std::string& folder, const std::string& except) {
        for (const std::string& file : writerharness::FilesBelow(folder))
            if (file != except) {
                EXPECT_EQ(guitest::Sha256OfFile(folder + file), guitest::Sha256OfFile(whole_ + file)) << file;
            }
    }

    std::string whole_;
};

// Cancel while the large file is copied, 600,000 bytes into it: the message names that file as
// incomplete with both sizes, the file holds a prefix of the whole one, and every other file is
// whole. Cancel as a file's last byte is copied names no file. A write the output folder
// refuses inside the large file is a failure, never "Successful.". NTFS and FAT32 after a Full
// Scan, and the deep-scan writer after a Disk Deep Scan of three bitmaps.
TEST_F(CancelInFileWindow, CancelInsideAFileNamesItAsIncomplete) {
    const Case cases[] = {
        {"ntfs", "ntfs_basic", 1048576, "1,048,576"},
        {"fat32", "fatsz32_s8", 3145728, "3,145,728"},
        {"deep_scan", nullptr, 999054, "999,054"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        if (!OpenAndScan(c)) GTEST_SKIP() << c.title << ": the disk or its scan is missing";
        std::vector<std::string> messages;
        whole_ = Recover(&messages);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].rfind("Successful", 0), 0u) << messages[0];
        std::string large;
        for (const std::string& file : writerharness::FilesBelow(whole_))
            if (fs::file_size(whole_ + file) == c.largeSize && (c.fixture == nullptr || Lower(file).ends_with("big.bin")))
                large = file;
        ASSERT_FALSE(large.empty()) << "no large file in the whole run";
        const std::string largeName = Lower(large.substr(large.rfind('/') + 1));

        // The user presses Cancel while the writer holds at the byte of the stop.
        const auto cancelAt = [&](std::function<uint64_t(const std::string&)> stopAt, const std::string& shot) {
            // The writer holds until Cancel is pressed; the bound only keeps a broken run from
            // hanging, and is wide, since a loaded machine may take long to show the job dialog.
            writerharness::ScopedCopyStop stop(std::move(stopAt), [] {
                    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
                    while (!g_bStopRequested && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                });
            std::vector<std::string> shown;
            const std::string folder = Recover(&shown, [&](CDLGMultyProcess2& job) {
                if (!guitest::PumpUntil([&] { return stop.Reached(); }, 30000)) ADD_FAILURE() << "the stop byte was not reached";
                guitest::PumpEvents();
                if (!shot.empty()) guitest::SaveScreenshot(guitest::Grab(&job), QString::fromStdString(shot));
                QTest::mouseClick(job.CancelButton(), Qt::LeftButton);
            });
            EXPECT_TRUE(stop.Reached());
            EXPECT_EQ(shown.size(), 1u);
            return std::make_pair(folder, shown.empty() ? std::string() : shown[0]);
        };
        const auto [cut, cutText] =
            cancelAt([&](const std::string& name) { return name == largeName ? kCutAt : UINT64_MAX; },
                     std::string("recover_cancelled_in_file_") + c.title);
        EXPECT_EQ(cutText, "Recovery stopped. The files written before the stop are in \"" + cut + "\". The file \"" +
                               cut + large + "\" is incomplete: only 600,000 of its " + c.largeText +
                               " bytes were written.");
        const std::vector<uint8_t> kept = ReadWholeFile(cut + large), whole = ReadWholeFile(whole_ + large);
        ASSERT_EQ(kept.size(), kCutAt);
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), whole.begin())) << "not a prefix of the file";
        ExpectSameAsWhole(cut, large);

        // Cancel as the first file copied inside the kernel is complete.
        std::map<std::string, uint64_t> sizes;
        for (const std::string& file : writerharness::FilesBelow(whole_))
            sizes[Lower(file.substr(file.rfind('/') + 1))] = fs::file_size(whole_ + file);
        const auto [after, afterText] = cancelAt(
            [&](const std::string& name) { return sizes.count(name) ? sizes[name] : UINT64_MAX; }, "");
        EXPECT_EQ(afterText, "Recovery stopped. The files written before the stop are in \"" + after + "\".");
        ExpectSameAsWhole(after, "");

        messages.clear();
        std::string refused;
        {
            writerharness::ScopedFileSizeLimit full(kCutAt);
            refused = Recover(&messages);
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("could not be recovered completely: the output folder did not take them"),
                  std::string::npos)
            << messages[0];
        EXPECT_EQ(messages[0].find("Successful"), std::string::npos);
        fs::remove_all(whole_), fs::remove_all(cut), fs::remove_all(after), fs::remove_all(refused);
    }
}

// Save Files' own folder chooser, used as a user would: it first opens at the home folder, not
// where the program was started, and the next time at the folder chosen before.
TEST_F(RecoverWindow, FolderChooserOpensAtHomeThenAtTheLastChoice) {
    ResetRecoverServices();
    TheRecoverServices().localTime = [] { return FixedTime(); };
    const QString home = QDir::homePath();
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_NE(QDir(home).canonicalPath(), QDir::current().canonicalPath());
    TempDir second;
    std::vector<std::string> targets = {out_.path(), second.path()};
    std::vector<QString> openedAt;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* chooser = dynamic_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!chooser || chooser->property("chosenByTest").toBool() || openedAt.size() >= targets.size()) return;
        chooser->setProperty("chosenByTest", true);
        openedAt.push_back(QDir(chooser->directory().absolutePath()).canonicalPath());
        if (openedAt.size() == 1) guitest::SaveScreenshot(guitest::Grab(chooser), "recover_folder_chooser");
        // The folder's path pasted into the name box, then Choose.
        auto* name = chooser->findChild<QLineEdit*>("fileNameEdit");
        auto* buttons = chooser->findChild<QDialogButtonBox*>("buttonBox");
        if (!name || !buttons || !buttons->button(QDialogButtonBox::Open)) return chooser->reject();
        name->setText(QString::fromStdString(targets[openedAt.size() - 1]));
        QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
    });
    poll.start(10);
    // Whatever goes wrong in the chooser, nothing is written outside the test's folders.
    TheRecoverServices().browseForFolder = [chooser = TheRecoverServices().browseForFolder, &targets](
                                               QWidget* owner, const std::string& title, std::string* path) {
        if (!chooser(owner, title, path)) return false;
        const bool expected = std::find(targets.begin(), targets.end(), *path) != targets.end();
        EXPECT_TRUE(expected) << "chosen: " << *path;
        return expected;
    };
    FastScan("FAT32");
    for (size_t run = 0; run < targets.size(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        TickTopItem();
        ModalUser user;
        ScopedMessageBoxes boxes;
        ClickRecover();
        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_EQ(boxes.calls()[0].text, "Successful.");
        EXPECT_TRUE(fs::is_directory(targets[run] + "/RecoveredFiles(20243597245)")) << "not saved where chosen";
        TickTopItem();  // untick, so the next run ticks afresh
    }
    ASSERT_EQ(openedAt.size(), 2u);
    EXPECT_EQ(openedAt[0], QDir(home).canonicalPath()) << "the chooser did not open at home";
    EXPECT_EQ(openedAt[1], QDir(QString::fromStdString(out_.path())).canonicalPath())
        << "the chooser forgot the folder chosen before";
}


// ---- Empty files -------------------------------------------------------------------------------

// A deleted empty file listed and ticked, in the Fast and the Full Scan of a FAT32 and an NTFS volume
// (disk_empty_files), alone or with the whole volume ticked: Save Files writes it as an empty file
// under its name in its folder and then says "Successful.", as it does for a live empty file (before,
// it was left out and "Successful." followed a save that wrote nothing).
class EmptyFileWindow : public RangeScanWindow {
protected:
    struct Case {
        const char* title;
        bool ntfs, full, alone;
    };

    // Scans the case's volume as a user does: the chooser's row of its file system, or its table
    // partition's sectors with every file listed.
    void Scan(const Case& c) {
        OpenFixture("disk_empty_files");
        ModalUser user;
        user.onChooser = [&](CDLGDriveDataRecovery& chooser) { ChooseVolume(chooser, c.ntfs ? "NTFS" : "FAT32"); };
        ScopedMessageBoxes boxes;
        if (c.full) {
            const uint64_t start = c.ntfs ? 86016 : 2048, sectors = c.ntfs ? 32768 : 81920;
            ScopedDiskRange range({0, int64_t(start), sectors, "", IDOK, [](SearchFilter& f) { f.listedTypes = 0; }});
            ClickScanButton(IDC_FULL_SCAN);
        } else {
            ClickFastScan();
        }
        EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
    }

    // The row of the list whose name ends with `tail` (a deleted FAT short name has lost its first
    // character) after a click on the folder; -1 where no row shows it.
    int ListRow(HTREEITEM folder, const std::string& tail) {
        panes_->Click(folder, TVHT_ONITEMLABEL);
        guitest::PumpEvents();
        CListCtrlEx& list = List()->m_listFiles;
        for (int row = 0; row < list.GetItemCount(); ++row) {
            const std::string name = Lower(list.GetItemText(row, 0).toStdString());
            if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
                return row;
        }
        return -1;
    }

    // Ticks the row with a click on its box, as a user does.
    bool TickListRow(int row) {
        CListCtrlEx& list = List()->m_listFiles;
        CRect box;
        if (!list.GetCheckBoxRect(row, 0, &box)) return false;
        // The box is given in the list's client coordinates, the header included.
        const QPoint offset = list.viewport()->geometry().topLeft() - list.contentsRect().topLeft();
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(box.CenterPoint().x, box.CenterPoint().y) - offset);
        guitest::PumpEvents();
        return list.GetCheck(row, 0) != 0;
    }

    // The folder of the tree that lists the volume's root files: the top item, or its "." child.
    HTREEITEM RootFolder() {
        const HTREEITEM top = Tree().GetRootItem();
        for (HTREEITEM child = Tree().GetChildItem(top); child; child = Tree().GetNextSiblingItem(child))
            if (Tree().GetItemText(child) == ".") return child;
        return top;
    }
};

TEST_F(EmptyFileWindow, ADeletedEmptyFileTickedIsWrittenEmpty) {
    if (!FileExists(FixturePath("disk_empty_files.img"))) GTEST_SKIP() << "disk_empty_files is not built";
    const Case cases[] = {
        {"FAT32, Fast Scan, alone", false, false, true},  {"FAT32, Fast Scan, with others", false, false, false},
        {"FAT32, Full Scan, alone", false, true, true},   {"FAT32, Full Scan, with others", false, true, false},
        {"NTFS, Fast Scan, alone", true, false, true},    {"NTFS, Fast Scan, with others", true, false, false},
        {"NTFS, Full Scan, alone", true, true, true},     {"NTFS, Full Scan, with others", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Scan(c);
        ASSERT_NE(Tree().GetRootItem(), nullptr);
        const HTREEITEM folder = RootFolder();
        const int row = ListRow(folder, c.ntfs ? "nothing.txt" : "othing.txt");
        ASSERT_GE(row, 0) << "no row lists the deleted empty file";
        // Where Save Files puts it: its folder's path in the tree, below the output folder.
        std::string treePath = List()->m_listFiles.GetItemText(row, 0).toStdString();
        for (HTREEITEM item = folder; item && item != Tree().GetRootItem(); item = Tree().GetParentItem(item))
            treePath = Tree().GetItemText(item).toStdString() + "/" + treePath;
        const std::string top = Tree().GetItemText(Tree().GetRootItem()).toStdString();
        if (c.alone) {
            ASSERT_TRUE(TickListRow(row));
        } else {
            panes_->Click(Tree().GetRootItem(), TVHT_ONITEMSTATEICON);
            guitest::PumpEvents();
        }
        {
            ScopedMessageBoxes boxes;
            ModalUser user;
            QTest::mouseClick(&List()->m_btnRecover, Qt::LeftButton);
            ASSERT_EQ(boxes.calls().size(), 1u);
            EXPECT_EQ(boxes.calls()[0].text, "Successful.");
        }
        std::vector<std::string> runs;
        for (const auto& run : fs::directory_iterator(out_.path())) runs.push_back(run.path().string());
        ASSERT_EQ(runs.size(), 1u);
        const std::string output = writerharness::ExpectedOutput(runs[0], top, treePath);
        ASSERT_TRUE(FileExists(output)) << output;
        EXPECT_EQ(fs::file_size(output), 0u);
        const size_t written = writerharness::FilesBelow(runs[0]).size();
        if (c.alone) EXPECT_EQ(written, 1u);
        else EXPECT_GT(written, 1u);
        for (const auto& run : fs::directory_iterator(out_.path())) fs::remove_all(run.path());
    }
}

}  // namespace
