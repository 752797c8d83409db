// MBR to GPT and back on image disks: the partitions keep their sectors and file systems; a list
// the new table cannot hold is refused before anything is written, and a conversion that fails
// half-way puts the former table back.
#include "copy_fixture.h"

#include "disk/scan_support.h"
#include "partition/exec/DiskStyleOperations.h"

using namespace copytest;
using namespace tabletest;
using testsupport::ScopedDisks;

namespace {

// Runs real conversions on scratch image files and judges them by what outside tools and a new
// scan read back. A test first attaches an image as disk 0 with UseDisk, then states the partition
// list with Find, then calls Convert. The list and the sector size reach the converter through
// record_, which snapshot_ points to, so both calls must come before Convert. The geometry and the
// stop flag are globals, so each test sets them afresh.
class ConversionTest : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        g_bGptSupported = 1;
        g_bStopRequested = 0;
        std::memset(g_DiskGeometry, 0, sizeof g_DiskGeometry);
        snapshot_ = std::make_unique<LayoutSnapshot>();
        record_ = std::make_unique<OperationRecord>();
        // The snapshot only borrows the record and record_ keeps ownership, so replacing record_
        // alone would leave this pointer dangling.
        snapshot_->record = record_.get();
    }
    void TearDown() override {
        std::memset(g_DiskGeometry, 0, sizeof g_DiskGeometry);
        TableTest::TearDown();
    }
    void UseDisk(const std::string& path, uint32_t bps = 512) {
        path_ = path;
        // The old attachment must be gone before the new one is built; assigning directly would
        // run the old destructor after the new constructor.
        disks_.reset();
        disks_ = std::make_unique<ScopedDisks>(path + "@" + std::to_string(bps));
        g_DiskGeometry[0] = {0, 255, 63, bps, FileSize(path) / bps};
        record_->nBytesPerSector = static_cast<int32_t>(bps);
    }
    // Each tuple is start, length and file system code, in sectors of the disk. All slots are
    // cleared first, so a short list keeps nothing from a longer one before it. The list must fit
    // in kFoundPartitionSlots.
    void Find(std::vector<std::tuple<uint64_t, uint64_t, int>> partitions) {
        for (size_t i = 0; i < kFoundPartitionSlots; ++i) record_->found[i] = {};
        for (size_t i = 0; i < partitions.size(); ++i)
            record_->found[i] = {std::get<0>(partitions[i]), std::get<1>(partitions[i]), std::get<2>(partitions[i]), 0};
    }
    // The disk is open only for this call, so the tools and the scan that follow read the image
    // after the handle is closed. Returns the converter's own result, 1 for success and 0 for a
    // refusal, failure or stop.
    int Convert(bool toGpt) {
        OpenDisk disk;
        EXPECT_TRUE(disk.ok());
        return toGpt ? ConvertDiskMbrToGpt(disk.get(), 0, snapshot_.get()) : ConvertDiskGptToMbr(disk.get(), 0, snapshot_.get());
    }

    std::string path_;
    std::unique_ptr<ScopedDisks> disks_;
    std::unique_ptr<LayoutSnapshot> snapshot_;
    std::unique_ptr<OperationRecord> record_;
};

// Sectors of 512 bytes. The first two partitions touch (2048 + 49152 = 51200); each later one
// follows a gap of 2048 sectors, for example 51200 + 81920 = 133120, then 135168.
const std::vector<std::tuple<uint64_t, uint64_t, int>> kMbrFixturePartitions = {
    {2048, 49152, 3}, {51200, 81920, 2}, {135168, 32768, 3}, {169984, 81920, 2}, {253952, 32768, 1}};

}  // namespace

