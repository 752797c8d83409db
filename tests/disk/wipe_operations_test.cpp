// The wipe and image-copy builders: the wiped partition shown as free space merged with its free
// neighbours on MBR, GPT and dynamic disks, the region each record carries (end sector included),
// the refusals that queue nothing, and the two image copies that leave the layout as it was.
#include <string>
#include <vector>

#include "model_fixture.h"
#include "support/support.h"

namespace {

// One region of a disk to build. MakeDisk takes the spans in disk order.
struct Span {
    uint64_t start, length;
    int kind;
};

// The fields of a node that a wipe may change. The end is the last sector of the region, so 2048
// with length 6000 ends at 8047. freeBefore and freeAfter are the sectors of free space next to a
// partition.
struct Shown {
    uint64_t start, end, length;
    int kind;
    std::string name, fileSystem;
    uint64_t freeBefore, freeAfter;
    bool operator==(const Shown&) const = default;
};

// Googletest finds this operator through the type's namespace and prints readable rows when two
// lists differ, not raw bytes.
std::ostream& operator<<(std::ostream& out, const Shown& s) {
    return out << "{" << s.start << ".." << s.end << " len " << s.length << " kind " << s.kind << " " << s.name << "/"
               << s.fileSystem << " before " << s.freeBefore << " after " << s.freeAfter << "}";
}

class WipeOperationsTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        // MakeDisk counts 512 bytes to a sector as well. The two have to agree, or the byte sizes
        // checked after a wipe would not match length * 512.
        for (int slot = 0; slot < 4; ++slot) g_DiskGeometry[slot].bytesPerSector = 512;
    }
    // A disk of the given style whose nodes are the spans: partitions "C: Pn" in NTFS, free space
    // "(*)" named by its kind.
    void MakeDisk(int slot, int style, const std::vector<Span>& spans) {
        DiskEntry& disk = AddDisk(model().HeadSnapshot(), slot, 1'000'000, style);
        int n = 0;
        for (const Span& s : spans) {
            // Kind 0 has to count as free: the raw free span in the last wipe case is expected as
            // "(*)", and the partitions around it are numbered without it.
            const bool free = s.kind == kKindMbrFree || s.kind == kKindGptFree || s.kind == kKindLost || s.kind == 0;
            // The number goes up for partitions only. With partitions at 63, 3048 and 8048 and
            // free space between them the names are P1, P2 and P3, so wiping the one at 3048
            // leaves P1 and P3.
            const std::string name = free ? "(*)" : "C: P" + std::to_string(++n);
            PartitionNode* node =
                AddNode(disk.listHead, slot, s.start, s.length, s.kind, name.c_str(), free ? "Unallocated" : "NTFS");
            // A logical partition has its table sector 63 sectors before its start; other nodes
            // get 0. The wipe has to replace this value, which the test checks on the freed node.
            node->tableSector = s.kind == kKindLogical ? s.start - 63 : 0;
            // The wipe test uses this flag to tell free nodes from partitions.
            node->listed = free ? 0 : 1;
            node->totalBytes = s.length * 512;
            // Partitions start with some used bytes so that a wipe which forgot to reset the count
            // would be noticed.
            node->usedBytes = free ? 0 : 1000;
            node->freeBytes = node->totalBytes - node->usedBytes;
        }
    }
    // With nothing queued the newest snapshot is the head, so the same call reads the layout
    // before and after an operation.
    std::vector<Shown> NewestNodes(int slot) {
        std::vector<Shown> shown;
        for (PartitionNode* n = model().NewestSnapshot()->disks[slot].listHead->next; n; n = n->next)
            shown.push_back({n->start, n->end, n->length, n->kind, n->name, n->fileSystem, n->freeBefore, n->freeAfter});
        return shown;
    }
    testsupport::ScopedMessageBoxes boxes_;
};

