// The layout the recovery wizard proposes from ticked rows, on a disk with one listed FAT16
// partition (2048..34815) and room after it: copied and new nodes, their kinds by disk style,
// drive letters for "(*)" labels, and the free regions before, between and after them.
#include <cctype>
#include <set>

#include "scan_support.h"
#include "disk/RecoveryLayout.h"

using namespace scantest;

namespace {

// Drives BuildRecoveryLayout with rows as a user would tick them and compares the nodes it leaves
// in the global model's search list with the expected ones. The fixture opens a disk image and
// scans it, which must give exactly one find, then notes the disk's size and resets the search
// list before a layout is built. The table test walks the list node by node, while the other two
// check a refused call and the overlap query that reads the same list. Expected ends are
// inclusive, and those that depend on the image's size are filled in at run time.
struct WantNode {
    uint64_t start, end;
    int kind;
    std::string fileSystem;
    std::string name;  // "?" for a letter the test cannot know: checked as "X: " and the rest
};

// The text serves as the failure message and also as a snapshot: comparing it before and after a
// call shows whether a node's place, kind, texts or mark changed.
std::string DescribeLayout() {
    std::string text;
    for (PartitionNode* node = g_MyPartition.SearchList()->next; node; node = node->next)
        text += std::to_string(node->start) + ".." + std::to_string(node->end) + " k" + std::to_string(node->kind) +
                " [" + node->fileSystem + "] [" + node->name + "] mark " + std::to_string(node->recoveryMark) + "\n";
    return text;
}

class RecoveryLayoutTest : public ScanTest {
protected:
    void SetUp() override {
        ScanTest::SetUp();
        disks_ = std::make_unique<testsupport::ScopedDisks>(dir_.CopyFixture("disk_lost2.img"));
        // The scan works on the disk opened just above, so the image must be in place first.
        ASSERT_EQ(RunScan(), 1u);
        total_ = g_MyPartition.GetDiskTotalSectors(0);
        g_MyPartition.ResetSearchList(0);
    }
    std::unique_ptr<testsupport::ScopedDisks> disks_;
    uint64_t total_ = 0;
};

TEST_F(RecoveryLayoutTest, TickedRowsMakeTheProposedLayout) {
    const uint64_t T = 0;  // stands for total − 1 in the cases below
    // Zero can stand for the last sector because no row or node in the table really ends at sector
    // 0.
    auto last = [this](uint64_t end) { return end == T ? total_ - 1 : end; };
    struct Case {
        const char* name;
        int style;
        std::vector<RecoveryLayoutRow> rows;
        std::vector<WantNode> nodes;
    };
    // Rows need not be sorted: B is given before A in one case and the nodes still come out by
    // start. The gap limit is measured from the last sector of one partition to the first of the
    // next: 38815 - 34815 = 4000 gets no free node, though 3999 sectors lie between, while 40000 -
    // 20000 = 20000 does.
    const std::vector<Case> cases = {
        {"no row ticked: one free node over the disk", kStyleBasicMbr, {},
         {{2048, T, kKindMbrFree, "Raw", "(*)Unallocated"}}},
        {"an existing partition keeps its kind and takes the row's label", kStyleBasicMbr,
         {{"KEEP", "FAT16", 2048, 34815}},
         {{2048, 34815, kKindPrimary, "FAT16", "KEEP"}, {34816, T, kKindMbrFree, "Raw", ""}}},
        {"a find after a gap of 4,000 sectors or less leaves no free node between", kStyleBasicMbr,
         {{"A", "FAT16", 2048, 34815}, {"B", "NTFS", 34815 + 4000, 60000}},
         {{2048, 34815, kKindPrimary, "FAT16", "A"},
          {38815, 60000, kKindPrimary, "NTFS", "B"},
          {60001, T, kKindMbrFree, "Raw", ""}}},
        {"a larger gap gets a \"(*)\" free node; a late first node a leading one", kStyleBasicMbr,
         {{"B", "NTFS", 40000, 50000}, {"A", "FAT16", 10000, 20000}},
         {{2048, 9999, kKindMbrFree, "Unallocated", ""},
          {10000, 20000, kKindPrimary, "FAT16", "A"},
          {20001, 39999, kKindMbrFree, "Unallocated", "(*)"},
          {40000, 50000, kKindPrimary, "NTFS", "B"},
          {50001, T, kKindMbrFree, "Raw", ""}}},
        {"the fifth new MBR partition is logical", kStyleBasicMbr,
         {{"1", "NTFS", 2048, 3000}, {"2", "NTFS", 3001, 4000}, {"3", "NTFS", 4001, 5000}, {"4", "NTFS", 5001, 6000},
          {"5", "NTFS", 6001, T}},
         {{2048, 3000, kKindPrimary, "NTFS", "1"},
          {3001, 4000, kKindPrimary, "NTFS", "2"},
          {4001, 5000, kKindPrimary, "NTFS", "3"},
          {5001, 6000, kKindPrimary, "NTFS", "4"},
          {6001, T, kKindLogical, "NTFS", "5"}}},
        {"a new partition on a GPT disk is a basic data partition", kStyleBasicGpt,
         {{"G", "FAT32", 2048, T}}, {{2048, T, kKindGptData, "FAT32", "G"}}},
        {"a partition ending one sector before the end leaves a free node of one sector", kStyleBasicMbr,
         {{"A", "FAT32", 2048, 0}}, {}},
        {"two \"(*)\" labels get two different letters", kStyleBasicMbr,
         {{"(*)ONE", "NTFS", 40000, 50000}, {"(*)TWO", "FAT32", 50001, T}},
         {{2048, 39999, kKindMbrFree, "Unallocated", ""},
          {40000, 50000, kKindPrimary, "NTFS", "?ONE"},
          {50001, T, kKindPrimary, "FAT32", "?TWO"}}},
    };
    // Taken by value because the rows and expected nodes are completed inside the loop.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        // Ending at total_ - 2 leaves just sector total_ - 1, and it still gets a node: the gap
        // limit between partitions does not apply to the tail of the disk.
        if (c.nodes.empty()) {  // the one-sector case needs the total
            c.rows[0].last = total_ - 2;
            c.nodes = {{2048, total_ - 2, kKindPrimary, "FAT32", "A"}, {total_ - 1, total_ - 1, kKindMbrFree, "Raw", ""}};
        }
        // Replaces the zero marker in the rows too, before the builder sees them; an end already
        // set to total_ - 2 passes through unchanged.
        for (RecoveryLayoutRow& row : c.rows) row.last = last(row.last);
        ASSERT_EQ(BuildRecoveryLayout(0, c.style, c.rows), 0);
        std::vector<PartitionNode*> got;
        for (PartitionNode* node = g_MyPartition.SearchList()->next; node; node = node->next) got.push_back(node);
        // The list is not reset between cases, so an equal count also shows that each build
        // replaces the layout of the case before.
        ASSERT_EQ(got.size(), c.nodes.size()) << DescribeLayout();
        std::set<char> letters;
        for (size_t i = 0; i < got.size(); ++i) {
            const WantNode& want = c.nodes[i];
            PartitionNode* node = got[i];
            EXPECT_EQ(node->start, want.start) << DescribeLayout();
            EXPECT_EQ(node->end, last(want.end)) << DescribeLayout();
            // Both ends belong to the node, hence the + 1: 2048..34815 is 32768 sectors.
            EXPECT_EQ(node->length, node->end - node->start + 1);
            EXPECT_EQ(node->kind, want.kind) << DescribeLayout();
            EXPECT_EQ(node->fileSystem, want.fileSystem);
            EXPECT_EQ(node->disk, 0);
            // Partitions in the expected layout come from ticked rows and carry mark 2, while the
            // free nodes filled in around them carry 0.
            const bool ticked = want.kind != kKindMbrFree;
            EXPECT_EQ(node->recoveryMark, ticked ? 2 : 0);
            if (want.name[0] == '?') {
                // The cast matters because isupper is undefined for a negative char. The letter
                // itself depends on which ones the machine has in use, so only its form is
                // checked.
                EXPECT_TRUE(std::isupper(static_cast<unsigned char>(node->name[0]))) << node->name;
                EXPECT_EQ(std::string(node->name + 1), ": " + want.name.substr(1));
                letters.insert(node->name[0]);
            } else {
                EXPECT_EQ(node->name, want.name);
            }
        }
        // A set drops duplicates, so two entries prove that the second "(*)" row did not get the
        // letter handed to the first.
        if (!letters.empty()) { EXPECT_EQ(letters.size(), 2u) << DescribeLayout(); }
    }
}

