// The model object: start state, snapshot chain, records and lookups by slot and start.
#include <gtest/gtest.h>

#include "base/ProcessServices.h"
#include "model_fixture.h"
#include "support/support.h"

using testsupport::ScopedMessageBoxes;

// Initialisation fills every slot rather than leaving it blank: an absent disk still has a
// 512-byte sector size, a list head and a dynamic GPT entry.
TEST_F(ModelTest, AfterInitEverySlotIsAbsent) {
    for (int slot = 0; slot < kDiskSlots; ++slot) {
        EXPECT_FALSE(model().IsDiskPresent(slot));
        EXPECT_EQ(model().GetDiskStyle(slot), kStyleRaw);
        EXPECT_EQ(g_DiskGeometry[slot].bytesPerSector, 512u);
        // Stops the test on a null head, because the next line dereferences it.
        ASSERT_NE(model().HeadSnapshot()->disks[slot].listHead, nullptr);
        EXPECT_EQ(model().HeadSnapshot()->disks[slot].listHead->kind, kKindListHead);
        ASSERT_NE(g_DynamicGptEntries[slot], nullptr);
        // -1 stands for no disk here, since 0 is a valid slot number.
        EXPECT_EQ(g_DynamicGptEntries[slot]->disk, -1);
    }
    EXPECT_EQ(model().CountDisks(), 0);
    EXPECT_EQ(model().GetSearchListCount(), 0);
    EXPECT_EQ(model().GetResultListCount(), 0);
    EXPECT_FALSE(model().HasPendingOperations());
}

TEST_F(ModelTest, ScratchSnapshotHidesListsUntilFreed) {
    AddDisk(model().HeadSnapshot(), 0, 100000);
    AddNode(model().HeadSnapshot()->disks[0].listHead, 0, 2048, 4096, kKindPrimary);
    ASSERT_EQ(model().GetPartitionKind(0, 2048), kKindPrimary);

    // The appended snapshot becomes the newest one and starts with empty lists. Kind and style
    // lookups read the newest snapshot, so both answer 0 although the primary partition is still
    // in the head's list.
    model().AppendLayoutSnapshot();
    EXPECT_NE(model().NewestSnapshot(), model().HeadSnapshot());
    EXPECT_EQ(model().GetPartitionKind(0, 2048), 0);
    EXPECT_EQ(model().GetDiskStyle(0), 0);
    EXPECT_TRUE(model().IsDiskPresent(0));  // presence is read from the first snapshot

    model().FreeScratchSnapshots();
    EXPECT_EQ(model().NewestSnapshot(), model().HeadSnapshot());
    EXPECT_EQ(model().GetPartitionKind(0, 2048), kKindPrimary);
}

// The operation is queued before the two scratch snapshots, so freeing them has to cut the chain
// behind it. Afterwards the chain is the head and the operation, linked both ways.
TEST_F(ModelTest, FreeScratchSnapshotsKeepsQueuedOperations) {
    LayoutSnapshot* operation = AppendOperation(4);
    model().AppendLayoutSnapshot();
    model().AppendLayoutSnapshot();
    model().FreeScratchSnapshots();
    LayoutSnapshot* head = model().HeadSnapshot();
    EXPECT_EQ(head->next, operation);
    EXPECT_EQ(operation->prev, head);
    // A pointer left to a freed scratch snapshot would show here.
    EXPECT_EQ(operation->next, nullptr);
    EXPECT_TRUE(model().HasPendingOperations());
    std::vector<std::string> descriptions;
    CopyText(operation->record->szListText, "1 . Delete partition");
    // The head adds no description, so one queued operation gives a count of 1.
    EXPECT_EQ(model().GetSnapshotDescriptions(descriptions), 1);
    EXPECT_EQ(descriptions, std::vector<std::string>{"1 . Delete partition"});
}

// The record is filled with non-default values first, so that each cleared field shows. Entries
// from index 1 on keep their old start of 7: whoever reuses a record cannot count on this call to
// empty the whole array.
TEST_F(ModelTest, InitOperationRecordClearsOnlyTheFirstFoundEntry) {
    auto record = std::make_unique<OperationRecord>();
    record->nKind = 9;
    CopyText(record->szSourceName, "e: Data");
    for (FoundPartition& found : record->found) found = FoundPartition{7, 8, 3, 'E'};
    EXPECT_EQ(model().InitOperationRecord(record.get()), 1);
    EXPECT_EQ(record->nKind, 0);
    EXPECT_STREQ(record->szSourceName, "");
    EXPECT_EQ(record->found[0].u64FoundStart, 0u);
    EXPECT_EQ(record->found[0].u64FoundLength, 0u);
    for (int i = 1; i < kFoundPartitionSlots; ++i) EXPECT_EQ(record->found[i].u64FoundStart, 7u) << i;
}

