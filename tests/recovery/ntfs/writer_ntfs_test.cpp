// The NTFS writers end to end: scan a fixture, tick files, recover, and compare every output file
// with the manifest's checksum at the path the tree gives it; the source stays byte-identical.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "base/ProcessServices.h"
#include "platform/win32/layer_internal.h"
#include "recovery/SearchFilter.h"
#include "recovery/scan_harness.h"
#include "support/support.h"
#include "recovery/writer_harness.h"

using namespace testsupport;
using namespace writerharness;

namespace {

enum class WriterRoad { kFastAsDevice, kFastByLetter, kFullInDisk };

struct WriterCase {
    const char* title;
    const char* fixture;
    WriterRoad road;
    const char* entry;     // "part.N" / "lost.N" of the fixture, "wrap" to put a volume image in a disk
    const char* volume;    // manifest volume column
    bool everyFile;        // tick live files too (full scans list them)
    size_t emptyFiles = 0;  // live files of 0 bytes among those ticked
};

char LetterAt(uint64_t offset) {
    for (char candidate = 'C'; candidate <= 'Z'; ++candidate) {
        const auto volume = win32::layer::LookupVolume(candidate);
        if (volume && volume->offset == offset) return static_cast<char>(candidate | 0x20);
    }
    return 0;
}

class NtfsWriterEndToEnd : public ::testing::TestWithParam<WriterCase> {};

TEST_P(NtfsWriterEndToEnd, RecoveredFilesMatchTheManifest) {
    const WriterCase& c = GetParam();
    std::string image = FixturePath(std::string(c.fixture) + ".img");
    if (!FileExists(image)) GTEST_SKIP() << "fixture " << c.fixture << " is not built";
    TempDir work;
    uint64_t startSector = 0;
    if (std::string(c.entry) == "wrap") {
        startSector = 2048;
        ASSERT_TRUE(scanharness::WrapInDisk(image, work / "disk.img", startSector));
        image = work / "disk.img";
    } else if (*c.entry) {
        startSector = InfoStartSector(c.fixture, c.entry);
        ASSERT_GT(startSector, 0u);
    }
    const std::string before = testsupport::ImageDigest(image);
    ScopedDisks disks(image);
    ScopedMessageBoxes boxes;
    CRecoveryEngine engine;
    engine.Init();
    scanharness::ScanOutcome outcome;
    if (c.road == WriterRoad::kFastAsDevice) {
        outcome = scanharness::RunFastScan(engine, "\\\\.\\PHYSICALDRIVE0");
    } else if (c.road == WriterRoad::kFastByLetter) {
        const char letter = LetterAt(startSector * 512);
        ASSERT_NE(letter, 0);
        outcome = scanharness::RunFastScan(engine, std::string("\\\\.\\") + letter + ":");
    } else {
        ResetSearchFilter();
        g_bSearchListedTypes = 0;
        outcome = scanharness::RunFullScan(engine, "\\\\.\\PHYSICALDRIVE0", startSector * 512, "Partition 1");
    }
    ASSERT_EQ(outcome.bootResult, 0);
    ASSERT_NE(engine.m_pVfsRoot->firstChild, nullptr);
    const std::string top = engine.m_pVfsRoot->firstChild->name;

    const auto manifest = ReadManifest(c.fixture, c.volume);
    const uint64_t total =
        TickFiles(engine.m_pVfsRoot, [&](const VfsNode& node) { return c.everyFile || node.deleted == 1; });
    ASSERT_GT(total, 0u);
    const std::string destination = work / "out/";
    ASSERT_EQ(::mkdir(destination.c_str(), 0755), 0);
    RunWriter(engine, total, [&] {
        if (c.road == WriterRoad::kFullInDisk)
            engine.StartRecoverLostNtfs(destination.c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
        else
            engine.StartRecoverNtfs(destination.c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
    });
    EXPECT_EQ(g_bJobRunning.load(), 0);
    EXPECT_EQ(g_u64RecoverFailedFiles.load(), 0u);
    EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;

    // Every ticked file of the manifest is at its tree path with its bytes, a live empty one too; a
    // deleted entry of size 0 names no data and is not written.
    const auto tree = scanharness::TreeByPath(engine.m_pVfsRoot);
    size_t compared = 0, expectedFiles = 0, empty = 0;
    for (const auto& [path, item] : tree)
        if (item.node->checkState && (item.node->size > 0 || !item.node->deleted)) ++expectedFiles;
    for (const ManifestEntry& entry : manifest) {
        const bool wanted = entry.state == "deleted" || (c.everyFile && entry.state == "live");
        if (!wanted || (entry.size == 0 && entry.state == "deleted")) continue;
        const auto found = tree.find(entry.path);
        if (found == tree.end()) {
            // A live file with a second name is listed once; a deleted one must be there.
            EXPECT_NE(entry.state, "deleted") << "not in the tree: " << entry.path;
            continue;
        }
        const std::string output = ExpectedOutput(destination, top, entry.path);
        EXPECT_EQ(Sha256OfFile(output), entry.sha256) << entry.path << " at " << output;
        ++compared;
        empty += entry.size == 0;
    }
    EXPECT_GE(compared, 1u);
    EXPECT_EQ(empty, c.emptyFiles);
    // Nothing but the ticked files was written.
    EXPECT_EQ(FilesBelow(destination).size(), expectedFiles);
    EXPECT_EQ(g_u64ScanDone.load(), total);
    EXPECT_EQ(testsupport::ImageDigest(image), before) << "the source image changed";
}

INSTANTIATE_TEST_SUITE_P(
    Images, NtfsWriterEndToEnd,
    ::testing::Values(WriterCase{"ntfs_basic_fast", "ntfs_basic", WriterRoad::kFastAsDevice, "", "-", false},
                      WriterCase{"disk_mbr_ntfs_by_letter", "disk_mbr", WriterRoad::kFastByLetter, "part.1", "1", false},
                      WriterCase{"disk_mbr_logical_full", "disk_mbr", WriterRoad::kFullInDisk, "part.3", "3", false},
                      WriterCase{"ntfs_basic_every_file_full", "ntfs_basic", WriterRoad::kFullInDisk, "wrap", "-", true,
                                 1},
                      WriterCase{"disk_wiped_lost_ntfs_full", "disk_wiped", WriterRoad::kFullInDisk, "lost.2", "2", false},
                      WriterCase{"ntfs_spread_fast", "ntfs_spread", WriterRoad::kFastAsDevice, "", "-", false},
                      WriterCase{"ntfs_spread_every_file_full", "ntfs_spread", WriterRoad::kFullInDisk, "wrap", "-", true},
                      // Clusters of 128 KiB and of 2 MiB, above the 409,600 bytes a read block holds.
                      WriterCase{"clusters_128k_every_file_by_letter", "disk_ntfs_big_clusters_table",
                                 WriterRoad::kFastByLetter, "part.1", "1", true},
                      WriterCase{"clusters_2m_every_file_by_letter", "disk_ntfs_big_clusters_table",
                                 WriterRoad::kFastByLetter, "part.2", "2", true}),
    [](const ::testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.title); });

// A file node of `record` put under `top` before its other children, so the writer visits it first.
void FileFirstUnder(VfsNode* top, const char* name, uint64_t record, uint64_t size) {
    auto* node = new VfsNode;
    node->name = name;
    node->kind = kNodeFile;
    node->recordNumber = record;
    node->size = size;
    node->parent = top;
    node->next = top->firstChild;
    top->firstChild->previous = node;
    top->firstChild = node;
}

// A node whose record holds no data (here: the root folder's record) gives no output file and is
// counted as failed; the resident file after it is still written from its own record.
TEST(NtfsWriter, ARecordWithoutDataIsReportedAndTheNextFileIsUnaffected) {
    const std::string image = FixturePath("ntfs_basic.img");
    if (!FileExists(image)) GTEST_SKIP() << "fixture ntfs_basic is not built";
    ScopedDisks disks(image);
    ScopedMessageBoxes boxes;
    CRecoveryEngine engine;
    engine.Init();
    scanharness::RunFastScan(engine, "\\\\.\\PHYSICALDRIVE0");
    VfsNode* top = engine.m_pVfsRoot->firstChild;
    ASSERT_NE(top, nullptr);
    auto tree = scanharness::TreeByPath(engine.m_pVfsRoot);
    ASSERT_TRUE(tree.count("deleted small.txt"));
    FileFirstUnder(top, "bogus.bin", 5, 100);
    const uint64_t total = TickFiles(engine.m_pVfsRoot, [](const VfsNode& node) {
        return node.name == "bogus.bin" || node.name == "deleted small.txt";
    });
    TempDir out;
    RunWriter(engine, total, [&] {
        engine.StartRecoverNtfs(out.path().c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
    });
    EXPECT_EQ(g_u64RecoverFailedFiles.load(), 1u);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_NE(boxes.calls()[0].text.find("1 file could not be recovered"), std::string::npos) << boxes.calls()[0].text;
    // The disk did not give its data: the output folder is not blamed.
    EXPECT_NE(boxes.calls()[0].text.find("could not be read from the disk"), std::string::npos) << boxes.calls()[0].text;
    EXPECT_EQ(boxes.calls()[0].text.find("output folder"), std::string::npos) << boxes.calls()[0].text;
    EXPECT_FALSE(FileExists(ExpectedOutput(out.path(), top->name, "bogus.bin")));
    std::string sha;
    for (const ManifestEntry& entry : ReadManifest("ntfs_basic", "-"))
        if (entry.path == "deleted small.txt") sha = entry.sha256;
    EXPECT_EQ(Sha256OfFile(ExpectedOutput(out.path(), top->name, "deleted small.txt")), sha);
    EXPECT_EQ(g_bJobRunning.load(), 0);
}

// A live empty file ticked in a Fast Scan's tree is written by that scan's writer as an empty file
// under its name and counted as written, as the Full Scan's writer writes those it lists (above).
TEST(NtfsWriter, ALiveEmptyFileIsWrittenEmpty) {
    const std::string image = FixturePath("ntfs_basic.img");
    if (!FileExists(image)) GTEST_SKIP() << "fixture ntfs_basic is not built";
    uint64_t record = 0;
    for (const auto& entry : scanharness::ListWithFls(image, 0, false))
        if (entry.path == "empty.dat") record = entry.record;
    ASSERT_NE(record, 0u);
    ScopedDisks disks(image);
    ScopedMessageBoxes boxes;
    CRecoveryEngine engine;
    engine.Init();
    scanharness::RunFastScan(engine, "\\\\.\\PHYSICALDRIVE0");
    VfsNode* top = engine.m_pVfsRoot->firstChild;
    ASSERT_NE(top, nullptr);
    // The Fast Scan lists deleted files only: the live one is put in its tree as a scan lists it.
    FileFirstUnder(top, "empty.dat", record, 0);
    const uint64_t total = TickFiles(engine.m_pVfsRoot, [](const VfsNode& node) {
        return node.name == "empty.dat" || node.name == "deleted small.txt";
    });
    TempDir out;
    RunWriter(engine, total, [&] {
        engine.StartRecoverNtfs(out.path().c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
    });
    EXPECT_EQ(g_u64RecoverFailedFiles.load(), 0u);
    EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
    const std::string output = ExpectedOutput(out.path(), top->name, "empty.dat");
    ASSERT_TRUE(FileExists(output));
    EXPECT_EQ(std::filesystem::file_size(output), 0u);
    EXPECT_EQ(FilesBelow(out.path()).size(), 2u);
    EXPECT_EQ(g_u64ScanDone.load(), total);
}

// Output files that cannot be created (a file stands where the folder should go) are counted,
// reported once, and still advance the progress to its total.
TEST(NtfsWriter, FilesThatCannotBeCreatedAreCountedAndReported) {
    const std::string image = FixturePath("ntfs_basic.img");
    if (!FileExists(image)) GTEST_SKIP() << "fixture ntfs_basic is not built";
    ScopedDisks disks(image);
    ScopedMessageBoxes boxes;
    CRecoveryEngine engine;
    engine.Init();
    scanharness::RunFastScan(engine, "\\\\.\\PHYSICALDRIVE0");
    const std::string top = engine.m_pVfsRoot->firstChild->name;
    const uint64_t total = TickFiles(engine.m_pVfsRoot, [](const VfsNode& node) { return node.deleted == 1; });
    TempDir out;
    WriteWholeFile(out / SafeTargetComponent(top), {0});
    RunWriter(engine, total, [&] {
        engine.StartRecoverNtfs(out.path().c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
    });
    EXPECT_GT(g_u64RecoverFailedFiles.load(), 2u);
    EXPECT_EQ(g_u64ScanDone.load(), total);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_NE(boxes.calls()[0].text.find("could not be recovered completely"), std::string::npos);
    EXPECT_NE(boxes.calls()[0].text.find("the output folder did not take them"), std::string::npos);
    EXPECT_EQ(boxes.calls()[0].text.find("could not be read from the disk"), std::string::npos);
    EXPECT_EQ(g_bJobRunning.load(), 0);
}

// A stop request ends the run: the busy flag and the request are cleared, nothing is shown.
TEST(NtfsWriter, AStopRequestEndsTheRunQuietly) {
    const std::string image = FixturePath("ntfs_basic.img");
    if (!FileExists(image)) GTEST_SKIP() << "fixture ntfs_basic is not built";
    ScopedDisks disks(image);
    ScopedMessageBoxes boxes;
    CRecoveryEngine engine;
    engine.Init();
    scanharness::RunFastScan(engine, "\\\\.\\PHYSICALDRIVE0");
    const uint64_t total = TickFiles(engine.m_pVfsRoot, [](const VfsNode& node) { return node.deleted == 1; });
    // The writer may copy the few files of this image before the stop reaches it when the test
    // thread loses the processor right after the start: the stop is tried until the writer sees it.
    bool stopSeen = false;
    for (int attempt = 0; attempt < 8 && !stopSeen; ++attempt) {
        TempDir out;
        RunWriter(engine, total, [&] {
            engine.StartRecoverNtfs(out.path().c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
            engine.RequestStop();
        });
        EXPECT_EQ(g_bJobRunning.load(), 0);
        stopSeen = g_bStopRequested.load() == 0;  // the writer saw the request and cleared it
        g_bStopRequested = 0;
    }
    EXPECT_TRUE(stopSeen);
    EXPECT_TRUE(boxes.calls().empty());
}

}  // namespace
