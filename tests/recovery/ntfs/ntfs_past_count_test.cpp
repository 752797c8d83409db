// NTFS volumes whose boot sector's count a tool lowered below clusters that files use: a Full Scan
// reads those clusters where its range reaches them, and never past the range; a file whose data
// lies past both says so, naming a longer Full Scan, instead of calling its data damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "recovery/Preview.h"
#include "recovery/RawDeviceReader.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/SearchFilter.h"
#include "recovery/ntfs/NtfsFileData.h"
#include "recovery/scan_harness.h"
#include "recovery/writer_harness.h"
#include "support/support.h"

using namespace testsupport;
using namespace writerharness;

namespace {

const char* const kDisk = "\\\\.\\PHYSICALDRIVE0";
const char* const kFiller = "filler 1.bin";

// One disk of the disk_ntfs_past_count family, as its .info gives it.
struct PastCountDisk {
    std::string fixture;
    uint32_t sectorBytes = 512;
    uint64_t start = 0, count = 0, made = 0;
    std::vector<std::string> past;  // files whose every cluster lies past the count

    std::string Image() const { return FixturePath(fixture + ".img"); }
    std::string Disks(const std::string& options = "") const {
        std::string list = sectorBytes == 512 ? "" : std::to_string(sectorBytes);
        if (!options.empty()) list += (list.empty() ? "" : ",") + options;
        return Image() + (list.empty() ? "" : "@" + list);
    }
    // The files written cut over the row: those past the count and the deleted filler across it.
    std::vector<std::string> Cut() const {
        std::vector<std::string> cut = past;
        cut.push_back(kFiller);
        return cut;
    }
};

// Whether `file` holds the bytes its runs hold on the disk image (a volume at `volumeByte`).
bool HoldsItsStoredBytes(const std::string& image, uint64_t volumeByte, const NtfsFileData& data,
                         uint64_t clusterBytes, const std::string& file) {
    std::ifstream disk(image, std::ios::binary), written(file, std::ios::binary);
    std::vector<char> stored(clusterBytes), got(clusterBytes);
    uint64_t left = data.dataSize;
    for (const NtfsDataRun& run : data.runs) {
        for (uint64_t k = 0; k < run.length && left > 0; ++k) {
            const auto n = static_cast<std::streamsize>(std::min(left, clusterBytes));
            disk.seekg(static_cast<std::streamoff>(volumeByte + (run.lcn + k) * clusterBytes));
            disk.read(stored.data(), n);
            written.read(got.data(), n);
            if (written.gcount() != n || !std::equal(got.begin(), got.begin() + n, stored.begin())) return false;
            left -= static_cast<uint64_t>(n);
        }
    }
    return left == 0;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
    return parts;
}

PastCountDisk ReadDisk(const std::string& fixture) {
    std::map<std::string, std::string> info;
    std::ifstream in(FixturePath(fixture + ".info"));
    for (std::string line; std::getline(in, line);)
        if (const size_t eq = line.find('='); eq != std::string::npos) info[line.substr(0, eq)] = line.substr(eq + 1);
    PastCountDisk disk;
    disk.fixture = fixture;
    disk.sectorBytes = static_cast<uint32_t>(std::stoul(info["sector_size"]));
    disk.start = std::stoull(Split(info["lost.1"], ',')[0]);
    disk.count = std::stoull(info["count"]);
    disk.made = std::stoull(info["made"]);
    disk.past = Split(info["past"], ',');
    return disk;
}

const std::vector<std::string>& Fixtures() {
    static const std::vector<std::string> names = {"disk_ntfs_past_count", "disk_ntfs_past_count_8k",
                                                   "disk_ntfs_past_count_s4096"};
    return names;
}

class PastCount : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSearchFilter();
        g_bSearchListedTypes = 0;  // every file, deleted or not
    }
    void TearDown() override { ResetSearchFilter(); }

    // A Full Scan of `sectors` sectors from the volume's start.
    void FullScan(CRecoveryEngine& engine, const PastCountDisk& disk, uint64_t sectors) {
        engine.Init();
        engine.ClearSource();
        const scanharness::ScanOutcome outcome = scanharness::RunFullScan(
            engine, kDisk, disk.start * disk.sectorBytes, "Lost partition", sectors, disk.sectorBytes);
        ASSERT_EQ(outcome.bootResult, 0);
        ASSERT_FALSE(outcome.aborted);
        ASSERT_NE(engine.m_pVfsRoot->firstChild, nullptr);
    }

    // Writes every file the scan listed into `out`; the notice shown, if any.
    std::vector<std::string> WriteAll(CRecoveryEngine& engine, const TempDir& out, const ScopedMessageBoxes& boxes) {
        const uint64_t total = TickFiles(engine.m_pVfsRoot, [](const VfsNode&) { return true; });
        RunWriter(engine, total, [&] {
            engine.StartRecoverLostNtfs((out.path() + "/").c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
        });
        EXPECT_EQ(g_bJobRunning.load(), 0);
        std::vector<std::string> notices;
        for (const auto& call : boxes.calls()) notices.push_back(call.text);
        return notices;
    }

    // Each file of the manifest as written: whole (byte for byte), or, for those in `cut`, as long
    // as the manifest has it but not its bytes.
    static void ExpectWritten(const PastCountDisk& disk, const TempDir& out, const std::string& top,
                              const std::vector<std::string>& cut) {
        size_t compared = 0;
        for (const ManifestEntry& entry : ReadManifest(disk.fixture, "1")) {
            if (entry.state != "live" && entry.state != "deleted") continue;
            const std::string file = ExpectedOutput(out.path(), top, entry.path);
            ASSERT_TRUE(FileExists(file)) << entry.path;
            EXPECT_EQ(std::filesystem::file_size(file), entry.size) << entry.path;
            const bool isCut = std::find(cut.begin(), cut.end(), entry.path) != cut.end();
            if (isCut) EXPECT_NE(Sha256OfFile(file), entry.sha256) << entry.path;
            // The boot sector written at the new count went over a sector of the deleted filler.
            else if (entry.path != kFiller) {
                EXPECT_EQ(Sha256OfFile(file), entry.sha256) << entry.path;
            }
            ++compared;
        }
        EXPECT_EQ(compared, 6u);
    }

    static std::string PastNotice(size_t files, const std::string& example) {
        const bool one = files == 1;
        return std::to_string(files) + (one ? " file" : " files") + " could not be recovered completely: " +
               (one ? "its" : "their") +
               " data lies past the end of the volume as its boot sector counts it, for example \"" + example +
               "\". A Full Scan over a longer range reads " + (one ? "it." : "them.");
    }
};

