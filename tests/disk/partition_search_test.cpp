// The lost-partition search on fixture disks: rows against the fixtures' own descriptions, the
// search's range and boot-sector rules on crafted disks, stopping, open and start failures.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <functional>

#include "scan_support.h"
#include "disk/PartitionNaming.h"
#include "disk/PartitionSearch.h"
#include "fs/ntfs/ntfs_records.h"
#include "ondisk/VolumeBoot.h"
#include "recovery/damaged_disks.h"
#include "recovery/damaged_volume.h"
#include "support/large_reads.h"
#include "util/ByteOrder.h"

using namespace scantest;
using testsupport::RunCommand;
using testsupport::ScopedDisks;
using testsupport::ShellQuote;

namespace {

// kExisting: the existing partitions alone, as a Quick search of a range starting at one lists them.
enum class Method { kQuick, kFull, kExisting };

struct WantRow {
    uint64_t first, length;
    std::string fileSystem, label, state;
};

// part.N rows are listed as "Existing", lost.N as "Deleted\Lost" with "(*)" and the label. On a
// disk whose table the model did not read (a write-protected one), every volume is a find, "Found":
// none of them is known to be lost.
std::vector<WantRow> ReadWantRows(const std::string& fixture, bool partsListed) {
    std::vector<WantRow> rows;
    std::ifstream in(testsupport::FixturePath(fixture + ".info"));
    std::string line;
    while (std::getline(in, line)) {
        bool part = line.rfind("part.", 0) == 0, lost = line.rfind("lost.", 0) == 0;
        if (!part && !lost) continue;
        std::vector<std::string> fields;
        std::stringstream stream(line.substr(line.find('=') + 1));
        std::string field;
        while (std::getline(stream, field, ',')) fields.push_back(field);
        if (part && partsListed) rows.push_back({std::stoull(fields[0]), std::stoull(fields[1]), ModelFileSystem(fields[3]),
                                  fields[4], kStateExisting});
        else if (part) rows.push_back({std::stoull(fields[0]), std::stoull(fields[1]), ModelFileSystem(fields[3]),
                                       fields[4], kStateFound});
        else rows.push_back({std::stoull(fields[0]), std::stoull(fields[1]), ModelFileSystem(fields[2]),
                             fields[3], partsListed ? kStateLost : kStateFound});
    }
    std::sort(rows.begin(), rows.end(), [](const WantRow& a, const WantRow& b) { return a.first < b.first; });
    return rows;
}

std::string Describe(const std::vector<FoundPartitionRow>& rows) {
    std::string text;
    for (const FoundPartitionRow& row : rows)
        text += "[" + row.label + "] " + row.state + " " + row.fileSystem + " " + std::to_string(row.first) + " " +
                std::to_string(row.last) + " " + row.capacity + "\n";
    return text;
}

// (first sector, length) of every volume TestDisk's search reports on a copy of an image, read from
// its log. The copy must stay byte-identical.
std::set<std::pair<uint64_t, uint64_t>> TestDiskFinds(const testsupport::TempDir& dir, const std::string& image,
                                                     bool mbr) {
    std::set<std::pair<uint64_t, uint64_t>> finds;
    std::string work = dir / "testdisk";
    std::string copy = work + "/disk.img";
    RunCommand("rm -rf " + ShellQuote(work) + " && mkdir " + ShellQuote(work) + " && cp --sparse=always " +
               ShellQuote(image) + " " + ShellQuote(copy));
    std::string before = testsupport::ImageDigest(copy);
    RunCommand("cd " + ShellQuote(work) + " && timeout 300 testdisk /log /cmd disk.img analyze,search >/dev/null 2>&1");
    EXPECT_EQ(testsupport::ImageDigest(copy), before) << "TestDisk changed its copy";
    std::ifstream log(work + "/testdisk.log");
    std::string line, candidate;
    uint64_t heads = 255, sectors = 63;
    while (std::getline(log, line)) {
        size_t chs = line.find(" - CHS ");
        if (chs != std::string::npos) std::istringstream(line.substr(chs + 7)) >> candidate >> heads >> sectors;
        // A candidate line is followed by the file system's own description.
        if (line.find(", blocksize=") != std::string::npos && !candidate.empty()) {
            std::string text = candidate.substr(0, candidate.find(" ["));
            std::vector<uint64_t> numbers;
            std::istringstream words(text);
            std::string word;
            while (words >> word)
                if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0]))) numbers.push_back(std::stoull(word));
            if (mbr && numbers.size() >= 7) {
                const uint64_t* n = numbers.data() + numbers.size() - 7;
                finds.insert({(n[0] * heads + n[1]) * sectors + n[2] - 1, n[6]});
            } else if (!mbr && numbers.size() >= 3) {
                finds.insert({numbers[numbers.size() - 3], numbers.back()});
            }
        }
        candidate = line;
    }
    return finds;
}

class PartitionSearchTest : public ScanTest {
protected:
    void TearDown() override {
        g_MyPartition.StopSearchThreads();
        g_bStopRequested = 0;
        SetSearchRetryWait({});
        ScanTest::TearDown();
    }

    // Starts one search thread on disk 0 and waits for its finished flag.
    void Search(Method method, uint64_t first, uint64_t last) {
        Start(method, first, last);
        Wait();
    }
    void Start(Method method, uint64_t first, uint64_t last) {
        finished_ = 0;
        auto start = method == Method::kFull       ? &CMyPartition::StartLostPartitionSearch2
                     : method == Method::kExisting ? &CMyPartition::StartListExistingPartitions
                                                   : &CMyPartition::StartLostPartitionSearch;
        (g_MyPartition.*start)(&list_, &finished_, 0, &done_, &current_, first, last, &active_, &searching_);
    }
    void Wait() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!finished_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(finished_);
        g_MyPartition.JoinSearchThread();
    }
    void ScanDisk(const std::string& disks) {
        disks_.reset();  // the previous disk's scope ends before the next one starts
        disks_ = std::make_unique<ScopedDisks>(disks);
        ASSERT_EQ(RunScan(), 1u);
    }
    uint64_t TotalSectors() { return g_MyPartition.GetDiskTotalSectors(0); }
    // The rows listed as "first-last file system", with " state" when asked; each row's length and
    // capacity (of 512-byte sectors) must agree with its sectors.
    std::vector<std::string> ListedSectors(bool withState) {
        std::vector<std::string> listed;
        for (const FoundPartitionRow& row : list_.Rows()) {
            listed.push_back(std::to_string(row.first) + "-" + std::to_string(row.last) + " " + row.fileSystem +
                             (withState ? " " + row.state : ""));
            EXPECT_EQ(row.length, row.last - row.first + 1);
            EXPECT_EQ(row.capacity, CMyPartition::FormatSize(double(row.length) * 512));
        }
        return listed;
    }

    std::unique_ptr<ScopedDisks> disks_;
    FoundPartitionList list_;
    std::atomic<uint8_t> finished_{0}, active_{0}, searching_{0};
    std::atomic<uint64_t> done_{0}, current_{0};
};

struct FixtureCase {
    const char* fixture;
    const char* options;
    Method method;
};

class PartitionSearchFixtureTest : public PartitionSearchTest, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(PartitionSearchFixtureTest, ListsExistingAndLostVolumesAsTheFixtureMadeThem) {
    const FixtureCase& c = GetParam();
    std::string image = dir_.CopyFixture(std::string(c.fixture) + ".img");
    std::string before = testsupport::ImageDigest(image);
    ScanDisk(image + c.options);
    Search(c.method, 0, TotalSectors());

