// The Full Scan through the recovery window as a user runs it: a click on the button, a range in
// the disk-range dialog (a scripted stand-in) starting at a partition, also one the table no longer
// lists, and the search filter set inside it or, through the task link "New Scan", before it; then
// every folder opened and clicked, and Recover of everything compared with the fixture's manifest;
// also volumes whose boot sector or first MFT record is damaged.
#include <QApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ViewDaraRecoveryAssist.h"
#include "base/DiskGeometry.h"
#include "disk/MapSelection.h"
#include "disk/MyPartition.h"
#include "disk/PartitionSearch.h"
#include "disk/scan_support.h"
#include "disk_range_driver.h"
#include "dialogs/SerchFilter.h"
#include "recovery/RecoveryTarget.h"
#include "recovery/TimeTexts.h"
#include "recovery/damaged_volume.h"
#include "recovery/writer_harness.h"
#include "range_scan_window.h"
#include "scripted_disk_range.h"

using namespace testsupport;
using namespace panedriver;
using namespace recoverywindow;

namespace {

namespace fs = std::filesystem;

// Opens "Search Filter" inside the range dialog, lets `fill` set it as a user would, then OK.
std::function<void(SearchFilter&)> SearchFilterBy(std::function<void(CDLGSerchFilter&)> fill) {
    return [fill](SearchFilter& filter) {
        QTimer::singleShot(20, [fill] {
            auto* dialog = dynamic_cast<CDLGSerchFilter*>(QApplication::activeModalWidget());
            if (!dialog) return ADD_FAILURE() << "no search filter dialog";
            fill(*dialog);
            QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
        });
        EXPECT_EQ(RecoveryDialogs().runSearchFilter(nullptr, &filter), IDOK);
    };
}

void ClickBox(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2)); }

void AllFiles(CDLGSerchFilter& d) { ClickBox(d.AllFilesRadio()); }

// The range dialog's search filter button clicked, every file chosen in the filter dialog it opens
// and that dialog closed with OK, as a user sets a scan to list every file.
void FilterAllFilesThroughTheButton(CDLGRecoveryDiskRange& dialog) {
    QTimer::singleShot(20, [] {
        auto* filter = dynamic_cast<CDLGSerchFilter*>(QApplication::activeModalWidget());
        if (!filter) return ADD_FAILURE() << "no search filter dialog";
        AllFiles(*filter);
        QTest::mouseClick(filter->OkButton(), Qt::LeftButton);
    });
    QTest::mouseClick(dialog.SearchFilterButton(), Qt::LeftButton);
}

// Files of the manifest a filter keeps, decided apart from the scanner's own test: the listed
// extensions (none: any), a byte range and whether the fixtures' fixed date lies in the range. A
// FAT scan filters the files below the root only.
struct Keep {
    std::set<std::string> extensions;
    uint64_t minBytes = 0, maxBytes = UINT64_MAX;
    bool fixtureDateInRange = true;

    bool operator()(const writerharness::ManifestEntry& entry, bool fat) const {
        if (fat && entry.path.find('/') == std::string::npos) return true;
        const std::string name = entry.path.substr(entry.path.rfind('/') + 1);
        const size_t dot = name.rfind('.');
        const std::string extension = dot == std::string::npos ? "" : Lower(name.substr(dot + 1));
        if (!extensions.empty() && !extension.empty() && !extensions.count(extension)) return false;
        return minBytes <= entry.size && entry.size <= maxBytes && fixtureDateInRange;
    }
};

const std::set<std::string> kDefaultTypes = {"jpg", "png", "bmp", "gif", "mp3", "mp4", "wma", "flv", "wav", "doc",
                                             "docx", "xls", "xlsx", "ppt", "pptx", "zip", "rar", "cdr", "txt", "exe"};

class FullScanWindow : public RangeScanWindow {
protected:
    void ClickFullScan() { ClickScanButton(IDC_FULL_SCAN); }

    // The disk model the range dialog's map shows, as the start-up scan builds it, for a scope.
    struct DiskModel {
        DiskModel() { EXPECT_EQ(scantest::RunScan(), 1u); }
        ~DiskModel() {
            g_MyPartition.FreeModel();
            g_nCurrentDisk = 0;
            g_u64CurrentStart = 0;
            g_bMapClicked = 0;
        }
    };

    // Recover of everything: each kept file's bytes at its place.
    void RecoverAllAndCompare(const std::vector<writerharness::ManifestEntry>& kept, bool fat) {
        const std::string folder = RecoverTopItem();
        ASSERT_FALSE(folder.empty());
        // FAT short names come out as stored, in capitals.
        std::map<std::string, std::string> written;
        for (const std::string& file : writerharness::FilesBelow(folder)) written[fat ? Lower(file) : file] = file;
        const std::string top = Tree().GetItemText(Tree().GetRootItem()).toStdString();
        for (const auto& entry : kept) {
            std::string path = entry.path;
            if (fat && entry.state == "deleted") {
                // A deleted short-name entry has lost its first character on disk.
                const size_t slash = path.rfind('/');
                if (!written.count(Lower(writerharness::ExpectedOutput("", top, path).substr(1))))
                    path[slash == std::string::npos ? 0 : slash + 1] = '_';
            }
            std::string relative = writerharness::ExpectedOutput("", top, path).substr(1);
            if (fat) relative = Lower(relative);
            const auto found = written.find(relative);
            if (found == written.end()) {
                for (const auto& [name, file] : written) ADD_FAILURE() << "written: " << file;
                FAIL() << entry.path << " not written as " << relative;
            }
            EXPECT_EQ(guitest::Sha256OfFile(folder + "/" + found->second), entry.sha256) << entry.path;
        }
        fs::remove_all(folder);
    }
};

