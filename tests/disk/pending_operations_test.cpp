// The pending-operation list and the partition-recovery builder with the search-list helpers of
// the recovery wizard, on models built in memory.
#include <vector>

#include "model_fixture.h"
#include "disk/MapSelection.h"
#include "disk/PendingOperations.h"
#include "support/support.h"

namespace {

// Builds a two-disk head layout before a test runs, then queues, discards or looks up against it.
// Disk 0 holds a 40960-sector NTFS partition at sector 2048 and free space up to its end, while
// disk 1 has a size but gets no nodes here. Recovery tests fill the separate search list through
// AddSearchNode, and queuing an operation links a new snapshot after the head, so the head keeps
// the layout from before the change. Starts reduces a node list to its start sectors, which lets
// two lists in different snapshots be compared by value.
class PendingOperationsTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        DiskEntry& disk = AddDisk(model().HeadSnapshot(), 0, kTotal);
        AddNode(disk.listHead, 0, 2048, 40960, kKindPrimary, "c: KEEP", "NTFS");
        AddNode(disk.listHead, 0, 43008, kTotal - 43008, kKindMbrFree, "(*)Unallocated", "Raw");
        AddDisk(model().HeadSnapshot(), 1, 500000);
    }
    // Appends a search-list node; mark 2 chooses it for recovery.
    PartitionNode* AddSearchNode(uint64_t start, uint64_t length, const char* fileSystem, int mark) {
        PartitionNode* node = AddNode(model().SearchList(), 0, start, length, kKindLost, "(*)", fileSystem);
        node->recoveryMark = mark;
        return node;
    }
    // The head is a sentinel, so reading begins at head->next, and a null head gives an empty
    // vector.
    static std::vector<uint64_t> Starts(const PartitionNode* head) {
        std::vector<uint64_t> starts;
        for (const PartitionNode* node = head ? head->next : nullptr; node; node = node->next)
            starts.push_back(node->start);
        return starts;
    }
    // Disk 0 ends at sector 999'999, since sectors count from 0.
    static constexpr uint64_t kTotal = 1'000'000;
    // Records the message boxes raised during a test, so their number and text can be checked.
    testsupport::ScopedMessageBoxes boxes_;
};

TEST_F(PendingOperationsTest, RecoveryBuilderQueuesTheMarkedSearchNodes) {
    // The reset leaves one unallocated node covering the disk; the following call clears the
    // results so that the nodes added below make up the list.
    model().ResetSearchList(0);
    model().FreeSearchResults();
    AddSearchNode(2048, 40960, "NTFS", 2);
    AddSearchNode(43008, 81920, "FAT32", 2);
    // Mark 0 leaves this node out of the record, though it still appears in the layout of the new
    // snapshot.
    AddSearchNode(124928, 1000, "Raw", 0);
    AddSearchNode(125928, 8192, "ext4", 2);
    uint8_t queued = 0;
    ASSERT_EQ(model().AddPartitionRecoveryOperation(0, 10, "1 GB", &queued), 0);
    EXPECT_EQ(queued, 1);
    EXPECT_EQ(model().GetPendingOperationCount(), 1);
    EXPECT_TRUE(g_bCanUndo);

    const OperationRecord* record = model().NewestSnapshot()->record;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->nKind, 10);
    EXPECT_STREQ(record->szListText, "1 . Partition recovery on disk 0 .");
    EXPECT_EQ(record->nSourceDisk, 0);
    EXPECT_EQ(record->nTargetDisk, 0);
    struct Want {
        uint64_t start, length;
        int code;
    };
    // Found entries are packed, not indexed by list position: the fourth search node (125928)
    // lands in found[2] because the unmarked third is skipped. The codes follow the file system
    // name: NTFS gives 3, FAT32 gives 2 and ext4 gives 0.
    const Want want[] = {{2048, 40960, 3}, {43008, 81920, 2}, {125928, 8192, 0}};
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(record->found[i].u64FoundStart, want[i].start);
        EXPECT_EQ(record->found[i].u64FoundLength, want[i].length);
        EXPECT_EQ(record->found[i].nFsCode, want[i].code);
        EXPECT_EQ(record->found[i].chWantedLetter, 0);
    }
    // The entry after the last chosen partition has length zero.
    EXPECT_EQ(record->found[3].u64FoundLength, 0u);
    // The recovered disk shows the wizard's layout; the other disks are copied as they were.
    EXPECT_EQ(Starts(model().NewestSnapshot()->disks[0].listHead), Starts(model().SearchList()));
    EXPECT_EQ(model().NewestSnapshot()->disks[1].totalSectors, 500000u);
    EXPECT_EQ(Starts(model().HeadSnapshot()->disks[0].listHead), (std::vector<uint64_t>{2048, 43008}));

    // The leading number in the text is the operation's place in the queue, so a second one reads
    // 2.
    model().AddPartitionRecoveryOperation(0, 10, "1 GB", &queued);
    EXPECT_STREQ(model().NewestSnapshot()->record->szListText, "2 . Partition recovery on disk 0 .");
}