    std::vector<FoundPartitionRow> rows = list_.Rows();
    std::vector<WantRow> want = ReadWantRows(c.fixture, std::string(c.options) != "@ro");
    SCOPED_TRACE(Describe(rows));
    ASSERT_EQ(rows.size(), want.size());
    uint32_t bytesPerSector = g_DiskGeometry[0].bytesPerSector;
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].first, want[i].first);
        EXPECT_EQ(rows[i].last, want[i].first + want[i].length - 1);
        EXPECT_EQ(rows[i].length, want[i].length);
        EXPECT_EQ(rows[i].fileSystem, want[i].fileSystem);
        EXPECT_EQ(rows[i].state, want[i].state);
        EXPECT_EQ(rows[i].capacity, CMyPartition::FormatSize(double(want[i].length) * bytesPerSector));
        EXPECT_FALSE(rows[i].checked);
        if (want[i].state != kStateExisting) EXPECT_EQ(rows[i].label, "(*)" + want[i].label);
        else EXPECT_EQ(rows[i].label.substr(3), want[i].label);  // "x: LABEL"
    }
    EXPECT_EQ(searching_, 0);
    EXPECT_EQ(active_, 0);
    EXPECT_EQ(testsupport::ImageDigest(image), before);

    // Every lost volume either search lists is one TestDisk's search finds too (it reads images as
    // 512-byte sectors).
    if (bytesPerSector != 512) return;
    if (RunCommand("command -v testdisk").empty()) GTEST_SKIP() << "TestDisk is not installed";
    std::set<std::pair<uint64_t, uint64_t>> oracle = TestDiskFinds(dir_, image, scantest::ReadInfo(c.fixture).scheme == "mbr");
    for (const FoundPartitionRow& row : rows)
        if (row.state != kStateExisting) { EXPECT_TRUE(oracle.count({row.first, row.length})) << row.label << " " << row.first; }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PartitionSearchFixtureTest,
                         ::testing::Values(FixtureCase{"disk_wiped", "", Method::kQuick},
                                           FixtureCase{"disk_wiped", "", Method::kFull},
                                           FixtureCase{"disk_gpt_wiped", "", Method::kQuick},
                                           FixtureCase{"disk_gpt_wiped", "", Method::kFull},
                                           FixtureCase{"disk_lost2", "", Method::kQuick},
                                           FixtureCase{"disk_lost2", "", Method::kFull},
                                           FixtureCase{"disk_gpt4k", "@4096", Method::kQuick},
                                           FixtureCase{"disk_gpt4k", "@4096", Method::kFull},
                                           FixtureCase{"demo_disk", "@ro", Method::kQuick},
                                           FixtureCase{"demo_disk", "@ro", Method::kFull},
                                           FixtureCase{"disk_realigned_fat32", "", Method::kQuick},
                                           FixtureCase{"disk_realigned_fat32", "", Method::kFull},
                                           FixtureCase{"disk_realigned_ntfs", "", Method::kQuick},
                                           FixtureCase{"disk_realigned_ntfs", "", Method::kFull},
                                           FixtureCase{"disk_lost63", "", Method::kQuick},
                                           FixtureCase{"disk_lost63", "", Method::kFull},
                                           FixtureCase{"disk_ntfs_tailcopy", "", Method::kQuick},
                                           FixtureCase{"disk_ntfs_tailcopy", "", Method::kFull}),
                         [](const auto& info) {
                             return std::string(info.param.fixture) +
                                    (info.param.method == Method::kFull ? "_full" : "_quick");
                         });


// Volumes that look like copies or leftovers of a listed one, each a volume of its own that both
// searches list: an NTFS volume counting its whole partition (its copy in the sector before the
// next volume), a byte copy of a partition's NTFS volume right after it, and an old FAT32 volume
// under a partition formatted with the same volume ID; then the same disks with the one structure
// that tells a volume from a copy damaged where a copy of that structure is whole ($MFTMirr, the
// second FAT), or the second FAT entry holding another end mark. TestDisk finds each lost volume
// too; it counts the first NTFS volume one sector longer, into the next volume. A row ends where
// the next volume starts: a copy that is gone leaves its sector in the row, up to the next volume.
TEST_F(PartitionSearchTest, VolumesThatLookLikeCopiesOfOthersAreListed) {
    const std::string lost = kStateLost, existing = kStateExisting;
    const std::vector<std::string> adjacent = {"2048-411647 NTFS " + lost, "411648-821247 NTFS " + lost};
    const std::vector<std::string> sameId = {"63-81918 FAT32 " + lost, "2048-81919 FAT32 " + existing};
    struct Case {
        const char* fixture;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"disk_ntfs_wholecount", adjacent},
        {"disk_ntfs_wholecount_copygone", adjacent},
        {"disk_ntfs_wholecount_mftgone", adjacent},
        {"disk_ntfs_clone", {"2048-411647 NTFS " + existing, "411648-821247 NTFS " + lost}},
        // The clone's count covers its whole partition, its copy gone: the row keeps the copy's
        // sector past the count, as every NTFS row whose copy was not met.
        {"disk_ntfs_clone_mftgone", {"2048-411647 NTFS " + existing, "411648-821248 NTFS " + lost}},
        {"disk_fat32_sameid", sameId},
        {"disk_fat32_sameid_fatgone", sameId},
        {"disk_fat32_sameid_eoc8", sameId},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string image = dir_.CopyFixture(std::string(c.fixture) + ".img");
        ScanDisk(image);
        for (Method method : {Method::kQuick, Method::kFull}) {
            list_.DeleteAllItems();
            Search(method, 0, TotalSectors());
            EXPECT_EQ(ListedSectors(true), c.rows) << (method == Method::kFull ? "Full" : "Quick");
        }
        if (RunCommand("command -v testdisk").empty()) continue;
        std::set<uint64_t> found;
        for (const auto& [first, length] : TestDiskFinds(dir_, image, true)) found.insert(first);
        for (const WantRow& row : ReadWantRows(c.fixture, true))
            if (row.state == kStateLost) { EXPECT_TRUE(found.count(row.first)) << row.first; }
    }
}

