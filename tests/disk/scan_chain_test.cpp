// Broken extended-partition chains: damaged links end the walk cleanly, and a broken first EBR
// asks whether to repair the table (Cancel changes nothing; OK removes the broken entry).
#include <set>

#include "scan_support.h"

using namespace scantest;
using testsupport::RunCommand;
using testsupport::ScopedDisks;
using testsupport::ShellQuote;

namespace {

// The tests compare the box text with this as a whole, so the commas without a space after them
// count as well.
constexpr char kChainQuestion[] =
    "Detected a error in the partition table,Invalid extended partition,Fix the problem right now?";

// The starts come back in the order Partitions gives them, so one comparison checks which
// partitions are listed, their order and that none appears twice.
std::vector<uint64_t> PartitionStarts(int slot) {
    std::vector<uint64_t> starts;
    for (PartitionNode* node : Partitions(slot)) starts.push_back(node->start);
    return starts;
}

// An MBR of [A, X, B, C]: three primaries around an extended entry whose first EBR is blank.
std::string BuildDiskWithBrokenSecondEntry(const testsupport::TempDir& dir) {
    std::string image = MakeDisk(dir, "axbc.img", 40960, "");
    PutTableEntry(image, 0, 0, 0x07, 2048, 2048);
    // The extended entry covers sectors 6144 to 14335 and overlaps none of the primaries, the
    // nearest of which begin at 2048 and 16384. Its blank EBR is therefore the only thing wrong
    // with this table.
    PutTableEntry(image, 0, 1, 0x05, 6144, 8192);
    PutTableEntry(image, 0, 2, 0x07, 16384, 2048);
    PutTableEntry(image, 0, 3, 0x07, 20480, 2048);
    return image;
}

class ChainTest : public ScanTest {};

}  // namespace