TEST_F(PendingOperationsTest, DiscardReturnsBothChainsToTheirHeads) {
    // Dropping and discarding on an empty queue must be harmless: the count stays 0 and both flags
    // stay clear.
    EXPECT_EQ(model().DropLastOperation(), 0);
    model().DiscardAllOperations();
    EXPECT_EQ(model().GetPendingOperationCount(), 0);
    EXPECT_FALSE(g_bCanUndo);
    EXPECT_FALSE(g_bCanRedo);

    uint8_t queued = 0;
    // The test marks no search node, yet the operation is still queued and counted.
    model().AddPartitionRecoveryOperation(0, 10, "", &queued);
    model().AddPartitionRecoveryOperation(0, 10, "", &queued);
    AppendOperation(4);
    ASSERT_EQ(model().GetPendingOperationCount(), 3);
    // Set by hand so that the check after the discard proves the flag was cleared and not merely
    // never set.
    g_bDynamicConversionQueued = 1;
    model().DiscardAllOperations();
    EXPECT_EQ(model().GetPendingOperationCount(), 0);
    EXPECT_EQ(model().NewestSnapshot(), model().HeadSnapshot());
    EXPECT_EQ(model().UndoneChain()->next, nullptr);
    EXPECT_FALSE(g_bCanUndo);
    EXPECT_FALSE(g_bCanRedo);
    EXPECT_EQ(g_bDynamicConversionQueued, 0);
    EXPECT_EQ(Starts(model().HeadSnapshot()->disks[0].listHead), (std::vector<uint64_t>{2048, 43008}));
}

TEST_F(PendingOperationsTest, NegativeSlotsAreRefusedWithTheMessage) {
    uint8_t queued = 0;
    uint64_t starts[128] = {};
    int32_t count = 0;
    PartitionNode node{};
    EXPECT_EQ(model().AddPartitionRecoveryOperation(-1, 10, "", &queued), -1);
    EXPECT_EQ(model().ResetSearchList(-1), -1);
    EXPECT_EQ(model().CollectPartitionStarts(-1, starts, &count), -1);
    EXPECT_EQ(model().GetPartitionNode(&node, -1, 2048, 43007), -1);
    EXPECT_EQ(model().ClampLastNodeToDisk(-1), -1);
    EXPECT_FALSE(model().PartitionExists(-1, 2048, 43007));
    EXPECT_EQ(queued, 0);
    EXPECT_EQ(model().GetPendingOperationCount(), 0);
    // Six calls were refused but five messages appear, since PartitionExists just answers false.
    ASSERT_EQ(boxes_.calls().size(), 5u);  // PartitionExists shows nothing
    for (const auto& call : boxes_.calls()) EXPECT_EQ(call.text, "Invalid disk ID.");
}