// A volume whose boot sector or first MFT record is damaged, its copy whole, is listed where it
// starts, with its size and label from the copy, and never at the copy's sector; a copy whose volume
// is not there any more lists nothing. Every case is a fixture disk damaged as a user brings it: the
// table gone, or not; the boot sector zeroed or overwritten; $MFT's first record zeroed. Disks get
// room past their end, so a copy taken for a volume of its own would fit. TestDisk lists every lost
// volume both searches list, at the same place (it takes the volume counting its whole partition
// to start a sector early, not checking where its $MFT lies).
TEST_F(PartitionSearchTest, AVolumeWhoseBootSectorIsDamagedIsListedWhereItStarts) {
    const std::string lost = kStateLost, existing = kStateExisting;
    // A damage of the volume starting at `sector`.
    const auto at = [](uint64_t sector, damagedvolume::Damage damage) {
        return [sector, damage](const std::string& image) { damage(image, sector * 512); };
    };
    using damagedvolume::BootZeroed;
    const auto tableOfWiped = [](const std::string& image) {
        PutTableEntry(image, 0, 0, 0x0c, 2048, 81920);
        PutTableEntry(image, 0, 1, 0x07, 86016, 49152);
    };
    const auto emptyTable = [](const std::string& image) { PatchBytes(image, 446, std::vector<uint8_t>(64, 0)); };
    const std::string wipedFat = "2048-83967 FAT32 " + lost + " KVLOSTFAT";
    const std::string wipedNtfs = "86016-135167 NTFS " + lost + " KVLOSTNTFS";
    using Damage = std::function<void(const std::string&)>;
    struct Case {
        const char* why;
        const char* fixture;
        std::vector<Damage> damage;
        std::vector<std::string> quick, full;
        std::set<uint64_t> testDiskElsewhere = {};  // lost rows TestDisk lists a sector early
    };
    const Case cases[] = {
        {"NTFS boot sector zeroed, the table gone", "disk_wiped", {at(86016, BootZeroed)}, {wipedFat, wipedNtfs},
         {wipedFat, wipedNtfs}},
        {"NTFS boot sector overwritten", "disk_wiped",
         {at(86016, damagedvolume::BootScrambled)}, {wipedFat, wipedNtfs},
         {wipedFat, wipedNtfs}},
        {"NTFS boot sector and $MFT's first record zeroed", "disk_wiped", {at(86016, damagedvolume::AndBootZeroed(damagedvolume::MftRecordZeroed))},
         {wipedFat, wipedNtfs}, {wipedFat, wipedNtfs}},
        // A partition of the table is named by the boot sector its volume is read through, and by
        // the label read through it.
        {"NTFS boot sector zeroed, the partition in the table", "disk_wiped", {tableOfWiped, at(86016, BootZeroed)},
         {"2048-83967 FAT32 " + existing + " c: KVLOSTFAT", "86016-135167 NTFS " + existing + " KVLOSTNTFS"},
         {"2048-83967 FAT32 " + existing + " c: KVLOSTFAT", "86016-135167 NTFS " + existing + " KVLOSTNTFS"}},
        {"FAT32 and NTFS boot sectors zeroed, both partitions in the table", "disk_wiped",
         {tableOfWiped, at(2048, BootZeroed), at(86016, BootZeroed)},
         {"2048-83967 FAT32 " + existing + " KVLOSTFAT", "86016-135167 NTFS " + existing + " KVLOSTNTFS"},
         {"2048-83967 FAT32 " + existing + " KVLOSTFAT", "86016-135167 NTFS " + existing + " KVLOSTNTFS"}},
        {"NTFS boot sector and its copy zeroed, the partition in the table", "disk_wiped",
         {tableOfWiped, at(86016, damagedvolume::NtfsCopyZeroed), at(86016, BootZeroed)},
         {"2048-83967 FAT32 " + existing + " c: KVLOSTFAT", "86016-135167 Unformatted " + existing + " New Volume"},
         {"2048-83967 FAT32 " + existing + " c: KVLOSTFAT", "86016-135167 Unformatted " + existing + " New Volume"}},
        {"FAT32 boot sector zeroed, the table gone", "disk_wiped", {at(2048, BootZeroed)}, {wipedFat, wipedNtfs},
         {wipedFat, wipedNtfs}},
        {"FAT32 and NTFS boot sectors zeroed", "disk_wiped", {at(2048, BootZeroed), at(86016, BootZeroed)}, {wipedFat, wipedNtfs},
         {wipedFat, wipedNtfs}},
        {"NTFS counting its whole partition, boot sector zeroed, another NTFS right after",
         "disk_ntfs_wholecount", {at(2048, BootZeroed)},
         {"2048-411647 NTFS " + lost + " KVWHOLE1", "411648-821247 NTFS " + lost + " KVWHOLE2"},
         {"2048-411647 NTFS " + lost + " KVWHOLE1", "411648-821247 NTFS " + lost + " KVWHOLE2"}, {2048}},
        {"FAT32 ending every chain with 0x0FFFFFF8, the partition in the table", "disk_fat32_eoc8ends", {},
         {"2048-83967 FAT32 " + existing + " c: KVEOC8"}, {"2048-83967 FAT32 " + existing + " c: KVEOC8"}},
        {"the same, the table gone", "disk_fat32_eoc8ends", {emptyTable},
         {"2048-83967 FAT32 " + lost + " KVEOC8"}, {"2048-83967 FAT32 " + lost + " KVEOC8"}},
        {"the same, its boot sector zeroed too", "disk_fat32_eoc8ends", {emptyTable, at(2048, BootZeroed)},
         {"2048-83967 FAT32 " + lost + " KVEOC8"}, {"2048-83967 FAT32 " + lost + " KVEOC8"}},
        {"the copy of a volume formatted again smaller", "disk_ntfs_reformatted", {},
         {"2048-67583 NTFS " + lost + " KVREFORMED"}, {"2048-67583 NTFS " + lost + " KVREFORMED"}},
        {"the copy of a volume moved down", "disk_ntfs_moved_down", {},
         {"2048-67583 NTFS " + lost + " KVMOVEDDN"}, {"2048-67583 NTFS " + lost + " KVMOVEDDN"}},
        {"an NTFS boot sector's copy alone on an empty disk", "disk_wiped",
         {[](const std::string& image) {
              std::vector<uint8_t> copy(512);
              std::ifstream(image, std::ios::binary).seekg(135167 * 512).read(reinterpret_cast<char*>(copy.data()), 512);
              RunCommand("truncate -s 0 " + ShellQuote(image) + " && truncate -s " + std::to_string(139264 * 512) + " " +
                         ShellQuote(image));
              PatchBytes(image, 5000 * 512, copy);
          }},
         {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string image = dir_.CopyFixture(std::string(c.fixture) + ".img", "damaged.img");
        for (const Damage& damage : c.damage) damage(image);
        // Room for a volume of the copy's size after the copy.
        RunCommand("truncate -s +" + std::to_string(500000 * 512) + " " + ShellQuote(image));
        const std::string before = testsupport::ImageDigest(image);
        ScanDisk(image);
        // The existing rows alone read as both searches list them.
        std::vector<std::string> existingRows;
        for (const std::string& row : c.quick)
            if (row.find(" " + existing + " ") != std::string::npos) existingRows.push_back(row);
        for (Method method : {Method::kQuick, Method::kFull, Method::kExisting}) {
            const char* name = method == Method::kFull ? "Full" : method == Method::kQuick ? "Quick" : "Existing";
            list_.DeleteAllItems();
            Search(method, 0, TotalSectors());
            std::vector<std::string> rows;
            for (const FoundPartitionRow& row : list_.Rows()) {
                rows.push_back(std::to_string(row.first) + "-" + std::to_string(row.last) + " " + row.fileSystem + " " +
                               row.state + " " + (row.label.rfind("(*)", 0) == 0 ? row.label.substr(3) : row.label));
                EXPECT_EQ(row.length, row.last - row.first + 1);
            }
            EXPECT_EQ(rows, method == Method::kFull ? c.full : method == Method::kQuick ? c.quick : existingRows)
                << name;
        }
        EXPECT_EQ(testsupport::ImageDigest(image), before);
        if (RunCommand("command -v testdisk").empty()) continue;
        std::set<uint64_t> found;
        for (const auto& [first, length] : TestDiskFinds(dir_, image, true)) found.insert(first);
        for (const FoundPartitionRow& row : list_.Rows())
            if (row.state == kStateLost) {
                EXPECT_TRUE(found.count(c.testDiskElsewhere.count(row.first) ? row.first - 1 : row.first)) << row.first;
            }
    }
}

// Every volume that starts on a disk damaged in one place is listed once, where it starts, with its
// size and label, by both searches, over the whole disk and over a range ending at the disk's last
// sector: a boot sector whose signature survived but whose fields are gone, a FAT32 copy elsewhere
// than sector 6 or counted in 4,096-byte sectors, NTFS at 63 or at 256 on a 4,096-byte-sector disk
// (before and in the free space the Quick search covers), a volume whose first structure places and
// copy are all gone, a disk ending before an NTFS copy's sector; a boot region with nothing behind it
// is no volume. TestDisk lists the lost volumes the searches list, where its search finds them. The
// disk is never written.
TEST_F(PartitionSearchTest, EveryVolumeStartingOnADamagedDiskIsListedWhereItStarts) {
    const bool testdisk = !RunCommand("command -v testdisk").empty();
    for (const damageddisks::Disk& disk : damageddisks::Disks()) {
        SCOPED_TRACE(disk.what);
        if (!disk.Built()) GTEST_SKIP() << disk.fixture << " is not built";
        const std::string image = disk.MakeIn(dir_);
        const std::string before = testsupport::ImageDigest(image);
        ScanDisk(image + disk.ImageSuffix());
        std::vector<std::string> want;
        for (const damageddisks::Volume& v : disk.volumes)
            want.push_back(std::to_string(v.first) + "-" + std::to_string(v.last) + " " + v.fileSystem + " " +
                           kStateLost + " " + v.label);
        struct Run {
            Method method;
            uint64_t last;
            const char* name;
        };
        // The wizard's whole disk runs to the count of its sectors; the range dialog ends at the last.
        const Run runs[] = {{Method::kQuick, TotalSectors(), "Quick"},
                            {Method::kFull, TotalSectors(), "Full"},
                            {Method::kQuick, TotalSectors() - 1, "Quick to the last sector"},
                            {Method::kFull, TotalSectors() - 1, "Full to the last sector"}};
        for (const Run& run : runs) {
            list_.DeleteAllItems();
            Search(run.method, 0, run.last);
            std::vector<std::string> rows;
            for (const FoundPartitionRow& row : list_.Rows()) {
                rows.push_back(std::to_string(row.first) + "-" + std::to_string(row.last) + " " + row.fileSystem + " " +
                               row.state + " " + (row.label.rfind("(*)", 0) == 0 ? row.label.substr(3) : row.label));
                EXPECT_EQ(row.length, row.last - row.first + 1);
            }
            EXPECT_EQ(rows, want) << run.name;
        }
        EXPECT_EQ(testsupport::ImageDigest(image), before);
        if (!testdisk || disk.sectorBytes != 512 || !disk.testDiskFindsThem) continue;
        std::set<uint64_t> found;
        for (const auto& [first, length] : TestDiskFinds(dir_, image, true)) found.insert(first);
        for (const damageddisks::Volume& v : disk.volumes) EXPECT_TRUE(found.count(v.first)) << "TestDisk: " << v.first;
    }
}

// A boot sector of one of the searched file systems, with the fields the search reads. An NTFS volume
// carries its size as its serial number unless told another, so that crafted volumes of different
// sizes are different volumes; a FAT volume has a volume ID only when told one. NTFS names its first
// MFT record at cluster 4 (clusters of one sector, records of 1 KiB); FAT has 32 reserved sectors and
// two FATs of one sector, FAT32 its root folder in cluster 2.
std::vector<uint8_t> BootSector(const std::string& fileSystem, uint16_t bytesPerSector, uint64_t total,
                                std::optional<uint64_t> serial = {}) {
    std::vector<uint8_t> sector(512, 0);
    auto put = [&sector](size_t at, const std::string& text) { std::copy(text.begin(), text.end(), sector.begin() + at); };
    auto putLe = [&sector](size_t at, uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) sector[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    putLe(11, bytesPerSector, 2);
    sector[13] = 1;
    if (fileSystem == "NTFS") {
        put(0, "\xEB\x52\x90NTFS    ");
        putLe(40, total, 8);
        putLe(0x30, 4, 8);
        sector[0x40] = 0xF6;
        putLe(0x48, serial.value_or(total), 8);
    } else {
        put(fileSystem == "FAT32" ? 82 : 54, fileSystem + "   ");
        putLe(14, 32, 2);
        sector[16] = 2;
        sector[21] = 0xF8;
        putLe(32, total, 4);
        if (fileSystem == "FAT32") {
            putLe(36, 1, 4);
            putLe(44, 2, 4);  // the root folder's first cluster
            putLe(50, 6, 2);  // the boot sector's copy, 6 sectors in
        } else {
            putLe(22, 1, 2);
        }
        if (serial) {
            const size_t signatureAt = fileSystem == "FAT32" ? 66 : 38;
            sector[signatureAt] = 0x29;
            putLe(signatureAt + 1, *serial, 4);
        }
    }
    sector[510] = 0x55;
    sector[511] = 0xAA;
    return sector;
}

// Writes the structure a crafted boot sector names where it says from `at` (bytes): NTFS the first
// record of its $MFT, FAT the media byte and an end mark at the start of each FAT. A boot sector
// with it stands for a volume; one without it for a copy or a leftover whose structure is gone.
void PutStructure(const std::string& image, uint64_t at, const std::vector<uint8_t>& boot) {
    const uint64_t sectorBytes = le::U16(boot.data() + 11);
    if (boot[3] == 'N') {
        ntfstest::RecordBuilder record(1024);
        record.NonResident(0x80, 0, 15, {0x11, 0x10, static_cast<uint8_t>(le::U64(boot.data() + 0x30))}, 16 * 1024,
                           16 * 1024, 16 * 1024);
        record.Protect(1);
        PatchBytes(image, at + le::U64(boot.data() + 0x30) * boot[13] * sectorBytes, record.bytes());
        return;
    }
    const bool fat32 = boot[82] == 'F';
    const uint64_t fatSectors = fat32 ? le::U32(boot.data() + 36) : le::U16(boot.data() + 22);
    const std::vector<uint8_t> entries =
        fat32 ? std::vector<uint8_t>{boot[21], 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}
              : std::vector<uint8_t>{boot[21], 0xFF, 0xFF, 0xFF};
    for (uint64_t fat = 0; fat < boot[16]; ++fat)
        PatchBytes(image, at + (le::U16(boot.data() + 14) + fat * fatSectors) * sectorBytes, entries);
}

// A crafted volume: its boot sector at `at` (bytes) and its structure.
void PutVolume(const std::string& image, uint64_t at, const std::vector<uint8_t>& boot) {
    PatchBytes(image, at, boot);
    PutStructure(image, at, boot);
}

// A boot sector and its copy where it keeps it (NTFS past the sectors it counts, FAT32 6 sectors in),
// without the structure: a volume whose structure is damaged but whose boot sector and copy agree.
void PutWithCopy(const std::string& image, uint64_t at, const std::vector<uint8_t>& boot) {
    const uint64_t sectorBytes = le::U16(boot.data() + 11);
    PatchBytes(image, at, boot);
    PatchBytes(image, at + (boot[3] == 'N' ? le::U64(boot.data() + 40) : 6) * sectorBytes, boot);
}

// A table-less disk of 4,000 sectors (five blocks) holding crafted boot sectors: only the FAT16
// volume at 2,400 (100 sectors, kept in the 16-bit size field as small volumes do) is a valid find.
class CraftedSearchTest : public PartitionSearchTest {
protected:
    void SetUp() override {
        PartitionSearchTest::SetUp();
        image_ = MakeDisk(dir_, "crafted.img", kSectors, "");
        PatchBytes(image_, 800 * 512, BootSector("FAT16", 512, 0));  // no size in either field
        std::vector<uint8_t> oddNtfs = BootSector("NTFS", 500, 100);  // the FAT16 test is not tried on it
        std::vector<uint8_t> fat16Fields = BootSector("FAT16", 512, 100);
        std::copy(fat16Fields.begin() + 32, fat16Fields.begin() + 62, oddNtfs.begin() + 32);
        PatchBytes(image_, 1600 * 512, oddNtfs);
        std::vector<uint8_t> smallFat16 = BootSector("FAT16", 512, 0);
        smallFat16[19] = 100;
        PutVolume(image_, 2400 * 512, smallFat16);
        PatchBytes(image_, 3200 * 512, BootSector("FAT32", 512, 1000));  // would pass the disk's end
        ScanDisk(image_);
    }
    static constexpr uint64_t kSectors = 4000;
    std::string image_;
};

TEST_F(CraftedSearchTest, FullScanListsOnlyVolumesThatFitTheRange) {
    struct Case {
        uint64_t first, last;
        bool listed;
        const char* why;
    };
    const Case cases[] = {
        {0, kSectors, true, "whole disk"},
        {2400, 3199, true, "range one sector shorter than a block: the partial block is read"},
        {2400, 3200, true, "range of exactly one block"},
        {1690, 2498, false, "volume passes the last sector"},
        {1690, 2499, true, "volume ends on the last sector"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        list_.DeleteAllItems();
        Search(Method::kFull, c.first, c.last);
        std::vector<FoundPartitionRow> rows = list_.Rows();
        SCOPED_TRACE(Describe(rows));
        ASSERT_EQ(rows.size(), c.listed ? 1u : 0u);
        if (!c.listed) continue;
        EXPECT_EQ(rows[0].first, 2400u);
        EXPECT_EQ(rows[0].last, 2499u);
        EXPECT_EQ(rows[0].fileSystem, "FAT16");
        EXPECT_EQ(rows[0].label, "(*)");
        EXPECT_EQ(rows[0].state, kStateLost);
    }
}

// A boot sector where a listed volume of the same file system and size keeps its copy is that copy;
// anywhere else it is a volume of its own, as a disk partitioned again at another alignment leaves
// one inside another. Volumes have their structure; a boot sector "with copy" has only its copy, no
// structure, and is no volume: a copy agreeing with it proves nothing; a bare one has neither.
TEST_F(PartitionSearchTest, BootSectorCopiesAreNotListedAsVolumesOfTheirOwn) {
    enum class Put { kVolume, kWithCopy, kBare };
    auto fat32 = [](uint64_t total, uint16_t copyAt) {
        std::vector<uint8_t> sector = BootSector("FAT32", 512, total);
        sector[50] = static_cast<uint8_t>(copyAt);
        sector[51] = static_cast<uint8_t>(copyAt >> 8);
        return sector;
    };
    struct Sector {
        uint64_t at;
        std::vector<uint8_t> bytes;
        Put put;
    };
    struct Entry {
        uint8_t type;
        uint32_t start, count;
    };
    struct Case {
        const char* why;
        std::vector<Sector> sectors;
        std::vector<uint64_t> listed;
        std::vector<Entry> table = {};  // MBR entries; none: a disk without a table
    };
    const Put volume = Put::kVolume, withCopy = Put::kWithCopy, bare = Put::kBare;
    const std::vector<Entry> ntfsPartition = {{0x07, 800, 108}};  // 8 sectors longer than a volume of 100
    const Case cases[] = {
        {"FAT32 copy 6 sectors in", {{800, fat32(1000, 6), volume}, {806, fat32(1000, 6), bare}}, {800}},
        {"FAT32 copy at the sector its boot sector names",
         {{800, fat32(1000, 12), volume}, {812, fat32(1000, 12), bare}}, {800}},
        {"NTFS copy in the volume's last sector",
         {{800, BootSector("NTFS", 512, 99), volume}, {899, BootSector("NTFS", 512, 99), bare}}, {800}},
        {"FAT32 boot sector 6 in of another size", {{800, fat32(1000, 6), volume}, {806, fat32(900, 6), volume}},
         {800, 806}},
        {"FAT32 boot sector 6 in of a volume that keeps no copy",
         {{800, fat32(1000, 0xFFFF), volume}, {806, fat32(1000, 0xFFFF), volume}}, {800, 806}},
        {"NTFS volume starting inside a larger one",
         {{800, BootSector("NTFS", 512, 1999), volume}, {2048, BootSector("NTFS", 512, 99), volume}}, {800, 2048}},
        {"NTFS volume in the last sector of a smaller one",
         {{800, BootSector("NTFS", 512, 1999), volume}, {899, BootSector("NTFS", 512, 99), volume}}, {800, 899}},
        {"FAT16 keeps no copy: one 6 sectors in with its own FATs is a volume",
         {{800, BootSector("FAT16", 512, 1000), volume}, {806, BootSector("FAT16", 512, 1000), volume}}, {800, 806}},
        // A boot sector alone (a saved one, a copy in a file) shows no volume.
        {"FAT16 boot sectors without their FATs",
         {{800, BootSector("FAT16", 512, 1000), volume}, {806, BootSector("FAT16", 512, 1000), bare},
          {1900, BootSector("FAT16", 512, 1000), bare}},
         {800}},
        // A resize writes the copy into the partition's last sector, past the volume's own.
        {"NTFS copy in the last sector of a partition 8 sectors longer than its volume",
         {{800, BootSector("NTFS", 512, 99), volume}, {899, BootSector("NTFS", 512, 99), bare},
          {907, BootSector("NTFS", 512, 99), bare}},
         {800}, ntfsPartition},
        {"NTFS boot sector in the last sector of a partition, whatever its serial",
         {{800, BootSector("NTFS", 512, 99), volume}, {907, BootSector("NTFS", 512, 99, 7), withCopy}}, {800},
         ntfsPartition},
        {"another volume's boot sector one sector before the partition's last",
         {{800, BootSector("NTFS", 512, 99), volume}, {906, BootSector("NTFS", 512, 99, 7), volume}}, {800, 906},
         ntfsPartition},
        {"NTFS boot sector in the last sector of a partition shorter than its volume",
         {{800, BootSector("NTFS", 512, 99), volume}, {907, BootSector("NTFS", 512, 199), volume}}, {800, 907},
         ntfsPartition},
        {"FAT32 boot sector in the last sector of an NTFS partition",
         {{800, BootSector("NTFS", 512, 99), volume}, {907, fat32(100, 6), volume}}, {800, 907}, ntfsPartition},
        {"NTFS copy in the last sector of a FAT32 partition 8 sectors longer than an NTFS volume",
         {{800, fat32(100, 6), volume}, {907, BootSector("NTFS", 512, 99), volume}}, {800, 907},
         {{0x0c, 800, 108}}},
        // What a resize or move leaves of a volume at its old size and place carries its serial.
        {"copy of a volume shrunk with its partition, at the old size's place",
         {{800, BootSector("NTFS", 512, 99, 5), volume}, {999, BootSector("NTFS", 512, 199, 5), bare}}, {800},
         ntfsPartition},
        {"the same place holding another volume's boot sector",
         {{800, BootSector("NTFS", 512, 99, 5), volume}, {999, BootSector("NTFS", 512, 199, 6), volume}},
         {800, 999}, ntfsPartition},
        {"a volume as it was before its partition moved up over it",
         {{800, BootSector("NTFS", 512, 99, 5), withCopy}, {850, BootSector("NTFS", 512, 99, 5), volume}}, {850},
         {{0x07, 850, 108}}},
        // NTFS serials are 64 random bits: one of the partition's inside it is a leftover whatever
        // its $MFT holds.
        {"a volume as it was, its $MFT whole, before its partition moved up over it",
         {{800, BootSector("NTFS", 512, 99, 5), volume}, {850, BootSector("NTFS", 512, 99, 5), volume}}, {850},
         {{0x07, 850, 108}}},
        {"another volume overlapping the partition",
         {{800, BootSector("NTFS", 512, 99, 5), volume}, {850, BootSector("NTFS", 512, 99, 6), volume}},
         {800, 850}, {{0x07, 850, 108}}},
        {"a copy of the partition's volume apart from it",
         {{850, BootSector("NTFS", 512, 99, 5), volume}, {2000, BootSector("NTFS", 512, 99, 5), volume}},
         {850, 2000}, {{0x07, 850, 108}}},
        {"two lost volumes of one serial, one overlapping the other",
         {{800, BootSector("NTFS", 512, 99, 5), volume}, {850, BootSector("NTFS", 512, 99, 5), volume}},
         {800, 850}},
        {"a FAT32 volume as it was before its partition moved up over it",
         {{800, BootSector("FAT32", 512, 1000, 5), withCopy}, {850, BootSector("FAT32", 512, 1000, 5), volume}},
         {850}, {{0x0c, 850, 1000}}},
        {"a FAT16 volume that its move up made FAT32",
         {{800, BootSector("FAT16", 512, 1000, 5), volume}, {850, BootSector("FAT32", 512, 1000, 5), volume}}, {850},
         {{0x0c, 850, 1000}}},
        {"FAT volumes without a volume ID, one overlapping the partition",
         {{800, BootSector("FAT32", 512, 1000), volume}, {850, BootSector("FAT32", 512, 1000), volume}},
         {800, 850}, {{0x0c, 850, 1000}}},
        {"a FAT volume of another volume ID overlapping the partition",
         {{800, BootSector("FAT32", 512, 1000, 5), volume}, {850, BootSector("FAT32", 512, 1000, 6), volume}},
         {800, 850}, {{0x0c, 850, 1000}}},
        {"an NTFS volume of the FAT partition's serial overlapping it",
         {{800, BootSector("NTFS", 512, 99, 5), volume}, {850, BootSector("FAT32", 512, 1000, 5), volume}},
         {800, 850}, {{0x0c, 850, 1000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string image = MakeDisk(dir_, "copies.img", 4000, "");
        for (size_t i = 0; i < c.table.size(); ++i)
            PutTableEntry(image, 0, static_cast<int>(i), c.table[i].type, c.table[i].start, c.table[i].count);
        for (const Sector& sector : c.sectors) {
            if (sector.put == volume) PutVolume(image, sector.at * 512, sector.bytes);
            else if (sector.put == withCopy) PutWithCopy(image, sector.at * 512, sector.bytes);
            else PatchBytes(image, sector.at * 512, sector.bytes);
        }
        ScanDisk(image);
        list_.DeleteAllItems();
        Search(Method::kFull, 0, TotalSectors());
        std::vector<uint64_t> firsts;
        for (const FoundPartitionRow& row : list_.Rows()) firsts.push_back(row.first);
        EXPECT_EQ(firsts, c.listed) << Describe(list_.Rows());
    }
}

// A FAT32 volume whose boot sector is gone is listed through its copy only where the Full Scan and the
// explorer of its row read the same copy: within the volume's first 1 MiB, not where its own field
// places it further among its 4,000 reserved sectors.
TEST_F(PartitionSearchTest, AFat32IsListedThroughACopyInItsFirstMiBOnly) {
    struct Case {
        const char* why;
        uint16_t copyAt;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"the copy in the last sector of the first 1 MiB", 2047, {"100-10099 FAT32"}},
        {"the copy in the first sector past it", 2048, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string image = MakeDisk(dir_, "far.img", 12000, "");
        std::vector<uint8_t> boot = BootSector("FAT32", 512, 10000);
        le::Put16(boot.data() + 14, 4000);
        le::Put16(boot.data() + 50, c.copyAt);
        PutStructure(image, 100 * 512, boot);
        PatchBytes(image, (100 + c.copyAt) * 512, boot);
        ScanDisk(image);
        for (Method method : {Method::kQuick, Method::kFull}) {
            list_.DeleteAllItems();
            Search(method, 0, TotalSectors());
            EXPECT_EQ(ListedSectors(false), c.rows) << (method == Method::kFull ? "Full" : "Quick");
        }
        const DiskBytesReader read = [&image](uint64_t at, uint8_t* out, size_t count) {
            const std::vector<uint8_t> bytes = damagedvolume::ReadAt(image, int64_t(at), count);
            std::copy(bytes.begin(), bytes.end(), out);
            return bytes.size() == count;
        };
        EXPECT_EQ(volumeboot::ChooseBootSector(read, 100 * 512, 10000 * 512, 512).fromCopy, !c.rows.empty())
            << "the Full Scan of the sectors reads the volume through another boot sector than the search";
    }
}

// An NTFS row takes in its copy's sector past the count; where that sector is where another volume
// starts (the copy damaged, or a count of the whole partition), the row ends before it, whichever
// of the two the search meets first. The Quick Scan still reads the block that holds that sector.
TEST_F(PartitionSearchTest, AnNtfsRowEndsBeforeAVolumeStartingInItsCopysSector) {
    struct Case {
        const char* why;
        uint64_t next;  // where the FAT16 volume starts; 0: none
        bool inTable;   // the FAT16 volume is a partition of the table
        std::vector<std::string> rows;
        uint64_t inFile = 0;  // a FAT16 boot sector of 2,000 sectors kept in a file of the NTFS volume
        std::vector<std::string> fullRows = {};  // none: as `rows`
    };
    // NTFS at 100 counting 1,500 sectors: its copy's sector is 1,600, the last of the second block
    // the Quick Scan reads from sector 1 (the sectors before the layout's free space at 2,048). The
    // Quick Scan goes on with the block after it, and tests that one sector alone: a boot sector kept
    // in a file in that block is not met again, to jump past the volume after it.
    const Case cases[] = {
        {"nothing after it", 0, false, {"100-1600 NTFS"}},
        {"a lost volume in the copy's sector", 1600, false, {"100-1599 NTFS", "1600-1699 FAT16"}},
        {"a partition in the copy's sector", 1600, true, {"100-1599 NTFS", "1600-1699 FAT16"}},
        {"a lost volume right after the copy's sector", 1601, false, {"100-1600 NTFS", "1601-1700 FAT16"}},
        {"a boot sector kept in a file in the copy's block, a lost volume right after", 1601, false,
         {"100-1600 NTFS", "1601-1700 FAT16"}, 1000, {"100-1600 NTFS", "1000-2999 FAT16", "1601-1700 FAT16"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string image = MakeDisk(dir_, "next.img", 4000, "");
        if (c.inTable) PutTableEntry(image, 0, 0, 0x06, static_cast<uint32_t>(c.next), 100);
        PutVolume(image, 100 * 512, BootSector("NTFS", 512, 1500));
        if (c.next) PutVolume(image, c.next * 512, BootSector("FAT16", 512, 100));
        if (c.inFile) PutVolume(image, c.inFile * 512, BootSector("FAT16", 512, 2000));
        ScanDisk(image);
        for (Method method : {Method::kQuick, Method::kFull}) {
            list_.DeleteAllItems();
            Search(method, 0, TotalSectors());
            EXPECT_EQ(ListedSectors(false), method == Method::kFull && !c.fullRows.empty() ? c.fullRows : c.rows)
                << (method == Method::kFull ? "Full" : "Quick");
        }
    }
}

// An old FAT16 volume that a move shifted up 3 sectors, under the partition of its volume ID: its
// first FAT is gone, and the place of its second FAT lies inside the partition's first FAT, whose
// entries there begin as a FAT does. That place proves nothing: the old volume is a leftover.
TEST_F(PartitionSearchTest, AFatPlaceInsideThePartitionsFatsProvesNothing) {
    auto volume = [](const std::string& image, uint64_t at, const char* name, bool fatsWritten) {
        std::vector<uint8_t> boot = BootSector("FAT16", 512, 1000, 5);
        boot[14] = 1;  // reserved sectors
        boot[17] = 16;  // root entries
        boot[22] = 4;  // sectors per FAT: FATs at 1 and 5, the root at 9
        PatchBytes(image, at * 512, boot);
        if (fatsWritten) PutStructure(image, at * 512, boot);
        std::vector<uint8_t> entry(32, 0);
        std::copy(name, name + 11, entry.begin());
        entry[11] = 0x20;
        PatchBytes(image, (at + 9) * 512, entry);
    };
    std::string image = MakeDisk(dir_, "shifted.img", 4000, "");
    PutTableEntry(image, 0, 0, 0x06, 850, 1000);
    volume(image, 847, "OLDFILE TXT", false);
    volume(image, 850, "NEWFILE TXT", true);
    // Entries 256 and 257 of the partition's first FAT, where the old volume's second FAT would begin.
    PatchBytes(image, 852 * 512, {0xF8, 0xFF, 0xFF, 0xFF});
    ScanDisk(image);
    for (Method method : {Method::kQuick, Method::kFull}) {
        list_.DeleteAllItems();
        Search(method, 0, TotalSectors());
        EXPECT_EQ(ListedSectors(false), std::vector<std::string>{"850-1849 FAT16"}) << (method == Method::kFull ? "Full" : "Quick");
    }
}

// An old FAT16 volume at 800 under a FAT16 partition at 850 of its volume ID, each with two FATs of
// one sector and a root directory of its own entries: the old one is a volume of its own, listed,
// wherever one of its FATs begins with the media byte and an end mark, and a leftover otherwise.
TEST_F(PartitionSearchTest, AnOldFatVolumeIsListedWhileAnyOfItsFatsBeginsAsAFatDoes) {
    // Reserved sector 1, FATs at 1 and 2, a root of 16 entries at 3.
    using Fat = std::pair<uint16_t, uint16_t>;  // the first two entries
    auto volume = [](const std::string& image, uint64_t at, const char* name, Fat first, Fat second) {
        std::vector<uint8_t> boot = BootSector("FAT16", 512, 1000, 5);
        boot[13] = 1;                      // sectors per cluster
        boot[14] = 1;                      // reserved sectors
        boot[16] = 2;                      // FATs
        boot[17] = 16;                     // root entries
        boot[21] = 0xF8;                   // media
        boot[22] = 1;                      // sectors per FAT
        PatchBytes(image, at * 512, boot);
        for (const auto& [sector, fat] : {std::pair{at + 1, first}, std::pair{at + 2, second}})
            PatchBytes(image, sector * 512,
                       {uint8_t(fat.first), uint8_t(fat.first >> 8), uint8_t(fat.second), uint8_t(fat.second >> 8)});
        std::vector<uint8_t> entry(32, 0);
        std::copy(name, name + 11, entry.begin());
        entry[11] = 0x20;
        PatchBytes(image, (at + 3) * 512, entry);
    };
    struct Case {
        const char* why;
        Fat first, second;
        bool listed;
    };
    const Case cases[] = {
        {"FAT[1] 0xFFFF", {0xFFF8, 0xFFFF}, {0xFFF8, 0xFFFF}, true},
        {"FAT[1] 0xFFF8, another end mark", {0xFFF8, 0xFFF8}, {0xFFF8, 0xFFF8}, true},
        {"FAT[1] with the clean shut-down bit cleared", {0xFFF8, 0x7FFF}, {0xFFF8, 0x7FFF}, true},
        {"FAT[1] the bad-cluster mark", {0xFFF8, 0xFFF7}, {0xFFF8, 0xFFF7}, false},
        {"FAT[0] of another media byte", {0xFFF0, 0xFFFF}, {0xFFF0, 0xFFFF}, false},
        {"the first FAT zeroed, the second whole", {0, 0}, {0xFFF8, 0xFFFF}, true},
        {"the second FAT whole, the first's FAT[1] no end mark", {0xFFF8, 0x0003}, {0xFFF8, 0xFFFF}, true},
        {"both FATs zeroed", {0, 0}, {0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string image = MakeDisk(dir_, "oldfat.img", 4000, "");
        PutTableEntry(image, 0, 0, 0x06, 850, 1000);
        volume(image, 800, "OLDFILE TXT", c.first, c.second);
        volume(image, 850, "NEWFILE TXT", {0xFFF8, 0xFFFF}, {0xFFF8, 0xFFFF});
        ScanDisk(image);
        for (Method method : {Method::kQuick, Method::kFull}) {
            list_.DeleteAllItems();
            Search(method, 0, TotalSectors());
            std::vector<uint64_t> firsts;
            for (const FoundPartitionRow& row : list_.Rows()) firsts.push_back(row.first);
            const std::vector<uint64_t> want = c.listed ? std::vector<uint64_t>{800, 850} : std::vector<uint64_t>{850};
            EXPECT_EQ(firsts, want) << (method == Method::kFull ? "Full" : "Quick");
        }
    }
}

// A FAT32 partition of the table one sector longer than its volume (mkfs.fat keeps to whole KiB):
// the volume's copy 6 sectors in is still taken for the copy, not listed as a lost volume.
TEST_F(PartitionSearchTest, CopyInAPartitionLongerThanItsVolumeIsNotListed) {
    std::string image = dir_.CopyFixture("disk_wiped.img");
    PutTableEntry(image, 0, 0, 0x0c, 2048, 81921);
    ScanDisk(image);
    Search(Method::kFull, 0, TotalSectors());
    std::vector<FoundPartitionRow> rows = list_.Rows();
    SCOPED_TRACE(Describe(rows));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].first, 2048u);
    EXPECT_EQ(rows[0].length, 81921u);
    EXPECT_EQ(rows[0].state, kStateExisting);
    EXPECT_EQ(rows[1].first, 86016u);
    EXPECT_EQ(rows[1].state, kStateLost);
}

// A volume that ntfsresize shrank inside its partition keeps its old copy, with the old size, in
// the partition's last sector (the new size has none): both searches list the disk's partitions
// and nothing else.
TEST_F(PartitionSearchTest, AVolumeShrunkByNtfsresizeInsideItsPartitionShowsNoLostVolume) {
    if (RunCommand("command -v ntfsresize").empty()) GTEST_SKIP() << "ntfsresize is not installed";
    const std::string image = dir_.CopyFixture("disk_mbr.img", "shrunk.img");
    const std::string volume = dir_ / "volume.img";
    int status = -1;
    RunCommand("dd if=" + ShellQuote(image) + " of=" + ShellQuote(volume) +
                   " bs=512 skip=2048 count=49152 status=none && ntfsresize -f -f -s 16M " + ShellQuote(volume) +
                   " </dev/null >/dev/null 2>&1 && dd if=" + ShellQuote(volume) + " of=" + ShellQuote(image) +
                   " bs=512 seek=2048 conv=notrunc status=none",
               &status);
    ASSERT_EQ(status, 0);
    ScanDisk(image);
    for (Method method : {Method::kQuick, Method::kFull}) {
        list_.DeleteAllItems();
        Search(method, 0, TotalSectors());
        std::vector<std::string> rows;
        for (const FoundPartitionRow& row : list_.Rows())
            rows.push_back(std::to_string(row.first) + " " + row.state);
        EXPECT_EQ(rows, (std::vector<std::string>{"2048 " + std::string(kStateExisting), "51200 " + std::string(kStateExisting),
                                                  "135168 " + std::string(kStateExisting),
                                                  "169984 " + std::string(kStateExisting),
                                                  "253952 " + std::string(kStateExisting)}))
            << Describe(list_.Rows());
    }
}

// The Quick Scan also tests the sectors before the layout's first region, whose free space starts at
// 2,048: a volume at the old alignment of 63 is listed once, as the existing partition while its
// entry is there; on a GPT disk the header and the entry array before it list nothing.
TEST_F(PartitionSearchTest, QuickScanTestsTheSectorsBeforeTheFirstRegion) {
    struct Case {
        const char* why;
        std::string image;
        std::vector<uint64_t> firsts;
        std::vector<std::string> states;
    };
    std::string listed = dir_.CopyFixture("disk_lost63.img", "listed63.img");
    PutTableEntry(listed, 0, 0, 0x0c, 63, 81857);
    std::string gpt = dir_.CopyFixture("disk_gpt_wiped.img", "gpt63.img");
    PutVolume(gpt, 63 * 512, BootSector("FAT16", 512, 100));
    std::string realigned = dir_.CopyFixture("disk_realigned_ntfs.img", "realigned.img");
    PutTableEntry(realigned, 0, 0, 0x07, 2048, 30720);
    const Case cases[] = {
        {"the partition at 63 still in the table", listed, {63}, {kStateExisting}},
        {"a re-partitioned disk's old volume at 63 under the new partition", realigned, {63, 2048},
         {kStateLost, kStateExisting}},
        {"a volume at 63 before a GPT disk's first partition", gpt, {63, 2048, 51200},
         {kStateLost, kStateExisting, kStateLost}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ScanDisk(c.image);
        for (Method method : {Method::kQuick, Method::kFull}) {
            list_.DeleteAllItems();
            Search(method, 0, TotalSectors());
            std::vector<uint64_t> firsts;
            std::vector<std::string> states;
            for (const FoundPartitionRow& row : list_.Rows()) firsts.push_back(row.first), states.push_back(row.state);
            EXPECT_EQ(firsts, c.firsts) << Describe(list_.Rows());
            EXPECT_EQ(states, c.states);
        }
    }
}

// On a disk of 4,096-byte sectors finds are numbered in the disk's sectors, whatever sector size the
// volume's boot sector gives; the FAT32 volume starts on the sector after the NTFS volume's last.
TEST_F(PartitionSearchTest, FindsAreExactOnA4096ByteSectorDisk) {
    std::string image = dir_ / "crafted4k.img";
    RunCommand("truncate -s " + std::to_string(20000 * 4096) + " " + ShellQuote(image));
    PutVolume(image, 3000 * 4096, BootSector("NTFS", 4096, 99));  // 100 sectors with the backup
    PutVolume(image, 3100 * 4096, BootSector("FAT32", 512, 800));
    ScanDisk(image + "@4096");
    ASSERT_EQ(g_DiskGeometry[0].bytesPerSector, 4096u);
    for (Method method : {Method::kQuick, Method::kFull}) {
        list_.DeleteAllItems();
        Search(method, 0, TotalSectors());
        std::vector<FoundPartitionRow> rows = list_.Rows();
        SCOPED_TRACE(Describe(rows));
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].first, 3000u);
        EXPECT_EQ(rows[0].last, 3099u);
        EXPECT_EQ(rows[0].fileSystem, "NTFS");
        EXPECT_EQ(rows[1].first, 3100u);
        EXPECT_EQ(rows[1].last, 3199u);
        EXPECT_EQ(rows[1].capacity, CMyPartition::FormatSize(100.0 * 4096));
    }
}

// The wizard searches the whole disk up to the count of its sectors, one past its last, and the range
// dialog up to the last: no row passes the disk's last sector. An NTFS volume counting up to it, its
// copy's sector off the disk, ends with the disk; a volume one sector longer than the disk holds is
// not listed.
TEST_F(PartitionSearchTest, ARowNeverPassesTheDisksLastSector) {
    struct Case {
        const char* why;
        std::vector<uint8_t> boot;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"NTFS counting up to the disk's last sector", BootSector("NTFS", 512, 1000), {"3000-3999 NTFS"}},
        {"NTFS counting one sector less", BootSector("NTFS", 512, 999), {"3000-3999 NTFS"}},
        {"NTFS counting past the disk's last sector", BootSector("NTFS", 512, 1001), {}},
        {"FAT16 one sector longer than the disk holds", BootSector("FAT16", 512, 1001), {}},
        {"FAT16 up to the disk's last sector", BootSector("FAT16", 512, 1000), {"3000-3999 FAT16"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string image = MakeDisk(dir_, "end.img", 4000, "");
        PutVolume(image, 3000 * 512, c.boot);
        ScanDisk(image);
        for (Method method : {Method::kQuick, Method::kFull}) {
            for (const uint64_t last : {TotalSectors(), TotalSectors() - 1}) {
                list_.DeleteAllItems();
                Search(method, 0, last);
                EXPECT_EQ(ListedSectors(false), c.rows)
                    << (method == Method::kFull ? "Full" : "Quick") << " to sector " << last;
            }
        }
    }
}

// A disk holding a volume in every fourth sector (a folder of small volume images, or crafted)
// lists each: every find costs a few look-ups whatever the rows listed before it, where reading
// all rows again for each find took minutes (every search here must end within the minute Wait allows).
TEST_F(PartitionSearchTest, ManyFindsCostAFewLookUpsEach) {
    constexpr uint64_t kVolumes = 30000;
    std::string image = MakeDisk(dir_, "many.img", 4 * kVolumes + 2048, "");
    std::vector<uint8_t> boot = BootSector("FAT16", 512, 0);
    boot[14] = 1;  // one reserved sector, then one FAT of one sector
    boot[16] = 1;
    boot[19] = 4;  // four sectors, kept in the 16-bit size field
    std::vector<uint8_t> bytes(4 * kVolumes * 512, 0);
    for (uint64_t i = 0; i < kVolumes; ++i) {
        std::copy(boot.begin(), boot.end(), bytes.begin() + 4 * i * 512);
        const uint8_t fat[] = {0xF8, 0xFF, 0xFF, 0xFF};
        std::copy(std::begin(fat), std::end(fat), bytes.begin() + (4 * i + 1) * 512);
    }
    PatchBytes(image, 2048 * 512, bytes);
    ScanDisk(image);
    const auto started = std::chrono::steady_clock::now();
    Search(Method::kFull, 0, TotalSectors());
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(list_.GetItemCount(), int{kVolumes});
    EXPECT_EQ(list_.Rows().back().first, 2048 + 4 * (kVolumes - 1));
    RecordProperty("seconds", std::to_string(seconds));
}

// Disks of many partitions of the table whose own boot sectors are gone, each naming a partition
// through its copy costs a look: the FAT32 copy's look reads the volume's first MiB, the NTFS copy's
// the partition's last sectors and its records. Every look of one search, and of one disk map's
// naming, lands in one buffer kept for them all, not in fresh memory of its own for each partition
// (a fresh mapping faults in on every touch: 60 partitions took five times as long).
class CopyLookBufferTest : public PartitionSearchTest {
protected:
    struct Layout {
        const char* why;
        const char* label;       // sfdisk's
        int partitions;
        uint64_t sectors;        // of each, 512 bytes
        const char* kinds;       // a letter a partition in turn: F FAT32 by its copy, N NTFS by its copy, 0 zeros
    };
    static std::vector<Layout> Layouts() {
        return {
            {"GPT, 24 partitions of 2 MiB, none with a boot sector", "gpt", 24, 4096, "0"},
            {"GPT, 18 partitions, FAT32 and NTFS volumes read through their copies between empty ones", "gpt", 18,
             4096, "FN0"},
            {"MBR, 14 logical partitions of 1.5 MiB, FAT32 volumes through their copies", "dos", 14, 3072, "F0"},
        };
    }
    // What each partition is shown as, a letter each as in Layout::kinds.
    static std::string Kinds(const Layout& layout) {
        std::string kinds;
        for (int i = 0; i < layout.partitions; ++i) kinds += layout.kinds[i % std::strlen(layout.kinds)];
        return kinds;
    }
    static char KindOf(const std::string& fileSystem) {
        return fileSystem == "FAT32" ? 'F' : fileSystem == "NTFS" ? 'N' : '0';
    }
    // Makes the layout's disk and scans it.
    void MakeLayout(const Layout& layout) {
        std::string script = std::string("label: ") + layout.label + "\n";
        if (std::string(layout.label) == "dos") script += "start=2048, type=5\n";
        for (int i = 0; i < layout.partitions; ++i)
            script += "size=" + std::to_string(layout.sectors) + ", type=" +
                      (std::string(layout.label) == "dos" ? "c" : "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7") + "\n";
        // Room for the logical partitions' tables and alignment too.
        const uint64_t total = 8192 + uint64_t(layout.partitions) * (layout.sectors + 4096);
        const std::string image = MakeDisk(dir_, "looks.img", total, script);
        ScanDisk(image);
        const std::vector<PartitionNode*> partitions = Partitions(0);
        ASSERT_EQ(partitions.size(), size_t(layout.partitions));
        const std::string kinds = Kinds(layout);
        for (size_t i = 0; i < partitions.size(); ++i) {
            const uint64_t at = partitions[i]->start * 512;
            switch (kinds[i]) {
            case 'F': {
                const std::vector<uint8_t> boot = BootSector("FAT32", 512, layout.sectors);
                PutStructure(image, at, boot);
                PatchBytes(image, at + 6 * 512, boot);
                break;
            }
            case 'N': {
                const std::vector<uint8_t> boot = BootSector("NTFS", 512, layout.sectors - 1);
                PutStructure(image, at, boot);
                PatchBytes(image, at + (layout.sectors - 1) * 512, boot);
                break;
            }
            default: break;
            }
        }
        ScanDisk(image);
    }
    // The buffers the reads of 64 KiB or more landed in, and how many reads there were.
    static std::set<uintptr_t> Buffers(const testsupport::LargeReadRecorder& recorder, size_t* reads) {
        std::set<uintptr_t> buffers;
        const std::vector<testsupport::LargeReadRecorder::Read> taken = recorder.Taken();
        for (const auto& [at, bytes] : taken) buffers.insert(at);
        *reads = taken.size();
        return buffers;
    }
};

TEST_F(CopyLookBufferTest, OneSearchReadsEveryLookIntoOneBuffer) {
    for (const Layout& layout : Layouts()) {
        SCOPED_TRACE(layout.why);
        MakeLayout(layout);
        for (Method method : {Method::kQuick, Method::kFull}) {
            SCOPED_TRACE(method == Method::kFull ? "Full" : "Quick");
            list_.DeleteAllItems();
            testsupport::LargeReadRecorder recorder;
            Search(method, 0, TotalSectors());
            size_t reads = 0;
            const std::set<uintptr_t> buffers = Buffers(recorder, &reads);
            // A look for each partition, and the search's blocks.
            EXPECT_GT(reads, size_t(layout.partitions));
            EXPECT_LE(buffers.size(), 2u) << "the search's block and the looks' room";
            std::string shown;
            for (const FoundPartitionRow& row : list_.Rows())
                if (row.state == kStateExisting) shown += KindOf(row.fileSystem);
            EXPECT_EQ(shown, Kinds(layout)) << Describe(list_.Rows());
        }
    }
}

// A disk map names its blocks with one namer for the whole build: one buffer for every look.
TEST_F(CopyLookBufferTest, OneMapBuildReadsEveryLookIntoOneBuffer) {
    for (const Layout& layout : Layouts()) {
        SCOPED_TRACE(layout.why);
        MakeLayout(layout);
        testsupport::LargeReadRecorder recorder;
        PartitionNamer namer(0, 512);
        std::string shown;
        for (const PartitionNode* node : Partitions(0))
            shown += KindOf(namer.Name(node->kind, node->start, node->end, node->fileSystem, node->name).fileSystem);
        size_t reads = 0;
        EXPECT_EQ(Buffers(recorder, &reads).size(), 1u);
        // A FAT32 look for every partition but those of NTFS, whose copy is found first.
        EXPECT_EQ(reads, size_t(std::count_if(shown.begin(), shown.end(), [](char kind) { return kind != 'N'; })));
        EXPECT_EQ(shown, Kinds(layout));
    }
}

TEST(FoundPartitionListTest, KeepsRowsSortedByFirstSectorWithoutDuplicates) {
    FoundPartitionList list;
    for (uint64_t first : {500, 100, 300, 100, 50, 700, 300})
        AddFoundPartitionRow(&list, "(*)", "NTFS", first, first + 9, 10, kStateLost, 512);
    std::vector<uint64_t> firsts;
    for (const FoundPartitionRow& row : list.Rows()) firsts.push_back(row.first);
    EXPECT_EQ(firsts, (std::vector<uint64_t>{50, 100, 300, 500, 700}));
    EXPECT_EQ(list.Rows()[0].capacity, CMyPartition::FormatSize(5120));
}

// A large sparse disk: a search over it takes long enough to be stopped part way.
class LongSearchTest : public PartitionSearchTest {
protected:
    void SetUp() override {
        PartitionSearchTest::SetUp();
        image_ = MakeDisk(dir_, "long.img", kSectors, "");
        PutVolume(image_, 2400 * 512, BootSector("FAT16", 512, 100));
        PutVolume(image_, (kSectors - 1000) * 512, BootSector("FAT16", 512, 100));
        ScanDisk(image_);
    }
    static constexpr uint64_t kSectors = 16'000'000;
    std::string image_;
};

TEST_F(LongSearchTest, StopKeepsTheRowsFoundSoFarAndLeavesTheFlagsToTheWizard) {
    Start(Method::kFull, 0, kSectors);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (list_.GetItemCount() == 0 && !finished_ && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    g_bStopRequested = 1;  // the wizard's Stop command
    Wait();
    std::vector<FoundPartitionRow> rows = list_.Rows();
    ASSERT_EQ(rows.size(), 1u) << Describe(rows);
    EXPECT_EQ(rows[0].first, 2400u);
    EXPECT_EQ(searching_, 1);  // the stop path leaves the flags to the wizard
    EXPECT_EQ(g_bStopRequested, 0);
}

TEST_F(LongSearchTest, StopSearchThreadsWaitsForTheThreadToReturn) {
    Start(Method::kFull, 0, kSectors);
    g_MyPartition.StopSearchThreads();
    EXPECT_EQ(g_hSearchThread, nullptr);
    EXPECT_EQ(finished_, 1);
    EXPECT_LT(list_.GetItemCount(), 2);
}

TEST_F(PartitionSearchTest, DiskThatCannotBeOpenedIsReportedAfterEveryAttempt) {
    std::string image = dir_.CopyFixture("disk_wiped.img");
    ScanDisk(image);
    std::remove(image.c_str());
    std::atomic<int> waits{0};
    SetSearchRetryWait([&waits](DWORD milliseconds) {
        EXPECT_EQ(milliseconds, 1000u);
        ++waits;
    });
    Search(Method::kQuick, 0, TotalSectors());
    EXPECT_EQ(waits, kSearchOpenAttempts - 1);
    EXPECT_EQ(list_.GetItemCount(), 0);
    EXPECT_EQ(searching_, 0);
    ASSERT_FALSE(boxes_.calls().empty());
    EXPECT_EQ(boxes_.calls().back().text, kSearchOpenFailedText);
}

TEST_F(PartitionSearchTest, ThreadThatCannotStartShowsTheTextOfItsError) {
    struct Case {
        DWORD error;
        std::string text;
    };
    const Case cases[] = {
        {1455, "The paging file is too small for this operation to complete.Please change the virtual memory size.'"},
        {8, "Not enough storage is available to process this command.Please close some programs to get more memory "
            "and try again.'"},
        {5, "Error happened,error code :5"},
    };
    for (const Case& c : cases) {
        win32::FailThreadStarts(c.error, 1);
        Start(Method::kQuick, 0, 100);
        EXPECT_EQ(g_hSearchThread, nullptr);
        EXPECT_EQ(finished_, 0);
        ASSERT_FALSE(boxes_.calls().empty());
        EXPECT_EQ(boxes_.calls().back().text, c.text);
    }
    win32::FailThreadStarts(0, 0);
}

TEST_F(PartitionSearchTest, FindPartitionByStartGivesTheKindOfTheHeadSnapshotsNode) {
    ScanDisk(dir_.CopyFixture("disk_lost2.img"));
    std::vector<PartitionNode*> nodes = Nodes(0);
    ASSERT_FALSE(nodes.empty());
    for (PartitionNode* node : nodes) EXPECT_EQ(g_MyPartition.FindPartitionByStart(0, node->start), node->kind);
    EXPECT_EQ(g_MyPartition.FindPartitionByStart(0, 12345), 0);
    EXPECT_EQ(g_MyPartition.FindPartitionByStart(-1, 2048), -1);
    ASSERT_FALSE(boxes_.calls().empty());
    EXPECT_EQ(boxes_.calls().back().text, "Invalid disk ID.");
}

TEST_F(PartitionSearchTest, FreeSearchResultsEmptiesTheListAndClearsItsHead) {
    g_MyPartition.FreeModel();
    g_MyPartition.Init();
    PartitionNode* head = g_MyPartition.SearchList();
    PartitionNode* last = head;
    for (uint64_t start : {100, 200, 300}) {
        auto* node = new PartitionNode{};
        node->start = start;
        node->prev = last;
        last->next = node;
        last = node;
    }
    EXPECT_EQ(g_MyPartition.GetSearchListCount(), 3);
    g_MyPartition.FreeSearchResults();
    EXPECT_EQ(g_MyPartition.SearchList(), head);
    EXPECT_EQ(g_MyPartition.GetSearchListCount(), 0);
    EXPECT_EQ(head->next, nullptr);
    EXPECT_EQ(head->kind, 0);
}

}  // namespace
