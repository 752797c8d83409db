// The deep scans through the recovery window as a user runs them: the Disk Deep Scan of the
// carving corpus and the Volume Deep Scan of a demo volume with the types ticked in the type
// dialog, every find listed by type and recovered; Cancel during the scan; and the failures of the
// three range and deep scans with what the user sees and the state they leave.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "base/DiskGeometry.h"
#include "recovery/carve/DeepScan.h"
#include "recovery/carve/DeepScanTypes.h"
#include "recovery/writer_harness.h"
#include "range_scan_window.h"
#include "scripted_disk_range.h"

using namespace testsupport;
using namespace panedriver;
using namespace recoverywindow;

namespace {

namespace fs = std::filesystem;

struct CorpusFile {
    std::string name, type;
    uint64_t offset = 0, size = 0;
    std::string sha256;
};

std::vector<CorpusFile> ReadCorpus() {
    std::vector<CorpusFile> files;
    std::ifstream in(FixturePath("carve_corpus.manifest"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        CorpusFile f;
        std::istringstream(line) >> f.name >> f.type >> f.offset >> f.size >> f.sha256;
        files.push_back(f);
    }
    return files;
}

// Ticks these items of the type dialog, then OK.
std::function<void(CDLGDeepFileType&)> TickTypes(std::vector<const char*> items) {
    return [items](CDLGDeepFileType& dialog) {
        for (const char* item : items) EXPECT_TRUE(guitest::ClickTreeStateIcon(dialog.Tree(), dialog.FindItem(item)));
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    };
}

// A find as the list shows it, with the folder that lists it.
struct Find {
    std::string folder;
    Row row;
};
std::vector<Find> ListedFinds(PaneDriver& panes) {
    std::vector<Find> finds;
    for (const auto& [path, rows] : ClickEveryItem(panes))
        if (!path.empty())  // the top folder holds folders only
            for (const Row& row : rows) finds.push_back({path, row});
    return finds;
}

// The type word of a per-type folder name, "recovered_jpg_files(0-3)" giving "jpg".
std::string FolderWord(const std::string& folder) {
    for (int code = 1; code <= kCarveTypeCount; ++code) {
        const CarveTypeInfo* type = CarveTypeFor(code);
        if (type && type->folder && folder.rfind(type->folder, 0) == 0) return type->word;
    }
    return "";
}

class DeepScanWindow : public RangeScanWindow {
protected:
    // The corpus as disk 0; false when it is not built.
    bool OpenCorpus() {
        if (!FileExists(FixturePath("carve_corpus.img"))) return false;
        OpenFixture("carve_corpus");
        corpusSectors_ = fs::file_size(image_) / 512;
        return true;
    }
    uint64_t corpusSectors_ = 0;
};

// The Disk Deep Scan of the corpus with every type ticked (the root): each corpus file the rules
// size exactly is listed in its type's folder at its offset with its size, and recovered with its
// bytes; every other find lies inside a corpus file.
TEST_F(DeepScanWindow, DiskDeepScanOfTheCorpusListsAndRecoversItsFiles) {
    if (!OpenCorpus()) GTEST_SKIP() << "fixture carve_corpus is not built";
    // Files whose size the rules only estimate or that they take for another type, and those they
    // leave out, as the block loop's own corpus test lists them; the type dialog offers no html.
    const std::map<std::string, std::string> otherType = {{"video.wmv", "wma"}, {"rels-first.docx", "zip"}};
    const std::set<std::string> estimated = {"drawing.vsd"};
    const std::set<std::string> missed = {"plain.docx", "libre.doc", "setup.msi", "clip-isom.mp4",
                                          "noapp0.jpg", "icon.ico",   "clip.mov",  "page.htm"};
    ScopedDiskRange range({0, 0, corpusSectors_, "", IDOK, nullptr});
    ModalUser user;
    user.onFileTypes = TickTypes({"All Supported Types"});
    std::string device;
    user.onJob = [&](CDLGMultyProcess2& job) {
        guitest::PumpEvents();
        device = job.DeviceText().toStdString();
    };
    ScopedMessageBoxes boxes;
    ClickScanButton(IDC_DISK_DEEP_SCAN);
    EXPECT_TRUE(boxes.calls().empty());
    EXPECT_EQ(ScopedDiskRange::SearchFilterShown(), 0);
    EXPECT_EQ(user.fileTypeDialogs, 1);
    EXPECT_EQ(user.jobKinds, std::vector<int>{6});
    EXPECT_EQ(device, "Hard disk 0");
    EXPECT_EQ(g_strScanMode.Get(), kScanModeDeepDisk);
    EXPECT_EQ(g_bJobRunning.load(), 0);
    ASSERT_NE(Tree().GetRootItem(), nullptr);
    guitest::SaveScreenshot(guitest::Grab(frame_.get()), "disk_deep_scan_result");

    const std::vector<Find> finds = ListedFinds(*panes_);
    std::map<uint64_t, const Find*> byOffset;
    for (const Find& find : finds) byOffset[std::stoull(find.row.position)] = &find;
    const std::vector<CorpusFile> corpus = ReadCorpus();
    ASSERT_FALSE(corpus.empty());
    const std::string output = RecoverTopItem();
    const std::string top = Tree().GetItemText(Tree().GetRootItem()).toStdString();
    size_t recovered = 0;
    for (const CorpusFile& file : corpus) {
        SCOPED_TRACE(file.name);
        const auto found = byOffset.find(file.offset);
        if (missed.count(file.name)) {
            EXPECT_EQ(found, byOffset.end());
            continue;
        }
        ASSERT_NE(found, byOffset.end());
        const Find& find = *found->second;
        const std::string word = otherType.count(file.name) ? otherType.at(file.name) : file.type;
        EXPECT_EQ(FolderWord(find.folder), word) << find.folder;
        if (estimated.count(file.name)) continue;
        EXPECT_EQ(find.row.size, std::to_string(file.size));
        const std::string path = writerharness::ExpectedOutput(output + "/", top, find.folder + "/" + find.row.name);
        ASSERT_TRUE(FileExists(path)) << path;
        EXPECT_EQ(guitest::Sha256OfFile(path), file.sha256);
        ++recovered;
    }
    EXPECT_GE(recovered, 40u);
    // A sector inside a found file may itself start like a file: such finds lie inside the corpus.
    for (const Find& find : finds) {
        const uint64_t offset = std::stoull(find.row.position);
        bool inside = false;
        for (const CorpusFile& file : corpus) inside = inside || (offset >= file.offset && offset < file.offset + file.size);
        EXPECT_TRUE(inside) << find.folder << "/" << find.row.name << " at " << offset;
    }
}

// The Volume Deep Scan of the demo disk's FAT16 volume for four picture types: one folder per
// ticked type, and every picture of the volume, live or deleted, among the recovered finds.
TEST_F(DeepScanWindow, VolumeDeepScanOfADemoVolumeRecoversItsPictures) {
    if (!FileExists(FixturePath("demo_disk.img"))) GTEST_SKIP() << "fixture demo_disk is not built";
    OpenFixture("demo_disk");
    ModalUser user;
    user.onChooser = [](CDLGDriveDataRecovery& chooser) { ChooseVolume(chooser, "e:"); };
    user.onFileTypes = TickTypes({"*.jpg  (JPEG Images)", "*.png  (Portable Network Graphics)",
                                  "*.gif  (GIF Animated Images)", "*.bmp  (Bitmap Images)"});
    std::string device;
    user.onJob = [&](CDLGMultyProcess2& job) {
        guitest::PumpEvents();
        device = job.DeviceText().toStdString();
    };
    ScopedMessageBoxes boxes;
    ClickScanButton(IDC_VOLUME_DEEP_SCAN);
    EXPECT_TRUE(boxes.calls().empty());
    EXPECT_EQ(user.choosers, 1);
    EXPECT_EQ(user.jobKinds, std::vector<int>{6});
    EXPECT_EQ(device, "e:\\");
    EXPECT_EQ(g_strScanMode.Get(), kScanModeDeepVolume);
    EXPECT_FALSE(List()->m_btnFilter.isEnabled());
    ASSERT_NE(Tree().GetRootItem(), nullptr);

    std::set<std::string> words;
    for (const Find& find : ListedFinds(*panes_)) words.insert(FolderWord(find.folder));
    EXPECT_EQ(words, (std::set<std::string>{"jpg", "png", "gif", "bmp"}));
    std::set<std::string> recovered;
    const std::string output = RecoverTopItem();
    for (const std::string& file : writerharness::FilesBelow(output)) recovered.insert(guitest::Sha256OfFile(output + "/" + file));
    size_t pictures = 0;
    for (const auto& entry : writerharness::ReadManifest("demo_disk", "3")) {
        const std::string extension = Lower(entry.path.substr(entry.path.rfind('.') + 1));
        if (entry.state == "live-dir" || entry.state == "deleted-dir") continue;
        if (extension != "jpg" && extension != "png" && extension != "gif" && extension != "bmp") continue;
        EXPECT_TRUE(recovered.count(entry.sha256)) << entry.path;
        ++pictures;
    }
    EXPECT_GE(pictures, 8u);
}

// Cancel during a Disk Deep Scan (the corpus followed by 4 GiB of empty sectors): the job dialog
// closes, the command waits for the worker, then shows the finds made so far; the next scan asks
// before it clears them and runs to its end.
TEST_F(DeepScanWindow, CancelShowsTheFindsSoFarAndTheNextScanRuns) {
    if (!OpenCorpus()) GTEST_SKIP() << "fixture carve_corpus is not built";
    fs::resize_file(image_, fs::file_size(image_) + (uint64_t(4) << 30));
    const uint64_t sectors = fs::file_size(image_) / 512;
    ScopedDiskRange range({0, 0, sectors, "", IDOK, nullptr});
    ModalUser user;
    user.onFileTypes = TickTypes({"All Supported Types"});
    uint64_t findsAtCancel = 0;
    user.onJob = [&](CDLGMultyProcess2& job) {
        ASSERT_TRUE(guitest::PumpUntil([] { return g_u64FilesFound.load() >= 10 || !g_bJobRunning; }, 20000));
        findsAtCancel = g_u64FilesFound.load();
        QTest::mouseClick(job.CancelButton(), Qt::LeftButton);
    };
    {
        ScopedMessageBoxes boxes;
        ClickScanButton(IDC_DISK_DEEP_SCAN);
        EXPECT_TRUE(boxes.calls().empty());
    }
    EXPECT_EQ(user.jobKinds, std::vector<int>{6});
    EXPECT_EQ(g_RecoveryEngine.m_hWorker, nullptr) << "the scan was not waited for";
    EXPECT_EQ(g_bJobRunning.load(), 0);
    EXPECT_LT(g_u64ScanDone.load(), sectors) << "the scan ended before the Cancel";
    EXPECT_GE(findsAtCancel, 10u);
    ASSERT_NE(Tree().GetRootItem(), nullptr);
    const size_t cancelledFinds = ListedFinds(*panes_).size();
    EXPECT_GE(cancelledFinds, findsAtCancel);

    ScopedDiskRange::Current().sectors = corpusSectors_;
    user.onJob = [](CDLGMultyProcess2&) {};
    ScopedMessageBoxes boxes;
    ClickScanButton(IDC_DISK_DEEP_SCAN);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, "Start new scan?");
    EXPECT_EQ(user.jobKinds, (std::vector<int>{6, 6}));
    EXPECT_EQ(g_u64ScanDone.load(), corpusSectors_);
    ASSERT_NE(Tree().GetRootItem(), nullptr);
    EXPECT_GE(ListedFinds(*panes_).size(), cancelledFinds);
}

// A Disk Deep Scan of a disk with 4,096-byte sectors covers the bytes of the chosen range: the
// whole corpus, read as such a disk, is scanned to its end and finds lie all through it.
TEST_F(DeepScanWindow, RangeOfA4096ByteSectorDiskIsScannedWhole) {
    if (!FileExists(FixturePath("carve_corpus.img"))) GTEST_SKIP() << "fixture carve_corpus is not built";
    OpenFixture("carve_corpus", "@4096");
    g_DiskGeometry[0].bytesPerSector = 4096;  // as the start-up disk scan records the disk
    const uint64_t bytes = fs::file_size(image_);
    ScopedDiskRange range({0, 0, bytes / 4096, "", IDOK, nullptr});
    ModalUser user;
    user.onFileTypes = TickTypes({"All Supported Types"});
    ClickScanButton(IDC_DISK_DEEP_SCAN);
    g_DiskGeometry[0] = DiskGeometryEntry{};
    EXPECT_EQ(user.jobKinds, std::vector<int>{6});
    EXPECT_EQ(g_u64ScanDone.load(), bytes / 4096 * 8);
    ASSERT_NE(Tree().GetRootItem(), nullptr);
    uint64_t last = 0;
    for (const Find& find : ListedFinds(*panes_)) last = std::max<uint64_t>(last, std::stoull(find.row.position));
    EXPECT_GT(last, bytes / 2);
}

// Patches bytes of the copied disk image in place.
void PatchDeepScanImage(const std::string& image, uint64_t offset, const std::vector<uint8_t>& bytes) {
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Each way the three commands fail or are cancelled on the way: the message (text and caption),
// the mode and button they leave, empty panes, no job running.
TEST_F(DeepScanWindow, FailuresAndCancelsLeaveNoJobRunning) {
    if (!FileExists(FixturePath("disk_wiped.img"))) GTEST_SKIP() << "fixture disk_wiped is not built";
    const int64_t lostFat = int64_t(writerharness::InfoStartSector("disk_wiped", "lost.1"));
    const int64_t lostNtfs = int64_t(writerharness::InfoStartSector("disk_wiped", "lost.2"));
    struct Case {
        const char* what;
        const char* fixture;
        UINT button;
        RangeChoice range;
        std::function<void(const std::string& image)> arrange;  // after the window opened
        std::function<void(ModalUser&)> user;
        const char* text;  // the message; empty: none
        const char* caption;
        std::vector<int> jobKinds;
    };
    const auto chooseE = [](ModalUser& u) {
        u.onChooser = [](CDLGDriveDataRecovery& c) { ChooseVolume(c, "e:"); };
        u.onFileTypes = TickTypes({"*.jpg  (JPEG Images)"});
    };
    const auto tickJpg = [](ModalUser& u) { u.onFileTypes = TickTypes({"*.jpg  (JPEG Images)"}); };
    const auto nothing = [](const std::string&) {};
    const auto noUser = [](ModalUser&) {};
    const Case cases[] = {
        {"no known signature at the start", "disk_wiped", IDC_FULL_SCAN, {0, 1, 100, "", IDOK, nullptr}, nothing,
         noUser, "Damaged or unsupported file system.Please try Volume Deep Scan or Disk Deep Scan.", "Error!", {7}},
        {"the disk image removed after start-up", "disk_wiped", IDC_FULL_SCAN, {0, lostFat, 100, "", IDOK, nullptr},
         [](const std::string& image) { fs::remove(image); }, noUser, "Open disk failed,please try again.", "Error!",
         {}},
        // A range shorter than the volume: its copy is not at the range's end.
        {"lost NTFS boot sector damaged", "disk_wiped", IDC_FULL_SCAN, {0, lostNtfs, 100, "", IDOK, nullptr},
         [lostNtfs](const std::string& image) { PatchDeepScanImage(image, uint64_t(lostNtfs) * 512 + 11, {0, 0}); }, noUser,
         "The boot sector at the start of these sectors is damaged or missing, and its copy is not in them. "
         "Partition Recovery finds the volume and where it ends: a Full Scan of the sectors it lists reads the volume "
         "through its copy.",
         "Error!", {7}},
        // Its copy 6 sectors in would be read in its place: it is damaged too.
        {"lost FAT boot sector and its copy damaged", "disk_wiped", IDC_FULL_SCAN, {0, lostFat, 100, "", IDOK, nullptr},
         [lostFat](const std::string& image) {
             PatchDeepScanImage(image, uint64_t(lostFat) * 512 + 11, {0, 0});
             PatchDeepScanImage(image, uint64_t(lostFat + 6) * 512 + 11, {0, 0});
         },
         noUser, "read bpb error.", "", {}},
        {"Volume Deep Scan of a volume whose file system the system no longer names", "demo_disk",
         IDC_VOLUME_DEEP_SCAN, {}, [](const std::string& image) { PatchDeepScanImage(image, 167936ull * 512, std::vector<uint8_t>(512)); },
         chooseE, "Unsupported file systm or the file systm has been damaged.Please choose 'Disk Deep Scan'.", "Error!",
         {}},
        {"a deep scan whose device does not open", "disk_wiped", IDC_DISK_DEEP_SCAN, {7, 0, 100, "", IDOK, nullptr},
         nothing, tickJpg, "Open device failed.", "Error!", {6}},
        {"Cancel in the range dialog of the Full Scan", "disk_wiped", IDC_FULL_SCAN, {0, lostFat, 100, "", IDCANCEL,
         nullptr}, nothing, noUser, "", "", {}},
        {"Cancel in the range dialog of the Disk Deep Scan", "disk_wiped", IDC_DISK_DEEP_SCAN,
         {0, 0, 100, "", IDCANCEL, nullptr}, nothing, noUser, "", "", {}},
        {"Cancel in the type dialog of the Disk Deep Scan", "disk_wiped", IDC_DISK_DEEP_SCAN,
         {0, 0, 100, "", IDOK, nullptr}, nothing, noUser, "", "", {}},
        {"the volume chooser closed without a choice", "demo_disk", IDC_VOLUME_DEEP_SCAN, {}, nothing, noUser, "", "",
         {}},
        {"Cancel in the type dialog of the Volume Deep Scan", "demo_disk", IDC_VOLUME_DEEP_SCAN, {}, nothing,
         [](ModalUser& u) { u.onChooser = [](CDLGDriveDataRecovery& c) { ChooseVolume(c, "e:"); }; }, "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenFixture(c.fixture);
        ScopedDiskRange range(c.range);
        c.arrange(image_);
        ModalUser user;
        c.user(user);
        ScopedMessageBoxes boxes;
        ClickScanButton(c.button);
        if (c.text[0]) {
            ASSERT_EQ(boxes.calls().size(), 1u);
            EXPECT_EQ(boxes.calls()[0].text, c.text);
            EXPECT_EQ(boxes.calls()[0].caption, c.caption);
        } else {
            EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
        }
        EXPECT_EQ(user.jobKinds, c.jobKinds);
        EXPECT_EQ(Tree().GetRootItem(), nullptr);
        EXPECT_EQ(List()->m_listFiles.GetItemCount(), 0);
        EXPECT_TRUE(Top()->Button(c.button)->GetSelected());
        const char* mode = c.button == IDC_FULL_SCAN          ? kScanModeLost
                           : c.button == IDC_VOLUME_DEEP_SCAN ? kScanModeDeepVolume
                                                              : kScanModeDeepDisk;
        EXPECT_EQ(g_strScanMode.Get(), mode);
        EXPECT_EQ(g_bJobRunning.load(), 0);
        EXPECT_EQ(g_bShowLoadDrivesNotice, 0);
        EXPECT_EQ(g_bShowSyncNotice, 0);
    }
}

}  // namespace