// One disk: a partition at sector 0 would be unusual, so the head's start 0 is what with-head
// lookups find there.
TEST_F(ModelTest, LookupsWithAndAfterHead) {
    DiskEntry& disk = AddDisk(model().HeadSnapshot(), 1, 1000000);
    PartitionNode* data = AddNode(disk.listHead, 1, 2048, 10000, kKindPrimary, "c: System");
    data->uid = 0x1234;
    data->hasError = 1;
    CopyText(data->errorText, "Bad boot sector.");
    // 2048 + 10000 = 12048, so the free region begins directly behind the partition.
    PartitionNode* tail = AddNode(disk.listHead, 1, 12048, 5000, kKindMbrFree);
    tail->uid = 0x99;

    struct Case {
        const char* what;
        uint64_t start;
        uint64_t uid, uidB;
        int kind;
        uint8_t hasError;
    };
    // Lookups match the exact start of a node. Sector 3000 lies inside the partition that covers
    // 2048 to 12047, yet it finds nothing.
    const Case cases[] = {
        {"head sector", 0, 0, 0, 0, 0},          // with head: the head (uid 0); after head: nothing
        {"partition", 2048, 0x1234, 0x1234, kKindPrimary, 1},
        {"free region", 12048, 0x99, 0x99, kKindMbrFree, 0},
        {"no node", 3000, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(model().GetPartitionUid(1, c.start), c.uid) << c.what;
        EXPECT_EQ(model().GetPartitionUidB(1, c.start), c.uidB) << c.what;
        EXPECT_EQ(model().GetPartitionKind(1, c.start), c.kind) << c.what;
        EXPECT_EQ(model().GetPartitionKind2(1, c.start), c.kind) << c.what;
        EXPECT_EQ(model().PartitionHasError(1, c.start), c.hasError) << c.what;
    }
    std::string error;
    model().GetPartitionErrorText(error, 1, 2048);
    EXPECT_EQ(error, "Bad boot sector.");
    // The node that follows is a free region, and its start is still returned.
    EXPECT_EQ(model().GetNextPartitionStart(1, 2048), 12048u);
    EXPECT_EQ(model().GetNextPartitionStart(1, 12048), 0u);  // a free region has no "next partition"

    // A partition that really starts at sector 0 is found by both.
    AddDisk(model().HeadSnapshot(), 2, 1000);
    AddNode(model().HeadSnapshot()->disks[2].listHead, 2, 0, 500, kKindPrimary)->uid = 0x77;
    EXPECT_EQ(model().GetPartitionUidB(2, 0), 0x77u);
    EXPECT_EQ(model().GetPartitionUid(2, 0), 0u);  // the head comes first
}

// The answer for a bad slot differs by method: all ones, 1, -1, false or 0. A caller has to know
// the one that belongs to the method it uses.
TEST_F(ModelTest, InvalidSlotsAnswerWithMessageAndSentinel) {
    ScopedMessageBoxes boxes;
    for (int slot : {-1, 64}) {
        EXPECT_EQ(model().GetPartitionUid(slot, 0), ~0ULL);
        EXPECT_EQ(model().PartitionHasError(slot, 0), 1);
        EXPECT_EQ(model().GetPartitionKind(slot, 0), -1);
        EXPECT_FALSE(model().IsDiskPresent(slot));
        EXPECT_EQ(model().GetDiskTotalSectors(slot), ~0ULL);
        EXPECT_EQ(model().GetPartitionMinSize(slot, 0), 0u);
        EXPECT_EQ(model().FirstPartition(slot), -1);
    }
    // Two slots times seven calls, with one message box for each call.
    ASSERT_EQ(boxes.calls().size(), 14u);
    for (const auto& call : boxes.calls()) {
        EXPECT_EQ(call.text, "Invalid disk ID.");
        EXPECT_EQ(call.caption, "Error!");
    }
    // The text starts as "x" so that the empty result proves the call overwrote it.
    std::string text = "x";
    model().GetPartitionErrorText(text, -1, 0);  // no message on this one
    EXPECT_EQ(text, "");
    EXPECT_EQ(boxes.calls().size(), 14u);
}
