// NTFS volumes whose boot sector's count a tool lowered below clusters that files use: a Full Scan
// reads those clusters where its range reaches them, and never past the range; a file whose data
// lies past both says so, naming a longer Full Scan, instead of calling its data damaged. The
// $MFT's own runs follow the same rule: records past both are counted in the scan's notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/layer_internal.h"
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
    // The volume as it was made, copied out of the disk into `dir` as volume.img: its entry in the
    // disk list, as a volume with a drive letter is read by the Fast Scan.
    std::string VolumeDisks(const TempDir& dir) const {
        const std::string volume = dir.path() + "/volume.img";
        RunCommand("dd if=" + ShellQuote(Image()) + " of=" + ShellQuote(volume) + " bs=" + std::to_string(sectorBytes) +
                   " skip=" + std::to_string(start) + " count=" + std::to_string(made) + " conv=sparse status=none");
        return volume + (sectorBytes == 512 ? "" : "@" + std::to_string(sectorBytes));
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
        ScopedDisks disks(disk.VolumeDisks(volumeDir));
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
        EXPECT_TRUE(HoldsItsStoredBytes(volumeDir.path() + "/volume.img", 0, data, engine.m_NtfsBoot.BytesPerCluster(),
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

// ---- The $MFT's own runs past the count ----------------------------------------------------

// One disk of the disk_ntfs_mft_past_count family, as its .info gives it.
struct MftPastDisk {
    PastCountDisk disk;
    std::vector<std::pair<uint64_t, uint64_t>> runs;  // $MFT's runs: first cluster, clusters
    uint64_t records = 0;                             // those its data size holds
    std::set<uint64_t> past;                          // the records of them past the count
    uint64_t pastRecords = 0;
};

MftPastDisk ReadMftPastDisk(const std::string& fixture) {
    MftPastDisk mft;
    mft.disk = ReadDisk(fixture);
    std::map<std::string, std::string> info;
    std::ifstream in(FixturePath(fixture + ".info"));
    for (std::string line; std::getline(in, line);)
        if (const size_t eq = line.find('='); eq != std::string::npos) info[line.substr(0, eq)] = line.substr(eq + 1);
    for (const std::string& run : Split(info["mft_runs"], ',')) {
        const size_t plus = run.find('+');
        mft.runs.emplace_back(std::stoull(run.substr(0, plus)), std::stoull(run.substr(plus + 1)));
    }
    for (const std::string& range : Split(info["mft_past"], ',')) {
        const size_t dash = range.find('-');
        for (uint64_t r = std::stoull(range.substr(0, dash)); r <= std::stoull(range.substr(dash + 1)); ++r)
            mft.past.insert(r);
    }
    mft.records = std::stoull(info["mft_records"]);
    mft.pastRecords = std::stoull(info["mft_past_records"]);
    return mft;
}

const std::vector<std::string>& MftFixtures() {
    static const std::vector<std::string> names = {"disk_ntfs_mft_past_count", "disk_ntfs_mft_past_count_s4096"};
    return names;
}

std::string MftPastNotice(uint64_t records) {
    const bool one = records == 1;
    return std::to_string(records) + (one ? " record" : " records") + " of the master file table could not be read: " +
           (one ? "it lies" : "they lie") + " past the end of the volume as its boot sector counts it, and the " +
           (one ? "file it holds is" : "files they hold are") + " not listed. A Full Scan over a longer range reads " +
           (one ? "it." : "them.");
}

std::string PastCountBaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The sha256 of every file below a folder, by path, in one run of the tool.
std::map<std::string, std::string> PastCountHashesBelow(const std::string& folder) {
    std::map<std::string, std::string> hashes;
    std::istringstream lines(RunCommand("find " + ShellQuote(folder) + " -type f -print0 | xargs -0 -r sha256sum"));
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 66) hashes[line.substr(66)] = line.substr(0, 64);
    return hashes;
}

// The files of the manifest (live and deleted, the filler aside), by name: each is unique.
std::map<std::string, ManifestEntry> MftPastManifestFiles(const std::string& fixture) {
    std::map<std::string, ManifestEntry> files;
    for (const ManifestEntry& entry : ReadManifest(fixture, "1"))
        if ((entry.state == "live" || entry.state == "deleted") && entry.path != kFiller)
            files.emplace(PastCountBaseName(entry.path), entry);
    return files;
}

// The files a scan listed, by name: the node and its path in the tree.
std::map<std::string, scanharness::TreeItem> MftPastListedFiles(const VfsNode* root) {
    std::map<std::string, scanharness::TreeItem> files;
    for (const auto& [path, item] : scanharness::TreeByPath(root))
        if (item.node->kind == kNodeFile && item.node->name != kFiller) files.emplace(item.node->name, item);
    return files;
}

class MftPastCount : public PastCount {
protected:
    // Writes the listed files but the filler; the notices the writer showed, and how many written
    // files hold their manifest bytes (the rest are counted as failed).
    struct Written {
        std::vector<std::string> notices;
        size_t whole = 0;
    };
    Written WriteListed(CRecoveryEngine& engine, const std::map<std::string, ManifestEntry>& manifest) {
        ScopedMessageBoxes boxes;
        TempDir out;
        const uint64_t total = TickFiles(engine.m_pVfsRoot, [](const VfsNode& node) { return node.name != kFiller; });
        RunWriter(engine, total, [&] {
            engine.StartRecoverLostNtfs((out.path() + "/").c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
        });
        EXPECT_EQ(g_bJobRunning.load(), 0);
        Written written;
        for (const auto& call : boxes.calls()) written.notices.push_back(call.text);
        const std::string top = engine.m_pVfsRoot->firstChild->name;
        const std::map<std::string, std::string> hashes = PastCountHashesBelow(out.path());
        for (const auto& [name, item] : MftPastListedFiles(engine.m_pVfsRoot)) {
            const auto entry = manifest.find(name);
            const auto hash = hashes.find(ExpectedOutput(out.path(), top, item.path));
            if (entry != manifest.end() && hash != hashes.end() && hash->second == entry->second.sha256) ++written.whole;
        }
        return written;
    }
};

// The Full Scan reads the $MFT's runs up to the count or the range's end, whichever lies further:
// over the row as the search lists it, the records past the count are counted in one notice and
// their files are not listed, while the runs after them that lie inside the count are read; over a
// range ending inside a run past the count, that run's records up to the range's end are read.
// Nothing past the range is read: a record read there would list its file, and where each sector
// past it fails a read, no file is said to be damaged. Over the sectors mkntfs made, and to the
// disk's end, every file is listed and written whole, without a word.
TEST_F(MftPastCount, AFullScanReadsTheMftsRunsWithinTheRange) {
    struct Case {
        const char* what;
        // The range's sectors from the volume's start.
        std::function<uint64_t(const MftPastDisk&, uint64_t clusterBytes)> sectors;
        bool failPast;  // every sector past the range fails a read
    };
    const auto diskSectors = [](const PastCountDisk& d) {
        return std::filesystem::file_size(d.Image()) / d.sectorBytes - d.start;
    };
    const Case cases[] = {
        // A record read past the range would list its file; a cluster read past it would fail.
        {"the row as the search lists it", [](const MftPastDisk& m, uint64_t) { return m.disk.count + 1; },
         false},
        {"the row, every sector past it failing", [](const MftPastDisk& m, uint64_t) { return m.disk.count + 1; },
         true},
        // Half way through the last run past the count, on a cluster's boundary.
        {"a range ending inside a run past the count",
         [](const MftPastDisk& m, uint64_t clusterBytes) {
             uint64_t end = 0;
             for (const auto& [lcn, clusters] : m.runs)
                 if (lcn * clusterBytes >= m.disk.count * m.disk.sectorBytes && clusters >= 2)
                     end = (lcn + clusters / 2) * clusterBytes / m.disk.sectorBytes;
             return end;
         },
         true},
        {"the sectors mkntfs made", [](const MftPastDisk& m, uint64_t) { return m.disk.made; }, false},
        {"the disk to its end", [&](const MftPastDisk& m, uint64_t) { return diskSectors(m.disk); }, false},
    };
    for (const std::string& fixture : MftFixtures()) {
        SCOPED_TRACE(fixture);
        if (!FileExists(FixturePath(fixture + ".img"))) GTEST_SKIP() << fixture << " is not built";
        const MftPastDisk mft = ReadMftPastDisk(fixture);
        const PastCountDisk& disk = mft.disk;
        const std::map<std::string, ManifestEntry> manifest = MftPastManifestFiles(fixture);
        // Each file's record number, from a scan that reads the whole $MFT.
        std::map<std::string, uint64_t> records;
        uint64_t recordBytes = 0, clusterBytes = 0;
        {
            ScopedDisks disks(disk.Disks());
            CRecoveryEngine engine;
            FullScan(engine, disk, disk.made);
            for (const auto& [name, item] : MftPastListedFiles(engine.m_pVfsRoot)) records[name] = item.node->recordNumber;
            recordBytes = engine.m_NtfsBoot.bytesPerFileRecord;
            clusterBytes = engine.m_NtfsBoot.BytesPerCluster();
        }
        ASSERT_EQ(records.size(), manifest.size());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const uint64_t sectors = c.sectors(mft, clusterBytes);
            ASSERT_GT(sectors, disk.count);
            // The records past the range: those past the count for the row, else those that do not
            // end within the range (which lies past the count and its copy's cluster), of the
            // records the $MFT's data size holds.
            std::set<uint64_t> unread = mft.past;
            if (sectors > disk.count + 1) {
                unread.clear();
                uint64_t number = 0;
                for (const auto& [lcn, clusters] : mft.runs)
                    for (uint64_t k = 0; k < clusters * clusterBytes / recordBytes; ++k, ++number)
                        if (number < mft.records &&
                            lcn * clusterBytes + (k + 1) * recordBytes > sectors * disk.sectorBytes)
                            unread.insert(number);
            }
            ASSERT_EQ(unread.size() == 0, sectors >= disk.made);
            if (sectors < disk.made) {
                ASSERT_FALSE(unread.empty());
            }
            const uint64_t endSector = std::filesystem::file_size(disk.Image()) / disk.sectorBytes - 1;
            ScopedDisks disks(disk.Disks(c.failPast ? "failread=" + std::to_string(disk.start + sectors) + "-" +
                                                          std::to_string(endSector)
                                                    : ""));
            CRecoveryEngine engine;
            {
                ScopedMessageBoxes boxes;
                FullScan(engine, disk, sectors);
                std::vector<std::string> shown;
                for (const auto& call : boxes.calls()) shown.push_back(call.text);
                EXPECT_EQ(shown, unread.empty() ? std::vector<std::string>{}
                                                : std::vector<std::string>{MftPastNotice(unread.size())});
            }
            if (sectors == disk.count + 1) {
                EXPECT_EQ(unread.size(), mft.pastRecords);
            }
            const auto listed = MftPastListedFiles(engine.m_pVfsRoot);
            size_t expected = 0;
            for (const auto& [name, record] : records) {
                const bool read = !unread.count(record);
                EXPECT_EQ(listed.count(name) == 1, read) << name << " in record " << record;
                expected += read;
            }
            EXPECT_EQ(listed.size(), expected);
            // Nothing past the range is read: no file is said to be damaged, and those whose data
            // lies past it are written at their length and counted apart.
            const Written written = WriteListed(engine, manifest);
            for (const std::string& notice : written.notices)
                EXPECT_EQ(notice.find("could not be read from the disk"), std::string::npos) << notice;
            EXPECT_EQ(written.whole + g_u64RecoverFailedFiles.load(), expected);
            if (unread.empty()) {
                EXPECT_EQ(written.whole, manifest.size());
                EXPECT_TRUE(written.notices.empty()) << written.notices.front();
            }
        }
    }
}

// The Fast Scan reads the $MFT within its partition: every deleted file is listed, those whose
// records lie past the count too, and written whole, without a word.
TEST_F(MftPastCount, TheFastScanReadsTheMftWithinThePartition) {
    for (const std::string& fixture : MftFixtures()) {
        SCOPED_TRACE(fixture);
        if (!FileExists(FixturePath(fixture + ".img"))) GTEST_SKIP() << fixture << " is not built";
        const MftPastDisk mft = ReadMftPastDisk(fixture);
        const PastCountDisk& disk = mft.disk;
        std::map<std::string, ManifestEntry> deleted;
        for (const auto& [name, entry] : MftPastManifestFiles(fixture))
            if (entry.state == "deleted") deleted.emplace(name, entry);
        ASSERT_FALSE(deleted.empty());
        TempDir volumeDir;
        ScopedDisks disks(disk.VolumeDisks(volumeDir));
        ScopedMessageBoxes boxes;
        CRecoveryEngine engine;
        engine.Init();
        scanharness::RunFastScan(engine, kDisk);
        EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
        const auto listed = MftPastListedFiles(engine.m_pVfsRoot);
        EXPECT_EQ(listed.size(), deleted.size());
        bool pastListed = false;
        for (const auto& [name, entry] : deleted) {
            ASSERT_TRUE(listed.count(name)) << name;
            pastListed = pastListed || mft.past.count(listed.at(name).node->recordNumber);
        }
        EXPECT_TRUE(pastListed);
        const uint64_t total = TickFiles(engine.m_pVfsRoot, [](const VfsNode& node) { return node.name != kFiller; });
        TempDir out;
        RunWriter(engine, total, [&] {
            engine.StartRecoverNtfs((out.path() + "/").c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
        });
        EXPECT_EQ(g_u64RecoverFailedFiles.load(), 0u);
        const std::string top = engine.m_pVfsRoot->firstChild->name;
        std::map<std::string, std::string> hashes = PastCountHashesBelow(out.path());
        for (const auto& [name, item] : listed)
            EXPECT_EQ(hashes[ExpectedOutput(out.path(), top, item.path)], deleted.at(name).sha256) << name;
    }
}

// ---- Records past the Fast Scan's partition and past the disk's end ----------------------------

// Lists the volume in the first DOS entry of a copy of its disk over `entrySectors`; where
// `cutSector` is not 0, the image ends there, as an image cut short does.
void ListWithEntry(const PastCountDisk& disk, const std::string& copy, uint64_t entrySectors, uint64_t cutSector) {
    std::vector<uint8_t> entry = {0, 0xFE, 0xFF, 0xFF, 0x07, 0xFE, 0xFF, 0xFF};
    for (const uint64_t value : {disk.start, entrySectors})
        for (int i = 0; i < 4; ++i) entry.push_back(static_cast<uint8_t>(value >> (8 * i)));
    std::fstream image(copy, std::ios::in | std::ios::out | std::ios::binary);
    image.seekp(446);
    image.write(reinterpret_cast<const char*>(entry.data()), static_cast<std::streamsize>(entry.size()));
    image.close();
    if (cutSector != 0) std::filesystem::resize_file(copy, cutSector * disk.sectorBytes);
}

char LetterAt(uint64_t offset) {
    for (char candidate = 'C'; candidate <= 'Z'; ++candidate) {
        const auto volume = win32::layer::LookupVolume(candidate);
        if (volume && volume->offset == offset) return candidate;
    }
    return 0;
}

std::string MftPastDiskNotice(uint64_t records) {
    const bool one = records == 1;
    return std::to_string(records) + (one ? " record" : " records") + " of the master file table could not be read, and " +
           (one ? "the file it holds is" : "the files they hold are") + " not listed. The disk ends before " +
           (one ? "it." : "them.");
}

// What the intact disk holds of each file and folder, from a Full Scan over the sectors mkntfs made:
// the record, and a file's data as its record describes it.
struct MftPastFacts {
    std::map<std::string, uint64_t> folders;  // by path
    struct File {
        uint64_t record = 0;
        NtfsFileData data;
    };
    std::map<std::string, File> files;  // by path
    uint64_t clusterBytes = 0, recordBytes = 0;
};

// The $MFT's run holding the most clusters among those wholly past the count, the first of them or
// the last: where the tests end a partition or cut the image.
std::pair<uint64_t, uint64_t> RunPastTheCount(const MftPastDisk& mft, uint64_t clusterBytes, bool last) {
    std::pair<uint64_t, uint64_t> chosen{0, 0};
    for (const auto& [lcn, clusters] : mft.runs)
        if (lcn * clusterBytes >= (mft.disk.count + 1) * mft.disk.sectorBytes && clusters >= 2 &&
            (chosen.second == 0 || last))
            chosen = {lcn, clusters};
    return chosen;
}

class MftPastPartition : public MftPastCount {
protected:
    MftPastFacts Facts(const PastCountDisk& disk) {
        MftPastFacts facts;
        ScopedDisks disks(disk.Disks());
        CRecoveryEngine engine;
        FullScan(engine, disk, disk.made);
        facts.clusterBytes = engine.m_NtfsBoot.BytesPerCluster();
        facts.recordBytes = engine.m_NtfsBoot.bytesPerFileRecord;
        RawDeviceReader device;
        EXPECT_TRUE(device.Open(kDisk));
        device.SetSectorSize(disk.sectorBytes);
        for (const auto& [path, item] : scanharness::TreeByPath(engine.m_pVfsRoot)) {
            if (item.node->kind == kNodeFolder) facts.folders[path] = item.node->recordNumber;
            if (item.node->kind != kNodeFile) continue;
            MftPastFacts::File& file = facts.files[path];
            file.record = item.node->recordNumber;
            EXPECT_EQ(ReadNtfsFileData(device, disk.start * disk.sectorBytes, engine.m_NtfsBoot, engine.m_pMftExtents,
                                       file.record, &file.data),
                      NtfsDataStatus::kRead)
                << path;
        }
        return facts;
    }
};

// Where each record of the $MFT lies for a scan reading `readable` clusters from the volume's start
// on a disk holding `onDisk` of them: a record is read where it ends within the readable clusters.
enum class Lies { kRead, kPastRange, kPastDisk };

Lies WhereRecordLies(const MftPastDisk& mft, const MftPastFacts& facts, uint64_t record, uint64_t readable,
                     uint64_t onDisk) {
    uint64_t number = 0;
    for (const auto& [lcn, clusters] : mft.runs) {
        const uint64_t records = clusters * facts.clusterBytes / facts.recordBytes;
        if (record < number + records) {
            const uint64_t end = lcn * facts.clusterBytes + (record - number + 1) * facts.recordBytes;
            return end <= readable * facts.clusterBytes ? Lies::kRead
                   : end <= onDisk * facts.clusterBytes ? Lies::kPastRange
                                                        : Lies::kPastDisk;
        }
        number += records;
    }
    return Lies::kPastDisk;
}

// Whether a file was written with its clusters within the readable ones as the intact disk holds
// them and zeros past them (a resident value as its record holds it), compared a cluster at a time;
// where its data lies at the worst.
bool WrittenAsTheDiskHoldsIt(const PastCountDisk& disk, const MftPastFacts& facts, const NtfsFileData& data,
                             uint64_t readable, uint64_t onDisk, const std::string& written, Lies* lies) {
    *lies = Lies::kRead;
    if (data.resident) return ReadWholeFile(written) == data.residentValue;
    std::ifstream image(disk.Image(), std::ios::binary), file(written, std::ios::binary);
    std::vector<char> expected(facts.clusterBytes), got(facts.clusterBytes);
    uint64_t position = 0;
    bool same = true;
    for (const NtfsDataRun& run : data.runs)
        for (uint64_t k = 0; k < run.length && position < data.dataSize; ++k) {
            const auto n = static_cast<std::streamsize>(std::min(facts.clusterBytes, data.dataSize - position));
            const uint64_t lcn = static_cast<uint64_t>(run.lcn) + k;
            if (lcn >= onDisk) *lies = Lies::kPastDisk;
            if (lcn >= readable && *lies == Lies::kRead) *lies = Lies::kPastRange;
            std::fill(expected.begin(), expected.end(), 0);
            if (lcn < readable) {
                image.seekg(static_cast<std::streamoff>(disk.start * disk.sectorBytes + lcn * facts.clusterBytes));
                image.read(expected.data(), n);
            }
            file.read(got.data(), n);
            same = same && file.gcount() == n && std::equal(got.begin(), got.begin() + n, expected.begin());
            position += static_cast<uint64_t>(n);
        }
    return same && position == data.dataSize && file.peek() == std::ifstream::traits_type::eof();
}

// The Fast Scan reads its partition; a partition that a tool listed at a lowered count ends before
// runs of the $MFT that lie on the disk, and an image cut short ends before others. Neither kind
// of record is read: each is counted in the scan's one notice, those on the disk naming a Full Scan
// over a longer range, the others saying the disk ends before them, and the records after them are
// read where they lie within. Every deleted file of a record read is listed under its folder (under
// "Lost Files" where the folder's own record is not read), and written with the bytes the disk holds
// within the partition, zeros past it: data past the partition is said to lie past the volume's
// end, data past the disk's end to be unreadable. A Full Scan over the cut image to its end reads
// everything before the cut and counts the rest alike.
TEST_F(MftPastPartition, RecordsPastThePartitionOrTheDisksEndAreCountedInTheNotice) {
    struct Case {
        const char* what;
        bool fullScan;
        // The partition's entry, in sectors; where the image is cut (0: whole), a disk sector.
        std::function<uint64_t(const MftPastDisk&, uint64_t clusterBytes)> entry, cut;
        bool withFiller = false;  // the deleted filler written too: its run crosses the partition's end
    };
    // Half way through a run of the $MFT past the count, and half way through a cluster of it.
    const auto halfway = [](const MftPastDisk& m, uint64_t clusterBytes, bool last) {
        const auto [lcn, clusters] = RunPastTheCount(m, clusterBytes, last);
        const uint64_t perCluster = clusterBytes / m.disk.sectorBytes;
        return (lcn + clusters / 2) * perCluster + perCluster / 2;
    };
    const auto atCount = [](const MftPastDisk& m, uint64_t) { return m.disk.count + 1; };
    const auto made = [](const MftPastDisk& m, uint64_t) { return m.disk.made; };
    const auto whole = [](const MftPastDisk&, uint64_t) { return uint64_t{0}; };
    const auto cutLate = [&](const MftPastDisk& m, uint64_t clusterBytes) {
        return m.disk.start + halfway(m, clusterBytes, true);
    };
    // One copy of each disk serves every case: the cases cut the image shorter in turn.
    const Case cases[] = {
        {"the partition listed at the count", false, atCount, whole, true},
        {"the partition ending inside a run of the $MFT and one of its clusters", false,
         [&](const MftPastDisk& m, uint64_t clusterBytes) { return halfway(m, clusterBytes, false); }, whole},
        {"the partition mkntfs made on an image cut inside a run of the $MFT", false, made, cutLate},
        {"the partition listed at the count on the image cut short", false, atCount, cutLate},
        {"a Full Scan to the end of the image cut short", true, made, cutLate},
        // The disk holds fewer clusters than the $MFT: the records in use past it are counted all the same.
        {"the partition mkntfs made on an image cut inside the $MFT's first run", false, made,
         [](const MftPastDisk& m, uint64_t clusterBytes) {
             const uint64_t perCluster = clusterBytes / m.disk.sectorBytes;
             return m.disk.start + (m.runs[0].first + m.runs[0].second / 2) * perCluster + perCluster / 2;
         }},
    };
    for (const std::string& fixture : MftFixtures()) {
        SCOPED_TRACE(fixture);
        if (!FileExists(FixturePath(fixture + ".img"))) GTEST_SKIP() << fixture << " is not built";
        const MftPastDisk mft = ReadMftPastDisk(fixture);
        const PastCountDisk& disk = mft.disk;
        const MftPastFacts facts = Facts(disk);
        std::map<std::string, ManifestEntry> manifest;
        for (const ManifestEntry& entry : ReadManifest(fixture, "1"))
            if (entry.state == "live" || entry.state == "deleted") manifest.emplace(entry.path, entry);
        TempDir dir;
        const std::string image = dir.path() + "/disk.img";
        RunCommand("cp --sparse=always " + ShellQuote(disk.Image()) + " " + ShellQuote(image));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const uint64_t entrySectors = c.entry(mft, facts.clusterBytes), cut = c.cut(mft, facts.clusterBytes);
            const uint64_t diskSectors = cut ? cut : std::filesystem::file_size(disk.Image()) / disk.sectorBytes;
            ASSERT_LE(diskSectors * disk.sectorBytes, std::filesystem::file_size(image)) << "cut in the wrong order";
            const uint64_t onDisk = (diskSectors - disk.start) * disk.sectorBytes / facts.clusterBytes;
            // The Full Scan's range runs to the disk's end; the Fast Scan's is its partition.
            const uint64_t readable =
                c.fullScan ? onDisk : std::min(onDisk, entrySectors * disk.sectorBytes / facts.clusterBytes);
            std::map<Lies, uint64_t> unread;
            for (uint64_t record = 0; record < mft.records; ++record)
                ++unread[WhereRecordLies(mft, facts, record, readable, onDisk)];
            std::string notice;
            if (unread[Lies::kPastRange]) notice = MftPastNotice(unread[Lies::kPastRange]);
            if (unread[Lies::kPastDisk])
                notice += (notice.empty() ? "" : "\r\n") + MftPastDiskNotice(unread[Lies::kPastDisk]);
            ASSERT_FALSE(notice.empty());

            ListWithEntry(disk, image, entrySectors, cut);
            // Opened read-only: a write to the disk would fail.
            ScopedDisks disks(image + "@" + (disk.sectorBytes == 512 ? "" : std::to_string(disk.sectorBytes) + ",") + "ro");
            CRecoveryEngine engine;
            engine.Init();
            {
                ScopedMessageBoxes boxes;
                if (c.fullScan) {
                    FullScan(engine, disk, diskSectors - disk.start);
                } else {
                    const char letter = LetterAt(disk.start * disk.sectorBytes);
                    ASSERT_NE(letter, 0);
                    ASSERT_EQ(scanharness::RunFastScan(engine, std::string("\\\\.\\") + letter + ":").bootResult, 0);
                }
                ASSERT_EQ(boxes.calls().size(), 1u);
                EXPECT_EQ(boxes.calls()[0].text, notice);
            }
            // Listed: the files of the records read (a Fast Scan's deleted ones), each under its folder.
            const auto tree = scanharness::TreeByPath(engine.m_pVfsRoot);
            std::map<std::string, std::string> listedAt;  // manifest path -> tree path
            for (const auto& [path, item] : tree)
                if (item.node->kind == kNodeFile) {
                    const auto found = std::find_if(facts.files.begin(), facts.files.end(), [&](const auto& f) {
                        return f.second.record == item.node->recordNumber;
                    });
                    ASSERT_NE(found, facts.files.end()) << path;
                    EXPECT_TRUE(listedAt.emplace(found->first, path).second) << path;
                }
            size_t expectedListed = 0;
            for (const auto& [path, file] : facts.files) {
                const bool wanted = c.fullScan || manifest.at(path).state == "deleted";
                const bool read = WhereRecordLies(mft, facts, file.record, readable, onDisk) == Lies::kRead;
                EXPECT_EQ(listedAt.count(path) == 1, wanted && read) << path;
                if (!wanted || !read || !listedAt.count(path)) continue;
                ++expectedListed;
                // The root folder's record lies in the $MFT's first run.
                const size_t slash = path.rfind('/');
                const bool folderRead =
                    slash == std::string::npos ||
                    WhereRecordLies(mft, facts, facts.folders.at(path.substr(0, slash)), readable, onDisk) ==
                        Lies::kRead;
                if (folderRead) {
                    EXPECT_EQ(listedAt.at(path), path);
                } else {
                    EXPECT_EQ(listedAt.at(path).rfind("Lost Files/", 0), 0u) << listedAt.at(path);
                }
            }
            EXPECT_EQ(listedAt.size(), expectedListed);
            ASSERT_GT(expectedListed, 0u);

            // Written: the readable bytes as the disk holds them, zeros past them.
            ScopedMessageBoxes boxes;
            TempDir out;
            const uint64_t total =
                TickFiles(engine.m_pVfsRoot, [&](const VfsNode& node) { return c.withFiller || node.name != kFiller; });
            RunWriter(engine, total, [&] {
                const std::string folder = out.path() + "/";
                if (c.fullScan)
                    engine.StartRecoverLostNtfs(folder.c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
                else
                    engine.StartRecoverNtfs(folder.c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
            });
            const std::string top = engine.m_pVfsRoot->firstChild->name;
            std::map<Lies, std::set<std::string>> failed;
            std::map<std::string, std::string> whole;  // written path -> manifest path
            for (const auto& [path, at] : listedAt) {
                if (path == kFiller && !c.withFiller) continue;
                Lies lies = Lies::kRead;
                const std::string written = ExpectedOutput(out.path(), top, at);
                EXPECT_TRUE(
                    WrittenAsTheDiskHoldsIt(disk, facts, facts.files.at(path).data, readable, onDisk, written, &lies))
                    << path;
                if (lies != Lies::kRead) failed[lies].insert(written);
                // The boot sector written at the new count went over a sector of the deleted filler,
                // which is judged by the disk's bytes alone.
                else if (path != kFiller) whole[written] = path;
                if (path == kFiller) std::filesystem::remove(written);  // not hashed below
            }
            const std::map<std::string, std::string> hashes = PastCountHashesBelow(out.path());
            for (const auto& [written, path] : whole)
                EXPECT_EQ(hashes.count(written) ? hashes.at(written) : "", manifest.at(path).sha256) << path;
            EXPECT_EQ(g_u64RecoverFailedFiles.load(), failed[Lies::kPastRange].size() + failed[Lies::kPastDisk].size());
            std::vector<std::string> lines;
            if (boxes.calls().size() == 1) lines = Split(boxes.calls()[0].text, '\r');
            ASSERT_EQ(lines.size(), size_t(!failed[Lies::kPastRange].empty()) + !failed[Lies::kPastDisk].empty());
            for (std::string& line : lines) {
                if (line.front() == '\n') line.erase(0, 1);
                const Lies kind = line.find("could not be read from the disk") != std::string::npos ? Lies::kPastDisk
                                                                                                  : Lies::kPastRange;
                EXPECT_TRUE(std::any_of(failed[kind].begin(), failed[kind].end(), [&](const std::string& file) {
                    return kind == Lies::kPastRange ? line == PastNotice(failed[kind].size(), file)
                                                    : line.rfind(std::to_string(failed[kind].size()) +
                                                                     " file", 0) == 0 &&
                                                          line.find("\"" + file + "\"") != std::string::npos;
                })) << line;
            }
        }
    }
}

// A volume whose boot sector is gone and whose count was lowered below files (their data, or the
// $MFT's runs), read as the Full Scan reads it through the row Partition Recovery lists: its boot
// sector through the copy at the row's end, and its runs within the longer range the user typed,
// which reads every file whole.
TEST_F(PastCount, ThroughTheRowALongerRangeReadsPastTheCount) {
    std::vector<std::string> fixtures = Fixtures();
    fixtures.insert(fixtures.end(), MftFixtures().begin(), MftFixtures().end());
    for (const std::string& fixture : fixtures) {
        SCOPED_TRACE(fixture);
        if (!FileExists(FixturePath(fixture + ".img"))) GTEST_SKIP() << fixture << " is not built";
        const PastCountDisk disk = ReadDisk(fixture);
        TempDir copyDir;
        const std::string image = copyDir.path() + "/disk.img";
        RunCommand("cp --sparse=always " + ShellQuote(disk.Image()) + " " + ShellQuote(image));
        RunCommand("dd if=/dev/zero of=" + ShellQuote(image) + " bs=" + std::to_string(disk.sectorBytes) +
                   " seek=" + std::to_string(disk.start) + " count=1 conv=notrunc status=none");
        ScopedDisks disks(image + (disk.sectorBytes == 512 ? "" : "@" + std::to_string(disk.sectorBytes)));
        ScopedMessageBoxes boxes;
        CRecoveryEngine engine;
        engine.Init();
        scanharness::EnsureBlockBuffer();
        engine.SetScanMode(0);
        engine.ClearSource();
        engine.SetSource(kDisk, "Lost partition", disk.start * disk.sectorBytes, disk.count + 1, disk.sectorBytes);
        engine.SetSourceReadSectors(disk.made);
        engine.SetFileSystemName("NTFS");
        engine.ClearBootFields();
        ASSERT_EQ(engine.ReadLostNtfsBootSector(), 0);
        EXPECT_TRUE(engine.LostBootReadFromCopy());
        g_u64ScanDone = 0;
        g_bJobRunning = 1;
        g_bScanAborted = 0;
        engine.StartReadMft2(&g_u64ScanDone, &g_bJobRunning);
        engine.WaitForWorker();
        ASSERT_FALSE(g_bScanAborted.load());
        g_bJobRunning = 1;
        engine.StartBuildVirtualFileSystem2(&g_u64ScanDone, &g_bJobRunning);
        engine.WaitForWorker();
        EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
        std::map<std::string, ManifestEntry> manifest;
        for (const ManifestEntry& entry : ReadManifest(fixture, "1"))
            if ((entry.state == "live" || entry.state == "deleted") && entry.path != kFiller)
                manifest.emplace(entry.path, entry);
        const auto tree = scanharness::TreeByPath(engine.m_pVfsRoot);
        const uint64_t total = TickFiles(engine.m_pVfsRoot, [](const VfsNode& node) { return node.name != kFiller; });
        TempDir out;
        RunWriter(engine, total, [&] {
            engine.StartRecoverLostNtfs((out.path() + "/").c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
        });
        EXPECT_EQ(g_u64RecoverFailedFiles.load(), 0u);
        EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text;
        const std::string top = engine.m_pVfsRoot->firstChild->name;
        std::map<std::string, std::string> hashes = PastCountHashesBelow(out.path());
        for (const auto& [path, entry] : manifest) {
            ASSERT_TRUE(tree.count(path)) << path;
            EXPECT_EQ(hashes[ExpectedOutput(out.path(), top, path)], entry.sha256) << path;
        }
    }
}

}  // namespace