// Each volume of the MBR disk and of the disk whose table entries were wiped, by its start sector,
// with the search filter as a user sets it: the tree lists exactly the manifest's files the filter
// keeps, and Recover of everything gives their bytes.
TEST_F(FullScanWindow, EachVolumeByStartSectorListsTheFilesTheFilterKeeps) {
    struct Case {
        const char* what;
        const char* fixture;
        const char* volume;  // in the manifest
        const char* entry;   // start sector in the info
        bool fat;
        std::vector<int> jobKinds;
        std::function<void(CDLGSerchFilter&)> filter;  // null: the defaults the range dialog sets
        Keep keep;
        bool recover;
    };
    const auto types = [](const char* list) { return [list](CDLGSerchFilter& d) { d.TypeList()->SetWindowText(list); }; };
    const auto sizes = [](const char* low, const char* high) {
        return [low, high](CDLGSerchFilter& d) {
            AllFiles(d);
            ClickBox(d.FileSizeCheck());
            d.MinKbEdit()->setText(low);
            d.MaxKbEdit()->setText(high);
        };
    };
    const auto dates = [](QDate from, QDate to) {
        return [from, to](CDLGSerchFilter& d) {
            AllFiles(d);
            ClickBox(d.TimeCheck());
            d.TimeKindCombo()->setCurrentText("Modified time");
            d.FromPicker()->setDate(from);
            d.ToPicker()->setDate(to);
        };
    };
    const Case cases[] = {
        {"MBR NTFS", "disk_mbr", "1", "part.1", false, {1, 3}, AllFiles, {}, true},
        {"MBR FAT32", "disk_mbr", "2", "part.2", true, {1}, AllFiles, {}, true},
        {"MBR FAT16 in the extended partition", "disk_mbr", "5", "part.5", true, {1}, AllFiles, {}, true},
        {"wiped entry, FAT32", "disk_wiped", "1", "lost.1", true, {1}, AllFiles, {}, true},
        {"wiped entry, NTFS", "disk_wiped", "2", "lost.2", false, {1, 3}, AllFiles, {}, true},
        {"the default types", "disk_mbr", "2", "part.2", true, {1}, nullptr, {kDefaultTypes}, false},
        {"listed types", "disk_mbr", "1", "part.1", false, {1, 3}, types("bin\r\nexe"), {{"bin", "exe"}}, false},
        {"a size range in KB", "disk_mbr", "5", "part.5", true, {1}, sizes("25", "1"), {{}, 1024, 25600}, false},
        {"a date range across a year end holding the files", "disk_wiped", "1", "lost.1", true, {1},
         dates(QDate(2023, 12, 30), QDate(2024, 3, 1)), {}, false},
        {"a date range across a year end without them", "disk_wiped", "2", "lost.2", false, {1, 3},
         dates(QDate(2025, 1, 2), QDate(2024, 12, 30)), {{}, 0, UINT64_MAX, false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!FileExists(FixturePath(std::string(c.fixture) + ".img"))) GTEST_SKIP() << c.fixture << " is not built";
        OpenFixture(c.fixture);
        const int64_t start = int64_t(writerharness::InfoStartSector(c.fixture, c.entry));
        ASSERT_GT(start, 0);
        RangeChoice choice{0, start, 20000, "Lost partition", IDOK, nullptr};
        if (c.filter) choice.inside = SearchFilterBy(c.filter);
        ScopedDiskRange range(choice);
        ScopedMessageBoxes boxes;
        ModalUser user;
        ClickFullScan();
        EXPECT_EQ(ScopedDiskRange::Runs(), 1);
        EXPECT_EQ(ScopedDiskRange::SearchFilterShown(), 1);
        EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
        EXPECT_EQ(user.jobKinds, c.jobKinds);
        EXPECT_EQ(g_strScanMode.Get(), kScanModeLost);
        EXPECT_TRUE(Top()->Button(IDC_FULL_SCAN)->GetSelected());
        EXPECT_EQ(g_bJobRunning.load(), 0);
        EXPECT_EQ(g_RecoveryEngine.GetFileSystemName(), c.fat ? (std::string(c.entry) == "part.5" ? "FAT16" : "FAT32") : "NTFS");
        ASSERT_NE(Tree().GetRootItem(), nullptr);

        std::vector<writerharness::ManifestEntry> kept;
        for (const auto& entry : writerharness::ReadManifest(c.fixture, c.volume))
            if ((entry.state == "live" || entry.state == "deleted") && c.keep(entry, c.fat)) kept.push_back(entry);
        const auto listed = ClickEveryItem(*panes_);
        EXPECT_EQ(ExpectFoldersListManifestFiles(listed, kept, false, c.fat, c.what), kept.size());
        if (c.recover) RecoverAllAndCompare(kept, c.fat);
    }
}

// The same scans through the real "Disk Range" dialog: the user clicks the block of each volume of
// the MBR disk, or types the start sector of the volume whose entry was wiped, sets "All files"
// through the dialog's "Search Filter" button and presses Scan; the tree lists the volume's files
// and Recover of everything gives their bytes.
TEST_F(FullScanWindow, BlocksClickedOrStartTypedInTheRangeDialog) {
    struct Case {
        const char* fixture;
        const char* volume;
        const char* entry;
        bool typed;  // the start and end typed; otherwise the block clicked
        const char* fileSystem;
    };
    const Case cases[] = {
        {"disk_mbr", "1", "part.1", false, "NTFS"},
        {"disk_mbr", "2", "part.2", false, "FAT32"},
        {"disk_mbr", "5", "part.5", false, "FAT16"},
        {"disk_wiped", "2", "lost.2", true, "NTFS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + c.entry);
        if (!FileExists(FixturePath(std::string(c.fixture) + ".img"))) GTEST_SKIP() << c.fixture << " is not built";
        OpenFixture(c.fixture);
        DiskModel model;
        const int64_t start = int64_t(writerharness::InfoStartSector(c.fixture, c.entry));
        ASSERT_GT(start, 0);
        ScopedMessageBoxes boxes;
        ModalUser user;
        bool picked = false;
        user.onDiskRange = [&](CDLGRecoveryDiskRange& dialog) {
            EXPECT_TRUE(dialog.SearchFilterButton()->isVisible());
            FilterAllFilesThroughTheButton(dialog);
            if (c.typed) {
                diskrange::TypeRangeAndScan(dialog, start, start + 19999);
                picked = true;
            } else {
                picked = diskrange::PickBlockAndScan(dialog, start);
                if (!picked) QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
            }
        };
        ClickFullScan();
        ASSERT_TRUE(picked) << "no block starts at " << start;
        EXPECT_EQ(user.diskRanges, 1);
        for (const auto& call : boxes.calls()) ADD_FAILURE() << call.text;
        EXPECT_EQ(g_nRangeDisk, 0);
        EXPECT_EQ(g_i64ScanStartLba, start);
        EXPECT_EQ(g_RecoveryEngine.GetFileSystemName(), c.fileSystem);
        EXPECT_EQ(g_bJobRunning.load(), 0);
        ASSERT_NE(Tree().GetRootItem(), nullptr);

        const bool fat = std::string(c.fileSystem) != "NTFS";
        std::vector<writerharness::ManifestEntry> kept;
        for (const auto& entry : writerharness::ReadManifest(c.fixture, c.volume))
            if (entry.state == "live" || entry.state == "deleted") kept.push_back(entry);
        const auto listed = ClickEveryItem(*panes_);
        EXPECT_EQ(ExpectFoldersListManifestFiles(listed, kept, false, fat, c.entry), kept.size());
        RecoverAllAndCompare(kept, fat);
    }
}

// "New Scan" after a Full Scan asks for the search filter, then runs the Full Scan through the range
// dialog. A filter ended with OK is the one the scan uses ("all files" keeps the .bin files); one
// changed and left by its close box is not: the scan uses the filter the dialog opened on, the
// first scan's defaults. The user clicks the NTFS block of the MBR disk and scans; every folder is
// clicked and compared with the manifest.
TEST_F(FullScanWindow, NewScanUsesTheSearchFilterEndedWithOk) {
    struct Case {
        const char* what;
        bool ok;  // OK, or the close box
        Keep keep;
    };
    const Case cases[] = {
        {"all files and OK", true, {}},
        {"all files and the close box", false, {kDefaultTypes}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenFixture("disk_mbr");
        DiskModel model;
        const int64_t start = int64_t(writerharness::InfoStartSector("disk_mbr", "part.1"));
        {
            // Any Full Scan first: the task link then reads "New Scan". The previous case's clicks
            // may leave a preview running on a loaded machine; a scan starts once it is done.
            ASSERT_TRUE(guitest::PumpUntil([] { return !g_bJobRunning && g_RecoveryEngine.CanStartScan(); }));
            ScopedDiskRange range({0, start, 20000, "Lost partition", IDOK, nullptr});
            ModalUser user;
            ScopedMessageBoxes boxes;
            ClickFullScan();
            std::string said;
            for (const auto& call : boxes.calls()) said += call.text + "\n";
            ASSERT_EQ(frame_->Splitter()->m_pAssist->Link(1516)->text(), "New Scan") << said;
        }
        CBtnSTAst* newScan = frame_->Splitter()->m_pAssist->Link(1516);
        bool filterShown = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* filter = dynamic_cast<CDLGSerchFilter*>(QApplication::activeModalWidget());
            if (!filter || filterShown) return;
            filterShown = true;
            AllFiles(*filter);
            if (c.ok) QTest::mouseClick(filter->OkButton(), Qt::LeftButton);
            else filter->close();
        });
        poll.start(5);
        ModalUser user;
        int listedTypesInRange = -1;
        user.onDiskRange = [&](CDLGRecoveryDiskRange& dialog) {
            listedTypesInRange = dialog.GetSearchFilter().listedTypes;
            if (!diskrange::PickBlockAndScan(dialog, start)) QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
        };
        {
            ScopedMessageBoxes boxes;  // "Start new scan?" answered OK
            QTest::mouseClick(newScan, Qt::LeftButton, {}, newScan->rect().center());
        }
        EXPECT_TRUE(filterShown);
        EXPECT_EQ(user.diskRanges, 1);
        EXPECT_EQ(listedTypesInRange, c.ok ? 0 : 1) << "the range dialog opened on another filter";
        EXPECT_EQ(g_i64ScanStartLba, start);
        ASSERT_NE(Tree().GetRootItem(), nullptr);
        std::vector<writerharness::ManifestEntry> kept;
        for (const auto& entry : writerharness::ReadManifest("disk_mbr", "1"))
            if ((entry.state == "live" || entry.state == "deleted") && c.keep(entry, false)) kept.push_back(entry);
        const auto listed = ClickEveryItem(*panes_);
        EXPECT_EQ(ExpectFoldersListManifestFiles(listed, kept, false, false, c.what), kept.size());
    }
}

// A disk with one FAT32 volume at sector 2048 whose folder "Scans" holds a live photo and, deleted,
// a .tif and a .dat: types the default filter leaves out. Empty when the tools fail.
constexpr int64_t kScansVolumeStart = 2048;
std::string MakeScansDisk(const std::string& folder) {
    int status = 0;
    RunCommand("set -e; cd " + ShellQuote(folder) +
                   "; export MTOOLS_SKIP_CHECK=1"
                   "; truncate -s 48M disk.img; echo 'start=2048, size=81920, type=c' | sfdisk -q disk.img"
                   "; truncate -s 40M part.img; mkfs.fat --invariant -F 32 -s 1 -h 2048 -n SCANS part.img >/dev/null"
                   "; yes photo | head -c 7000 > photo.jpg; yes page | head -c 9000 > page.tif"
                   "; yes table | head -c 3000 > table.dat; mmd -i part.img ::/Scans"
                   "; mcopy -i part.img photo.jpg page.tif table.dat ::/Scans/"
                   "; mdel -i part.img ::/Scans/page.tif ::/Scans/table.dat"
                   "; dd if=part.img of=disk.img bs=512 seek=2048 conv=notrunc,sparse status=none; rm part.img",
               &status);
    return status == 0 ? folder + "/disk.img" : "";
}

// Every listed file name, in lower case, over all folders.
std::set<std::string> ListedNames(const std::map<std::string, std::vector<Row>>& listed) {
    std::set<std::string> names;
    for (const auto& [folder, rows] : listed)
        for (const Row& row : rows) names.insert(Lower(row.name));
    return names;
}

bool ListsType(const std::set<std::string>& names, const std::string& extension) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        return name.size() > extension.size() && name.compare(name.size() - extension.size(), std::string::npos,
                                                              extension) == 0;
    });
}

// The filter dialog that is up, or a failure.
CDLGSerchFilter* ShownSearchFilter() {
    auto* dialog = dynamic_cast<CDLGSerchFilter*>(QApplication::activeModalWidget());
    if (!dialog) ADD_FAILURE() << "no search filter dialog";
    return dialog;
}

bool ShowsAllFiles(CDLGSerchFilter& dialog) {
    return dialog.AllFilesRadio()->isChecked() && !dialog.ListedFilesRadio()->isChecked() &&
           !dialog.TypeList()->isEnabled();
}