TEST_F(ChainTest, DamagedLinksEndTheWalkAfterTheLogicalsReached) {
    struct Case {
        const char* fixture;
        std::vector<uint64_t> starts;
    };
    // What was reached before the damaged link must stay listed: the cycle fixture gives two
    // starts after 2048, the other two give one each.
    const Case cases[] = {
        {"disk_ebr_selfloop", {2048, 20480}},
        {"disk_ebr_cycle", {2048, 20480, 38912}},
        {"disk_ebr_pastend", {2048, 20480}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        ScopedDisks disks(dir_.CopyFixture(std::string(c.fixture) + ".img"));
        ASSERT_EQ(RunScan(), 1u);
        EXPECT_EQ(PartitionStarts(0), c.starts) << Describe(0);
        // These chains must end without a question, unlike the broken first EBR in the tests
        // below.
        EXPECT_TRUE(boxes_.calls().empty());
    }
}

TEST_F(ChainTest, LinkBackToAnEarlierEbrEndsTheWalk) {
    std::string image = MakeDisk(dir_, "loop.img", 40960,
                                 "label: dos\nstart=2048, size=4096, type=7\nstart=8192, size=30000, type=5\n"
                                 "start=10240, size=4096, type=7\nstart=16384, size=4096, type=7\n"
                                 "start=22528, size=4096, type=7\n");
    // Follow the chain to the third EBR and point its link back at the second.
    const uint64_t extended = 8192;
    // Byte 462 is the second entry of a partition table (446 + 16), and the start field lies 8
    // bytes into it. In an EBR that entry is the link to the next one, counted from the start of
    // the extended partition and not from the EBR holding it, so 8192 is added each time.
    uint32_t second = Le32At(ReadBytes(image, extended * 512 + 462 + 8, 4), 0);
    uint32_t third = Le32At(ReadBytes(image, (extended + second) * 512 + 462 + 8, 4), 0);
    // A zero link would mean the chain is shorter than three EBRs, and the entry below would be
    // written into the wrong sector.
    ASSERT_NE(second, 0u);
    ASSERT_NE(third, 0u);
    // The link takes the value of second unchanged, because it too is relative to the extended
    // partition.
    PutTableEntry(image, extended + third, 1, 0x05, second, 4096);
    ScopedDisks disks(image);
    ASSERT_EQ(RunScan(), 1u);
    // Each logical partition must appear once. Following the link back to the second EBR would
    // list 16384 again.
    EXPECT_EQ(PartitionStarts(0), (std::vector<uint64_t>{2048, 10240, 16384, 22528})) << Describe(0);
}

TEST_F(ChainTest, CancelLeavesTheImageByteIdentical) {
    std::string image = dir_.CopyFixture("disk_ebr_nosig.img");
    std::string before = testsupport::ImageDigest(image);
    // The answer has to be set before the scan runs, since the box comes up during it.
    boxes_.Answer(IDCANCEL);
    ScopedDisks disks(image);
    ASSERT_EQ(RunScan(), 1u);
    ASSERT_EQ(boxes_.calls().size(), 1u);
    EXPECT_EQ(boxes_.calls()[0].text, kChainQuestion);
    EXPECT_EQ(boxes_.calls()[0].caption, "Error!");
    EXPECT_EQ(boxes_.calls()[0].type, MB_OKCANCEL);
    EXPECT_EQ(testsupport::ImageDigest(image), before);
    // No logical partition is listed for the broken chain.
    EXPECT_EQ(PartitionStarts(0), (std::vector<uint64_t>{2048})) << Describe(0);
}

TEST_F(ChainTest, OkRemovesTheBrokenExtendedEntry) {
    std::string image = dir_.CopyFixture("disk_ebr_nosig.img");
    std::string before = testsupport::ImageDigest(image);
    boxes_.Answer(IDOK);
    ScopedDisks disks(image);
    ASSERT_EQ(RunScan(), 1u);
    ASSERT_EQ(boxes_.calls().size(), 1u);
    EXPECT_NE(testsupport::ImageDigest(image), before);
    // sfdisk reads the table from the image itself, so this shows that the repair was written out
    // and not just made in the scan's own model.
    std::string json = RunCommand("sfdisk --json " + ShellQuote(image));
    EXPECT_NE(json.find("\"start\": 2048"), std::string::npos) << json;
    EXPECT_EQ(json.find("\"start\": 18432"), std::string::npos) << json;
    EXPECT_EQ(PartitionStarts(0), (std::vector<uint64_t>{2048})) << Describe(0);
    EXPECT_STREQ(Partitions(0)[0]->fileSystem, "FAT16");
}

TEST_F(ChainTest, RepairKeepsTheOtherEntriesInOrder) {
    std::string image = BuildDiskWithBrokenSecondEntry(dir_);
    ScopedDisks disks(image);
    boxes_.Answer(IDOK);
    ASSERT_EQ(RunScan(), 1u);
    ASSERT_EQ(boxes_.calls().size(), 1u);
    std::string json = RunCommand("sfdisk --json " + ShellQuote(image));
    // The text for 2048 also matches the beginning of 20480. If the first partition were gone, a
    // would equal c and the two order checks could not both hold.
    size_t a = json.find("\"start\": 2048"), b = json.find("\"start\": 16384"), c = json.find("\"start\": 20480");
    ASSERT_NE(a, std::string::npos) << json;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_EQ(json.find("\"start\": 6144"), std::string::npos) << json;
    EXPECT_EQ(PartitionStarts(0), (std::vector<uint64_t>{2048, 16384, 20480})) << Describe(0);
}

// The layout sent to the system numbers the kept partitions as Windows does: 1, 2, 3.
TEST_F(ChainTest, RepairedLayoutCarriesWindowsNumbering) {
    std::string image = BuildDiskWithBrokenSecondEntry(dir_);
    ScopedDisks disks(image);
    scan::DiskHandle disk(0);
    ASSERT_TRUE(disk.ok());
    scan::LayoutBuffer layout;
    ASSERT_TRUE(scan::GetLayoutEx(disk.get(), layout.bytes));
    // Entry 2 is the partition at 16384. It has number 2, not 3, because the extended entry before
    // it takes no number.
    ASSERT_EQ(scan::LayoutEntryEx(layout.bytes, 2).PartitionNumber, 2u);
    // The last argument is the index of the entry to drop, here the extended one. The call edits
    // the buffer in place, and the loop below reads the result from it.
    ASSERT_TRUE(RepairMbrLayoutEx(disk.get(), layout.bytes, 1));
    // The two later primaries move up one slot and the last slot is emptied, with start and number
    // 0. Slot 0 keeps its content and is not marked for rewriting; slots 1 to 3 changed, so they
    // are.
    const uint64_t starts[] = {2048, 16384, 20480, 0};
    for (size_t i = 0; i < 4; ++i) {
        PARTITION_INFORMATION_EX entry = scan::LayoutEntryEx(layout.bytes, i);
        EXPECT_EQ(static_cast<uint64_t>(entry.StartingOffset.QuadPart), starts[i] * 512) << i;
        EXPECT_EQ(entry.PartitionNumber, i < 3 ? i + 1 : 0u) << i;
        EXPECT_EQ(entry.RewritePartition, i >= 1 ? 1 : 0) << i;
    }
    // What the system now reports agrees.
    ASSERT_TRUE(scan::GetLayoutEx(disk.get(), layout.bytes));
    // The buffer has just been filled again from the disk, so these values come from the written
    // table. Slot 2 now holds the partition at 20480, with number 3.
    EXPECT_EQ(scan::LayoutEntryEx(layout.bytes, 2).PartitionNumber, 3u);
    EXPECT_EQ(static_cast<uint64_t>(scan::LayoutEntryEx(layout.bytes, 1).StartingOffset.QuadPart), 16384u * 512);
}

TEST_F(ChainTest, FirstEbrWhoseLogicalStartsAtZeroAsksToo) {
    std::string image = MakeDisk(dir_, "zero.img", 40960, "");
    PutTableEntry(image, 0, 0, 0x07, 2048, 2048);
    // This extended entry has type 0x0F where the other hand-made table uses 0x05, so the question
    // is tested for both types.
    PutTableEntry(image, 0, 1, 0x0F, 6144, 8192);
    PutTableEntry(image, 6144, 0, 0x07, 0, 2048);  // the logical entry starts at 0
    boxes_.Answer(IDCANCEL);
    ScopedDisks disks(image);
    ASSERT_EQ(RunScan(), 1u);
    ASSERT_EQ(boxes_.calls().size(), 1u);
    EXPECT_EQ(boxes_.calls()[0].text, kChainQuestion);
    EXPECT_EQ(PartitionStarts(0), (std::vector<uint64_t>{2048})) << Describe(0);
}
