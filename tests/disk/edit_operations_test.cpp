// The builders of partition edits on models built in memory and on a scanned fixture disk: the
// queued record and its sentence, and the layout of the disk in the appended snapshot (delete
// merging with free neighbours, create with and without free remainders, format, hide, set
// active and inactive), the refusals that queue nothing, and the common slot check and undone
// chain.
#include <functional>
#include <memory>

#include "edit_fixture.h"
#include "scan_support.h"

namespace {

// Adds disks for cases that disk 0 lacks: a logical partition at a disk's end, GPT and dynamic
// disks without free space, a GPT disk that is all free, and an extended container with free
// regions after it. SetUp runs anew for each test, while the cases within a test share these
// disks, so a case that queues something discards it before the next.
class EditOperationsTest : public EditModelTest {
protected:
    void SetUp() override {
        EditModelTest::SetUp();
        LayDisk(1, 500'000, kStyleBasicMbr,
                {{2048, 100000, kKindPrimary, "I: ONE", "NTFS"},
                 {102048, 197952, kKindMbrFree, "(*)", "Unallocated"},
                 {300000, 200000, kKindLogical, "J: TWO", "NTFS"}});
        // 2048 + 100000 + 397919 = 499967, so the last partition ends at sector 499966 and 33
        // sectors stay outside the layout, the room a backup GPT with 128 entries takes at the end
        // of a disk.
        LayDisk(2, 500'000, kStyleBasicGpt,
                {{2048, 100000, kKindGptData, "K: G1", "NTFS"}, {102048, 397919, kKindGptData, "L: G2", "NTFS"}});
        LayDisk(3, 500'000, kStyleDynamicMbr,
                {{2048, 100000, kKindPrimary, "M: D1", "NTFS"},
                 {102048, 100000, kKindPrimary, "N: D2", "NTFS"},
                 {202048, 297952, kKindPrimary, "O: D3", "NTFS"}});
        LayDisk(4, 500'000, kStyleBasicGpt, {{2048, 497919, kKindGptFree, "(*)", "Unallocated"}});
        // An extended container before two free regions side by side.
        LayDisk(5, 100'000, kStyleBasicMbr,
                {{2048, 1000, kKindExtended, "(*)", "Extended"},
                 {3048, 10000, kKindMbrFree, "(*)", "Unallocated"},
                 {13048, 10000, kKindMbrFree, "(*)", "Unallocated"}});
    }
};

TEST_F(EditOperationsTest, DeleteMergesWithTheFreeRegionsBesideIt) {
    struct Case {
        const char* what;
        int slot;
        uint64_t start, length;
        const char* name;
        int kind;
        // The whole disk is compared, since a delete also changes the free counts of the
        // partitions beside it. In the first case 20480 + 40960 + 20480 = 81920 sectors become one
        // region from 43008 to 124927, and C: and F: both get 81920 as their free count on that
        // side.
        std::vector<std::string> lines;
    } cases[] = {
        {"free before and after: one free region over all three", 0, kN2, 40960, "E: DATA", kKindLogical,
         {"2048-43007 40960 k1 'C: SYSTEM' NTFS fb0 fa81920", "43008-124927 81920 k5 '(*)' Unallocated fb0 fa0",
          "124928-165887 40960 k3 'F: MORE' NTFS fb81920 fa0", LN4, LN5, LF3}},
        {"free before only: the region before grows", 0, kN3, 40960, "F: MORE", kKindLogical,
         {LN1, LF1, "63488-104447 40960 k3 'E: DATA' FAT32 fb20480 fa61440",
          "104448-165887 61440 k5 '(*)' Unallocated fb0 fa0", "165888-206847 40960 k1 'G: ' FAT16 fb61440 fa0 *", LN5,
          LF3}},
        {"free after only: the partition takes the region after", 0, kN5, 40960, "H: LAST", kKindPrimary,
         {LN1, LF1, LN2, LF2, LN3, "165888-206847 40960 k1 'G: ' FAT16 fb0 fa793152 *",
          "206848-999999 793152 k5 '(*)' Unallocated fb0 fa0"}},
        {"no free neighbour: freed in place, an active one keeps its flag", 0, kN4, 40960, "G: ", kKindPrimary,
         {LN1, LF1, LN2, LF2, "124928-165887 40960 k3 'F: MORE' NTFS fb20480 fa40960",
          "165888-206847 40960 k5 '(*)' Unallocated fb0 fa0 *", "206848-247807 40960 k1 'H: LAST' NTFS fb40960 fa752192",
          LF3}},
        {"the first partition never merges backwards", 0, kN1, 40960, "C: SYSTEM", kKindPrimary,
         {"2048-63487 61440 k5 '(*)' Unallocated fb0 fa0", "63488-104447 40960 k3 'E: DATA' FAT32 fb61440 fa20480", LF2,
          LN3, LN4, LN5, LF3}},
        {"the last logical after free space", 1, 300000, 200000, "J: TWO", kKindLogical,
         {"2048-102047 100000 k1 'I: ONE' NTFS fb0 fa397952", "102048-499999 397952 k5 '(*)' Unallocated fb0 fa0"}},
        {"the last partition of a GPT disk after a partition", 2, 102048, 397919, "L: G2", kKindGptData,
         {"2048-102047 100000 k11 'K: G1' NTFS fb0 fa397919", "102048-499966 397919 k15 '(*)' Unallocated fb0 fa0"}},
        {"a dynamic disk's middle partition: raw free space of kind 0", 3, 102048, 100000, "N: D2", kKindPrimary,
         {"2048-102047 100000 k1 'M: D1' NTFS fb0 fa100000", "102048-202047 100000 k0 '(*)' Raw fb0 fa0",
          "202048-499999 297952 k1 'O: D3' NTFS fb100000 fa0"}},
        {"a dynamic disk's last partition: kind 5, raw", 3, 202048, 297952, "O: D3", kKindPrimary,
         {"2048-102047 100000 k1 'M: D1' NTFS fb0 fa0", "102048-202047 100000 k1 'N: D2' NTFS fb0 fa297952",
          "202048-499999 297952 k5 '(*)' Raw fb0 fa0"}},
    };
    SetSelectedRowName("selected row");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Nothing is queued at this point, so the newest snapshot is the head. The copy is
        // compared with the head again after the delete, which has to edit the appended snapshot
        // and leave the head as it was.
        const std::vector<std::string> before = Lines(c.slot);
        // Neither 0 nor 1, so a builder that did not write the flag would be noticed. The builder
        // returns 0 both when it queues and when it finds no partition; the flag is what tells the
        // two apart.
        queued_ = 7;
        ASSERT_EQ(model().AddDeletePartitionOperation(c.slot, 4, c.name, c.start, c.length, "NTFS", c.kind, "20 MB",
                                                      c.kind == kKindPrimary, &queued_),
                  0);
        EXPECT_EQ(queued_, 1);
        ASSERT_EQ(model().GetPendingOperationCount(), 1);
        EXPECT_EQ(Lines(c.slot), c.lines);
        ExpectLinkedInOrder(model().NewestSnapshot()->disks[c.slot]);
        EXPECT_EQ(Lines(c.slot, model().HeadSnapshot()), before);
        const OperationRecord& r = Record();
        EXPECT_EQ(r.nKind, 4);
        EXPECT_EQ(r.szListText,
                  "1 . Detele partition " + std::string(c.name) + "  on disk " + std::to_string(c.slot) + " .");
        EXPECT_STREQ(r.szLabel, "");
        EXPECT_STREQ(r.szNewLabel, "");
        EXPECT_STREQ(r.szTargetName, c.name);
        EXPECT_STREQ(r.szSourceName, c.name);
        EXPECT_STREQ(r.szFileSystem, "NTFS");
        EXPECT_STREQ(r.szSelectedName, "selected row");
        EXPECT_STREQ(r.szSizeText, "20 MB");
        EXPECT_STREQ(r.szNewSizeText, "20 MB");
        EXPECT_EQ(r.nSourceDisk, c.slot);
        // An edit on a single disk has no target disk, and the new start and length repeat the old
        // ones, because a delete moves and resizes nothing.
        EXPECT_EQ(r.nTargetDisk, -1);
        EXPECT_EQ(r.nBytesPerSector, 512);
        EXPECT_EQ(r.u64Start, c.start);
        EXPECT_EQ(r.u64NewStart, c.start);
        EXPECT_EQ(r.u64Length, c.length);
        EXPECT_EQ(r.u64NewLength, c.length);
        EXPECT_EQ(r.nSourceStyle, model().HeadSnapshot()->disks[c.slot].style);
        EXPECT_EQ(r.nPartitionKind, c.kind);
        EXPECT_EQ(r.bDiskLevel, 0);
        EXPECT_EQ(r.bPrimary, c.kind == kKindPrimary ? 1 : 0);
        // Returns the model to its head layout. Without this the next case would edit an already
        // changed disk, its sentence would start with 2 and the pending count would not be 1.
        model().DiscardAllOperations();
    }
}

TEST_F(EditOperationsTest, CreateLaysOutThePartitionAndItsRemainders) {
    struct Case {
        const char* what;
        int slot;
        // freeStart picks the free region by its first sector; start and length place the
        // partition inside it. In the first case the region begins at 247808 and the partition at
        // 248808, so 1000 sectors stay before it, and 248808 + 750192 = 999000 leaves 1000 up to
        // the end at 999999.
        uint64_t freeStart, start, length;
        int kind;
        // In these cases a side gets a free remainder when its free length is neither 0 nor equal
        // to its reference: 1000 against 0 makes one, while 7 against 7 and 0 against 7 do not,
        // and the partition takes the whole region.
        uint64_t referenceBefore, referenceAfter, freeBefore, freeAfter;
        // Depends on the kind and on where in the region the partition lies. A logical one behind
        // a remainder gets its start minus 63, 45056 - 63 = 44993; one at the region's start keeps
        // the region's own table sector, 43008. Primaries get 0, the GPT partition its own start,
        // 4096.
        uint64_t tableSector;
        std::vector<std::string> lines;
    } cases[] = {
        {"remainders before and after", 0, kF3, 248808, 750192, kKindPrimary, 0, 0, 1000, 1000, 0,
         {LN1, LF1, LN2, LF2, LN3, LN4, "206848-247807 40960 k1 'H: LAST' NTFS fb0 fa1000",
          "247808-248807 1000 k5 '(*)' Raw fb0 fa0", "248808-998999 750192 k1 'P: NEW' NTFS fb1000 fa1000",
          "999000-999999 1000 k5 '(*)' Raw fb0 fa0"}},
        {"a remainder before a logical partition", 0, kF1, 45056, 18432, kKindLogical, 0, 0, 2048, 0, 45056 - 63,
         {"2048-43007 40960 k1 'C: SYSTEM' NTFS fb0 fa2048", "43008-45055 2048 k5 '(*)' Raw fb0 fa0",
          "45056-63487 18432 k3 'P: NEW' NTFS fb2048 fa0", "63488-104447 40960 k3 'E: DATA' FAT32 fb0 fa20480", LF2,
          LN3, LN4, LN5, LF3}},
        {"a remainder after: start and table sector of the region stay", 0, kF1, kF1, 16384, kKindLogical, 0, 0, 0,
         4096, kF1,
         {"2048-43007 40960 k1 'C: SYSTEM' NTFS fb0 fa0", "43008-59391 16384 k3 'P: NEW' NTFS fb0 fa4096",
          "59392-63487 4096 k5 '(*)' Raw fb0 fa0", "63488-104447 40960 k3 'E: DATA' FAT32 fb4096 fa20480", LF2, LN3,
          LN4, LN5, LF3}},
        {"free lengths equal to their references: the region filled", 0, kF1, kF1, 20480, kKindPrimary, 7, 7, 7, 7, 0,
         {"2048-43007 40960 k1 'C: SYSTEM' NTFS fb0 fa0", "43008-63487 20480 k1 'P: NEW' NTFS fb0 fa0",
          "63488-104447 40960 k3 'E: DATA' FAT32 fb0 fa20480", LF2, LN3, LN4, LN5, LF3}},
        {"no free length left beside it: the region filled", 0, kF1, kF1, 20480, kKindPrimary, 7, 7, 0, 0, 0,
         {"2048-43007 40960 k1 'C: SYSTEM' NTFS fb0 fa0", "43008-63487 20480 k1 'P: NEW' NTFS fb0 fa0",
          "63488-104447 40960 k3 'E: DATA' FAT32 fb0 fa20480", LF2, LN3, LN4, LN5, LF3}},
        {"a GPT data partition from the disk's first free sector", 4, 2048, 4096, 494871, kKindGptData, 0, 0, 2048,
         1000, 4096,
         {"2048-4095 2048 k15 '(*)' Raw fb0 fa0", "4096-498966 494871 k11 'P: NEW' NTFS fb2048 fa1000",
          "498967-499966 1000 k15 '(*)' Raw fb0 fa0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        queued_ = 7;
        ASSERT_EQ(model().AddCreatePartitionOperation(c.slot, 1, "NEW", "P: NEW", "partition text", "NTFS", c.freeStart,
                                                      c.start, c.length, c.kind, 8, "300 MB", &queued_,
                                                      c.referenceBefore, c.referenceAfter, c.freeBefore, c.freeAfter,
                                                      1, 1),
                  0);
        EXPECT_EQ(queued_, 1);
        ASSERT_EQ(model().GetPendingOperationCount(), 1);
        EXPECT_EQ(Lines(c.slot), c.lines);
        ExpectLinkedInOrder(model().NewestSnapshot()->disks[c.slot]);
        PartitionNode* created = Newest(c.slot, c.start);
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(created->tableSector, c.tableSector);
        EXPECT_EQ(created->listed, 1);
        EXPECT_EQ(created->totalBytes, c.length * 512);
        // A free neighbour here can be nothing but a remainder this create made, because the
        // regions used lie between partitions or the ends of the disk. The skip covers a missing
        // next node, the list head and occupied neighbours.
        for (PartitionNode* rest : {created->prev, created->next}) {
            if (!rest || rest->kind == kKindListHead || !IsFree(rest->kind)) continue;
            EXPECT_STREQ(rest->secondLabel, "new partition");
            EXPECT_EQ(rest->isNewPartition, 1);
            EXPECT_EQ(rest->disk, c.slot);
            EXPECT_EQ(rest->tableSector, rest->start);
            EXPECT_EQ(rest->totalBytes, rest->length * 512);
            EXPECT_EQ(rest->listed, 0);
        }
        const OperationRecord& r = Record();
        EXPECT_EQ(r.nKind, 1);
        EXPECT_EQ(r.szListText, "1 . Create partition P: NEW on disk " + std::to_string(c.slot) + " .");
        EXPECT_STREQ(r.szLabel, "NEW");
        EXPECT_STREQ(r.szNewLabel, "NEW");
        EXPECT_STREQ(r.szTargetName, "P: NEW");
        EXPECT_STREQ(r.szSourceName, "partition text");
        EXPECT_EQ(r.nSectorsPerCluster, 8);
        EXPECT_EQ(r.u64Start, c.start);
        EXPECT_EQ(r.u64NewStart, c.start);
        EXPECT_EQ(r.u64Length, c.length);
        EXPECT_EQ(r.u64NewLength, c.length);
        EXPECT_EQ(r.nPartitionKind, c.kind);
        EXPECT_EQ(r.nPartitionKindCopy, c.kind);
        EXPECT_EQ(r.bPrimary, 1);
        EXPECT_EQ(r.bActive, 0);
        EXPECT_EQ(r.bCreateFlag, 1);
        model().DiscardAllOperations();
    }
}

TEST_F(EditOperationsTest, CreateSetsTheMinimumSizeOfTheFileSystem) {
    struct Case {
        const char* fileSystem;
        uint64_t minimum;
    } cases[] = {{"ntfs", 20000}, {"fat32", 90000}, {"Fat", 20000}, {"FAT16", 20000}, {"EXT2", 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileSystem);
        // The second node is the free region at 43008 that the create will fill. The 7 is planted
        // in it so that a file system without a minimum of its own, EXT2, can be seen to keep the
        // old value.
        model().HeadSnapshot()->disks[0].listHead->next->next->minSize = 7;
        ASSERT_EQ(model().AddCreatePartitionOperation(0, 1, "", "P: ", "", c.fileSystem, kF1, kF1, 20480, kKindPrimary,
                                                      0, "", &queued_, 0, 0, 0, 0, 1, 0),
                  0);
        ASSERT_EQ(queued_, 1);
        // The name is matched without regard to case, as ntfs and Fat show. The minimum is noted
        // and not enforced: FAT32 gets 90000 although the partition has 20480 sectors, and the
        // create is still queued.
        EXPECT_EQ(Newest(0, kF1)->minSize, c.minimum);
        EXPECT_EQ(Newest(0, kF1)->maxSize, 20480u);
        model().DiscardAllOperations();
    }
}

TEST_F(EditOperationsTest, RefusedCreatesQueueNothing) {
    struct Case {
        const char* what;
        int slot;
        // On slot 5 the region from 3048 to 13047 lies between the extended container and another
        // free region. A partition from 4048 with 9000 sectors leaves 1000 before it and ends at
        // 13047; one from 3048 with 9000 leaves 1000 before the free region at 13048.
        uint64_t freeStart, start, length;
        int kind;
        uint64_t freeBefore, freeAfter;
    } cases[] = {
        {"no region at the start", 0, 12345, 12345, 1000, kKindPrimary, 0, 0},
        {"the region is a partition", 0, kN1, kN1, 40960, kKindPrimary, 0, 0},
        {"a remainder before, after an extended container", 5, 3048, 4048, 9000, kKindLogical, 1000, 0},
        {"the region filled, after an extended container", 5, 3048, 3048, 10000, kKindLogical, 0, 0},
        {"a remainder after, before another free region", 5, 3048, 3048, 9000, kKindPrimary, 0, 1000},
        {"an extended kind cannot be entered", 0, kF1, kF1, 20480, kKindExtended, 0, 0},
        {"a kind-15 region made a kind-15 partition", 4, 2048, 4096, 1000, kKindGptFree, 2048, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        queued_ = 7;
        // The result is 0 as for a queued create, so a caller has to look at the flag, which goes
        // from 7 to 0. No box appears either, whereas a negative slot gives a negative result and
        // a message.
        EXPECT_EQ(model().AddCreatePartitionOperation(c.slot, 1, "", "P: ", "", "NTFS", c.freeStart, c.start, c.length,
                                                      c.kind, 0, "", &queued_, 0, 0, c.freeBefore, c.freeAfter, 1, 0),
                  0);
        EXPECT_EQ(queued_, 0);
        EXPECT_EQ(model().GetPendingOperationCount(), 0);
        EXPECT_EQ(model().HeadSnapshot()->next, nullptr);
    }
    EXPECT_TRUE(boxes_.calls().empty());
}

TEST_F(EditOperationsTest, FormatHideAndActiveChangeOnlyTheirNode) {
    // The format and set active builders put this row text in their sentence even when another
    // partition is edited, such as E: DATA below; hide uses the name it is given.
    SetSelectedRowName("G: (FAT16)");
    struct Case {
        const char* what;
        // A deferred call, so the builder runs inside the loop, after the sector size in the
        // geometry table was changed and after the case before it was discarded.
        std::function<int(uint8_t*)> build;
        int kind;
        uint64_t start;
        std::string sentence;
        std::vector<std::string> lines;
        std::function<void(const OperationRecord&)> record;
    } cases[] = {
        {"format: the boot flag goes, the primary entry stays primary",
         [&](uint8_t* q) { return model().AddFormatPartitionOperation(0, 27, "VOL", "G: ", "NTFS", kN4, 40960, 8, "20 MB", q); },
         27, kN4, "1 . Format ( G: (FAT16) ) as NTFS .",
         {LN1, LF1, LN2, LF2, LN3, "165888-206847 40960 k1 'G: ' FAT16 fb0 fa0", LN5, LF3},
         [](const OperationRecord& r) {
             // The new label goes into the record and the new file system into the sentence; the
             // node keeps its name and FAT16 and loses its boot flag. AddFormatPartitionOperation2
             // further down changes the node as well.
             EXPECT_EQ(r.bPrimary, 1);
             EXPECT_EQ(r.bActive, 0);
             EXPECT_STREQ(r.szLabel, "VOL");
             EXPECT_STREQ(r.szNewLabel, "VOL");
             EXPECT_EQ(r.nSectorsPerCluster, 8);
         }},
        {"format of a logical partition: entered again as logical",
         [&](uint8_t* q) { return model().AddFormatPartitionOperation(0, 27, "", "E: DATA", "FAT32", kN2, 40960, 0, "", q); },
         27, kN2, "1 . Format ( G: (FAT16) ) as FAT32 .", {LN1, LF1, LN2, LF2, LN3, LN4, LN5, LF3},
         [](const OperationRecord& r) { EXPECT_EQ(r.bPrimary, 0); }},
        {"format 2: new file system and label, letter and boot flag kept",
         [&](uint8_t* q) {
             return model().AddFormatPartitionOperation2(0, 27, "NEWLABEL", "G: ", "NTFS", kN4, 40960, 1, 8, "20 MB", 0x80, q);
         },
         27, kN4, "1 . Format ( G: (FAT16) ) as NTFS .",
         {LN1, LF1, LN2, LF2, LN3, "165888-206847 40960 k1 'G: NEWLABEL' NTFS fb0 fa0 *", LN5, LF3},
         [](const OperationRecord& r) {
             EXPECT_EQ(r.bPrimary, 1);
             // Holds the boot byte as passed, 0x80, where set active stores a plain 1.
             EXPECT_EQ(r.bActive, 0x80);
             EXPECT_STREQ(r.szLabel, "NEWLABEL");
         }},
        {"hide: the letter field goes, the label stays",
         [&](uint8_t* q) { return model().AddHidePartitionOperation(0, kN2, "E: DATA", "FAT32", 18, "20 MB", q); },
         18, kN2, "1 . Hide partition E: DATA on disk 0 .",
         {LN1, LF1, "63488-104447 40960 k3 '(*)DATA' FAT32 fb20480 fa20480", LF2, LN3, LN4, LN5, LF3},
         [](const OperationRecord& r) {
             // The first three characters of the name, letter, colon and blank, are cut off: E:
             // DATA leaves DATA, and a bare G: leaves an empty label. The builder takes no length,
             // so the record's two lengths are 0.
             EXPECT_STREQ(r.szLabel, "DATA");
             EXPECT_STREQ(r.szNewLabel, "");
             EXPECT_EQ(r.u64Length, 0u);
             EXPECT_EQ(r.u64NewLength, 0u);
             EXPECT_EQ(r.nBytesPerSector, 4096);  // from the geometry table, not the disk as found
         }},
        {"hide a name that is only its letter field",
         [&](uint8_t* q) { return model().AddHidePartitionOperation(0, kN4, "G: ", "FAT16", 18, "", q); },
         18, kN4, "1 . Hide partition G:  on disk 0 .",
         {LN1, LF1, LN2, LF2, LN3, "165888-206847 40960 k1 '(*)' FAT16 fb0 fa0 *", LN5, LF3},
         [](const OperationRecord& r) { EXPECT_STREQ(r.szLabel, ""); }},
        {"set active: the disk's only active node",
         [&](uint8_t* q) { return model().AddSetActiveOperation(0, 28, "LAST", "H: LAST", "NTFS", kN5, 40960, 8, "", q); },
         28, kN5, "1 . Set active partition G: (FAT16) .",
         {LN1, LF1, LN2, LF2, LN3, "165888-206847 40960 k1 'G: ' FAT16 fb0 fa0",
          "206848-247807 40960 k1 'H: LAST' NTFS fb0 fa752192 *", LF3},
         [](const OperationRecord& r) {
             // Kind 28 sets the flag on H: and clears the one on G:. Kind 29 goes through the same
             // builder, clears the flag and stores 0, and its sentence still reads Set active.
             EXPECT_EQ(r.bActive, 1);
             EXPECT_EQ(r.nBytesPerSector, 512);
         }},
        {"set inactive: the node's boot flag cleared",
         [&](uint8_t* q) { return model().AddSetActiveOperation(0, 29, "", "G: ", "FAT16", kN4, 40960, 0, "", q); },
         29, kN4, "1 . Set active partition G: (FAT16) .",
         {LN1, LF1, LN2, LF2, LN3, "165888-206847 40960 k1 'G: ' FAT16 fb0 fa0", LN5, LF3},
         [](const OperationRecord& r) { EXPECT_EQ(r.bActive, 0); }},
    };
    // Differs from the 512 of the disk as laid out, so the record shows which source a builder
    // took: 4096 for hide, 512 for set active. The table is global; LayDisk writes 512 to this
    // slot again in the fixture's next SetUp.
    g_DiskGeometry[0].bytesPerSector = 4096;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        queued_ = 7;
        ASSERT_EQ(c.build(&queued_), 0);
        EXPECT_EQ(queued_, 1);
        ASSERT_EQ(model().GetPendingOperationCount(), 1);
        EXPECT_EQ(Lines(0), c.lines);
        const OperationRecord& r = Record();
        EXPECT_EQ(r.nKind, c.kind);
        EXPECT_EQ(r.szListText, c.sentence);
        EXPECT_EQ(r.u64Start, c.start);
        EXPECT_EQ(r.u64NewStart, c.start);
        EXPECT_EQ(r.nTargetDisk, -1);
        EXPECT_STREQ(r.szSelectedName, "G: (FAT16)");
        c.record(r);
        model().DiscardAllOperations();
    }
}

TEST_F(EditOperationsTest, MissingPartitionsQueueNothing) {
    // The hide builder leaves the caller's flag alone; the others clear it.
    queued_ = 7;
    EXPECT_EQ(model().AddHidePartitionOperation(0, 12345, "X: ", "NTFS", 18, "", &queued_), 0);
    EXPECT_EQ(queued_, 7);
    // queued_ still holds the 7 that the hide call left alone, so the 0 after this call was
    // written by the delete builder.
    EXPECT_EQ(model().AddDeletePartitionOperation(0, 4, "X: ", 12345, 1, "NTFS", 1, "", 1, &queued_), 0);
    EXPECT_EQ(queued_, 0);
    queued_ = 7;
    EXPECT_EQ(model().AddSetActiveOperation(0, 28, "", "X: ", "NTFS", 12345, 1, 0, "", &queued_), 0);
    EXPECT_EQ(queued_, 0);
    EXPECT_EQ(model().GetPendingOperationCount(), 0);
}

// One call of every partition-edit, resize and move builder on disk `slot` of the fixture.
std::vector<std::pair<const char*, std::function<int(CMyPartition&, int, uint8_t*)>>> AllBuilders() {
    using M = CMyPartition;
    const uint64_t n2 = EditModelTest::kN2, f1 = EditModelTest::kF1;
    // The entries work on disk 0 as EditModelTest lays it out, around E: DATA and the free region
    // before it. The move, for one, goes from 63488 to 43008, and the 20480 sectors it gives up
    // join the 20480 free after it, which makes the 40960 in its arguments.
    return {
        {"delete", [=](M& m, int s, uint8_t* q) { return m.AddDeletePartitionOperation(s, 4, "E: DATA", n2, 40960, "FAT32", 3, "", 0, q); }},
        {"create", [=](M& m, int s, uint8_t* q) { return m.AddCreatePartitionOperation(s, 1, "", "P: ", "", "NTFS", f1, f1, 20480, 1, 0, "", q, 0, 0, 0, 0, 1, 0); }},
        {"format", [=](M& m, int s, uint8_t* q) { return m.AddFormatPartitionOperation(s, 27, "", "E: DATA", "NTFS", n2, 40960, 0, "", q); }},
        {"format 2", [=](M& m, int s, uint8_t* q) { return m.AddFormatPartitionOperation2(s, 27, "", "E: DATA", "NTFS", n2, 40960, 0, 0, "", 0, q); }},
        {"hide", [=](M& m, int s, uint8_t* q) { return m.AddHidePartitionOperation(s, n2, "E: DATA", "FAT32", 18, "", q); }},
        {"set active", [=](M& m, int s, uint8_t* q) { return m.AddSetActiveOperation(s, 28, "", "E: DATA", "FAT32", n2, 40960, 0, "", q); }},
        {"resize", [=](M& m, int s, uint8_t* q) { return m.AddResizePartitionOperation(s, 2, "", "E: DATA", "E: DATA", "FAT32", n2, n2, 40960, 30000, 0, 0, 3, "", "", 0, q, 20480, 0, 0); }},
        {"resize 2", [=](M& m, int s, uint8_t* q) { return m.AddResizePartitionOperation2(s, 32, "", "E: DATA", "E: DATA", "FAT32", n2, n2, 40960, 30000, 0, 0, 3, "", "", 0, q, 20480, 0, 0); }},
        {"move", [=](M& m, int s, uint8_t* q) { return m.AddMovePartitionOperation(s, 7, "", "E: DATA", "E: DATA", "FAT32", n2, f1, 40960, 40960, 0, 0, 3, "", 0, q, 0, 40960, 0); }},
        {"to logical", [=](M& m, int s, uint8_t* q) { return m.AddConvertToLogicalOperation(s, n2, 40960, "E: DATA", "FAT32", 3, "", q) - 1; }},
        {"to primary", [=](M& m, int s, uint8_t* q) { return m.AddConvertToPrimaryOperation(s, n2, 40960, "E: DATA", "FAT32", 3, "", q) - 1; }},
    };
}

TEST_F(EditOperationsTest, EveryBuilderChecksItsSlotAndEndsRedo) {
    for (const auto& [what, build] : AllBuilders()) {
        SCOPED_TRACE(what);
        const size_t boxes = boxes_.calls().size();
        queued_ = 7;
        // The conversions answer 1 when queued: AllBuilders shifts their results down by one.
        const int refused = build(model(), -1, &queued_);
        EXPECT_LT(refused, 0);
        // The slot is checked before the flag is written, unlike a missing partition, where
        // builders such as delete set it to 0.
        EXPECT_EQ(queued_, 7);
        ASSERT_EQ(boxes_.calls().size(), boxes + 1);
        EXPECT_EQ(boxes_.calls().back().text, "Invalid disk ID.");
        EXPECT_EQ(model().GetPendingOperationCount(), 0);

        // A queued and undone operation cannot be redone once another one is queued.
        ASSERT_EQ(build(model(), 0, &queued_), 0);
        model().UndoOperation();
        ASSERT_EQ(g_bCanRedo, 1);
        // The refusal is repeated with an undone operation waiting: the slot check has to come
        // before the undone chain is dropped, or a mistaken call would cost the user the redo.
        EXPECT_EQ(build(model(), -1, &queued_), refused);
        EXPECT_NE(model().UndoneChain()->next, nullptr) << "a refused slot changes nothing";
        // A successful build empties the undone chain and clears g_bCanRedo. The pending count is
        // then 1, because the undone operation no longer counts.
        ASSERT_EQ(build(model(), 0, &queued_), 0);
        EXPECT_EQ(queued_, 1);
        EXPECT_EQ(model().UndoneChain()->next, nullptr);
        EXPECT_EQ(g_bCanRedo, 0);
        EXPECT_EQ(g_bCanUndo, 1);
        EXPECT_EQ(model().GetPendingOperationCount(), 1);
        model().DiscardAllOperations();
    }
}

// The builders on models the start-up scan makes: every partition of the MBR fixture disk
// deleted in turn leaves free space over its sectors, and a partition created in the free space
// at a disk's end and then resized leaves the list in order.
class ScannedEditTest : public scantest::ScanTest {
protected:
    void Scan(const std::string& image) {
        // Kept in a member because the disk list has to stay in place for the rest of the test,
        // not just for this call, and set before RunScan, which scans those disks.
        disks_ = std::make_unique<testsupport::ScopedDisks>(image);
        ASSERT_EQ(scantest::RunScan(), 1u);
    }
    static void ExpectInOrder(int slot) { ExpectLinkedInOrder(g_MyPartition.NewestSnapshot()->disks[slot]); }
    std::unique_ptr<testsupport::ScopedDisks> disks_;
};

TEST_F(ScannedEditTest, DeletingEachScannedPartitionFreesItsSectors) {
    Scan(dir_.CopyFixture("disk_mbr.img"));
    // Taken once, before anything is queued, and still read after each discard, so
    // DiscardAllOperations must leave the scanned nodes alive.
    const std::vector<PartitionNode*> partitions = scantest::Partitions(0);
    ASSERT_GE(partitions.size(), 5u) << scantest::Describe(0);
    for (const PartitionNode* partition : partitions) {
        SCOPED_TRACE(partition->start);
        uint8_t queued = 0;
        ASSERT_EQ(g_MyPartition.AddDeletePartitionOperation(0, 4, partition->name, partition->start, partition->length,
                                                            partition->fileSystem, partition->kind, "", 0, &queued),
                  0);
        ASSERT_EQ(queued, 1);
        ExpectInOrder(0);
        bool covered = false;
        for (const PartitionNode* node = g_MyPartition.NewestSnapshot()->disks[0].listHead->next; node; node = node->next) {
            // The start alone would not do: a partition freed in place leaves a free region with
            // the same start and another kind.
            EXPECT_FALSE(node->start == partition->start && node->kind == partition->kind);
            // The region may be larger than the partition, because a delete merges with free space
            // beside it; so it has to contain the sectors, not match them.
            covered |= node->kind == kKindMbrFree && node->start <= partition->start && node->end >= partition->end;
        }
        EXPECT_TRUE(covered);
        g_MyPartition.DiscardAllOperations();
    }
}

TEST_F(ScannedEditTest, CreateAtTheEndAndShrinkTheLastPartition) {
    Scan(scantest::MakeDisk(dir_, "room.img", 100'000,
                            "label: dos\nstart=2048, size=20480, type=7\nstart=22528, size=20480, type=c\n"));
    const std::vector<PartitionNode*> nodes = scantest::Nodes(0);
    const PartitionNode* tail = nodes.back();
    ASSERT_EQ(tail->kind, kKindMbrFree) << scantest::Describe(0);
    // Both builders append snapshots and leave the scanned one as it was, which is why tail->end
    // can still serve as the expected end after two operations.
    const uint64_t start = tail->start, length = tail->length;
    uint8_t queued = 0;
    ASSERT_EQ(g_MyPartition.AddCreatePartitionOperation(0, 1, "NEW", "(*)NEW", "", "FAT32", start, start, length - 2048,
                                                        kKindLogical, 8, "", &queued, 0, 0, 0, 2048, 0, 0),
              0);
    ASSERT_EQ(queued, 1);
    ExpectInOrder(0);
    const PartitionNode* last = g_MyPartition.NewestSnapshot()->disks[0].listHead;
    while (last->next) last = last->next;
    EXPECT_EQ(last->end, tail->end);
    EXPECT_EQ(last->length, 2048u);
    EXPECT_EQ(last->prev->kind, kKindLogical);

    // The new partition, shrunk from its end in the next operation, leaves more free space after it.
    ASSERT_EQ(g_MyPartition.AddResizePartitionOperation(0, 2, "NEW", "(*)NEW", "(*)NEW", "FAT32", start, start,
                                                        length - 2048, length - 4096, 8, 0, kKindLogical, "", "", 0,
                                                        &queued, 0, 4096, 0),
              0);
    ASSERT_EQ(queued, 1);
    ExpectInOrder(0);
    // The search starts over because the resize appended another snapshot, and last still pointed
    // into the one from the create.
    last = g_MyPartition.NewestSnapshot()->disks[0].listHead;
    while (last->next) last = last->next;
    EXPECT_EQ(last->start, start + length - 4096);
    EXPECT_EQ(last->end, tail->end);
    EXPECT_STREQ(g_MyPartition.NewestSnapshot()->record->szListText, "2 . Resize partition (*)NEW  on disk 0 .");
}

}  // namespace