// "New Scan" after a Full Scan of every file of a FAT32 volume: its filter dialog opens on "all
// files", and however the user leaves it (OK, the close box, Escape and then the close box) the
// range dialog's own "Search Filter" shows "all files", the scan uses it and lists the deleted .tif
// and .dat the default types drop. A filter changed to the listed types and ended with OK is used
// instead, in the range dialog and in the scan alike; one changed and closed is not.
TEST_F(FullScanWindow, NewScanSearchesTheFilterItsDialogShowed) {
    enum class End { kOk, kCloseBox, kEscapeThenCloseBox };
    struct Case {
        const char* what;
        bool chooseListedTypes;
        End end;
        bool allFiles;  // the filter the range dialog and the scan should both use
    };
    const Case cases[] = {
        {"OK", false, End::kOk, true},
        {"the close box", false, End::kCloseBox, true},
        {"Escape, then the close box", false, End::kEscapeThenCloseBox, true},
        {"the listed types and OK", true, End::kOk, false},
        {"the listed types and the close box", true, End::kCloseBox, true},
    };
    TempDir work;
    const std::string disk = MakeScansDisk(work.path());
    if (disk.empty()) GTEST_SKIP() << "mkfs.fat, mtools or sfdisk failed";
    bool shotsSaved = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (frame_) FastScanWindow::TearDown();
        OpenDisk(disk);
        DiskModel model;
        {
            // The first Full Scan searches every file, set through the range dialog's button.
            ModalUser user;
            ScopedMessageBoxes boxes;
            user.onDiskRange = [&](CDLGRecoveryDiskRange& dialog) {
                QTimer::singleShot(20, [] {
                    if (CDLGSerchFilter* filter = ShownSearchFilter()) {
                        AllFiles(*filter);
                        QTest::mouseClick(filter->OkButton(), Qt::LeftButton);
                    }
                });
                QTest::mouseClick(dialog.SearchFilterButton(), Qt::LeftButton);
                if (!diskrange::PickBlockAndScan(dialog, kScansVolumeStart))
                    QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
            };
            ClickFullScan();
            ASSERT_EQ(user.diskRanges, 1);
            ASSERT_EQ(SearchFilterInUse().listedTypes, 0);
            ASSERT_TRUE(ListsType(ListedNames(ClickEveryItem(*panes_)), ".tif"));
        }
        CBtnSTAst* newScan = frame_->Splitter()->m_pAssist->Link(1516);
        ASSERT_EQ(newScan->text(), "New Scan");

        bool dialogShowedAllFiles = false, openAfterEscape = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* filter = dynamic_cast<CDLGSerchFilter*>(QApplication::activeModalWidget());
            if (!filter || !filter->isVisible()) return;
            poll.stop();  // the range dialog's own filter dialog is answered there
            dialogShowedAllFiles = ShowsAllFiles(*filter);
            if (!shotsSaved) guitest::SaveScreenshot(guitest::Grab(filter), "new_scan_search_filter_all_files");
            if (c.chooseListedTypes) ClickBox(filter->ListedFilesRadio());
            if (c.end == End::kEscapeThenCloseBox) {
                QTest::keyClick(filter, Qt::Key_Escape);
                openAfterEscape = filter->isVisible();
            }
            if (c.end == End::kOk) QTest::mouseClick(filter->OkButton(), Qt::LeftButton);
            else filter->close();
        });
        poll.start(5);
        // In the range dialog the user opens its "Search Filter", reads it, closes it, and scans.
        ModalUser user;
        int rangeFilterShowedAllFiles = -1;
        user.onDiskRange = [&](CDLGRecoveryDiskRange& dialog) {
            QTimer::singleShot(20, [&] {
                if (CDLGSerchFilter* filter = ShownSearchFilter()) {
                    rangeFilterShowedAllFiles = ShowsAllFiles(*filter) ? 1 : 0;
                    if (!shotsSaved) guitest::SaveScreenshot(guitest::Grab(filter), "range_search_filter_after_new_scan");
                    filter->close();
                }
            });
            QTest::mouseClick(dialog.SearchFilterButton(), Qt::LeftButton);
            if (!diskrange::PickBlockAndScan(dialog, kScansVolumeStart))
                QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
        };
        {
            ScopedMessageBoxes boxes;  // "Start new scan?" answered OK
            QTest::mouseClick(newScan, Qt::LeftButton, {}, newScan->rect().center());
        }
        poll.stop();
        shotsSaved = true;
        EXPECT_TRUE(dialogShowedAllFiles) << "the filter dialog opened on another filter than the last scan's";
        if (c.end == End::kEscapeThenCloseBox) { EXPECT_TRUE(openAfterEscape) << "Escape closed the dialog"; }
        EXPECT_EQ(user.diskRanges, 1);
        EXPECT_EQ(rangeFilterShowedAllFiles, c.allFiles ? 1 : 0) << "the range dialog's filter is another one";
        EXPECT_EQ(SearchFilterInUse().listedTypes, c.allFiles ? 0 : 1) << "the scan used another filter";
        EXPECT_EQ(g_i64ScanStartLba, kScansVolumeStart);
        ASSERT_NE(Tree().GetRootItem(), nullptr);
        const std::set<std::string> names = ListedNames(ClickEveryItem(*panes_));
        EXPECT_TRUE(ListsType(names, ".jpg"));
        EXPECT_EQ(ListsType(names, ".tif"), c.allFiles);
        EXPECT_EQ(ListsType(names, ".dat"), c.allFiles);
    }
}

// The boot sector of a disk with 4,096-byte sectors is read at the range's first sector times
// 4,096: the FAT32 and NTFS volumes of the GPT disk are found and scanned.
TEST_F(FullScanWindow, BootSectorOfA4096ByteSectorDiskIsReadAtItsByteOffset) {
    if (!FileExists(FixturePath("disk_gpt4k.img"))) GTEST_SKIP() << "disk_gpt4k is not built";
    for (const char* entry : {"part.2", "part.1"}) {
        SCOPED_TRACE(entry);
        OpenFixture("disk_gpt4k", "@4096");
        g_DiskGeometry[0].bytesPerSector = 4096;  // as the start-up disk scan records the disk
        const int64_t start = int64_t(writerharness::InfoStartSector("disk_gpt4k", entry));
        ScopedDiskRange range({0, start, 8192, "Lost partition", IDOK, SearchFilterBy(AllFiles)});
        ScopedMessageBoxes boxes;
        ModalUser user;
        ClickFullScan();
        for (const auto& call : boxes.calls()) ADD_FAILURE() << call.text;
        EXPECT_EQ(g_RecoveryEngine.GetFileSystemName(), std::string(entry) == "part.2" ? "FAT32" : "NTFS");
        EXPECT_EQ(g_RecoveryEngine.m_u64SourceStart, uint64_t(start) * 4096);
        EXPECT_NE(Tree().GetRootItem(), nullptr);
        EXPECT_EQ(g_bJobRunning.load(), 0);
        g_DiskGeometry[0] = DiskGeometryEntry{};
    }
}

// ---- Damaged volumes ---------------------------------------------------------------------------

using namespace damagedvolume;

const std::string kCopyNotice = "The boot sector of this volume is damaged. It was read through its copy.";
const std::string kMftUnreadable =
    "The master file table of this volume cannot be read. A Disk Deep Scan of the same sectors can still find its "
    "files by their contents.";
const std::string kNoKnownSignature =
    "Damaged or unsupported file system.Please try Volume Deep Scan or Disk Deep Scan.";
const std::string kBootDamaged =
    "The boot sector at the start of these sectors is damaged or missing, and its copy is not in them. Partition "
    "Recovery finds the volume and where it ends: a Full Scan of the sectors it lists reads the volume through its "
    "copy.";

class DamagedVolumeWindow : public FullScanWindow {
protected:
    // The window on a copy of the fixture damaged before it opens; the copy's path.
    std::string OpenDamaged(const std::string& fixture, const Damage& damage, uint64_t volumeStart) {
        if (frame_) FastScanWindow::TearDown();
        const std::string image = folder_.CopyFixture(fixture + ".img");
        damage(image, volumeStart);
        OpenDisk(image);
        return image;
    }
    // Clicks Full Scan with the range dialog's answer set up, the user running the job dialogs; the
    // texts of the message boxes shown, the job dialogs' kinds checked against `jobs`.
    std::vector<std::string> ClickFullScanSeeing(const std::vector<int>& jobs) {
        std::vector<std::string> shown;
        ScopedMessageBoxes boxes;
        ModalUser user;
        ClickFullScan();
        for (const auto& call : boxes.calls()) shown.push_back(call.text);
        EXPECT_EQ(user.jobKinds, jobs);
        return shown;
    }
    // Whether the task pane shows the link (not collapsed by its arrangement).
    bool PaneShows(UINT link) {
        CBtnSTAst* button = frame_->Splitter()->m_pAssist->Link(link);
        return button && button->isVisible() && !button->geometry().isEmpty();
    }
};

constexpr UINT kFastScanLink = 1515, kDiskDeepScanLink = 1518;
// The job dialog's "Partition Recovering": the search that says where a volume lies.
constexpr int kPartitionSearchJob = 7;

// No volume opens at the range's start, and Partition Recovery lists one at `sector`, further in.
std::string VolumeFurtherIn(uint64_t sector) {
    return "No file system is read at the start of these sectors. Partition Recovery finds a volume at sector " +
           std::to_string(sector) + " and where it ends: a Full Scan of the sectors it lists reads the volume.";
}