// The row as the search lists it (the count and its copy): the files past the count are written at
// their length, counted as not recovered completely, and the one notice names the new reason and a
// longer Full Scan, never damaged data; the files inside the count are whole.
TEST_F(PastCount, AFullScanOfTheCountedSectorsSaysTheRestLiesPastTheCount) {
    for (const std::string& fixture : Fixtures()) {
        SCOPED_TRACE(fixture);
        if (!FileExists(FixturePath(fixture + ".img"))) GTEST_SKIP() << fixture << " is not built";
        const PastCountDisk disk = ReadDisk(fixture);
        ScopedDisks disks(disk.Disks());
        ScopedMessageBoxes boxes;
        CRecoveryEngine engine;
        FullScan(engine, disk, disk.count + 1);
        TempDir out;
        const std::vector<std::string> notices = WriteAll(engine, out, boxes);
        const std::string top = engine.m_pVfsRoot->firstChild->name;
        const std::vector<std::string> cut = disk.Cut();
        EXPECT_EQ(g_u64RecoverFailedFiles.load(), cut.size());
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_TRUE(std::any_of(cut.begin(), cut.end(), [&](const std::string& path) {
            return notices[0] == PastNotice(cut.size(), ExpectedOutput(out.path(), top, path));
        })) << notices[0];
        ExpectWritten(disk, out, top, cut);
    }
}

