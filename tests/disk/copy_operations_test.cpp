// The copy builders on models built in memory: a partition copied into free regions of several
// sizes and kinds of disk (the copy's node, the free rest, the table sector, the letter field), the
// refusals that must leave the chain as it was, the numbering of list sentences, and a disk copied
// onto larger, equal and smaller disks with its found entries.
#include <string>
#include <vector>

#include "model_fixture.h"
#include "disk/MapSelection.h"
#include "support/support.h"

namespace {

// Each test starts from the same three found disks in the head snapshot. The builders append
// snapshots behind it, so the tests compare the newest one with the head to see what an operation
// changed.
class CopyOperationsTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        // Disk 0: the source partitions. Disk 1 (MBR) and disk 2 (GPT): free regions to copy into.
        DiskEntry& source = AddDisk(model().HeadSnapshot(), 0, 1'000'000);
        // The partitions lie end to end: 2048 + 40960 = 43008 starts the second, 43008 + 20480 =
        // 63488 the free rest. Tests name a partition by its start sector, so changing a length
        // here moves the starts they use.
        PartitionNode* ntfs = AddNode(source.listHead, 0, 2048, 40960, kKindPrimary, "C: SYSTEM", "NTFS");
        // A figure of its own, so that a copy can be shown to carry the used bytes along. With
        // 40960 sectors of 512 bytes the total is 20,971,520 and 13,971,520 remain free.
        ntfs->usedBytes = 7'000'000;
        ntfs->totalBytes = 40960ull * 512;
        ntfs->freeBytes = ntfs->totalBytes - ntfs->usedBytes;
        // "(*)" takes the place of "C: " in the name of a partition without a letter.
        AddNode(source.listHead, 0, 43008, 20480, kKindLogical, "(*)NOLETTER", "FAT32");
        AddNode(source.listHead, 0, 63488, 1'000'000 - 63488, kKindMbrFree, "(*)", "Unallocated");
        DiskEntry& mbr = AddDisk(model().HeadSnapshot(), 1, 500'000);
        // Three adjacent free regions: a small one up to sector 2047, one of exactly the first
        // partition's 40960 sectors, and a large one to the disk's end. The middle one gives the
        // exact fit, the last one the copy with a rest.
        AddNode(mbr.listHead, 1, 63, 2048 - 63, kKindMbrFree, "(*)", "Unallocated");
        AddNode(mbr.listHead, 1, 2048, 40960, kKindMbrFree, "(*)", "Unallocated");
        AddNode(mbr.listHead, 1, 43008, 500'000 - 43008, kKindMbrFree, "(*)", "Unallocated");
        DiskEntry& gpt = AddDisk(model().HeadSnapshot(), 2, 500'000, kStyleBasicGpt);
        // Ends at sector 499,047, short of the disk's 500,000 sectors, so the free rest after a
        // copy must end with the region and not with the disk.
        AddNode(gpt.listHead, 2, 2048, 497'000, kKindGptFree, "(*)", "Unallocated");
        for (int slot = 0; slot < 3; ++slot) g_DiskGeometry[slot].bytesPerSector = 512;
    }
    // Starts behind listHead, which is only the list's anchor and no region. The result points at
    // the snapshot's own nodes, not at copies.
    std::vector<PartitionNode*> NewestNodes(int slot) {
        std::vector<PartitionNode*> nodes;
        for (PartitionNode* node = model().NewestSnapshot()->disks[slot].listHead->next; node; node = node->next)
            nodes.push_back(node);
        return nodes;
    }
    // Queues a copy with equal source and target length. `name + 3` skips the prefix, "C: " or
    // "(*)", so a name needs at least three characters.
    int CopyPartition(uint64_t sourceStart, uint64_t length, int target, uint64_t targetStart, int copyKind,
                      const char* letter, const char* name = "C: SYSTEM", int sourceSlot = 0) {
        // Neither 0 nor 1, so a test can tell whether the builder wrote to it.
        queued_ = 7;
        return model().AddCopyPartitionOperation(sourceSlot, 5, name + 3, name, letter, "NTFS", sourceStart, length,
                                                 target, targetStart, length, copyKind, "20.00 MB", &queued_);
    }
    uint8_t queued_ = 0;
    // Collects for the whole test, so its counts add up from one case to the next.
    testsupport::ScopedMessageBoxes boxes_;
};

// The table sector depends on the kind of the copy: 0 for the primary, 63 sectors before the start
// for the logical one (43008 - 63 = 42945), and the start itself on the GPT disk. The chosen
// letter replaces the one in the source's name, "C: SYSTEM" becoming "E: SYSTEM"; without a letter
// the prefix is "(*)".
TEST_F(CopyOperationsTest, PartitionCopyLaysOutTheTargetRegion) {
    struct Case {
        const char* what;
        int target;
        uint64_t targetStart;
        int copyKind;
        const char* letter;
        uint64_t tableSector;
        const char* name;
        bool rest;  // a free node follows the copy
        int restKind;
    } cases[] = {
        {"an exact region as primary", 1, 2048, kKindPrimary, "E:", 0, "E: SYSTEM", false, 0},
        {"a larger MBR region as logical", 1, 43008, kKindLogical, "F:", 43008 - 63, "F: SYSTEM", true, kKindMbrFree},
        {"a GPT region without a letter", 2, 2048, kKindGptData, "", 2048, "(*)SYSTEM", true, kKindGptFree},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(CopyPartition(2048, 40960, c.target, c.targetStart, c.copyKind, c.letter), 0);
        EXPECT_EQ(queued_, 1);
        ASSERT_EQ(model().GetPendingOperationCount(), 1);
        const OperationRecord* record = model().NewestSnapshot()->record;
        EXPECT_EQ(record->nKind, 5);
        EXPECT_EQ(record->nSourceDisk, 0);
        EXPECT_EQ(record->nTargetDisk, c.target);
        EXPECT_EQ(record->u64TargetStart, c.targetStart);
        EXPECT_EQ(record->nTargetKind, c.copyKind);
        EXPECT_EQ(record->nTargetStyle, c.target == 2 ? kStyleBasicGpt : kStyleBasicMbr);
        EXPECT_STREQ(record->szTargetName, c.letter);
        EXPECT_STREQ(record->szSizeText, "20.00 MB");
        // Compared character by character, blanks included. In the case without a letter, two
        // blanks stand between "partition" and "on disk 2".
        const std::string sentence = "1 . Cpoy partition C: SYSTEM  on disk 0 to partition " + std::string(c.letter) +
                                     " on disk " + std::to_string(c.target) + " .";
        EXPECT_EQ(record->szListText, sentence);

        PartitionNode* copy = nullptr;
        // The copy takes over the start of the free region, so that sector finds it in the new
        // list.
        for (PartitionNode* node : NewestNodes(c.target))
            if (node->start == c.targetStart) copy = node;
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->kind, c.copyKind);
        EXPECT_EQ(copy->tableSector, c.tableSector);
        // The end is the last sector that belongs to the node: 2048 + 40960 - 1 = 43007, right
        // before the next region at 43008.
        EXPECT_EQ(copy->end, c.targetStart + 40960 - 1);
        EXPECT_EQ(copy->length, 40960u);
        EXPECT_STREQ(copy->name, c.name);
        EXPECT_STREQ(copy->fileSystem, "NTFS");
        EXPECT_EQ(copy->usedBytes, 7'000'000u);
        EXPECT_EQ(copy->listed, 1);
        // The node in front counted the region as free space behind it; now that a partition lies
        // there, the count must be zero.
        if (copy->prev) { EXPECT_EQ(copy->prev->freeAfter, 0u); }
        // The copy turns the free node into a partition, so an exact fit leaves the number of
        // nodes as found (three on disk 1, one on disk 2) and a larger region adds just the rest.
        const size_t found = c.target == 1 ? 3 : 1;
        ASSERT_EQ(NewestNodes(c.target).size(), found + (c.rest ? 1 : 0));
        if (c.rest) {
            const PartitionNode* rest = copy->next;
            EXPECT_EQ(rest->kind, c.restKind);
            EXPECT_STREQ(rest->name, "(*)");
            EXPECT_STREQ(rest->fileSystem, "Unallocated");
            // The region's last sector: 499,999 on disk 1 and 499,047 on disk 2. The rest must
            // reach it, and its length is checked against its own start.
            const uint64_t regionEnd = c.target == 1 ? 499'999 : 2048 + 497'000 - 1;
            EXPECT_EQ(rest->end, regionEnd);
            EXPECT_EQ(rest->length, regionEnd - rest->start + 1);
            EXPECT_EQ(rest->totalBytes, rest->length * 512);
            EXPECT_EQ(copy->freeAfter, rest->length);
        } else {
            EXPECT_EQ(copy->freeAfter, 0u);
        }
        // The disks as found are untouched.
        for (PartitionNode* node = model().HeadSnapshot()->disks[c.target].listHead->next; node; node = node->next)
            EXPECT_NE(node->kind, c.copyKind) << node->start;
        // Without this the next case would copy onto the layout made by this one and count two
        // operations.
        model().DiscardAllOperations();
        EXPECT_EQ(model().GetPendingOperationCount(), 0);
    }
}

// There are two sorts of refusal. A slot out of range returns -1 with a message and leaves the
// flag untouched. Valid slots with no matching region return 0 in silence and set the flag to 0. A
// caller therefore learns from the flag, not from the result, whether an operation was queued.
TEST_F(CopyOperationsTest, RefusedCopiesLeaveTheChainAsItWas) {
    struct Case {
        const char* what;
        int source, target;
        uint64_t sourceStart, targetStart, length;
        int result;
        bool message;
    } cases[] = {
        {"a negative source slot", -1, 1, 2048, 2048, 40960, -1, true},
        {"a target slot past the last", 0, 64, 2048, 2048, 40960, -1, true},
        {"no region at the target start", 0, 1, 2048, 5000, 40960, 0, false},
        {"no partition at the source start", 0, 1, 9999, 2048, 40960, 0, false},
        {"a region one sector short", 0, 1, 2048, 2048, 40961, 0, false},
    };
    // Sectors 5000 and 9999 lie inside existing nodes but start none, so a node is matched by its
    // exact start. The last case asks for 40961 sectors where the region holds 40960.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t boxesBefore = boxes_.calls().size();
        queued_ = 7;
        EXPECT_EQ(model().AddCopyPartitionOperation(c.source, 5, "SYSTEM", "C: SYSTEM", "E:", "NTFS", c.sourceStart,
                                                    c.length, c.target, c.targetStart, c.length, kKindPrimary, "",
                                                    &queued_),
                  c.result);
        EXPECT_EQ(model().GetPendingOperationCount(), 0);
        // Stricter than the count of zero: no snapshot may be left hanging behind the head either.
        EXPECT_EQ(model().HeadSnapshot()->next, nullptr);
        EXPECT_EQ(queued_, c.message ? 7 : 0);
        ASSERT_EQ(boxes_.calls().size(), boxesBefore + (c.message ? 1 : 0));
        if (c.message) { EXPECT_EQ(boxes_.calls().back().text, "Invalid disk ID."); }
    }
}

// Queues three operations without discarding any in between, so each sentence must carry its place
// in the queue and each builder work on the snapshot of the one before.
TEST_F(CopyOperationsTest, SentencesCountTheQueuedOperations) {
    ASSERT_EQ(CopyPartition(2048, 40960, 1, 2048, kKindPrimary, "E:"), 0);
    // The second source goes into the large region, whose start the first copy has not moved.
    // Without a letter, the place for it in the sentence stays empty.
    ASSERT_EQ(CopyPartition(43008, 20480, 1, 43008, kKindPrimary, "", "(*)NOLETTER"), 0);
    uint8_t queued = 0;
    ASSERT_EQ(model().AddCopyDiskOperation(0, 2, 6, 1'000'000, "488.28 MB", &queued), 0);
    EXPECT_STREQ(model().NewestSnapshot()->record->szListText, "3 . Copy disk 0 to disk 2.");
    EXPECT_STREQ(model().NewestSnapshot()->prev->record->szListText,
                 "2 . Cpoy partition (*)NOLETTER  on disk 0 to partition  on disk 1 .");
    // The second copy sees the first one's layout: both now hold the target disk.
    std::vector<uint64_t> starts;
    for (PartitionNode* node : NewestNodes(1))
        if (node->kind == kKindPrimary) starts.push_back(node->start);
    EXPECT_EQ(starts, (std::vector<uint64_t>{2048, 43008}));
    // Drops all three operations at once, after which there is nothing left to undo.
    model().DiscardAllOperations();
    EXPECT_EQ(model().GetPendingOperationCount(), 0);
    EXPECT_FALSE(g_bCanUndo);
}

// A larger target gets its additional sectors as free space: a free node at the end of the source
// is stretched from 999,999 to 1,499,999, while behind a partition a new free node is appended. On
// an equal or smaller target the source's nodes keep their ends.
TEST_F(CopyOperationsTest, DiskCopyLaysTheSourceOntoTheTarget) {
    // Disk 3: larger, disk 4: equal, disk 5: smaller than disk 0.
    AddDisk(model().HeadSnapshot(), 3, 1'500'000);
    AddDisk(model().HeadSnapshot(), 4, 1'000'000);
    AddDisk(model().HeadSnapshot(), 5, 900'000);
    struct Case {
        const char* what;
        int target;
        bool endsWithPartition;
        uint64_t lastEnd;
        uint64_t extraNodes;
    } cases[] = {
        {"larger, the free end extended", 3, false, 1'499'999, 0},
        {"larger, a free node appended", 3, true, 1'499'999, 1},
        {"equal, unchanged", 4, false, 999'999, 0},
        {"smaller, unchanged", 5, true, 999'999, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case is set up in the head snapshot itself, before the copy is queued, because the
        // new layout is derived from it. Each round sets kind and file system again, so no case
        // depends on the one before.
        PartitionNode* head = model().HeadSnapshot()->disks[0].listHead;
        PartitionNode* tail = head;
        while (tail->next) tail = tail->next;
        // The last node is free space, or a partition up to the disk's end.
        tail->kind = c.endsWithPartition ? kKindPrimary : kKindMbrFree;
        CopyText(tail->fileSystem, c.endsWithPartition ? "ext2" : "Unallocated");
        uint8_t queued = 0;
        ASSERT_EQ(model().AddCopyDiskOperation(0, c.target, 6, 1'000'000, "488.28 MB", &queued), 0);
        EXPECT_EQ(queued, 1);
        const OperationRecord* record = model().NewestSnapshot()->record;
        EXPECT_EQ(record->nKind, 6);
        EXPECT_EQ(record->nTargetDisk, c.target);
        EXPECT_EQ(record->bDiskLevel, 1);
        EXPECT_EQ(record->u64Length, 1'000'000u);
        const std::vector<PartitionNode*> nodes = NewestNodes(c.target);
        ASSERT_EQ(nodes.size(), 3 + c.extraNodes);
        // The nodes come from disk 0 and must have been given the number of the target.
        for (PartitionNode* node : nodes) EXPECT_EQ(node->disk, c.target);
        EXPECT_EQ(nodes.back()->end, c.lastEnd);
        EXPECT_EQ(nodes.back()->length, nodes.back()->end - nodes.back()->start + 1);
        if (c.extraNodes) {
            // Follows directly on the source's last sector, 999,999, and takes the 500,000 sectors
            // by which disk 3 is larger.
            EXPECT_EQ(nodes.back()->start, 1'000'000u);
            EXPECT_EQ(nodes.back()->length, 500'000u);
            EXPECT_EQ(nodes.back()->kind, kKindMbrFree);
        }
        const DiskEntry& target = model().NewestSnapshot()->disks[c.target];
        EXPECT_EQ(target.diskNumber, c.target);
        // Only the layout is taken over; number and size remain those of the target disk.
        EXPECT_EQ(target.totalSectors, model().HeadSnapshot()->disks[c.target].totalSectors);
        EXPECT_EQ(target.accessible, 0);
        // Found entries: NTFS 3, FAT32 2, an ext2 partition 0; each lettered partition its own letter.
        EXPECT_EQ(record->found[0].u64FoundStart, 2048u);
        EXPECT_EQ(record->found[0].nFsCode, 3);
        EXPECT_EQ(record->found[1].u64FoundStart, 43008u);
        EXPECT_EQ(record->found[1].nFsCode, 2);
        // Free space makes no found entry, so the third one stays zero unless the source ends with
        // a partition, which then has 1,000,000 - 63488 = 936,512 sectors.
        EXPECT_EQ(record->found[2].u64FoundLength, c.endsWithPartition ? 1'000'000u - 63488 : 0u);
        EXPECT_EQ(record->found[2].nFsCode, 0);
        EXPECT_EQ(nodes[0]->name[1], ':');
        // The letter is held twice, in the node's name and in the found entry, and the two must
        // agree.
        EXPECT_EQ(record->found[0].chWantedLetter, uint8_t(nodes[0]->name[0]));
        EXPECT_NE(record->found[0].chWantedLetter, record->found[1].chWantedLetter);
        // Partitions without a letter each get one of their own, as the copy brings them all.
        if (c.endsWithPartition) {
            EXPECT_NE(record->found[2].chWantedLetter, 0);
            EXPECT_NE(record->found[2].chWantedLetter, record->found[1].chWantedLetter);
            EXPECT_NE(record->found[2].chWantedLetter, record->found[0].chWantedLetter);
        }
        // The source and the other disks are copies of what they were.
        EXPECT_EQ(NewestNodes(0).size(), 3u);
        EXPECT_STREQ(NewestNodes(0)[0]->name, "C: SYSTEM");
        model().DiscardAllOperations();
    }
}

// Covers a bad slot on either side, negative and one past the last. The 9 in the flag must
// survive, because a refused call returns before writing to it, and each refusal shows one
// message.
TEST_F(CopyOperationsTest, DiskCopyRefusesBadSlotsUnchanged) {
    for (auto [source, target] : {std::pair{-1, 1}, std::pair{0, -3}, std::pair{0, 64}}) {
        uint8_t queued = 9;
        EXPECT_EQ(model().AddCopyDiskOperation(source, target, 6, 1000, "", &queued), -1);
        EXPECT_EQ(queued, 9);
        EXPECT_EQ(model().GetPendingOperationCount(), 0);
    }
    EXPECT_EQ(boxes_.calls().size(), 3u);
}

// The builder shell queues nothing: bad slots are refused untouched, good ones only end the redo.
TEST_F(CopyOperationsTest, OperationStubChecksSlotsEndsRedoAndQueuesNothing) {
    // Puts an operation on the undone chain first; without it nobody could see whether a call ends
    // the redo.
    AddUndoneOperation();
    for (auto [source, target] : {std::pair{-1, 0}, std::pair{0, -2}}) {
        EXPECT_EQ(model().AddOperationStub(source, target), -1);
        EXPECT_NE(model().UndoneChain()->next, nullptr) << "a refused call changes nothing";
    }
    EXPECT_EQ(boxes_.calls().size(), 2u);
    // Returns 0 as a builder does on success, although the pending count below stays at zero.
    EXPECT_EQ(model().AddOperationStub(0, 1), 0);
    EXPECT_EQ(model().UndoneChain()->next, nullptr) << "the undone operation is gone";
    EXPECT_EQ(model().GetPendingOperationCount(), 0);
}

}  // namespace