// A volume whose boot sector or $MFT's first record is damaged, as a failing disk or a stray write
// leaves it, scanned from its start sector: the boot sector is read through its copy (with one
// notice), the $MFT through $MFTMirr's first record, the tree lists every file of the manifest and
// Recover writes each one identical to its source. Nothing is written to the disk. Where neither
// first MFT record reads, the scan ends failed with a word and the task pane gives no advice for a
// scan that found too little; a copy that does not fit the range's start is not taken.
TEST_F(DamagedVolumeWindow, TheFullScanReadsThroughTheCopiesTheVolumeKeeps) {
    enum class Ends { kListed, kMftUnreadable, kNoKnownSignature, kBootDamaged };
    struct Case {
        const char* what;
        const char* fixture;
        const char* volume;  // in the manifest
        const char* entry;   // the volume's start in the info
        Damage damage;
        int64_t rangeShift;  // sectors from the volume's start to the range's
        uint64_t rangeSectors;
        bool fat;
        bool copyNotice;  // the boot sector read through its copy
        Ends ends;
    };
    const Case cases[] = {
        {"NTFS boot sector zeroed, the range takes in the copy", "disk_wiped", "2", "lost.2", BootZeroed, 0, 49152,
         false, true, Ends::kListed},
        {"NTFS boot sector overwritten, the range takes in the copy", "disk_wiped", "2", "lost.2", BootScrambled, 0,
         49152, false, true, Ends::kListed},
        {"NTFS boot sector zeroed, the range of the counted sectors", "disk_wiped", "2", "lost.2", BootZeroed, 0,
         49151, false, true, Ends::kListed},
        {"NTFS counting its whole partition, boot sector zeroed", "disk_ntfs_wholecount", "1", "lost.1", BootZeroed,
         0, 409600, false, true, Ends::kListed},
        {"FAT32 boot sector zeroed", "disk_wiped", "1", "lost.1", BootZeroed, 0, 81920, true, true, Ends::kListed},
        // The signature kept, the fields gone: the range the lost-partition search lists.
        {"NTFS boot sector's parameter block zeroed", "disk_wiped", "2", "lost.2", BpbZeroed, 0, 49152, false, true,
         Ends::kListed},
        {"FAT32 boot sector's parameter block zeroed", "disk_wiped", "1", "lost.1", BpbZeroed, 0, 81920, true, true,
         Ends::kListed},
        // FAT32 copies elsewhere than sector 6 of 512 bytes: in sector 3, and in sector 6 of
        // 4,096-byte sectors on a disk of 512-byte ones.
        {"FAT32 whose copy is in sector 3, boot sector zeroed", "disk_fat32_copy3", "1", "lost.1", BootZeroed, 0,
         81920, true, true, Ends::kListed},
        {"FAT32 of 4,096-byte sectors, boot sector zeroed", "disk_fat32_s4096", "1", "lost.1", BootZeroed, 0, 589824,
         true, true, Ends::kListed},
        {"$MFT's first record zeroed", "disk_wiped", "2", "lost.2", MftRecordZeroed, 0, 49152, false, false,
         Ends::kListed},
        {"$MFT's first record torn", "disk_wiped", "2", "lost.2", MftRecordTorn, 0, 49152, false, false,
         Ends::kListed},
        {"boot sector and $MFT's first record zeroed", "disk_wiped", "2", "lost.2", AndBootZeroed(MftRecordZeroed), 0,
         49152, false, true, Ends::kListed},
        {"both first MFT records zeroed", "disk_wiped", "2", "lost.2", BothMftRecordsZeroed, 0, 49152, false, false,
         Ends::kMftUnreadable},
        // The copy, read as the boot sector at the range's start, names a $MFT that is not there.
        {"a range starting at the copy's sector", "disk_wiped", "2", "lost.2", Intact, 49151, 4096, false, false,
         Ends::kMftUnreadable},
        // The copy in the range's last sector fits this start only as a whole-partition count, and
        // its $MFT does not lie there.
        {"a range one sector late, ending at the copy", "disk_wiped", "2", "lost.2", BootZeroed, 1, 49151, false,
         false, Ends::kNoKnownSignature},
        // A range longer than the volume: its copy is not at the end, but where the volume's own MFT
        // records put it.
        {"NTFS boot sector's parameter block zeroed, the range 100 sectors past the copy", "disk_wiped", "2",
         "lost.2", BpbZeroed, 0, 49252, false, true, Ends::kListed},
        // Nothing lists a volume whose copy is gone too: the deep scans are what is left.
        {"NTFS boot sector's parameter block and its copy zeroed, the range 100 sectors past the copy", "disk_wiped",
         "2", "lost.2",
         [](const std::string& image, uint64_t start) {
             NtfsCopyZeroed(image, start);
             BpbZeroed(image, start);
         },
         0, 49252, false, false, Ends::kNoKnownSignature},
        // $MFT lies at the same byte for both cluster sizes; the old volume's copy ends its old row.
        {"NTFS made again with other clusters, boot sector zeroed, the old volume's range", "disk_ntfs_remade", "1",
         "lost.1", BootZeroed, 0, 120000, false, false, Ends::kBootDamaged},
        {"NTFS made again with other clusters, boot sector zeroed, the new volume's range", "disk_ntfs_remade", "1",
         "lost.1", BootZeroed, 0, 300000, false, true, Ends::kListed},
    };
    bool listedShot = false, failedShot = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!FileExists(FixturePath(std::string(c.fixture) + ".img"))) GTEST_SKIP() << c.fixture << " is not built";
        const int64_t volumeStart = int64_t(writerharness::InfoStartSector(c.fixture, c.entry));
        ASSERT_GT(volumeStart, 0);
        const std::string image = OpenDamaged(c.fixture, c.damage, uint64_t(volumeStart) * 512);
        const std::string digest = ImageDigest(image);
        ScopedDiskRange range({0, volumeStart + c.rangeShift, c.rangeSectors, "Lost partition", IDOK,
                               SearchFilterBy(AllFiles)});
        std::vector<std::string> expected;
        if (c.copyNotice) expected.push_back(kCopyNotice);
        if (c.ends == Ends::kMftUnreadable) expected.push_back(kMftUnreadable);
        if (c.ends == Ends::kNoKnownSignature) expected.push_back(kNoKnownSignature);
        if (c.ends == Ends::kBootDamaged) expected.push_back(kBootDamaged);
        // Where no volume opens, Partition Recovery's search runs under the job dialog.
        const bool noJob = c.ends == Ends::kNoKnownSignature || c.ends == Ends::kBootDamaged;
        std::vector<int> jobs = noJob ? std::vector<int>{kPartitionSearchJob} : std::vector<int>{1};
        if (c.ends == Ends::kListed && !c.fat) jobs.push_back(3);
        EXPECT_EQ(ClickFullScanSeeing(jobs), expected);
        EXPECT_EQ(g_bJobRunning.load(), 0);
        if (c.ends != Ends::kListed) {
            EXPECT_EQ(Tree().GetRootItem(), nullptr) << "a scan that read no volume shows a tree";
            if (c.ends == Ends::kMftUnreadable) {
                EXPECT_EQ(g_bScanAborted.load(), 1) << "the scan ends as a finished one";
                EXPECT_TRUE(PaneShows(kFastScanLink));
                EXPECT_FALSE(PaneShows(kDiskDeepScanLink)) << "the pane advises as after a scan that found nothing";
                if (!failedShot) guitest::SaveScreenshot(guitest::Grab(frame_.get()), "full_scan_mft_unreadable");
                failedShot = true;
            }
            EXPECT_EQ(ImageDigest(image), digest);
            continue;
        }
        EXPECT_EQ(g_RecoveryEngine.GetFileSystemName(), c.fat ? "FAT32" : "NTFS");
        if (!Tree().GetRootItem()) {
            ADD_FAILURE() << "no tree";
            continue;
        }
        std::vector<writerharness::ManifestEntry> kept;
        for (const auto& entry : writerharness::ReadManifest(c.fixture, c.volume))
            if (entry.state == "live" || entry.state == "deleted") kept.push_back(entry);
        const auto listed = ClickEveryItem(*panes_);
        EXPECT_EQ(ExpectFoldersListManifestFiles(listed, kept, false, c.fat, c.what), kept.size());
        if (!listedShot) guitest::SaveScreenshot(guitest::Grab(frame_.get()), "full_scan_boot_sector_copy");
        listedShot = true;
        RecoverAllAndCompare(kept, c.fat);
        EXPECT_EQ(ImageDigest(image), digest) << "the scan or the recovery wrote to the disk";
    }
}

// The first line of each block of the range dialog's map, with the block's first sector.
std::vector<std::pair<uint64_t, std::string>> MapLines(CDLGRecoveryDiskRange& dialog) {
    std::vector<std::pair<uint64_t, std::string>> lines;
    for (int i = 0; CStaticEx* block = dialog.DiskMap()->Block(i); ++i)
        lines.emplace_back(uint64_t(block->GetStart()), block->HeadLine().toStdString());
    return lines;
}

// The same lines as the disk model names its nodes of disk 0.
std::vector<std::pair<uint64_t, std::string>> ModelLines() {
    std::vector<std::pair<uint64_t, std::string>> lines;
    for (int rc = g_MyPartition.FirstPartition(0); rc == 2 && !g_MyPartition.PartitionCursorAtEnd();
         rc = g_MyPartition.NextPartition()) {
        char name[256] = {}, fileSystem[256] = {};
        int disk = 0;
        uint8_t listed = 0;
        uint64_t start = 0;
        g_MyPartition.GetCursorPartition(name, fileSystem, &disk, &listed, &start);
        lines.emplace_back(start, std::string(name) + (fileSystem[0] ? " (" + std::string(fileSystem) + ")" : ""));
    }
    return lines;
}