TEST_F(PendingOperationsTest, ResetSearchListCoversTheDiskFromSector2048) {
    struct Case {
        uint64_t total;
        bool node;
    };
    // The edge lies at 2048: a disk of 2049 sectors gets a one-sector node with start and end both
    // 2048, while 2048 or fewer leaves no room and the list stays empty. The reset returns 0
    // either way.
    for (Case c : {Case{1'000'000, true}, Case{2049, true}, Case{2048, false}, Case{100, false}}) {
        SCOPED_TRACE(c.total);
        model().HeadSnapshot()->disks[1].totalSectors = c.total;
        ASSERT_EQ(model().ResetSearchList(1), 0);
        PartitionNode* node = model().SearchList()->next;
        ASSERT_EQ(node != nullptr, c.node);
        if (!node) continue;
        EXPECT_EQ(node->next, nullptr);
        EXPECT_EQ(node->start, 2048u);
        EXPECT_EQ(node->end, c.total - 1);
        EXPECT_EQ(node->length, c.total - 2048);
        EXPECT_EQ(node->kind, kKindMbrFree);
        EXPECT_STREQ(node->name, "(*)Unallocated");
        EXPECT_STREQ(node->fileSystem, "Raw");
        EXPECT_EQ(node->totalBytes, node->length * 512);
    }
}

TEST_F(PendingOperationsTest, ClampCutsOnlyALastNodeBeyondTheDisk) {
    // An end of 1'000'500 is cut to 999'999, shrinking the length from 500'501 to 500'000. An end
    // exactly on the last sector, or at 900'000, is left alone, and the call returns 1 in the
    // three cases.
    for (uint64_t end : {uint64_t{1'000'500}, uint64_t{999'999}, uint64_t{900'000}}) {
        model().FreeSearchResults();
        AddSearchNode(2048, 5000, "NTFS", 0);
        PartitionNode* last = AddSearchNode(500000, end - 500000 + 1, "NTFS", 0);
        EXPECT_EQ(model().ClampLastNodeToDisk(0), 1);
        EXPECT_EQ(last->end, std::min<uint64_t>(end, 999'999));
        EXPECT_EQ(last->length, last->end - 500000 + 1);
    }
}

TEST_F(PendingOperationsTest, LookupsOnTheNewestLayout) {
    PartitionNode* head = model().HeadSnapshot()->disks[0].listHead;
    // These nodes start past the disk's end, so they cannot collide with the fixture's; only their
    // kinds matter. The free node and the GPT reserved one are left out of the collected starts,
    // giving 3 from five nodes.
    AddNode(head, 0, 1'000'000, 10, kKindLogical);
    AddNode(head, 0, 1'000'010, 10, kKindGptReserved);
    AddNode(head, 0, 1'000'020, 10, kKindPrimary);
    uint64_t starts[128] = {};
    int32_t count = 0;
    EXPECT_EQ(model().CollectPartitionStarts(0, starts, &count), 1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(std::vector<uint64_t>(starts, starts + 4), (std::vector<uint64_t>{2048, 1'000'000, 1'000'020, 0}));

    // The end sector is inclusive: 2048 + 40960 - 1 = 43007, so 43008 does not match.
    EXPECT_TRUE(model().PartitionExists(0, 2048, 43007));
    EXPECT_FALSE(model().PartitionExists(0, 2048, 43008));
    PartitionNode out{};
    // A miss also returns 1 and leaves the output node untouched, so the zeroed start is what
    // shows that nothing was found.
    EXPECT_EQ(model().GetPartitionNode(&out, 0, 2048, 43008), 1);
    EXPECT_EQ(out.start, 0u);
    EXPECT_EQ(model().GetPartitionNode(&out, 0, 2048, 43007), 1);
    EXPECT_EQ(out.length, 40960u);
    EXPECT_STREQ(out.name, "c: KEEP");

    EXPECT_EQ(model().FindDiskSlot(1), 1);
    // An unknown disk number yields 0, the same value as the first slot.
    EXPECT_EQ(model().FindDiskSlot(7), 0);
}

}  // namespace