// A Full Scan whose range reaches the clusters past the count (mkntfs's size, and the disk to its
// end) writes every file byte for byte, with no notice; so does a Fast Scan of the volume alone,
// whose partition is its range.
TEST_F(PastCount, ARangeReachingTheClustersPastTheCountReadsEveryFileWhole) {
    for (const std::string& fixture : Fixtures()) {
        SCOPED_TRACE(fixture);
        if (!FileExists(FixturePath(fixture + ".img"))) GTEST_SKIP() << fixture << " is not built";
        const PastCountDisk disk = ReadDisk(fixture);
        const uint64_t diskSectors = std::filesystem::file_size(disk.Image()) / disk.sectorBytes;
        for (const uint64_t sectors : {disk.made, diskSectors - disk.start}) {
            SCOPED_TRACE(sectors);
            ScopedDisks disks(disk.Disks());
            ScopedMessageBoxes boxes;
            CRecoveryEngine engine;
            FullScan(engine, disk, sectors);
            TempDir out;
            const std::vector<std::string> notices = WriteAll(engine, out, boxes);
            EXPECT_EQ(g_u64RecoverFailedFiles.load(), 0u);
            EXPECT_TRUE(notices.empty()) << notices.front();
            ExpectWritten(disk, out, engine.m_pVfsRoot->firstChild->name, {});
        }
        // The Fast Scan lists the deleted filler, which lies across the count: its partition reads it.
        TempDir volumeDir;
        const std::string volume = volumeDir.path() + "/volume.img";
        RunCommand("dd if=" + ShellQuote(disk.Image()) + " of=" + ShellQuote(volume) + " bs=" +
                   std::to_string(disk.sectorBytes) + " skip=" + std::to_string(disk.start) +
                   " count=" + std::to_string(disk.made) + " conv=sparse status=none");
        ScopedDisks disks(volume + (disk.sectorBytes == 512 ? "" : "@" + std::to_string(disk.sectorBytes)));
        ScopedMessageBoxes boxes;
        CRecoveryEngine engine;
        engine.Init();
        scanharness::RunFastScan(engine, kDisk);
        const auto tree = scanharness::TreeByPath(engine.m_pVfsRoot);
        ASSERT_TRUE(tree.count(kFiller));
        const VfsNode* filler = tree.at(kFiller).node;
        const uint64_t total = TickFiles(engine.m_pVfsRoot, [&](const VfsNode& node) { return &node == filler; });
        TempDir out;
        RunWriter(engine, total, [&] {
            engine.StartRecoverNtfs((out.path() + "/").c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
        });
        EXPECT_EQ(g_u64RecoverFailedFiles.load(), 0u);
        EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
        RawDeviceReader device;
        ASSERT_TRUE(device.Open(kDisk));
        device.SetSectorSize(disk.sectorBytes);
        NtfsFileData data;
        ASSERT_EQ(ReadNtfsFileData(device, 0, engine.m_NtfsBoot, engine.m_pMftExtents, filler->recordNumber, &data),
                  NtfsDataStatus::kRead);
        EXPECT_TRUE(HoldsItsStoredBytes(volume, 0, data, engine.m_NtfsBoot.BytesPerCluster(),
                                        ExpectedOutput(out.path(), engine.m_pVfsRoot->firstChild->name, kFiller)));
    }
}

// The preview reads as the writer does: past the count within the range, and zeros past both.
TEST_F(PastCount, ThePreviewReadsPastTheCountWithinTheRange) {
    for (const std::string& fixture : Fixtures()) {
        SCOPED_TRACE(fixture);
        if (!FileExists(FixturePath(fixture + ".img"))) GTEST_SKIP() << fixture << " is not built";
        const PastCountDisk disk = ReadDisk(fixture);
        std::map<std::string, std::string> sha;
        for (const ManifestEntry& entry : ReadManifest(disk.fixture, "1")) sha[entry.path] = entry.sha256;
        ScopedDisks disks(disk.Disks());
        for (const uint64_t sectors : {disk.count + 1, disk.made}) {
            CRecoveryEngine engine;
            FullScan(engine, disk, sectors);
            const auto tree = scanharness::TreeByPath(engine.m_pVfsRoot);
            for (const std::string& path : disk.past) {
                ASSERT_TRUE(tree.count(path)) << path;
                const VfsNode* node = tree.at(path).node;
                const std::string target = PreviewTargetPath(node->name);
                ASSERT_FALSE(target.empty());
                EXPECT_EQ(engine.PreviewLostNtfsFile(target, node->recordNumber, node->size), 2);
                EXPECT_EQ(Sha256OfFile(target) == sha[path], sectors == disk.made) << path << " over " << sectors;
            }
        }
        RemovePreviewFolder();
    }
}

// A range ending inside a file's run past the count: the clusters of the run inside the range are
// written as the disk holds them, the rest as zeros with the notice of data past the count, and no
// sector past the range is read (each of them fails a read, which would say the data is damaged).
TEST_F(PastCount, ARangeEndingInsideARunReadsItsPartInsideAndNothingPast) {
    for (const std::string& fixture : Fixtures()) {
        SCOPED_TRACE(fixture);
        if (!FileExists(FixturePath(fixture + ".img"))) GTEST_SKIP() << fixture << " is not built";
        const PastCountDisk disk = ReadDisk(fixture);
        NtfsFileData data;
        uint64_t clusterBytes = 0, record = 0, size = 0;
        {
            ScopedDisks disks(disk.Disks());
            CRecoveryEngine engine;
            FullScan(engine, disk, disk.made);
            const auto tree = scanharness::TreeByPath(engine.m_pVfsRoot);
            ASSERT_TRUE(tree.count("b.bin"));
            record = tree.at("b.bin").node->recordNumber;
            size = tree.at("b.bin").node->size;
            RawDeviceReader device;
            ASSERT_TRUE(device.Open(kDisk));
            device.SetSectorSize(disk.sectorBytes);
            ASSERT_EQ(ReadNtfsFileData(device, disk.start * disk.sectorBytes, engine.m_NtfsBoot, engine.m_pMftExtents,
                                       record, &data),
                      NtfsDataStatus::kRead);
            clusterBytes = engine.m_NtfsBoot.BytesPerCluster();
        }
        ASSERT_FALSE(data.runs.empty());
        const NtfsDataRun& run = data.runs.front();
        ASSERT_GE(run.length, 2u);
        ASSERT_GE(run.lcn, 0);
        // The range ends half way through b.bin's first run, on a cluster boundary.
        const uint64_t insideClusters = run.length / 2;
        const uint64_t rangeBytes = (static_cast<uint64_t>(run.lcn) + insideClusters) * clusterBytes;
        const uint64_t rangeSectors = rangeBytes / disk.sectorBytes;
        const uint64_t diskSectors = std::filesystem::file_size(disk.Image()) / disk.sectorBytes;
        ScopedDisks disks(disk.Disks("failread=" + std::to_string(disk.start + rangeSectors) + "-" +
                                     std::to_string(diskSectors - 1)));
        ScopedMessageBoxes boxes;
        CRecoveryEngine engine;
        FullScan(engine, disk, rangeSectors);
        TempDir out;
        const std::vector<std::string> notices = WriteAll(engine, out, boxes);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].find("could not be read from the disk"), std::string::npos) << notices[0];
        EXPECT_NE(notices[0].find("data lies past the end of the volume as its boot sector counts it"),
                  std::string::npos)
            << notices[0];
        const std::string top = engine.m_pVfsRoot->firstChild->name;
        std::ifstream written(ExpectedOutput(out.path(), top, "b.bin"), std::ios::binary);
        std::vector<char> bytes(size);
        written.read(bytes.data(), static_cast<std::streamsize>(size));
        ASSERT_EQ(static_cast<uint64_t>(written.gcount()), size);
        std::ifstream image(disk.Image(), std::ios::binary);
        std::vector<char> stored(insideClusters * clusterBytes);
        image.seekg(static_cast<std::streamoff>(disk.start * disk.sectorBytes + run.lcn * clusterBytes));
        image.read(stored.data(), static_cast<std::streamsize>(stored.size()));
        const size_t inside = std::min<size_t>(stored.size(), size);
        EXPECT_TRUE(std::equal(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(inside), bytes.begin()));
        EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(inside), bytes.end(),
                                [](char c) { return c == 0; }));
    }
}

}  // namespace