// Partitions of the table whose own boot sector is zeroed, their copies whole, as a failing disk or a
// stray write leaves them: the range dialog's map names each block as its volume is read, by the
// copy's file system and the label read through it, the other blocks as the disk model names them
// (the model keeps "Unformatted"); the block clicked and scanned lists every file of the manifest under
// a root named as the block is (not "(*)New Volume"), and Recover writes each one identical to its
// source, in a folder of the root's name. The disk is never written.
TEST_F(DamagedVolumeWindow, TheRangeMapNamesPartitionsByTheCopiesTheirVolumesAreReadThrough) {
    if (!FileExists(FixturePath("disk_mbr.img"))) GTEST_SKIP() << "disk_mbr is not built";
    struct Case {
        const char* volume;  // in the manifest
        uint64_t first;
        bool fat;
        const char* root;  // the result's root: the block's name and file system
    } cases[] = {{"1", 2048, false, "(*)KVMBRNTFS1 (NTFS)"}, {"2", 51200, true, "(*)KVMBRFAT2 (FAT32)"}};
    const std::pair<uint64_t, std::string> throughCopies[] = {{2048, "(*)KVMBRNTFS1 (NTFS)"},
                                                               {51200, "(*)KVMBRFAT2 (FAT32)"}};
    bool shot = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        const std::string image = OpenDamaged(
            "disk_mbr",
            [](const std::string& copy, uint64_t) {
                BootZeroed(copy, 2048 * 512);
                BootZeroed(copy, 51200 * 512);
            },
            0);
        const std::string digest = ImageDigest(image);
        DiskModel model;
        std::vector<std::pair<uint64_t, std::string>> want = ModelLines(), shown;
        for (auto& [start, line] : want)
            for (const auto& [first, named] : throughCopies)
                if (start == first) line = named;
        bool picked = false;
        std::vector<std::string> texts;
        {
            ScopedMessageBoxes boxes;
            ModalUser user;
            user.onDiskRange = [&](CDLGRecoveryDiskRange& dialog) {
                shown = MapLines(dialog);
                if (!shot) guitest::SaveScreenshot(guitest::Grab(&dialog), "disk_range_map_through_copies");
                shot = true;
                FilterAllFilesThroughTheButton(dialog);
                picked = diskrange::PickBlockAndScan(dialog, int64_t(c.first));
                if (!picked) QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
            };
            ClickFullScan();
            for (const auto& call : boxes.calls()) texts.push_back(call.text);
        }
        EXPECT_EQ(shown, want);
        ASSERT_TRUE(picked) << "no block starts at " << c.first;
        char name[512] = {}, fileSystem[512] = {};
        uint64_t total = 0, free = 0, used = 0;
        g_MyPartition.GetPartitionDetails(0, c.first, name, &total, &free, &used, fileSystem);
        EXPECT_STREQ(fileSystem, "Unformatted") << "the disk model keeps what the boot sector says";
        EXPECT_EQ(texts, std::vector<std::string>{kCopyNotice});
        EXPECT_EQ(g_i64ScanStartLba, int64_t(c.first));
        EXPECT_EQ(g_RecoveryEngine.GetFileSystemName(), c.fat ? "FAT32" : "NTFS");
        ASSERT_NE(Tree().GetRootItem(), nullptr);
        // Recover (below) finds every file in the folder the root names.
        EXPECT_EQ(Tree().GetItemText(Tree().GetRootItem()).toStdString(), c.root);
        std::vector<writerharness::ManifestEntry> kept;
        for (const auto& entry : writerharness::ReadManifest("disk_mbr", c.volume))
            if (entry.state == "live" || entry.state == "deleted") kept.push_back(entry);
        const auto listed = ClickEveryItem(*panes_);
        EXPECT_EQ(ExpectFoldersListManifestFiles(listed, kept, false, c.fat, c.volume), kept.size());
        RecoverAllAndCompare(kept, c.fat);
        EXPECT_EQ(ImageDigest(image), digest) << "the dialog, the scan or the recovery wrote to the disk";
    }
}

// An NTFS volume whose boot sector is zeroed, scanned from its start over more sectors than it holds,
// as a user types a range not knowing where the volume ends: one sector past its copy, or up to the
// disk's last sector. The scan reads the volume through the copy its own MFT records place (with one
// notice), the tree lists every file of the manifest and Recover writes each one identical; on 512-
// and 4,096-byte sectors, clusters of 4 KiB and 2 MiB. Over a range ending before the copy, the scan
// says that the boot sector at the range's start is damaged or missing and that Partition Recovery
// finds the volume, never saying that the master file table cannot be read; with the copy zeroed
// too, nothing lists the volume, and the scan sends the user to the deep scans. A range starting on
// free space, or on a FAT32 volume whose boot sector and copy are gone, names the volume Partition
// Recovery finds further in.
TEST_F(DamagedVolumeWindow, ARangeLongerThanTheVolumeIsReadThroughTheCopyItsRecordsPlace) {
    enum class Ends { kListed, kNoKnownSignature, kBootDamaged, kVolumeFurtherIn };
    struct Case {
        const char* what;
        const char* fixture;
        uint32_t sectorBytes;  // the disk's: 4,096 opens it with "@4096"
        const char* volume;    // in the manifest
        const char* entry;     // the volume's start in the info
        Damage damage;
        int64_t rangeShift;     // sectors from the volume's start to the range's
        uint64_t rangeSectors;  // 0: to the disk's last sector
        bool fat;
        Ends ends;
        uint64_t furtherIn = 0;  // kVolumeFurtherIn: the first sector the message names
    };
    const auto fat32BootAndCopyZeroed = [](const std::string& image, uint64_t start) {
        Zero(image, start + 6 * 512, 512);
        Zero(image, start, 512);
    };
    const Case cases[] = {
        {"NTFS, a sector past the copy", "disk_wiped", 512, "2", "lost.2", BootZeroed, 0, 49153, false, Ends::kListed},
        {"NTFS, to the disk's last sector", "disk_wiped", 512, "2", "lost.2", BootZeroed, 0, 0, false, Ends::kListed},
        {"NTFS at 63, a sector past the copy", "disk_ntfs63", 512, "1", "lost.1", BootZeroed, 0, 81921, false,
         Ends::kListed},
        {"NTFS at 63, to the disk's last sector", "disk_ntfs63", 512, "1", "lost.1", BootZeroed, 0, 0, false,
         Ends::kListed},
        {"NTFS on 4,096-byte sectors, a sector past the copy", "disk_ntfs_4k256", 4096, "1", "lost.1", BootZeroed, 0,
         16385, false, Ends::kListed},
        {"NTFS on 4,096-byte sectors, to the disk's last sector", "disk_ntfs_4k256", 4096, "1", "lost.1", BootZeroed,
         0, 0, false, Ends::kListed},
        {"NTFS of 2 MiB clusters, to the disk's last sector", "disk_ntfs_big_clusters", 512, "2", "lost.2",
         BootZeroed, 0, 0, false, Ends::kListed},
        {"NTFS whose copy is zeroed too, to the disk's last sector", "disk_wiped", 512, "2", "lost.2",
         AndBootZeroed(NtfsCopyZeroed), 0, 0, false, Ends::kNoKnownSignature},
        {"NTFS, a range ending before the copy", "disk_wiped", 512, "2", "lost.2", BootZeroed, 0, 40000, false,
         Ends::kBootDamaged},
        {"free space before the NTFS volume, to the disk's last sector", "disk_wiped", 512, "2", "lost.2", BootZeroed,
         -2048, 0, false, Ends::kVolumeFurtherIn, 86016},
        {"a FAT32 volume, to the disk's last sector", "disk_wiped", 512, "1", "lost.1", Intact, 0, 0, true,
         Ends::kListed},
        {"a FAT32 volume whose boot sector and copy are zeroed, to the disk's last sector", "disk_wiped", 512, "1",
         "lost.1", fat32BootAndCopyZeroed, 0, 0, true, Ends::kVolumeFurtherIn, 86016},
    };
    bool listedShot = false, damagedShot = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!FileExists(FixturePath(std::string(c.fixture) + ".img"))) GTEST_SKIP() << c.fixture << " is not built";
        const int64_t volumeStart = int64_t(writerharness::InfoStartSector(c.fixture, c.entry));
        ASSERT_GT(volumeStart, 0);
        if (frame_) FastScanWindow::TearDown();
        const std::string image = folder_.CopyFixture(std::string(c.fixture) + ".img");
        c.damage(image, uint64_t(volumeStart) * c.sectorBytes);
        OpenDisk(image, c.sectorBytes == 512 ? "" : "@" + std::to_string(c.sectorBytes));
        g_DiskGeometry[0].bytesPerSector = c.sectorBytes;  // as the start-up disk scan records the disk
        const std::string digest = ImageDigest(image);
        const int64_t rangeStart = volumeStart + c.rangeShift;
        const uint64_t rangeSectors =
            c.rangeSectors ? c.rangeSectors : fs::file_size(image) / c.sectorBytes - uint64_t(rangeStart);
        ScopedDiskRange range({0, rangeStart, rangeSectors, "Lost partition", IDOK, SearchFilterBy(AllFiles)});
        std::vector<std::string> expected;
        if (c.ends == Ends::kListed && !c.fat) expected.push_back(kCopyNotice);
        if (c.ends == Ends::kNoKnownSignature) expected.push_back(kNoKnownSignature);
        if (c.ends == Ends::kBootDamaged) expected.push_back(kBootDamaged);
        if (c.ends == Ends::kVolumeFurtherIn) expected.push_back(VolumeFurtherIn(c.furtherIn));
        std::vector<int> jobs{kPartitionSearchJob};
        if (c.ends == Ends::kListed) jobs = c.fat ? std::vector<int>{1} : std::vector<int>{1, 3};
        EXPECT_EQ(ClickFullScanSeeing(jobs), expected);
        EXPECT_EQ(g_bJobRunning.load(), 0);
        if (c.ends != Ends::kListed) {
            EXPECT_EQ(Tree().GetRootItem(), nullptr) << "a scan that read no volume shows a tree";
            if (c.ends == Ends::kBootDamaged && !damagedShot)
                guitest::SaveScreenshot(guitest::Grab(frame_.get()), "full_scan_boot_sector_missing");
            damagedShot = damagedShot || c.ends == Ends::kBootDamaged;
            EXPECT_EQ(ImageDigest(image), digest);
            g_DiskGeometry[0] = DiskGeometryEntry{};
            continue;
        }
        EXPECT_EQ(g_RecoveryEngine.GetFileSystemName(), c.fat ? "FAT32" : "NTFS");
        if (!Tree().GetRootItem()) {
            ADD_FAILURE() << "no tree";
            g_DiskGeometry[0] = DiskGeometryEntry{};
            continue;
        }
        std::vector<writerharness::ManifestEntry> kept;
        for (const auto& entry : writerharness::ReadManifest(c.fixture, c.volume))
            if (entry.state == "live" || entry.state == "deleted") kept.push_back(entry);
        const auto listed = ClickEveryItem(*panes_);
        EXPECT_EQ(ExpectFoldersListManifestFiles(listed, kept, false, c.fat, c.what), kept.size());
        if (!listedShot && !c.fat) guitest::SaveScreenshot(guitest::Grab(frame_.get()), "full_scan_range_past_volume");
        listedShot = listedShot || !c.fat;
        RecoverAllAndCompare(kept, c.fat);
        EXPECT_EQ(ImageDigest(image), digest) << "the scan or the recovery wrote to the disk";
        g_DiskGeometry[0] = DiskGeometryEntry{};
    }
}