TEST_F(ConversionTest, MbrToGptKeepsEveryPartitionAtItsSectors) {
    UseDisk(dir_.CopyFixture("disk_mbr.img", "disk.img"));
    std::vector<std::string> listings;
    // Taken now because the image is converted in place.
    for (const auto& [start, length, code] : kMbrFixturePartitions) listings.push_back(FlsListing(path_, start, 512));
    Find(kMbrFixturePartitions);
    ASSERT_EQ(Convert(true), 1) << g_strErrorDescription.Get();
    EXPECT_TRUE(SgdiskAccepts(path_));
    std::string expected;
    for (const auto& [start, length, code] : kMbrFixturePartitions)
        expected += std::to_string(start) + " " + std::to_string(length) + " Basic Data Partition\n";
    // Comparing one whole string also catches an extra, missing or reordered entry.
    EXPECT_EQ(GptPartitions(path_, 512), expected);
    for (size_t i = 0; i < kMbrFixturePartitions.size(); ++i)
        EXPECT_EQ(FlsListing(path_, std::get<0>(kMbrFixturePartitions[i]), 512), listings[i]) << i;

    // A fresh start-up scan reads the converted disk as GPT with every partition where it was.
    ASSERT_EQ(scantest::RunScan(), 1u);
    std::vector<std::pair<uint64_t, uint64_t>> scanned, wanted;
    for (const PartitionNode* node : scantest::Partitions(0)) scanned.emplace_back(node->start, node->length);
    for (const auto& [start, length, code] : kMbrFixturePartitions) wanted.emplace_back(start, length);
    EXPECT_EQ(scanned, wanted) << scantest::Describe(0);
    for (const PartitionNode* node : scantest::Partitions(0)) EXPECT_EQ(node->kind, kKindGptData) << node->start;
    g_MyPartition.FreeModel();
}

TEST_F(ConversionTest, GptToMbrGivesTypesByFileSystem) {
    struct Case {
        const char* fixture;
        uint32_t bps;
        std::vector<std::tuple<uint64_t, uint64_t, int>> partitions;
        std::vector<std::string> mmls;
    };
    // Starts and lengths count the disk's own sectors: 256 sectors of 4096 bytes are the same 1
    // MiB offset as 2048 of 512. Codes 3, 2 and 1 must become types 0x07, 0x0b and 0x06.
    const Case cases[] = {
        {"disk_gpt.img", 512, {{2048, 49152, 3}, {51200, 81920, 2}},
         {"2048 49152 NTFS / exFAT (0x07)", "51200 81920 Win95 FAT32 (0x0b)"}},
        {"disk_gpt4k.img", 4096, {{256, 8192, 3}, {8448, 66048, 1}},
         {"256 8192 NTFS / exFAT (0x07)", "8448 66048 DOS FAT16 (0x06)"}},
    };
    for (const Case& c : cases) {
        UseDisk(dir_.CopyFixture(c.fixture, "disk.img"), c.bps);
        const std::string listing = FlsListing(path_, std::get<0>(c.partitions[0]), c.bps);
        Find(c.partitions);
        ASSERT_EQ(Convert(false), 1) << c.fixture << g_strErrorDescription.Get();
        EXPECT_EQ(MmlsEntries(path_, c.bps), c.mmls) << c.fixture;
        EXPECT_EQ(FlsListing(path_, std::get<0>(c.partitions[0]), c.bps), listing) << c.fixture;
        // sfdisk takes an image file as 512-byte sectors, so the 4096-byte case rests on mmls and
        // the scan.
        if (c.bps == 512) {
            EXPECT_TRUE(SfdiskAccepts(path_));
        }
        g_DiskGeometry[0] = {};
        EXPECT_EQ(scantest::RunScan(), 1u);
        std::vector<std::pair<uint64_t, uint64_t>> scanned, wanted;
        for (const PartitionNode* node : scantest::Partitions(0)) scanned.emplace_back(node->start, node->length);
        for (const auto& [start, length, code] : c.partitions) wanted.emplace_back(start, length);
        EXPECT_EQ(scanned, wanted) << c.fixture << "\n" << scantest::Describe(0);
        g_MyPartition.FreeModel();
        // The next case copies its fixture over the same disk.img before UseDisk runs, so the
        // image is detached here.
        disks_.reset();
    }
}

