// The resize, move and primary/logical builders on models built in memory: the partition at its
// new place with the free space before and after it re-laid, the kind of the free nodes made, the
// table sector by kind, the records of resize (also at boot time), move and the conversions.
#include "edit_fixture.h"

namespace {

// Queues resize, move and conversion operations and checks the newest snapshot they produce as
// well as the record that describes each one. Disk 0 comes from the base fixture, and SetUp adds
// disk 1, which two partitions fill to its last sector. After a call, Lines gives the disk's nodes
// as text, Newest finds a node by its start and Record gives the queued operation. The return code
// and queued_ are separate results, and loops that reuse a disk discard the pending operations so
// that the next case starts from the base layout.
class ResizeOperationsTest : public EditModelTest {
protected:
    void SetUp() override {
        EditModelTest::SetUp();
        // The partitions leave no room: 2048 + 100000 = 102048 and 102048 + 397952 = 500000. Free
        // space seen later on this disk must come from the operation.
        LayDisk(1, 500'000, kStyleBasicMbr,
                {{2048, 100000, kKindPrimary, "I: ONE", "NTFS"}, {102048, 397952, kKindPrimary, "J: TWO", "NTFS"}});
    }
    // Kind 2 unless given: the node at `start` to newStart/newLength with FB and FA sectors of free
    // space around it.
    int Resize(int slot, uint64_t start, uint64_t oldLength, uint64_t newStart, uint64_t newLength,
               uint64_t freeBefore, uint64_t freeAfter, int style = 0, int kind = 2) {
        // The marker 7 is neither of the results expected, so both 1 and 0 prove that the builder
        // wrote the variable.
        queued_ = 7;
        // The new start comes before the old length in this call, unlike in the helper's own
        // parameters; swapping them would still compile.
        return model().AddResizePartitionOperation(slot, kind, "LABEL", "new name", "E: DATA", "FAT32", start,
                                                   newStart, oldLength, newLength, 8, style, kKindLogical, "new size",
                                                   "old size", 1, &queued_, freeBefore, freeAfter, 0x80);
    }
};

// The free sizes passed in are those wanted after the change. Moving E: from 63488 to 43008 ends
// it at 83967, so the 20480 sectors it gives up join the 20480 already free behind it in one node
// of 40960. Neighbours change as well: C: then has 0 free after it and F: 40960 before it. A side
// with 0 free sectors gets no free node.
TEST_F(ResizeOperationsTest, TheFreeSpaceAroundThePartitionIsReLaid) {
    struct Case {
        const char* what;
        int slot;
        uint64_t start, oldLength, newStart, newLength, freeBefore, freeAfter;
        std::vector<std::string> lines;
    } cases[] = {
        {"the last partition shrunk from its end: a free node follows it", 1, 102048, 397952, 102048, 200000, 0, 197952,
         {"2048-102047 100000 k1 'I: ONE' NTFS fb0 fa0", "102048-302047 200000 k1 'J: TWO' NTFS fb0 fa197952",
          "302048-499999 197952 k5 '(*)' Unallocated fb0 fa0"}},
        {"grown over the whole free region behind it", 0, kN2, 40960, kN2, 61440, 20480, 0,
         {LN1, LF1, "63488-124927 61440 k3 'E: DATA' FAT32 fb20480 fa0", "124928-165887 40960 k3 'F: MORE' NTFS fb0 fa0",
          LN4, LN5, LF3}},
        {"moved forward over the free region in front of it", 0, kN2, 40960, kF1, 40960, 0, 40960,
         {"2048-43007 40960 k1 'C: SYSTEM' NTFS fb0 fa0", "43008-83967 40960 k3 'E: DATA' FAT32 fb0 fa40960",
          "83968-124927 40960 k5 '(*)' Unallocated fb0 fa0", "124928-165887 40960 k3 'F: MORE' NTFS fb40960 fa0", LN4,
          LN5, LF3}},
        {"partitions on both sides: a new free node on each", 0, kN4, 40960, 166888, 38960, 1000, 1000,
         {LN1, LF1, LN2, LF2, "124928-165887 40960 k3 'F: MORE' NTFS fb20480 fa1000",
          "165888-166887 1000 k5 '(*)' Unallocated fb0 fa0", "166888-205847 38960 k1 'G: ' FAT16 fb1000 fa1000 *",
          "205848-206847 1000 k5 '(*)' Unallocated fb0 fa0", "206848-247807 40960 k1 'H: LAST' NTFS fb1000 fa752192",
          LF3}},
        {"the first partition's start moved back: free space from where it began", 0, kN1, 40960, 4096, 38912, 2048,
         20480,
         {"2048-4095 2048 k5 '(*)' Unallocated fb0 fa0", "4096-43007 38912 k1 'C: SYSTEM' NTFS fb2048 fa20480", LF1,
          LN2, LF2, LN3, LN4, LN5, LF3}},
        {"start and length as they are: queued all the same", 0, kN2, 40960, kN2, 40960, 20480, 20480,
         {LN1, LF1, LN2, LF2, LN3, LN4, LN5, LF3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The call returns 0 here even though it queues an operation; queued_ and the pending
        // count tell whether it did.
        ASSERT_EQ(Resize(c.slot, c.start, c.oldLength, c.newStart, c.newLength, c.freeBefore, c.freeAfter), 0);
        EXPECT_EQ(queued_, 1);
        ASSERT_EQ(model().GetPendingOperationCount(), 1);
        EXPECT_EQ(Lines(c.slot), c.lines);
        ExpectLinkedInOrder(model().NewestSnapshot()->disks[c.slot]);
        const PartitionNode* node = Newest(c.slot, c.newStart);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->totalBytes, c.newLength * 512);
        // The used bytes are kept and the free bytes follow the new total, so a shrink or growth
        // changes only the free part.
        EXPECT_EQ(node->freeBytes, node->totalBytes - node->usedBytes);
        // A missing neighbour or one that is a partition is skipped; the checks apply to free
        // nodes, whose table sector is their own start.
        for (const PartitionNode* free : {node->prev, node->next}) {
            if (!free || !IsFree(free->kind)) continue;
            EXPECT_EQ(free->totalBytes, free->length * 512);
            EXPECT_EQ(free->tableSector, free->start);
        }
        // Brings back the base layout; otherwise the next case would build on this one and its
        // expected lines would not match.
        model().DiscardAllOperations();
    }
}

// Disk 1 is laid out as MBR throughout, so the three kinds show that the style argument decides
// and not the disk. The new node starts where the shrunk partition ends: 102048 + 200000 = 302048.
TEST_F(ResizeOperationsTest, NewFreeNodesTakeTheirKindFromTheStyleArgument) {
    for (auto [style, kind] : {std::pair{0, kKindMbrFree}, std::pair{1, kKindGptFree}, std::pair{2, kKindRawFree}}) {
        SCOPED_TRACE(style);
        ASSERT_EQ(Resize(1, 102048, 397952, 102048, 200000, 0, 197952, style), 0);
        const PartitionNode* made = Newest(1, 302048);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->kind, kind);
        EXPECT_STREQ(made->name, "(*)");
        EXPECT_STREQ(made->secondLabel, "New Partition");
        EXPECT_STREQ(made->fileSystem, "Unallocated");
        EXPECT_EQ(made->isNewPartition, 1);
        EXPECT_EQ(made->disk, 1);
        // The new free node reaches the end of the disk, so nothing may be linked behind it.
        EXPECT_EQ(made->next, nullptr);
        model().DiscardAllOperations();
    }
}

// The same move to sector 10,000,000 gives three table sectors: a logical partition has its table
// 63 sectors in front, at 9,999,937, a primary one has 0, and a GPT data partition has its own
// start.
TEST_F(ResizeOperationsTest, TheTableSectorFollowsThePartitionKind) {
    int slot = 2;
    for (auto [kind, table] : {std::pair{kKindLogical, uint64_t{9'999'937}}, std::pair{kKindPrimary, uint64_t{0}},
                               std::pair{kKindGptData, uint64_t{10'000'000}}}) {
        SCOPED_TRACE(kind);
        LayDisk(slot, 20'000'000, kStyleBasicMbr,
                {{2048, 100000, kind, "X: BIG", "NTFS"}, {102048, 20'000'000 - 102048, kKindMbrFree, "(*)", "Unallocated"}});
        queued_ = 0;
        // The free sizes follow from the target: 10,000,000 - 2048 = 9,997,952 before it and
        // 20,000,000 - 10,100,000 = 9,900,000 behind. The partition's old place becomes part of
        // the free node in front.
        ASSERT_EQ(model().AddMovePartitionOperation(slot, 7, "BIG", "X: BIG", "X: BIG", "NTFS", 2048, 10'000'000, 100000,
                                                    100000, 8, 0, kind, "", 0, &queued_, 10'000'000 - 2048,
                                                    20'000'000 - 10'100'000, 0),
                  0);
        ASSERT_EQ(queued_, 1);
        EXPECT_EQ(Newest(slot, 10'000'000)->tableSector, table);
        EXPECT_EQ(Lines(slot), (std::vector<std::string>{
                                "2048-9999999 9997952 k5 '(*)' Unallocated fb0 fa0",
                                "10000000-10099999 100000 k" + std::to_string(kind) +
                                    " 'X: BIG' NTFS fb9997952 fa9900000",
                                "10100000-19999999 9900000 k5 '(*)' Unallocated fb0 fa0"}));
        model().DiscardAllOperations();
        // Each kind is laid on a slot of its own: 2, 3 and 4.
        ++slot;
    }
}

// Compares the record field by field, because resize and move share its layout but fill it
// differently. The resize grows E: by the 20480 free sectors behind it, 40960 to 61440, and keeps
// its start; the move keeps the length and changes the start to kF1.
TEST_F(ResizeOperationsTest, RecordsOfResizeAndMove) {
    SetSelectedRowName("E: DATA row");
    struct Case {
        const char* what;
        int kind;
        bool move;
        const char* sentence;
    } cases[] = {
        {"resize", 2, false, "1 . Resize partition E: DATA  on disk 0 ."},
        {"resize at boot time", 32, false, "1 . Resize partition E: DATA  on disk 0 ."},
        {"move", 7, true, "1 . Move partition E: DATA  on disk 0 ."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        queued_ = 7;
        if (c.move)
            ASSERT_EQ(model().AddMovePartitionOperation(0, c.kind, "LABEL", "new name", "E: DATA", "FAT32", kN2, kF1,
                                                        40960, 40960, 8, 0, kKindLogical, "size", 0, &queued_, 0, 40960,
                                                        0x80),
                      0);
        else
            ASSERT_EQ(model().AddResizePartitionOperation2(0, c.kind, "LABEL", "new name", "E: DATA", "FAT32", kN2, kN2,
                                                           40960, 61440, 8, 0, kKindLogical, "new size", "old size", 1,
                                                           &queued_, 20480, 0, 0x80),
                      0);
        EXPECT_EQ(queued_, 1);
        const OperationRecord& r = Record();
        EXPECT_EQ(r.nKind, c.kind);
        EXPECT_STREQ(r.szListText, c.sentence);
        EXPECT_STREQ(r.szLabel, "LABEL");
        // A resize repeats the label as the new label, while a move leaves that field empty.
        EXPECT_STREQ(r.szNewLabel, c.move ? "" : "LABEL");
        EXPECT_STREQ(r.szTargetName, "new name");
        EXPECT_STREQ(r.szSourceName, "E: DATA");
        EXPECT_STREQ(r.szFileSystem, "FAT32");
        EXPECT_STREQ(r.szLetter, "");
        EXPECT_STREQ(r.szSelectedName, "E: DATA row");
        // A move takes only one size text and stores it in both fields; a resize keeps old and new
        // apart.
        EXPECT_STREQ(r.szSizeText, c.move ? "size" : "old size");
        EXPECT_STREQ(r.szNewSizeText, c.move ? "size" : "new size");
        EXPECT_EQ(r.nSourceDisk, 0);
        // Neither operation has a second disk, which the record marks with -1.
        EXPECT_EQ(r.nTargetDisk, -1);
        EXPECT_EQ(r.nBytesPerSector, 512);
        EXPECT_EQ(r.nSectorsPerCluster, 8);
        EXPECT_EQ(r.u64Start, kN2);
        EXPECT_EQ(r.u64NewStart, c.move ? kF1 : kN2);
        EXPECT_EQ(r.u64Length, 40960u);
        EXPECT_EQ(r.u64NewLength, c.move ? 40960u : 61440u);
        EXPECT_EQ(r.nSourceStyle, kStyleBasicMbr);
        EXPECT_EQ(r.nPartitionKind, kKindLogical);
        // Stays 0 although the kind above is set; the conversions fill both fields.
        EXPECT_EQ(r.nPartitionKindCopy, 0);
        EXPECT_EQ(r.bDiskLevel, c.move ? 0 : 1);
        EXPECT_EQ(r.bPrimary, c.move ? 0 : 1);
        EXPECT_EQ(r.bActive, 0x80);
        model().DiscardAllOperations();
    }
    queued_ = 7;
    // No node starts at 12345. The return code is 0 as on success, so only queued_, set to 0, and
    // the empty queue show that nothing was done.
    EXPECT_EQ(Resize(0, 12345, 1, 12345, 2, 0, 0), 0);
    EXPECT_EQ(queued_, 0);
    EXPECT_EQ(model().GetPendingOperationCount(), 0);
}

TEST_F(ResizeOperationsTest, ConversionsChangeOnlyTheKind) {
    // A value other than 512 shows that the record takes its sector size from this geometry table.
    g_DiskGeometry[0].bytesPerSector = 4096;
    struct Case {
        const char* what;
        bool toLogical;
        uint64_t start;
        const char* name;
        int kind;
        const char* sentence;
        std::vector<std::string> lines;
    } cases[] = {
        {"primary to logical: the table sector stays", true, kN1, "C: SYSTEM", kKindPrimary,
         "1 . Convert C: SYSTEM from primary to logical.",
         {"2048-43007 40960 k3 'C: SYSTEM' NTFS fb0 fa20480", LF1, LN2, LF2, LN3, LN4, LN5, LF3}},
        {"logical to primary", false, kN2, "E: DATA", kKindLogical, "1 . Convert E: DATA from logical to primary.",
         {LN1, LF1, "63488-104447 40960 k1 'E: DATA' FAT32 fb20480 fa20480", LF2, LN3, LN4, LN5, LF3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Read before the conversion, because afterwards Newest looks at the snapshot with the
        // converted node.
        const uint64_t table = Newest(0, c.start)->tableSector;
        queued_ = 7;
        const int result = c.toLogical
                               ? model().AddConvertToLogicalOperation(0, c.start, 40960, c.name, "NTFS", c.kind, "20 MB", &queued_)
                               : model().AddConvertToPrimaryOperation(0, c.start, 40960, c.name, "NTFS", c.kind, "20 MB", &queued_);
        // The conversions return 1 when they queue something, unlike resize and move, which return
        // 0.
        EXPECT_EQ(result, 1);
        EXPECT_EQ(queued_, 1);
        // Only the kind digit differs from the base layout, k1 to k3 or k3 to k1; place, length
        // and the free space on both sides stay.
        EXPECT_EQ(Lines(0), c.lines);
        EXPECT_EQ(Newest(0, c.start)->tableSector, table);
        const OperationRecord& r = Record();
        EXPECT_EQ(r.nKind, c.toLogical ? 22 : 23);
        EXPECT_STREQ(r.szListText, c.sentence);
        EXPECT_STREQ(r.szLabel, "");
        EXPECT_STREQ(r.szNewLabel, "");
        EXPECT_STREQ(r.szTargetName, c.name);
        EXPECT_STREQ(r.szSourceName, c.name);
        EXPECT_EQ(r.nBytesPerSector, 4096);
        EXPECT_EQ(r.u64Start, c.start);
        // The new start and length repeat the old ones, since a conversion moves no boundary.
        EXPECT_EQ(r.u64NewStart, c.start);
        EXPECT_EQ(r.u64Length, 40960u);
        EXPECT_EQ(r.u64NewLength, 40960u);
        // The record keeps the kind from before the conversion, while the node in the snapshot
        // already has the new one.
        EXPECT_EQ(r.nPartitionKind, c.kind);
        EXPECT_EQ(r.nPartitionKindCopy, c.kind);
        EXPECT_EQ(r.bDiskLevel, 0);
        model().DiscardAllOperations();
    }
    queued_ = 7;
    EXPECT_EQ(model().AddConvertToPrimaryOperation(0, 12345, 1, "X: ", "NTFS", 3, "", &queued_), 0);
    // On an unknown start the conversion leaves queued_ alone, so the marker survives, whereas a
    // resize writes 0. Callers must rely on the return code here, or set the variable first.
    EXPECT_EQ(queued_, 7);
    EXPECT_EQ(model().GetPendingOperationCount(), 0);
}

}  // namespace
