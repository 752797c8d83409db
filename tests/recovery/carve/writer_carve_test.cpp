// The deep-scan writer end to end on the carving corpus: every find ticked and recovered; each
// find that the scan sized exactly is byte-identical to the corpus file at its offset; the source
// image is unchanged; unticked finds and stops leave nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "base/ProcessServices.h"
#include "recovery/carve/DeepScanTypes.h"
#include "recovery/InKernelCopy.h"
#include "recovery/RecoveryEngine.h"
#include "support/support.h"
#include "recovery/writer_harness.h"

using namespace testsupport;
using namespace writerharness;

namespace {

// One row of the manifest, without its offset, which becomes the map key, and without its type
// column, which no test here compares.
struct CarvedCorpusFile {
    std::string name;
    uint64_t size = 0;
    std::string sha256;
};

// Rows are split on whitespace as name, type, offset, size, digest, so a name holding a space
// would shift the later fields. Of two rows with the same offset, the later one stays. A manifest
// that can't be opened gives an empty map, which the lower bound on exact matches then turns into
// a failure.
std::map<uint64_t, CarvedCorpusFile> CorpusByOffset() {
    std::map<uint64_t, CarvedCorpusFile> files;
    std::ifstream in(FixturePath("carve_corpus.manifest"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream split(line);
        CarvedCorpusFile file;
        std::string type;
        uint64_t offset = 0;
        split >> file.name >> type >> offset >> file.size >> file.sha256;
        files[offset] = file;
    }
    return files;
}

// Opening at the end makes tellg the file's size; a trailing part of a sector is dropped by the
// division. The caller checks that the image exists first, as tellg gives -1 on a stream that
// failed to open.
uint64_t ImageSectors(const std::string& image) {
    std::ifstream in(image, std::ios::ate | std::ios::binary);
    return static_cast<uint64_t>(in.tellg()) / 512;
}

// Selects every type code, scans from sector 0 and waits, so the caller can walk the finished
// tree. The wait also has to come before the return because the scan is handed the address of the
// local `failed`.
void RunDeepScanOfEveryType(CRecoveryEngine& engine, uint64_t sectors) {
    int32_t flags[kCarveFlagCount];
    for (int32_t& flag : flags) flag = 1;
    engine.SetTypeSelection(flags);
    engine.SetSource("\\\\.\\PHYSICALDRIVE0", "", 0, sectors);
    std::atomic<uint8_t> failed{0};
    g_bJobRunning = 1;
    g_u64ScanDone = 0;
    g_u64ScanTotal = sectors;
    engine.StartDeepScan(0, sectors, &g_u64ScanDone, &g_bJobRunning, &failed);
    engine.WaitForWorker();
}

TEST(CarveWriter, TickedFindsAreWrittenFromTheirOffsetsAndMatchTheCorpus) {
    const std::string image = FixturePath("carve_corpus.img");
    if (!FileExists(image)) GTEST_SKIP() << "fixture carve_corpus is not built";
    // Taken before the engine opens the image, to be compared after both the scan and the writer
    // have run.
    const std::string before = testsupport::ImageDigest(image);
    ScopedDisks disks(image);
    ScopedMessageBoxes boxes;
    CRecoveryEngine engine;
    engine.Init();
    RunDeepScanOfEveryType(engine, ImageSectors(image));
    CarveNode* recovered = engine.m_pCarveRoot->firstChild;
    ASSERT_NE(recovered, nullptr);
    // Tick every find but the first of each folder, which must then be missing from the output.
    uint64_t total = 0, ticked = 0;
    std::vector<const CarveNode*> unticked;
    for (CarveNode* folder = recovered->firstChild; folder; folder = folder->next)
        for (CarveNode* find = folder->firstChild; find; find = find->next) {
            // A folder with a single find therefore contributes nothing to the output.
            if (find == folder->firstChild) {
                unticked.push_back(find);
                continue;
            }
            find->checkState = 1;
            total += find->size;
            // A find of size zero is left out of the count, so the file count checked below
            // expects no file for it.
            if (find->size) ++ticked;
        }
    ASSERT_GT(ticked, 3u);
    TempDir out;
    // The counter runs on across copies, so only its growth during this run is compared with the
    // total.
    const uint64_t kernelBefore = InKernelCopy::BytesCopied();
    RunWriter(engine, total, [&] {
        engine.StartRecoverCarved(out.path().c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
    });
    EXPECT_EQ(g_bJobRunning.load(), 0);
    EXPECT_EQ(g_u64ScanDone.load(), total);
    // The finds inside the image file were copied by the kernel.
    const uint64_t inKernel = InKernelCopy::BytesCopied() - kernelBefore;
    EXPECT_GT(inKernel, 0u);
    EXPECT_LE(inKernel, total);
    // The count also catches files under names that the loop below never looks up.
    EXPECT_EQ(FilesBelow(out.path()).size(), ticked);
    const auto corpus = CorpusByOffset();
    size_t exact = 0;
    for (CarveNode* folder = recovered->firstChild; folder; folder = folder->next)
        for (CarveNode* find = folder->firstChild; find; find = find->next) {
            const std::string path = out.path() + "/Recovered_Files/" + SafeTargetComponent(folder->name) + "/" +
                                     SafeTargetComponent(find->name);
            if (!find->checkState) {
                EXPECT_FALSE(FileExists(path)) << path;
                continue;
            }
            const auto bytes = ReadWholeFile(path);
            EXPECT_EQ(bytes.size(), find->size) << path;
            const auto file = corpus.find(find->byteOffset);
            // A find whose size differs from the corpus file's was not sized exactly, so its
            // digest can't match; only its length is checked.
            if (file == corpus.end() || file->second.size != find->size) continue;
            EXPECT_EQ(Sha256OfFile(path), file->second.sha256) << file->second.name << " at " << path;
            ++exact;
        }
    // Without this bound the test would pass even if no find had been compared by digest.
    EXPECT_GT(exact, 3u);
    EXPECT_EQ(testsupport::ImageDigest(image), before) << "the source image changed";
    EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
}

// A range's finds are sized from the device: a bitmap at the range's last sector is recovered
// whole, one at the device's last sector as far as the device goes.
TEST(CarveWriter, AFindRunningPastTheRangeIsRecoveredWhole) {
    TempDir dir;
    std::vector<uint8_t> image(2000 * 512);
    // The bytes i * 7 repeat every 256, so the sector number is added to tell neighbouring sectors
    // apart: sector 1500 starts with 220, sector 1501 with 221. Data copied from the next sector
    // then fails the comparison.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 512);
    // Sector 1499 is the last of the range 1000+500, and sector 1999 the last of the 2000-sector
    // disk.
    for (const uint64_t sector : {1499u, 1999u}) {
        const size_t at = sector * 512;
        image[at] = 'B', image[at + 1] = 'M';
        // The header claims 5000 bytes at both places, though the second has only 512 left.
        const uint32_t size = 5000;
        std::memcpy(&image[at + 2], &size, 4);
        std::memset(&image[at + 6], 0, 4);
        image[at + 26] = 1;
    }
    WriteWholeFile(dir / "disk.img", image);
    ScopedDisks disks(dir / "disk.img");
    ScopedMessageBoxes boxes;
    const struct {
        uint64_t start, count, findSector, size;
    } cases[] = {{1000, 500, 1499, 5000}, {1999, 1, 1999, 512}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "range " << c.start << "+" << c.count);
        CRecoveryEngine engine;
        engine.Init();
        int32_t flags[kCarveFlagCount] = {};
        flags[kCarveBmp] = 1;
        engine.SetTypeSelection(flags);
        engine.SetSource("\\\\.\\PHYSICALDRIVE0", "", 0, image.size() / 512);
        // Starts nonzero so that the 0 expected below must have been written by the scan, not left
        // over.
        std::atomic<uint8_t> failed{7};
        g_bJobRunning = 1;
        g_u64ScanDone = 0;
        g_u64ScanTotal = c.count;
        engine.StartDeepScan(c.start, c.count, &g_u64ScanDone, &g_bJobRunning, &failed);
        engine.WaitForWorker();
        ASSERT_EQ(failed.load(), 0);
        // With only bitmaps selected, the first type folder is the one holding the find.
        CarveNode* folder = engine.m_pCarveRoot->firstChild->firstChild;
        ASSERT_NE(folder->firstChild, nullptr);
        CarveNode* find = folder->firstChild;
        ASSERT_EQ(find->next, nullptr);
        EXPECT_EQ(find->byteOffset, c.findSector * 512);
        ASSERT_EQ(find->size, c.size);
        find->checkState = 1;
        // Each case gets its own folder, out1000 and out1999; mkdir would fail on one that exists.
        const std::string out = dir / ("out" + std::to_string(c.start));
        ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
        RunWriter(engine, find->size, [&] {
            engine.StartRecoverCarved(out.c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
        });
        const auto bytes = ReadWholeFile(out + "/Recovered_Files/" + SafeTargetComponent(folder->name) + "/" +
                                         SafeTargetComponent(find->name));
        const auto from = image.begin() + static_cast<std::ptrdiff_t>(c.findSector * 512);
        EXPECT_TRUE(bytes == std::vector<uint8_t>(from, from + static_cast<std::ptrdiff_t>(c.size)));
    }
    EXPECT_TRUE(boxes.calls().empty());
}

TEST(CarveWriter, NoTreeClearsTheBusyFlagAndWritesNothing) {
    // The disk image shares this directory, so the output goes to the subfolder "o", where the
    // image isn't counted as a written file.
    TempDir out;
    WriteWholeFile(out / "disk.img", std::vector<uint8_t>(1 << 16, 0));
    ScopedDisks disks(out / "disk.img");
    CRecoveryEngine engine;
    engine.Init();
    engine.SetSource("\\\\.\\PHYSICALDRIVE0", "", 0, 0);
    ASSERT_EQ(::mkdir((out / "o").c_str(), 0755), 0);
    // No scan has run on this engine, so there are no finds to write and the total is 0.
    RunWriter(engine, 0, [&] {
        engine.StartRecoverCarved((out / "o").c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
    });
    EXPECT_EQ(g_bJobRunning.load(), 0);
    EXPECT_TRUE(FilesBelow(out / "o").empty());
}

TEST(CarveWriter, APreviewStopsAtTheEndOfTheDevice) {
    TempDir out;
    std::vector<uint8_t> bytes(8192);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    WriteWholeFile(out / "disk.img", bytes);
    ScopedDisks disks(out / "disk.img");
    CRecoveryEngine engine;
    engine.Init();
    engine.SetSource("\\\\.\\PHYSICALDRIVE0", "", 0, 0);
    // Asks for 100,000 bytes from byte 4096 of an 8192-byte disk, so only 4096 can be read, and
    // the file must hold just those, with no padding.
    EXPECT_EQ(engine.PreviewCarvedFile(out / "p.bin", 4096, 100000), 2);
    EXPECT_EQ(ReadWholeFile(out / "p.bin"), std::vector<uint8_t>(bytes.begin() + 4096, bytes.end()));
}

}  // namespace