// An NTFS volume shrunk by ntfsresize whose boot sector and new copy are gone, the copy of its former
// size left where its former partition ended: Partition Recovery lists it from its start to that
// copy. A range that reaches the copy (the row, or up to the disk's last sector) reads the volume
// through it as the row does (with one notice), every file of the manifest identical; a range that
// does not (the volume's extent now, or less) says that Partition Recovery finds the volume. On 512-
// and 4,096-byte sectors, clusters of 4 KiB and 64 KiB. The disk is never written.
TEST_F(DamagedVolumeWindow, AShrunkVolumeWithoutItsNewCopyIsReadThroughItsFormerCopy) {
    struct Shape {
        const char* fixture;
        uint32_t sectorBytes;
        uint64_t first, copy, formerCopy;  // the disk's sectors, as the info gives them
    };
    const Shape shapes[] = {{"disk_ntfs_shrunk_64k_large", 512, 2048, 232097, 402047},
                            {"disk_ntfs_shrunk_4k", 512, 2048, 162050, 302047},
                            {"disk_ntfs_shrunk_64k_even", 512, 2048, 162047, 302047},
                            {"disk_ntfs_shrunk_s4096", 4096, 256, 20260, 40255}};
    enum class Last { kFormerCopy, kDiskEnd, kCopy, kHalf };
    struct Range {
        const char* what;
        Last last;
        bool read;  // through the former copy; else Partition Recovery's sentence
    };
    const Range ranges[] = {{"the row Partition Recovery lists", Last::kFormerCopy, true},
                            {"to the disk's last sector, past the former copy", Last::kDiskEnd, true},
                            {"the volume's extent now, up to its new copy's sector", Last::kCopy, false},
                            {"half the volume", Last::kHalf, false}};
    for (const Shape& shape : shapes) {
        if (!FileExists(FixturePath(std::string(shape.fixture) + ".img"))) GTEST_SKIP() << shape.fixture;
        for (const Range& r : ranges) {
            SCOPED_TRACE(std::string(shape.fixture) + ": " + r.what);
            if (frame_) FastScanWindow::TearDown();
            const std::string image = folder_.CopyFixture(std::string(shape.fixture) + ".img");
            BootZeroed(image, shape.first * shape.sectorBytes);
            Zero(image, shape.copy * shape.sectorBytes, shape.sectorBytes);
            OpenDisk(image, shape.sectorBytes == 512 ? "" : "@" + std::to_string(shape.sectorBytes));
            g_DiskGeometry[0].bytesPerSector = shape.sectorBytes;
            const std::string digest = ImageDigest(image);
            const uint64_t diskLast = fs::file_size(image) / shape.sectorBytes - 1;
            const uint64_t last = r.last == Last::kFormerCopy ? shape.formerCopy
                                  : r.last == Last::kDiskEnd  ? diskLast
                                  : r.last == Last::kCopy     ? shape.copy
                                                              : shape.first + (shape.copy - shape.first) / 2;
            ScopedDiskRange range({0, int64_t(shape.first), last - shape.first + 1, "Lost partition", IDOK,
                                   SearchFilterBy(AllFiles)});
            // The row itself opens through the copy in its last sector, with no search.
            std::vector<int> jobs;
            if (r.last != Last::kFormerCopy) jobs.push_back(kPartitionSearchJob);
            if (r.read) jobs.insert(jobs.end(), {1, 3});
            EXPECT_EQ(ClickFullScanSeeing(jobs), std::vector<std::string>{r.read ? kCopyNotice : kBootDamaged});
            EXPECT_EQ(g_bJobRunning.load(), 0);
            if (!r.read) {
                EXPECT_EQ(Tree().GetRootItem(), nullptr);
            } else if (!Tree().GetRootItem()) {
                ADD_FAILURE() << "no tree";
            } else {
                std::vector<writerharness::ManifestEntry> kept;
                for (const auto& entry : writerharness::ReadManifest(shape.fixture, "1"))
                    if (entry.state == "live" || entry.state == "deleted") kept.push_back(entry);
                const auto listed = ClickEveryItem(*panes_);
                EXPECT_EQ(ExpectFoldersListManifestFiles(listed, kept, false, false, r.what), kept.size());
                RecoverAllAndCompare(kept, false);
            }
            EXPECT_EQ(ImageDigest(image), digest) << "the search, the scan or the recovery wrote to the disk";
            g_DiskGeometry[0] = DiskGeometryEntry{};
        }
    }
}