TEST_F(ConversionTest, ListsTheNewTableCannotHoldAreRefusedUntouched) {
    struct Case {
        const char* what;
        bool toGpt;
        std::string image;
        std::vector<std::tuple<uint64_t, uint64_t, int>> partitions;
    };
    const std::string endOfDisk = MakeMbrImage(dir_, "full.img", 40960, "2048,38912,7\n");
    // The first list ends at 2048 + 38912 = 40960, the disk's last sector, leaving no room for the
    // backup GPT. Sector 20 lies inside the primary GPT, which normally fills sectors 0 to 33. An
    // MBR start field has 32 bits, so 1 << 32 is the first value too large; the valid entry before
    // it must not be written either.
    const Case cases[] = {
        {"a partition over the backup GPT", true, endOfDisk, {{2048, 38912, 3}}},
        {"a partition before the first usable sector", true, endOfDisk, {{20, 100, 3}}},
        {"a start beyond 32 bits", false, "disk_gpt.img", {{2048, 49152, 3}, {1ull << 32, 2048, 3}}},
    };
    for (const Case& c : cases) {
        // full.img serves two cases without a new copy, which works because a refusal leaves it
        // unchanged.
        UseDisk(c.image == "disk_gpt.img" ? dir_.CopyFixture(c.image, "disk.img") : c.image);
        const std::string before = CopyOf(path_);
        Find(c.partitions);
        g_strErrorDescription.Empty();
        EXPECT_EQ(Convert(c.toGpt), 0) << c.what;
        EXPECT_EQ(g_strErrorDescription.Get(), "The partitions do not fit in the new partition table.\r\n") << c.what;
        EXPECT_TRUE(ChangedSectors(before, path_, 512).empty()) << c.what;
        disks_.reset();
    }
}

TEST_F(ConversionTest, AConversionThatFailsHalfWayPutsTheTableBack) {
    struct Case {
        const char* what;
        const char* fixture;
        bool toGpt;
    };
    for (const Case& c : {Case{"to GPT", "disk_mbr.img", true}, Case{"to MBR", "disk_gpt.img", false}}) {
        UseDisk(dir_.CopyFixture(c.fixture, "disk.img"));
        // Compared as text, so the label and entries must return, though not necessarily every
        // byte of the table sectors.
        const std::string table = RunCommand("sfdisk -d " + ShellQuote(path_) + " | grep -v '^device'");
        // The second partition overlaps the first: its creation is refused after the first is made.
        Find({{2048, 49152, 3}, {4096, 1000, 3}});
        EXPECT_EQ(Convert(c.toGpt), 0) << c.what;
        EXPECT_EQ(g_strErrorDescription.Get(), "There are some error occurred while creating partition on disk.\r\n")
            << c.what;
        EXPECT_EQ(RunCommand("sfdisk -d " + ShellQuote(path_) + " | grep -v '^device'"), table) << c.what;
        // The check follows the style the disk had before, since that is the table that must be
        // back.
        if (c.toGpt) EXPECT_TRUE(SfdiskAccepts(path_));
        else EXPECT_TRUE(SgdiskAccepts(path_));
        // Later checks expect an exact message, or none at all after the stop below.
        g_strErrorDescription.Empty();
        disks_.reset();
    }
    // A stop between the entries of a conversion to GPT puts the table back too, without a message.
    UseDisk(dir_.CopyFixture("disk_mbr.img", "disk.img"));
    const std::string table = RunCommand("sfdisk -d " + ShellQuote(path_) + " | grep -v '^device'");
    Find(kMbrFixturePartitions);
    onPause_ = [](DWORD) { g_bStopRequested = 1; };  // the first creation's pause
    g_bJobRunning = 1;
    EXPECT_EQ(Convert(true), 0);
    // Nothing in the test lowers the flag, so the conversion itself must have consumed the
    // request.
    EXPECT_EQ(g_bStopRequested.load(), 0);
    EXPECT_TRUE(g_strErrorDescription.Get().empty());
    EXPECT_EQ(RunCommand("sfdisk -d " + ShellQuote(path_) + " | grep -v '^device'"), table);
}