// Free neighbours merge with the wiped partition. In the first case 1000 + 2000 + 3000 sectors
// become one span of 6000 from 2048 on, and the partitions on either side then count 6000 free
// sectors next to them.
TEST_F(WipeOperationsTest, TheWipedPartitionBecomesFreeSpace) {
    const int P = kKindPrimary, F = kKindMbrFree;
    struct Case {
        const char* what;
        // The style decides what freed space becomes when it has no free neighbour: MBR free or
        // GPT free on basic disks. On a dynamic disk its file system reads "Raw", and its kind is
        // raw free between two volumes but MBR free at the end of the list.
        int style;
        // Where free space lies before the wiped partition, the merged span takes over its start
        // and its kind, so a lost region stays a lost region. Raw free space does not merge: the
        // freed span remains a node of its own.
        std::vector<Span> spans;
        uint64_t wiped;
        std::vector<Shown> want;
        // Free space directly after the list head. It is nonzero only where the merged span has
        // become the first node, such as 1000 when the first partition of 1000 sectors is wiped.
        uint64_t headFreeAfter;
    } cases[] = {
        {"free space on both sides",
         kStyleBasicMbr,
         {{63, 1985, P}, {2048, 1000, F}, {3048, 2000, P}, {5048, 3000, F}, {8048, 1000, P}},
         3048,
         {{63, 2047, 1985, P, "C: P1", "NTFS", 0, 6000},
          {2048, 8047, 6000, F, "(*)", "Unallocated", 0, 0},
          {8048, 9047, 1000, P, "C: P3", "NTFS", 6000, 0}},
         0},
        {"free space before, the last node",
         kStyleBasicMbr,
         {{63, 1985, P}, {2048, 1000, F}, {3048, 2000, P}},
         3048,
         {{63, 2047, 1985, P, "C: P1", "NTFS", 0, 3000}, {2048, 5047, 3000, F, "(*)", "Unallocated", 0, 0}},
         0},
        {"free space before, a partition after",
         kStyleBasicMbr,
         {{63, 1985, P}, {2048, 1000, F}, {3048, 2000, P}, {5048, 1000, P}},
         3048,
         {{63, 2047, 1985, P, "C: P1", "NTFS", 0, 3000},
          {2048, 5047, 3000, F, "(*)", "Unallocated", 0, 0},
          {5048, 6047, 1000, P, "C: P3", "NTFS", 3000, 0}},
         0},
        {"free space after only",
         kStyleBasicMbr,
         {{63, 1985, P}, {2048, 1000, P}, {3048, 2000, F}, {5048, 1000, P}},
         2048,
         {{63, 2047, 1985, P, "C: P1", "NTFS", 0, 3000},
          {2048, 5047, 3000, F, "(*)", "Unallocated", 0, 0},
          {5048, 6047, 1000, P, "C: P3", "NTFS", 3000, 0}},
         0},
        {"partitions on both sides",
         kStyleBasicMbr,
         {{63, 1985, P}, {2048, 1000, kKindLogical}, {3048, 2000, P}},
         2048,
         {{63, 2047, 1985, P, "C: P1", "NTFS", 0, 1000},
          {2048, 3047, 1000, F, "(*)", "Unallocated", 0, 0},
          {3048, 5047, 2000, P, "C: P3", "NTFS", 1000, 0}},
         0},
        {"the last node after a partition",
         kStyleBasicMbr,
         {{63, 1985, P}, {2048, 1000, P}},
         2048,
         {{63, 2047, 1985, P, "C: P1", "NTFS", 0, 1000}, {2048, 3047, 1000, F, "(*)", "Unallocated", 0, 0}},
         0},
        {"the first node",
         kStyleBasicMbr,
         {{2048, 1000, P}, {3048, 1000, P}},
         2048,
         {{2048, 3047, 1000, F, "(*)", "Unallocated", 0, 0}, {3048, 4047, 1000, P, "C: P2", "NTFS", 1000, 0}},
         1000},
        {"a lost region before counts as free",
         kStyleBasicMbr,
         {{63, 1985, P}, {2048, 1000, kKindLost}, {3048, 2000, P}},
         3048,
         {{63, 2047, 1985, P, "C: P1", "NTFS", 0, 3000}, {2048, 5047, 3000, kKindLost, "(*)", "Unallocated", 0, 0}},
         0},
        {"the last GPT partition",
         kStyleBasicGpt,
         {{34, 2014, kKindGptData}, {2048, 1000, kKindGptData}},
         2048,
         {{34, 2047, 2014, kKindGptData, "C: P1", "NTFS", 0, 1000},
          {2048, 3047, 1000, kKindGptFree, "(*)", "Unallocated", 0, 0}},
         0},
        {"GPT free space after",
         kStyleBasicGpt,
         {{2048, 1000, kKindGptData}, {3048, 1000, kKindGptFree}},
         2048,
         {{2048, 4047, 2000, kKindGptFree, "(*)", "Unallocated", 0, 0}},
         2000},
        {"a dynamic volume between two",
         kStyleDynamicMbr,
         {{63, 1985, P}, {2048, 1000, P}, {3048, 1000, P}},
         2048,
         {{63, 2047, 1985, P, "C: P1", "NTFS", 0, 1000},
          {2048, 3047, 1000, kKindRawFree, "(*)", "Raw", 0, 0},
          {3048, 4047, 1000, P, "C: P3", "NTFS", 1000, 0}},
         0},
        {"the last dynamic volume",
         kStyleDynamicMbr,
         {{63, 1985, P}, {2048, 1000, P}},
         2048,
         {{63, 2047, 1985, P, "C: P1", "NTFS", 0, 1000}, {2048, 3047, 1000, kKindMbrFree, "(*)", "Raw", 0, 0}},
         0},
        {"raw free space is no free neighbour",
         kStyleRaw,
         {{63, 1985, P}, {2048, 1000, kKindRawFree}, {3048, 1000, P}, {4048, 1000, P}},
         3048,
         {{63, 2047, 1985, P, "C: P1", "NTFS", 0, 0},
          {2048, 3047, 1000, kKindRawFree, "(*)", "Unallocated", 0, 1000},
          {3048, 4047, 1000, kKindRawFree, "(*)", "Raw", 0, 0},
          {4048, 5047, 1000, P, "C: P3", "NTFS", 1000, 0}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty model, so no disk or queued operation of the case before
        // is left in it.
        model().FreeModel();
        model().Init();
        MakeDisk(1, c.style, c.spans);
        const std::vector<Shown> before = NewestNodes(1);
        // 7 is neither of the flag's values, so the 1 expected below must have been written by the
        // call.
        uint8_t queued = 7;
        // The region passed is 1000 sectors long in every case, even where the partition has 2000.
        // The layout goes by the node found at the start, not by this end: in the first case the
        // span still grows to 6000.
        ASSERT_EQ(model().AddWipePartitionOperation(1, "C: Data", 3, c.wiped, c.wiped + 1000, 16, "500 KB", 1, &queued), 0);
        EXPECT_EQ(queued, 1);
        EXPECT_EQ(NewestNodes(1), c.want);
        EXPECT_EQ(model().NewestSnapshot()->disks[1].listHead->freeAfter, c.headFreeAfter);
        // Freed or merged free space holds no data; the disks as found stay as they were.
        for (PartitionNode* n = model().NewestSnapshot()->disks[1].listHead->next; n; n = n->next) {
            // Partitions keep their used bytes; only the free nodes are checked here.
            if (n->listed) continue;
            EXPECT_EQ(n->usedBytes, 0u) << n->start;
            EXPECT_EQ(n->freeBytes, n->totalBytes) << n->start;
            EXPECT_EQ(n->totalBytes, n->length * 512) << n->start;
        }
        // A span merged into free space before it no longer starts at the wiped sector, so the
        // lookup may come back null. Where the node is still there, its table sector is its own
        // start: the logical partition at 2048 goes from 1985 to 2048.
        PartitionNode* freed = model().FindOperationNode(model().NewestSnapshot(), 1, c.wiped);
        if (freed) { EXPECT_EQ(freed->tableSector, c.wiped); }
        // The edited list stays linked both ways.
        for (PartitionNode* n = model().NewestSnapshot()->disks[1].listHead; n->next; n = n->next)
            EXPECT_EQ(n->next->prev, n) << n->start;
        // Dropping the operation has to bring back every field of the old layout, which shows that
        // the wipe worked on a copy.
        model().DropLastOperation();
        EXPECT_EQ(NewestNodes(1), before);
    }
}

TEST_F(WipeOperationsTest, WipeRecordsCarryTheWholeRegion) {
    MakeDisk(0, kStyleBasicMbr, {{2048, 40960, kKindPrimary}, {43008, 20480, kKindMbrFree}});
    // The recorded length is end minus start: 43008 - 2048 = 40960, and 2049 - 2048 = 1. An end
    // equal to the start is accepted and gives length 0.
    struct Case {
        const char* what;
        bool partition;
        uint64_t start, end, length;
        const char* sentence;
    } cases[] = {
        {"a partition up to the free space's first sector", true, 2048, 43008, 40960,
         "1 . Wipe partition C: P1 on disk 0 ."},
        {"a one-sector partition wipe", true, 2048, 2049, 1, "1 . Wipe partition C: P1 on disk 0 ."},
        {"an end equal to the start", true, 2048, 2048, 0, "1 . Wipe partition C: P1 on disk 0 ."},
        {"free space up to the sector after it", false, 43008, 63488, 20480, "1 . Wipe unused space on disk 0 ."},
        {"free space the model does not show", false, 70000, 70100, 100, "1 . Wipe unused space on disk 0 ."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t queued = 7;
        // The partition builder is told its kind, 16, while the free-space builder takes none and
        // records 17. The latter does not need a matching node either: 70000 lies behind
        // everything on this disk.
        const int result =
            c.partition ? model().AddWipePartitionOperation(0, "C: P1", 11, c.start, c.end, 16, "20 MB", 1, &queued)
                        : model().AddWipeUnusedSpaceOperation(0, "(*)", 11, c.start, c.end, "20 MB", &queued);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(queued, 1);
        const OperationRecord& record = *model().NewestSnapshot()->record;
        EXPECT_EQ(record.nKind, c.partition ? 16 : 17);
        EXPECT_STREQ(record.szListText, c.sentence);
        const char* name = c.partition ? "C: P1" : "(*)";
        // The one name passed in fills the target, source and letter fields alike.
        EXPECT_STREQ(record.szTargetName, name);
        EXPECT_STREQ(record.szSourceName, name);
        EXPECT_STREQ(record.szLetter, name);
        EXPECT_STREQ(record.szLabel, "");
        EXPECT_STREQ(record.szNewLabel, "");
        EXPECT_STREQ(record.szFileSystem, "");
        EXPECT_STREQ(record.szImagePath, "");
        EXPECT_EQ(record.nSourceDisk, 0);
        // A wipe has no second disk; -1 keeps that apart from disk 0.
        EXPECT_EQ(record.nTargetDisk, -1);
        EXPECT_EQ(record.nBytesPerSector, 512);
        EXPECT_EQ(record.u64Start, c.start);
        EXPECT_EQ(record.u64NewStart, c.start);
        EXPECT_EQ(record.u64Length, c.length);
        EXPECT_EQ(record.u64NewLength, c.length);
        // One check covers both fields, as the sum of two small unsigned values is 0 only when
        // both are.
        EXPECT_EQ(record.u64TargetStart + record.u64TargetLength, 0u);
        EXPECT_EQ(record.nWipeMethod, 11);
        EXPECT_EQ(record.nTargetKind, 0);
        EXPECT_EQ(record.nSourceStyle, kStyleBasicMbr);
        EXPECT_EQ(record.nTargetStyle, 0);
        EXPECT_EQ(record.bDiskLevel, 0);
        // The partition wipe is queued with 1 as its active argument and has to record it. The
        // free-space builder has no such argument, so its record holds 0.
        EXPECT_EQ(record.bActive, c.partition ? 1 : 0);
        EXPECT_STREQ(record.szSizeText, "20 MB");
        EXPECT_STREQ(record.szNewSizeText, "20 MB");
        // Wiping free space changes no node, so the disk still shows its two regions.
        if (!c.partition) { EXPECT_EQ(NewestNodes(0).size(), 2u); }
        // Discarding brings the partition at 2048 back for the next case and lets the numbering in
        // the sentences start at 1 again.
        model().DiscardAllOperations();
    }
}

TEST_F(WipeOperationsTest, RefusedWipesQueueNothing) {
    MakeDisk(0, kStyleBasicMbr, {{2048, 40960, kKindPrimary}, {43008, 20480, kKindMbrFree}});
    // There are two ways to refuse. A bad slot gives -1 and a message; a missing partition or a
    // reversed region gives 0, the same as success, without a message. In the second way only the
    // untouched flag shows that nothing was queued.
    struct Case {
        const char* what;
        int slot;
        bool partition;
        uint64_t start, end;
        int result;
        bool message;
    } cases[] = {
        {"a negative slot (partition)", -2, true, 2048, 43007, -1, true},
        {"a slot past the last (free space)", 64, false, 43008, 63487, -1, true},
        {"no partition at the start", 0, true, 3000, 43007, 0, false},
        {"a partition region ending before it starts", 0, true, 2048, 2047, 0, false},
        {"a free region ending before it starts", 0, false, 43008, 43000, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The recorder collects boxes over the whole test, so each case compares against the count
        // before its own call.
        const size_t boxes = boxes_.calls().size();
        uint8_t queued = 7;
        const int result =
            c.partition ? model().AddWipePartitionOperation(c.slot, "C: P1", 0, c.start, c.end, 16, "", 0, &queued)
                        : model().AddWipeUnusedSpaceOperation(c.slot, "(*)", 0, c.start, c.end, "", &queued);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(queued, 7);
        EXPECT_EQ(model().GetPendingOperationCount(), 0);
        ASSERT_EQ(boxes_.calls().size(), boxes + (c.message ? 1 : 0));
        if (c.message) { EXPECT_EQ(boxes_.calls().back().text, "Invalid disk ID."); }
    }
}

TEST_F(WipeOperationsTest, ImageCopiesLeaveTheLayoutAsItWas) {
    MakeDisk(2, kStyleBasicGpt, {{2048, 40960, kKindGptData}, {43008, 20480, kKindGptFree}});
    // The copies take the bytes per sector the disk was found with, not the geometry table's.
    model().HeadSnapshot()->disks[2].bytesPerSector = 4096;
    const std::vector<Shown> before = NewestNodes(2);
    uint8_t queued = 7;
    ASSERT_EQ(model().AddCopyPartitionToFileOperation(2, 9, "P1", "C: P1", "NTFS", 2048, 40960, 0, 40960, kKindGptData,
                                                      "20 MB", "/images/p1.img", &queued),
              0);
    EXPECT_EQ(queued, 1);
    ASSERT_EQ(model().AddCopyDiskToFileOperation(2, 8, 1'000'000, "488 MB", "/images/disk.vhd", &queued), 0);
    EXPECT_EQ(model().GetPendingOperationCount(), 2);
    // Two operations are pending, yet the newest snapshot shows the same nodes as before, as a
    // copy to a file changes nothing on the disk.
    EXPECT_EQ(NewestNodes(2), before);

    // The partition copy was queued first, so it sits one snapshot before the newest.
    const OperationRecord& part = *model().NewestSnapshot()->prev->record;
    EXPECT_EQ(part.nKind, 9);
    EXPECT_STREQ(part.szListText, "1 . Copy partition C: P1 to a file.");
    EXPECT_STREQ(part.szLabel, "P1");
    EXPECT_STREQ(part.szNewLabel, "");
    EXPECT_STREQ(part.szTargetName, "C: P1");
    EXPECT_STREQ(part.szSourceName, "C: P1");
    EXPECT_STREQ(part.szFileSystem, "NTFS");
    EXPECT_STREQ(part.szLetter, "");
    EXPECT_STREQ(part.szImagePath, "/images/p1.img");
    EXPECT_EQ(part.nSourceDisk, 2);
    // The target is a file, and the record names the source disk as the target disk too, unlike a
    // wipe with its -1.
    EXPECT_EQ(part.nTargetDisk, 2);
    EXPECT_EQ(part.nBytesPerSector, 4096);
    EXPECT_EQ(part.u64Start, 2048u);
    EXPECT_EQ(part.u64NewStart, 2048u);
    EXPECT_EQ(part.u64Length, 40960u);
    EXPECT_EQ(part.u64NewLength, 40960u);
    // The target region is kept apart from the source region: it starts at 0 although the
    // partition starts at 2048, with the same length.
    EXPECT_EQ(part.u64TargetStart, 0u);
    EXPECT_EQ(part.u64TargetLength, 40960u);
    EXPECT_EQ(part.nTargetKind, kKindGptData);
    EXPECT_EQ(part.nSourceStyle, kStyleBasicGpt);
    EXPECT_EQ(part.nTargetStyle, kStyleBasicGpt);
    EXPECT_EQ(part.nWipeMethod, 0);
    EXPECT_EQ(part.bDiskLevel, 0);
    EXPECT_STREQ(part.szSizeText, "20 MB");
    EXPECT_STREQ(part.szNewSizeText, "20 MB");

    const OperationRecord& disk = *model().NewestSnapshot()->record;
    EXPECT_EQ(disk.nKind, 8);
    // The number in front is the operation's place in the queue, so the second one gets 2.
    EXPECT_STREQ(disk.szListText, "2 . Copy disk 2 to a mirror file..");
    EXPECT_STREQ(disk.szTargetName, "");
    EXPECT_STREQ(disk.szSourceName, "");
    EXPECT_STREQ(disk.szImagePath, "/images/disk.vhd");
    EXPECT_EQ(disk.nSourceDisk, 2);
    EXPECT_EQ(disk.nTargetDisk, 2);
    EXPECT_EQ(disk.nBytesPerSector, 4096);
    // The disk copy takes no start sector: the record runs from 0 over the length passed in.
    EXPECT_EQ(disk.u64Start, 0u);
    EXPECT_EQ(disk.u64Length, 1'000'000u);
    EXPECT_EQ(disk.u64NewLength, 1'000'000u);
    EXPECT_EQ(disk.u64TargetLength, 1'000'000u);
    EXPECT_EQ(disk.nTargetStyle, kStyleBasicGpt);
    // This tells a copy of a whole disk from one of a single partition, whose record has 0 here.
    EXPECT_EQ(disk.bDiskLevel, 1);
    EXPECT_STREQ(disk.szNewSizeText, "488 MB");

    // A bad slot: "Invalid disk ID.", the flag untouched, nothing queued.
    queued = 7;
    EXPECT_EQ(model().AddCopyDiskToFileOperation(-1, 8, 1, "", "", &queued), -1);
    EXPECT_EQ(model().AddCopyPartitionToFileOperation(64, 9, "", "", "", 0, 1, 0, 1, 1, "", "", &queued), -1);
    EXPECT_EQ(queued, 7);
    EXPECT_EQ(model().GetPendingOperationCount(), 2);
    // One box for each of the two refused calls; the two copies that were queued showed none.
    EXPECT_EQ(boxes_.calls().size(), 2u);
}

}  // namespace