// A value of NAME.info ("" when missing).
std::string InfoValue(const std::string& fixture, const std::string& key) {
    std::ifstream info(FixturePath(fixture + ".info"));
    for (std::string line; std::getline(info, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

const std::string kLongerRangeReads = "A Full Scan over a longer range reads them.";

// An NTFS volume whose count a tool lowered below files (b.bin and e.bin lie past it), its boot
// sector zeroed and mkntfs's copy at its old end gone: Partition Recovery lists it from its start
// to the lowered copy. The user types its start and the disk's last sector in the Disk Range
// dialog: nothing opens there, the search runs and the volume is read through its row, but its
// files' data within the range typed, so Save Files of everything writes each file past the count
// byte for byte and says nothing of a longer range. Typed up to the copy, the row's own length, the
// volume opens with no search and those files are written at their length but not their bytes, the
// notice naming a longer Full Scan. The deleted filler, whose sector the copy went over, is not
// compared. The disk is never written.
TEST_F(DamagedVolumeWindow, ThroughPartitionRecoverysRowFilesPastTheCountAreReadWithinTheTypedRange) {
    const char* const fixture = "disk_ntfs_past_count_8k";
    if (!FileExists(FixturePath(std::string(fixture) + ".img"))) GTEST_SKIP() << fixture << " is not built";
    const uint64_t first = writerharness::InfoStartSector(fixture, "lost.1");
    const uint64_t copy = std::stoull(InfoValue(fixture, "copy"));
    std::set<std::string> past;
    {
        std::istringstream list(InfoValue(fixture, "past"));
        for (std::string path; std::getline(list, path, ',');) past.insert(path);
    }
    ASSERT_GT(first, 0u);
    ASSERT_FALSE(past.empty());
    const std::string filler = "filler 1.bin";
    struct Case {
        const char* what;
        const char* shot;  // of the range dialog, the range typed
        bool toDiskEnd;    // else up to the copy the row ends at
    };
    const Case cases[] = {
        {"typed to the disk's last sector, past the row", "disk_range_typed_past_the_row", true},
        {"typed as long as the row", "disk_range_typed_as_the_row", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = OpenDamaged(fixture, BootZeroed, first * 512);
        const std::string digest = ImageDigest(image);
        const uint64_t last = c.toDiskEnd ? fs::file_size(image) / 512 - 1 : copy;
        DiskModel model;
        std::vector<std::string> texts;
        {
            ScopedMessageBoxes boxes;
            ModalUser user;
            user.onDiskRange = [&](CDLGRecoveryDiskRange& dialog) {
                FilterAllFilesThroughTheButton(dialog);
                diskrange::TypeRange(dialog, QString::number(first), QString::number(last));
                guitest::SaveScreenshot(guitest::Grab(&dialog), c.shot);
                diskrange::PressScan(dialog);
            };
            ClickFullScan();
            for (const auto& call : boxes.calls()) texts.push_back(call.text);
            EXPECT_EQ(user.diskRanges, 1);
            // Past the row, nothing opens at the start: the volume is read through the row the
            // search lists. The row itself opens through the copy in its last sector.
            const std::vector<int> jobs =
                c.toDiskEnd ? std::vector<int>{kPartitionSearchJob, 1, 3} : std::vector<int>{1, 3};
            EXPECT_EQ(user.jobKinds, jobs);
        }
        EXPECT_EQ(texts, std::vector<std::string>{kCopyNotice});
        EXPECT_EQ(g_i64ScanStartLba, int64_t(first));
        EXPECT_EQ(g_RecoveryEngine.GetFileSystemName(), "NTFS");
        EXPECT_EQ(g_bJobRunning.load(), 0);
        ASSERT_NE(Tree().GetRootItem(), nullptr);
        std::vector<writerharness::ManifestEntry> kept;
        for (const auto& entry : writerharness::ReadManifest(fixture, "1"))
            if (entry.state == "live" || entry.state == "deleted") kept.push_back(entry);
        EXPECT_EQ(ExpectFoldersListManifestFiles(ClickEveryItem(*panes_), kept, false, false, c.what), kept.size());

        // Every file ticked through the top item, then Save Files.
        panes_->Click(Tree().GetRootItem(), TVHT_ONITEMSTATEICON);
        guitest::PumpEvents();
        texts.clear();
        {
            ModalUser user;
            ScopedMessageBoxes boxes;
            QTest::mouseClick(&List()->m_btnRecover, Qt::LeftButton);
            for (const auto& call : boxes.calls()) texts.push_back(call.text);
        }
        if (c.toDiskEnd) {
            guitest::SaveScreenshot(guitest::Grab(frame_.get()), "full_scan_row_files_saved");
            EXPECT_EQ(texts, std::vector<std::string>{"Successful."});
        } else {
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_NE(texts[0].find("data lies past the end of the volume as its boot sector counts it"),
                      std::string::npos)
                << texts[0];
            EXPECT_NE(texts[0].find(kLongerRangeReads), std::string::npos) << texts[0];
        }
        // Save Files writes into one new folder of the destination.
        std::string folder;
        for (const auto& made : fs::directory_iterator(out_.path())) folder = made.path().string();
        ASSERT_FALSE(folder.empty());
        const std::string top = Tree().GetItemText(Tree().GetRootItem()).toStdString();
        size_t pastCompared = 0;
        for (const auto& entry : kept) {
            if (entry.path == filler) continue;
            const std::string file = writerharness::ExpectedOutput(folder, top, entry.path);
            if (!FileExists(file)) {
                for (const std::string& written : writerharness::FilesBelow(folder)) ADD_FAILURE() << written;
                FAIL() << entry.path << " not written as " << file;
            }
            EXPECT_EQ(fs::file_size(file), entry.size) << entry.path;
            const bool isPast = past.count(entry.path) == 1;
            pastCompared += isPast;
            if (isPast && !c.toDiskEnd) {
                EXPECT_NE(guitest::Sha256OfFile(file), entry.sha256) << entry.path << " read past the row";
            } else {
                EXPECT_EQ(guitest::Sha256OfFile(file), entry.sha256) << entry.path;
            }
        }
        EXPECT_EQ(pastCompared, past.size());
        fs::remove_all(folder);
        EXPECT_EQ(ImageDigest(image), digest) << "the search, the scan or Save Files wrote to the disk";
    }
}

// A Full Scan from sector 0 to the disk's last sector, as a new user asks for the whole disk, on a
// disk whose table is empty and whose first volume lost its boot sector (its copy whole) or kept it:
// nothing opens at sector 0, and the message names the first sector of the first volume Partition
// Recovery lists, never the deep scans; NTFS of 4 KiB, 64 KiB clusters and counting its whole
// partition, at 63, on 4,096-byte sectors, and FAT32. Where nothing on the disk is listed, the deep
// scans are what is left.
TEST_F(DamagedVolumeWindow, AWholeDiskRangeNamesTheFirstVolumePartitionRecoveryLists) {
    struct Case {
        const char* what;
        const char* fixture;
        uint32_t sectorBytes;
        std::function<void(const std::string& image)> damage;
        uint64_t named;  // 0: none, the deep-scan sentence
    };
    const auto bootZeroedAt = [](uint64_t byte) {
        return [byte](const std::string& image) { BootZeroed(image, byte); };
    };
    const Case cases[] = {
        {"NTFS at 2048 counting its whole partition, boot sector zeroed", "disk_ntfs_wholecount", 512,
         bootZeroedAt(2048 * 512), 2048},
        {"NTFS of 64 KiB clusters at 2048, boot sector zeroed", "disk_ntfs_shrunk_64k_even", 512,
         bootZeroedAt(2048 * 512), 2048},
        {"NTFS at 63, boot sector zeroed", "disk_ntfs63", 512, bootZeroedAt(63 * 512), 63},
        {"NTFS at 256 on 4,096-byte sectors, boot sector zeroed", "disk_ntfs_4k256", 4096, bootZeroedAt(256 * 4096),
         256},
        {"FAT32 at 2048, boot sector zeroed", "disk_wiped", 512, bootZeroedAt(2048 * 512), 2048},
        {"FAT32 of 4,096-byte sectors at 2048, boot sector zeroed", "disk_fat32_s4096", 512, bootZeroedAt(2048 * 512),
         2048},
        {"NTFS at 2048 whole, the table empty", "disk_ntfs_wholecount", 512, [](const std::string&) {}, 2048},
        {"NTFS at 63 whose boot sector and copy are zeroed", "disk_ntfs63", 512,
         [](const std::string& image) {
             NtfsCopyZeroed(image, 63 * 512);
             BootZeroed(image, 63 * 512);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!FileExists(FixturePath(std::string(c.fixture) + ".img"))) GTEST_SKIP() << c.fixture << " is not built";
        if (frame_) FastScanWindow::TearDown();
        const std::string image = folder_.CopyFixture(std::string(c.fixture) + ".img");
        c.damage(image);
        OpenDisk(image, c.sectorBytes == 512 ? "" : "@" + std::to_string(c.sectorBytes));
        g_DiskGeometry[0].bytesPerSector = c.sectorBytes;
        const std::string digest = ImageDigest(image);
        ScopedDiskRange range({0, 0, fs::file_size(image) / c.sectorBytes, "Lost partition", IDOK,
                               SearchFilterBy(AllFiles)});
        EXPECT_EQ(ClickFullScanSeeing({kPartitionSearchJob}),
                  std::vector<std::string>{c.named ? VolumeFurtherIn(c.named) : kNoKnownSignature});
        EXPECT_EQ(g_bJobRunning.load(), 0);
        EXPECT_EQ(Tree().GetRootItem(), nullptr);
        EXPECT_EQ(ImageDigest(image), digest);
        g_DiskGeometry[0] = DiskGeometryEntry{};
    }
}

// Holds the search where a user watches it: the worker's block read number `holdAt` (reads of other
// sizes and of the window's own thread aside) waits until a stop is asked for. It holds once.
class SearchHold {
public:
    explicit SearchHold(int holdAt) {
        Blocks() = 0;
        HoldAt() = holdAt;
        Held() = false;
        Window() = std::this_thread::get_id();
        win32::SetDeviceReadObserver(Observe);
    }
    ~SearchHold() { win32::SetDeviceReadObserver(nullptr); }
    SearchHold(const SearchHold&) = delete;
    SearchHold& operator=(const SearchHold&) = delete;
    static bool held() { return Held(); }

private:
    static void Observe(const void*, DWORD bytes) {
        if (std::this_thread::get_id() == Window() || bytes != kSearchBlockBytes) return;
        if (++Blocks() != HoldAt()) return;
        Held() = true;
        while (!g_bStopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    static std::atomic<int>& Blocks() {
        static std::atomic<int> blocks{0};
        return blocks;
    }
    static std::atomic<int>& HoldAt() {
        static std::atomic<int> at{0};
        return at;
    }
    static std::atomic<bool>& Held() {
        static std::atomic<bool> held{false};
        return held;
    }
    static std::thread::id& Window() {
        static std::thread::id id;
        return id;
    }
};

const std::string kSearchStopped =
    "The search for a volume in these sectors was stopped before it ended. A Full Scan of the same sectors runs it "
    "again.";

// The texts "Time Remaining" may show once the search has come `reached` of `total` sectors in
// `elapsed` seconds, give or take the seconds a slow run adds.
std::set<std::string> RemainingTexts(uint64_t reached, uint64_t total, int64_t elapsed) {
    std::set<std::string> texts;
    for (int64_t seconds = elapsed; seconds <= elapsed + 3; ++seconds) {
        const int64_t rate = int64_t(reached) / seconds, left = int64_t(total - reached) / rate;
        texts.insert(std::to_string(left / 3600) + ":" + std::to_string(left % 3600 / 60) + ":" +
                     std::to_string(left % 60));
    }
    return texts;
}

// The Full Scan's search, watched in its job dialog and stopped with Cancel, as a user does over a
// range where nothing opens: a blank disk of 1 GiB typed from sector 0 (no partition name) or on a
// listed block (a name in brackets), and the NTFS volume whose boot sector is zeroed and whose copy
// is not in the range, over which the search goes on to the disk's end. The "Device:" line names the
// disk as the Disk Deep Scan's job does; the current progress is the total's, how far the search has
// come into its sectors (the sectors of the 50 blocks it has counted once it holds at its 60th);
// "Time Remaining" says "Calculating..." until the job has run long enough to tell (its clock put back
// 100 seconds), then the time left at that pace, and never a figure while nothing is counted. Cancel
// gives the sentence that the search was stopped, not the boot sector's verdict; no tree, the disk
// unchanged.
TEST_F(DamagedVolumeWindow, TheSearchJobNamesTheDiskShowsItsProgressAndSaysWhenItWasStopped) {
    struct Case {
        const char* what;
        const char* fixture;  // "": a blank disk of 1 GiB
        int64_t start;
        uint64_t sectors;  // 0: to the disk's last sector
        const char* partitionName;
        int holdAt;        // the search's block read it is held at
        uint64_t reached;  // the sectors its progress then shows
    };
    const Case cases[] = {
        {"a blank disk typed from sector 0", "", 0, 0, "", 60, 50 * 800},
        {"a blank disk typed on a listed block", "", 2048, 0, "(*)KVDATA (NTFS)", 60, 50 * 800},
        {"held before the search counts a block", "", 0, 0, "", 10, 0},
        {"an NTFS volume whose boot sector is zeroed, its copy past the range", "disk_wiped", 86016, 40000,
         "(*)KVWIPEDNTFS (NTFS)", 2, 0},
    };
    bool shot = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string image;
        if (*c.fixture) {
            if (!FileExists(FixturePath(std::string(c.fixture) + ".img"))) GTEST_SKIP() << c.fixture << " is not built";
            image = OpenDamaged(c.fixture, BootZeroed, uint64_t(c.start) * 512);
        } else {
            if (frame_) FastScanWindow::TearDown();
            image = folder_ / "blank.img";
            { std::ofstream(image, std::ios::binary | std::ios::trunc); }
            fs::resize_file(image, uint64_t{1} << 30);
            OpenDisk(image);
        }
        const std::string digest = ImageDigest(image);
        const uint64_t diskSectors = fs::file_size(image) / 512;
        const uint64_t rangeSectors = c.sectors ? c.sectors : diskSectors - uint64_t(c.start);
        // The search covers the range, and the disk's end past it where the start shows a volume.
        const uint64_t searched = *c.fixture ? diskSectors - uint64_t(c.start) : rangeSectors;
        ScopedDiskRange range({0, c.start, rangeSectors, c.partitionName, IDOK, SearchFilterBy(AllFiles)});
        SearchHold hold(c.holdAt);
        std::vector<std::string> texts;
        bool watched = false;
        {
            ScopedMessageBoxes boxes;
            ModalUser user;
            user.onJob = [&](CDLGMultyProcess2& job) {
                if (g_nJobKind.load() != kPartitionSearchJob) return;
                watched = true;
                for (int waited = 0; !SearchHold::held() && waited < 20000; waited += 10) QTest::qWait(10);
                ASSERT_TRUE(SearchHold::held());
                // A tick of the slow timer fills the status lines.
                QTest::qWait(1100);
                EXPECT_EQ(job.CellText(1, 0), "Partition Recovering");
                EXPECT_EQ(job.CellText(2, 0), " \t  Device:");
                EXPECT_EQ(job.CellText(2, 1), "Hard disk 0");
                const QString percent = CDLGMultyProcess2::PercentText(c.reached, searched, kPartitionSearchJob);
                EXPECT_EQ(job.TotalPercentText(), percent);
                EXPECT_EQ(job.StepPercentText(), percent) << "the current progress is the search's";
                EXPECT_EQ(job.StepBar()->value(), job.TotalBar()->value());
                EXPECT_EQ(job.CellText(7, 1), "Calculating...") << "too soon to tell";
                // As if the search had run for 100 seconds: long enough to tell from its pace.
                g_u64ScanStartSeconds = g_u64ScanStartSeconds.load() - 100;
                QTest::qWait(1500);
                EXPECT_EQ(job.CellText(7, 0), " \t  Time Remaining:");
                const std::string remaining = job.CellText(7, 1).toStdString();
                if (c.reached > 0) {
                    EXPECT_TRUE(RemainingTexts(c.reached, searched, 100).count(remaining)) << remaining;
                } else {
                    EXPECT_EQ(remaining, "Calculating...") << "no figure while nothing is counted";
                }
                if (!shot && c.reached > 0) guitest::SaveScreenshot(guitest::Grab(&job), "full_scan_search_progress");
                shot = shot || c.reached > 0;
                QTest::mouseClick(job.CancelButton(), Qt::LeftButton);
            };
            ClickFullScan();
            for (const auto& call : boxes.calls()) texts.push_back(call.text);
            EXPECT_EQ(user.jobKinds, std::vector<int>{kPartitionSearchJob});
        }
        EXPECT_TRUE(watched);
        EXPECT_EQ(texts, std::vector<std::string>{kSearchStopped});
        EXPECT_EQ(g_bJobRunning.load(), 0);
        EXPECT_EQ(g_bStopRequested.load(), 0) << "no stop is left for the next job";
        EXPECT_EQ(Tree().GetRootItem(), nullptr);
        EXPECT_EQ(ImageDigest(image), digest);
    }
}

// A live file whose first cluster's link is free in every FAT copy, the cluster after it the first
// of another file: F01.BIN (cluster 256) made to claim 1,000 bytes, F02.BIN beginning at 257. Its
// preview in the Full Scan's list ends where Recover's copy of it ends, at its own cluster, and
// never holds the next file's bytes; Recover says it could not be recovered completely.
TEST_F(DamagedVolumeWindow, APreviewOfALiveFileWhoseFirstLinkIsLostEndsWhereRecoverEnds) {
    const char* const fixture = "disk_fat32_split_folder";
    if (!FileExists(FixturePath(std::string(fixture) + ".img"))) GTEST_SKIP() << fixture << " is not built";
    constexpr uint64_t kStart = 2048 * 512, kFirst = 256;
    uint64_t dataStart = 0;
    const Damage damage = [&](const std::string& image, uint64_t start) {
        const std::vector<uint8_t> boot = ReadAt(image, start, 512);
        const uint64_t reserved = le::U16(&boot[14]), fatSectors = le::U32(&boot[36]);
        dataStart = start + (reserved + 2 * fatSectors) * 512;
        const uint64_t sub = dataStart + (128 - 2) * 512;  // SUB's first cluster
        const std::vector<uint8_t> entries = ReadAt(image, sub, 512);
        for (uint64_t at = 0; at < 512; at += 32)
            if (std::equal(entries.begin() + at, entries.begin() + at + 11, "F01     BIN"))
                WriteAt(image, sub + at + 28, std::vector<uint8_t>{0xE8, 0x03, 0, 0});
        for (uint64_t fat = 0; fat < 2; ++fat) Zero(image, start + (reserved + fat * fatSectors) * 512 + kFirst * 4, 4);
    };
    const std::string image = OpenDamaged(fixture, damage, kStart);
    const std::vector<uint8_t> own = ReadAt(image, dataStart + (kFirst - 2) * 512, 512);
    const std::vector<uint8_t> next = ReadAt(image, dataStart + (kFirst - 1) * 512, 512);
    const std::string digest = ImageDigest(image);
    ScopedDiskRange range({0, 2048, 81920, "Lost partition", IDOK, SearchFilterBy(AllFiles)});
    {
        ScopedMessageBoxes boxes;
        ModalUser user;
        ClickFullScan();
        EXPECT_TRUE(boxes.calls().empty());
    }
    HTREEITEM sub = Tree().GetChildItem(Tree().GetRootItem());
    while (sub && Tree().GetItemText(sub).toStdString() != "SUB") sub = Tree().GetNextSiblingItem(sub);
    ASSERT_NE(sub, nullptr);
    panes_->Click(sub, TVHT_ONITEMLABEL);
    CListCtrlEx& list = List()->m_listFiles;
    int row = 0;
    while (row < list.GetItemCount() && list.GetItemText(row, 0).toStdString() != "F01.BIN") ++row;
    ASSERT_LT(row, list.GetItemCount());
    EXPECT_EQ(list.GetItemText(row, 3).toStdString(), std::to_string(kFirst));
    const QRect cell = list.visualRect(list.model()->index(row, 0));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(cell.right() - 10, cell.center().y()));
    guitest::PumpEvents();
    guitest::SaveScreenshot(guitest::Grab(frame_.get()), "full_scan_lost_first_link_preview");
    const std::vector<uint8_t> preview = ReadWholeFile(List()->m_strShownPreviewFile.toStdString());
    EXPECT_TRUE(preview == own) << preview.size() << " bytes";
    EXPECT_EQ(std::search(preview.begin(), preview.end(), next.begin(), next.begin() + 64), preview.end())
        << "the preview holds the next file's bytes";

    panes_->Click(sub, TVHT_ONITEMSTATEICON);
    guitest::PumpEvents();
    {
        ScopedMessageBoxes boxes;
        ModalUser user;
        QTest::mouseClick(&List()->m_btnRecover, Qt::LeftButton);
        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_NE(boxes.calls()[0].text.find("1 file could not be recovered completely: its data could not be read"),
                  std::string::npos)
            << boxes.calls()[0].text;
        EXPECT_NE(boxes.calls()[0].text.find("F01.BIN"), std::string::npos) << boxes.calls()[0].text;
    }
    std::string written;
    for (const auto& entry : fs::recursive_directory_iterator(out_.path()))
        if (entry.path().filename() == "F01.BIN") written = entry.path().string();
    ASSERT_FALSE(written.empty());
    EXPECT_TRUE(ReadWholeFile(written) == preview) << "the preview and Recover's copy differ";
    EXPECT_EQ(ImageDigest(image), digest) << "the scan, the preview or the recovery wrote to the disk";
}

}  // namespace

namespace {

// An empty live file is all the user ticks: Save Files writes it, empty, and says it went well,
// instead of asking for files to be ticked as if nothing were.
TEST_F(DamagedVolumeWindow, AnEmptyFileTickedAloneIsSaved) {
    const char* const fixture = "disk_fat32_split_folder";
    if (!FileExists(FixturePath(std::string(fixture) + ".img"))) GTEST_SKIP() << fixture << " is not built";
    OpenDamaged(fixture, Intact, 2048 * 512);
    ScopedDiskRange range({0, 2048, 81920, "Lost partition", IDOK, SearchFilterBy(AllFiles)});
    {
        ScopedMessageBoxes boxes;
        ModalUser user;
        ClickFullScan();
        EXPECT_TRUE(boxes.calls().empty());
    }
    panes_->Click(Tree().GetRootItem(), TVHT_ONITEMLABEL);
    CListCtrlEx& list = List()->m_listFiles;
    int row = 0;
    while (row < list.GetItemCount() && list.GetItemText(row, 0).toStdString() != "EMPTY.TXT") ++row;
    ASSERT_LT(row, list.GetItemCount());
    CRect box;
    ASSERT_TRUE(list.GetCheckBoxRect(row, 0, &box));
    // The box is given in the list's client coordinates, the header included.
    const QPoint offset = list.viewport()->geometry().topLeft() - list.contentsRect().topLeft();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                      QPoint(box.CenterPoint().x, box.CenterPoint().y) - offset);
    guitest::PumpEvents();
    ASSERT_EQ(list.GetCheck(row, 0), 2);
    {
        ScopedMessageBoxes boxes;
        ModalUser user;
        QTest::mouseClick(&List()->m_btnRecover, Qt::LeftButton);
        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_EQ(boxes.calls()[0].text, "Successful.");
    }
    std::vector<fs::path> written;
    for (const auto& entry : fs::recursive_directory_iterator(out_.path()))
        if (entry.is_regular_file()) written.push_back(entry.path());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].filename().string(), "EMPTY.TXT");
    EXPECT_EQ(fs::file_size(written[0]), 0u);
}

}  // namespace