// The disk number is checked before the old layout is touched: the call returns -1, shows a
// message and leaves the earlier proposal as it was.
TEST_F(RecoveryLayoutTest, NegativeDiskIsRefusedAndTheListKept) {
    ASSERT_EQ(BuildRecoveryLayout(0, kStyleBasicMbr, {{"A", "NTFS", 40000, 50000}}), 0);
    const std::string before = DescribeLayout();
    EXPECT_EQ(BuildRecoveryLayout(-1, kStyleBasicMbr, {}), -1);
    // Must be an ASSERT, since calling back() on an empty list is undefined.
    ASSERT_FALSE(boxes_.calls().empty());
    EXPECT_EQ(boxes_.calls().back().text, "Invalid disk ID.");
    EXPECT_EQ(DescribeLayout(), before);
}

// The single row gives free space at 2048..39999, the partition at 40000..50000 and free space
// behind it. Sectors 40000 and 50000 belong to the partition, so a range that shares only one of
// them overlaps, while 50001 and 39999 are just outside.
TEST_F(RecoveryLayoutTest, RowSharingAnEdgeWithATickedPartitionOverlapsIt) {
    ASSERT_EQ(BuildRecoveryLayout(0, kStyleBasicMbr, {{"A", "NTFS", 40000, 50000}}), 0);
    struct Case {
        uint64_t first, last;
        bool overlaps;
    } cases[] = {
        {40000, 60000, true},  // same first sector, ends beyond
        {30000, 40000, true},  // ends on the first sector
        {50000, 50010, true},  // starts on the last sector
        {41000, 42000, true},  // inside
        {30000, 60000, true},  // around
        {50001, 60000, false},
        {2048, 39999, false},  // the free region before is no partition
    };
    for (const Case& c : cases)
        EXPECT_EQ(g_MyPartition.RangeOverlapsFoundPartition(c.first, c.last), c.overlaps) << c.first << ".." << c.last;
}

}  // namespace
