// The whole-disk builders on models built in memory and on the start-up scan of the fixture disks:
// the records they queue, the single free region a reset leaves (its bounds counted end - start + 1,
// a GPT one ending before the backup table), the wipe range with its end sector, and the refusals
// that leave the chains as they were.
#include <functional>
#include <string>
#include <vector>

#include "model_fixture.h"
#include "disk/MapSelection.h"
#include "disk/PendingOperations.h"
#include "scan_support.h"
#include "support/support.h"

namespace {

// Picks the list of one slot in a snapshot and hands it to the overload that takes a list head.
std::vector<NodeView> NodesOf(const LayoutSnapshot* snapshot, int slot) {
    return NodesOf(snapshot->disks[slot].listHead);
}

// Builds four disks in the head snapshot before each test. Every operation is then compared with
// this starting layout, so changing a number here changes the expected values in the tests below.
class DiskOperationsTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        // Disk 0 MBR: primary, extended with one logical, free tail. Disk 1 GPT: two partitions.
        // Disk 2: no partitions. Disk 3: GPT of 4,096-byte sectors.
        DiskEntry& mbr = AddDisk(model().HeadSnapshot(), 0, 1'000'000);
        // The extended partition covers 43008 to 83967. The logical one starts 63 sectors into it,
        // at 43071, and is 63 sectors shorter, so both end at the same sector and the free tail
        // starts at 83968.
        mbr.extendedStart = 43008;
        mbr.extendedLength = 40960;
        // Node count and layout entries are not zero, so that the reset test can see them return
        // to 0.
        mbr.nodeCount = 3;
        mbr.layoutEntries = 8;
        // The used bytes give the initialize test something that must not survive in the free
        // region replacing this partition.
        AddNode(mbr.listHead, 0, 2048, 40960, kKindPrimary, "C: SYSTEM", "NTFS")->usedBytes = 9'000'000;
        AddNode(mbr.listHead, 0, 43008, 40960, kKindExtended, "(*)", "Extended");
        AddNode(mbr.listHead, 0, 43071, 40897, kKindLogical, "(*)DATA", "FAT32");
        AddNode(mbr.listHead, 0, 83968, 1'000'000 - 83968, kKindMbrFree, "(*)", "Unallocated");
        DiskEntry& gpt = AddDisk(model().HeadSnapshot(), 1, 500'000, kStyleBasicGpt);
        AddNode(gpt.listHead, 1, 2048, 40960, kKindGptData, "E: ONE", "NTFS");
        AddNode(gpt.listHead, 1, 43008, 40960, kKindGptData, "(*)TWO", "FAT32");
        // This disk has its list head and no nodes behind it.
        AddDisk(model().HeadSnapshot(), 2, 200'000);
        DiskEntry& wide = AddDisk(model().HeadSnapshot(), 3, 100'000, kStyleBasicGpt);
        wide.bytesPerSector = 4096;
        AddNode(wide.listHead, 3, 256, 50'000, kKindGptData, "(*)W", "NTFS");
        // Copies sector size and total into the global geometry table. It has to run after the
        // 4,096-byte sector size is set above, or slot 3 would get the earlier value.
        for (int slot = 0; slot < 4; ++slot) {
            g_DiskGeometry[slot].bytesPerSector = model().HeadSnapshot()->disks[slot].bytesPerSector;
            g_DiskGeometry[slot].totalSectors = model().HeadSnapshot()->disks[slot].totalSectors;
        }
        // The builders copy this selected name into their records, whichever slot they work on.
        SetSelectedRowName("Disk 0");
    }
    // Both accessors look up the newest snapshot on each call, so after a build they show what
    // that operation queued.
    const OperationRecord& Record() { return *model().NewestSnapshot()->record; }
    const DiskEntry& Newest(int slot) { return model().NewestSnapshot()->disks[slot]; }
    // Tests preset this to 7 to tell three outcomes apart: 1 means queued, 0 means refused by the
    // builder, and 7 means it was never written.
    uint8_t queued_ = 0;
    testsupport::ScopedMessageBoxes boxes_;
};

TEST_F(DiskOperationsTest, ResetsLeaveOneFreeRegionOverTheDisk) {
    // All ones is the extended start expected after a delete-all or a raw disk operation. A wipe
    // leaves 0 there instead.
    constexpr uint64_t kNone = ~0ull;
    struct Case {
        const char* what;
        int slot, kind;
        const char* sentence;
        int style;
        uint64_t extendedStart, endOfPartitions;
        // The view begins with start, inclusive end and length. For the GPT disk of 500,000
        // sectors, 33 are kept at the end, so the last free sector is 500,000 - 33 - 1 = 499,966
        // and the length is 499,966 - 2048 + 1 = 497,919.
        NodeView node;
    } cases[] = {
        {"delete all on MBR", 0, 14, "1 . Dlelet all partitions on disk 0 .", kStyleBasicMbr, kNone, 999'999,
         {2048, 999'999, 997'952, kKindMbrFree, "(*)", "Raw", 0, 0}},
        // The backup entries and header keep their 33 sectors at the end of a GPT disk.
        {"delete all on GPT", 1, 14, "1 . Dlelet all partitions on disk 1 .", kStyleBasicGpt, kNone, 499'999,
         {2048, 499'966, 497'919, kKindMbrFree, "(*)", "Raw", 0, 0}},
        {"delete all on a disk without partitions", 2, 14, "1 . Dlelet all partitions on disk 2 .", kStyleBasicMbr,
         kNone, 199'999, {2048, 199'999, 197'952, kKindMbrFree, "(*)", "Raw", 0, 0}},
        {"raw disk", 0, 26, "1 . Make disk 0 to a raw disk.", kStyleRaw, kNone, 999'999,
         {2048, 999'999, 997'952, kKindMbrFree, "(*)", "Raw", 0, 0}},
        {"raw disk from GPT", 1, 26, "1 . Make disk 1 to a raw disk.", kStyleRaw, kNone, 499'999,
         {2048, 499'999, 497'952, kKindMbrFree, "(*)", "Raw", 0, 0}},
        {"wipe disk", 0, 15, "1 . Wipe disk 0 .", kStyleRaw, 0, 0,
         {2048, 999'999, 997'952, kKindRawFree, "(*)", "Raw", 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts an operation on the undone chain, so that there is a redo for the new operation to
        // end.
        AddUndoneOperation();
        ASSERT_TRUE(g_bCanRedo);
        queued_ = 7;
        // -2 is neither success (0) nor refusal (-1), so a case whose kind matches none of the
        // branches below fails the assertion.
        int result = -2;
        if (c.kind == 14) result = model().AddDeleteAllPartitionsOperation(c.slot, "488.28 MB", &queued_);
        if (c.kind == 26) result = model().AddMakeRawDiskOperation(c.slot, "488.28 MB", &queued_);
        if (c.kind == 15)
            result = model().AddWipeDiskOperation(c.slot, "Disk 0", 3, 0, 1'000'000, "488.28 MB", &queued_);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(queued_, 1);
        EXPECT_TRUE(g_bCanUndo);
        EXPECT_FALSE(g_bCanRedo) << "a new operation ends the redo";
        // The undone chain keeps its first element when empty; only what hangs behind it is gone.
        EXPECT_EQ(model().UndoneChain()->next, nullptr);

        const OperationRecord& record = Record();
        EXPECT_EQ(record.nKind, c.kind);
        EXPECT_STREQ(record.szListText, c.sentence);
        EXPECT_EQ(record.nSourceDisk, c.slot);
        EXPECT_EQ(record.nTargetDisk, -1);
        EXPECT_EQ(record.nBytesPerSector, 512);
        EXPECT_EQ(record.nSourceStyle, c.slot == 1 ? kStyleBasicGpt : kStyleBasicMbr);
        EXPECT_EQ(record.bDiskLevel, 1);
        // The name comes from the selected row and not from the slot, so the cases on disks 1 and
        // 2 also expect "Disk 0".
        EXPECT_STREQ(record.szSelectedName, "Disk 0");
        EXPECT_STREQ(record.szSizeText, "488.28 MB");
        EXPECT_STREQ(record.szNewSizeText, "488.28 MB");
        // Only the wipe takes a name argument, and it stores that name in all three fields. The
        // other two kinds leave them empty.
        EXPECT_STREQ(record.szTargetName, c.kind == 15 ? "Disk 0" : "");
        EXPECT_STREQ(record.szSourceName, c.kind == 15 ? "Disk 0" : "");
        EXPECT_STREQ(record.szLetter, c.kind == 15 ? "Disk 0" : "");
        EXPECT_EQ(record.nWipeMethod, c.kind == 15 ? 3 : 0);
        // The end argument is the first sector not wiped: the whole disk here.
        EXPECT_EQ(record.u64Length, c.kind == 15 ? 1'000'000u : 0u);
        EXPECT_EQ(record.u64NewLength, record.u64Length);
        EXPECT_EQ(record.u64Start, 0u);

        const DiskEntry& disk = Newest(c.slot);
        EXPECT_EQ(disk.style, c.style);
        EXPECT_EQ(disk.extendedStart, c.extendedStart);
        // For a delete-all on GPT this is still the last sector of the disk, 499,999, although the
        // free region stops at 499,966. After a wipe it is 0.
        EXPECT_EQ(disk.endOfPartitions, c.endOfPartitions);
        // The list does hold one node, but a free region does not count here.
        EXPECT_EQ(disk.nodeCount, 0);
        EXPECT_EQ(disk.layoutEntries, 0);
        EXPECT_EQ(disk.extendedLength, 0u);
        EXPECT_EQ(disk.accessible, 0);
        // An assertion rather than an expectation, because the next line follows the pointer to
        // that single node.
        ASSERT_EQ(NodesOf(model().NewestSnapshot(), c.slot), std::vector<NodeView>{c.node});
        const PartitionNode* node = disk.listHead->next;
        EXPECT_EQ(node->end, node->start + node->length - 1);
        EXPECT_EQ(node->tableSector, 2048u);
        // The slots in this test all have 512-byte sectors. For the whole MBR disk that is 997,952
        // * 512 = 510,951,424 bytes, all of them free.
        EXPECT_EQ(node->totalBytes, node->length * 512);
        EXPECT_EQ(node->freeBytes, node->totalBytes);
        EXPECT_EQ(node->usedBytes, 0u);
        EXPECT_EQ(node->disk, c.slot);
        EXPECT_EQ(node->isNewPartition, 1);
        // Lookups answer uid 0 when no node matches, so a real node needs another value.
        EXPECT_NE(node->uid, 0u);
        // The other disks and the disks as found are untouched.
        const int other = c.slot == 0 ? 1 : 0;
        EXPECT_EQ(NodesOf(model().NewestSnapshot(), other), NodesOf(model().HeadSnapshot(), other));
        // The head still lists the primary, extended and logical partitions and the free tail of
        // disk 0.
        EXPECT_EQ(NodesOf(model().HeadSnapshot(), 0).size(), 4u);
        EXPECT_EQ(model().HeadSnapshot()->disks[c.slot].style, c.slot == 1 ? kStyleBasicGpt : kStyleBasicMbr);
        // Without this the next case would build on the reset layout, and its sentence would no
        // longer start with "1 .".
        model().DiscardAllOperations();
    }
    EXPECT_TRUE(boxes_.calls().empty());
}

TEST_F(DiskOperationsTest, InitializeLeavesTheNewTablesFreeSpace) {
    struct Case {
        const char* what;
        // Kind 12 initializes to GPT and kind 11 to MBR. Any free region for GPT starts at sector
        // 34, also with 4,096-byte sectors, where the end is 100,000 - 5 - 1 = 99,994.
        int slot, kind;
        const char* sentence;
        int style;
        // The expected list may be empty, for the disk that has no node to turn into a free
        // region. For kind 17 it is read from the head before any operation is queued.
        std::vector<NodeView> nodes;
    } cases[] = {
        {"MBR disk to GPT", 0, 12, "1 . Initialize disk 0 to GPT.", kStyleBasicGpt,
         {{34, 999'966, 999'933, kKindGptFree, "(*)", "Unallocated", 0, 0}}},
        {"GPT disk to MBR", 1, 11, "1 . Initialize disk 1 to MBR.", kStyleBasicMbr,
         {{2048, 499'999, 497'952, kKindMbrFree, "(*)", "Unallocated", 0, 0}}},
        // 16 KiB of entries take 4 sectors of 4,096 bytes: the backup ends the disk with 5.
        {"GPT of 4,096-byte sectors", 3, 12, "1 . Initialize disk 3 to GPT.", kStyleBasicGpt,
         {{34, 99'994, 99'961, kKindGptFree, "(*)", "Unallocated", 0, 0}}},
        {"a disk without nodes changes only its style", 2, 12, "1 . Initialize disk 2 to GPT.", kStyleBasicGpt, {}},
        {"another kind leaves the disk as it was", 0, 17, "1 . Initialize disk 0 to GPT.", kStyleBasicMbr,
         NodesOf(model().HeadSnapshot(), 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AddUndoneOperation();
        queued_ = 7;
        ASSERT_EQ(model().AddInitializeDiskOperation(c.slot, c.kind, "48.83 MB", &queued_), 0);
        EXPECT_EQ(queued_, 1);
        EXPECT_FALSE(g_bCanRedo);
        const OperationRecord& record = Record();
        EXPECT_EQ(record.nKind, c.kind);
        EXPECT_STREQ(record.szListText, c.sentence);
        EXPECT_EQ(record.bDiskLevel, 1);
        EXPECT_EQ(record.nBytesPerSector, c.slot == 3 ? 4096 : 512);
        EXPECT_EQ(record.u64Length, 0u);
        EXPECT_STREQ(record.szSizeText, "48.83 MB");
        EXPECT_EQ(Newest(c.slot).style, c.style);
        EXPECT_EQ(NodesOf(model().NewestSnapshot(), c.slot), c.nodes);
        // Skips the disk without nodes, where there is nothing behind the list head, and kind 17,
        // whose first node is still the old partition.
        if (!c.nodes.empty() && c.kind != 17) {
            const PartitionNode* node = Newest(c.slot).listHead->next;
            // Follows the region's start, so it is 34 for GPT and 2048 for MBR.
            EXPECT_EQ(node->tableSector, node->start);
            EXPECT_EQ(node->usedBytes, 0u) << "nothing of the partition it was";
            // Uses the sector size of the disk itself: on slot 3 it is 99,961 * 4096 = 409,440,256
            // bytes.
            EXPECT_EQ(node->totalBytes, node->length * (c.slot == 3 ? 4096 : 512));
            EXPECT_EQ(node->bootIndicator, 0);
        }
        // The conversion shows only in the newest snapshot; the head keeps the style the fixture
        // gave it.
        EXPECT_EQ(model().HeadSnapshot()->disks[c.slot].style, c.slot == 1 || c.slot == 3 ? kStyleBasicGpt : kStyleBasicMbr);
        model().DiscardAllOperations();
    }
}

TEST_F(DiskOperationsTest, RebuildMbrKeepsTheLayout) {
    // Queues a change on disk 1 first, so that the rebuild has to start from the previous
    // operation's layout and not from the head.
    ASSERT_EQ(model().AddDeleteAllPartitionsOperation(1, "", &queued_), 0);
    // The first call already set the flag to 1, which would hide a second call that leaves it
    // alone.
    queued_ = 0;
    ASSERT_EQ(model().AddRebuildMbrOperation(0, 6, 13, "488.28 MB", 1, &queued_), 0);
    EXPECT_EQ(queued_, 1);
    const OperationRecord& record = Record();
    EXPECT_EQ(record.nKind, 13);
    // The sentence begins with the operation's position in the queue, here 2.
    EXPECT_STREQ(record.szListText, "2 . Rebulid MBR on disk 0 .");
    EXPECT_EQ(record.nBootCode, 6);
    EXPECT_EQ(record.bActive, 1);
    EXPECT_EQ(record.bDiskLevel, 1);
    EXPECT_EQ(record.nTargetDisk, -1);
    // Every disk as the operation before left it, the earlier delete-all included.
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_EQ(NodesOf(model().NewestSnapshot(), slot), NodesOf(model().NewestSnapshot()->prev, slot)) << slot;
    EXPECT_EQ(model().GetPendingOperationCount(), 2);
}

// The length is end - start with no 1 added, unlike the inclusive ends of the nodes: 63 to
// 1,000,000 gives 999,937 sectors. An empty range, 0 to 0, is still queued with length 0.
TEST_F(DiskOperationsTest, WipeRangeStopsBeforeItsEndSector) {
    struct Case {
        uint64_t start, end, length;
    } cases[] = {{0, 0, 0}, {0, 1, 1}, {2048, 4096, 2048}, {63, 1'000'000, 999'937}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        ASSERT_EQ(model().AddWipeDiskOperation(0, "Disk 0", 12, c.start, c.end, "", &queued_), 0);
        EXPECT_EQ(Record().u64Start, c.start);
        // A wipe moves nothing, so the new start and length repeat the old ones.
        EXPECT_EQ(Record().u64NewStart, c.start);
        EXPECT_EQ(Record().u64Length, c.length);
        EXPECT_EQ(Record().u64NewLength, c.length);
        model().DiscardAllOperations();
    }
    // A reversed range would wrap to a length past any disk: nothing is queued.
    AddUndoneOperation();
    queued_ = 7;
    // The return value is 0 just as for a queued wipe, and no message appears. Only the flag, set
    // to 0, tells the caller that the range was refused.
    EXPECT_EQ(model().AddWipeDiskOperation(0, "Disk 0", 0, 5000, 4999, "", &queued_), 0);
    EXPECT_EQ(queued_, 0);
    EXPECT_EQ(model().GetPendingOperationCount(), 0);
    EXPECT_FALSE(g_bCanUndo);
    EXPECT_TRUE(g_bCanRedo) << "a refused wipe changes nothing, the undone operations included";
    EXPECT_NE(model().UndoneChain()->next, nullptr);
    EXPECT_TRUE(boxes_.calls().empty());
}

// A bad slot is refused before anything is written: the result is -1, one message appears, and the
// queue and the undone chain stay as they were.
TEST_F(DiskOperationsTest, BadSlotsChangeNothing) {
    for (int slot : {-1, -64, 64}) {
        SCOPED_TRACE(slot);
        AddUndoneOperation();
        // The wrappers give builders with different parameters one common signature. They capture
        // the slot by reference and are used only within this pass of the loop.
        const std::vector<std::pair<const char*, std::function<int()>>> builders = {
            {"initialize", [&] { return model().AddInitializeDiskOperation(slot, 11, "", &queued_); }},
            {"delete all", [&] { return model().AddDeleteAllPartitionsOperation(slot, "", &queued_); }},
            {"wipe", [&] { return model().AddWipeDiskOperation(slot, "Disk", 0, 0, 10, "", &queued_); }},
            {"raw", [&] { return model().AddMakeRawDiskOperation(slot, "", &queued_); }},
            {"rebuild", [&] { return model().AddRebuildMbrOperation(slot, 0, 13, "", 0, &queued_); }},
        };
        for (const auto& [what, build] : builders) {
            SCOPED_TRACE(what);
            // The recorded messages add up over builders and slots, so each call is checked by the
            // growth of the list.
            const size_t before = boxes_.calls().size();
            queued_ = 7;
            EXPECT_EQ(build(), -1);
            // The flag is not even cleared, in contrast to a reversed wipe range, which sets it to
            // 0. A caller has to look at the result first.
            EXPECT_EQ(queued_, 7);
            EXPECT_EQ(model().GetPendingOperationCount(), 0);
            ASSERT_EQ(boxes_.calls().size(), before + 1);
            EXPECT_EQ(boxes_.calls().back().text, "Invalid disk ID.");
            EXPECT_NE(model().UndoneChain()->next, nullptr) << "the undone operations stay";
        }
        model().DiscardAllOperations();
    }
}

// The builders on the disks as the start-up scan reads them: a GPT disk keeps its backup table
// out of every free region sgdisk's last usable sector bounds, an MBR disk's region runs to its end.
class DiskOperationsScanTest : public scantest::ScanTest {};

// Takes the expected bound from sgdisk, so that the builders are checked against an independent
// reader of the table. Error output is dropped, and 0 comes back when the phrase is not found, for
// example if the tool is not installed.
uint64_t SgdiskLastUsable(const std::string& image) {
    const std::string out = testsupport::RunCommand("sgdisk -p " + testsupport::ShellQuote(image) + " 2>/dev/null");
    const size_t at = out.find("last usable sector is ");
    // The searched phrase is 22 characters long, so the number starts at that offset. The
    // conversion stops at the first character that is not a digit.
    return at == std::string::npos ? 0 : std::stoull(out.substr(at + 22));
}

TEST_F(DiskOperationsScanTest, ResetsOnTheScannedFixtures) {
    const std::string mbr = dir_.CopyFixture("disk_mbr.img");
    const std::string gpt = dir_.CopyFixture("disk_gpt.img");
    // The order of the two paths decides the slots: the MBR image becomes disk 0 and the GPT image
    // disk 1.
    testsupport::ScopedDisks disks(mbr + ":" + gpt);
    ASSERT_EQ(scantest::RunScan(), 1u);
    // The scan fills the global model, so this test works on that one.
    CMyPartition& model = g_MyPartition;
    const uint64_t mbrTotal = model.HeadSnapshot()->disks[0].totalSectors;
    const uint64_t gptTotal = model.HeadSnapshot()->disks[1].totalSectors;
    // The expected regions start at 2048, and the unsigned subtractions below must not wrap.
    ASSERT_GT(mbrTotal, 2048u);
    const uint64_t lastUsable = SgdiskLastUsable(gpt);
    ASSERT_GT(lastUsable, 0u) << "sgdisk does not read the fixture";
    // Ensures that the bound kept for the backup table differs from the last sector of the disk.
    // Otherwise the GPT cases could not be told from those that run to the end.
    ASSERT_LT(lastUsable, gptTotal - 1);
    struct Case {
        const char* what;
        // Each entry receives the flag's address from the loop and supplies its own slot and
        // arguments.
        std::function<int(uint8_t*)> build;
        int slot;
        // Both bounds are inclusive. A new GPT on the MBR disk keeps 33 sectors at the end, so its
        // last free sector is the total minus 34.
        uint64_t start, end;
    } cases[] = {
        {"initialize the MBR disk to GPT", [&](uint8_t* q) { return model.AddInitializeDiskOperation(0, 12, "", q); },
         0, 34, mbrTotal - 34},
        {"initialize the GPT disk to GPT", [&](uint8_t* q) { return model.AddInitializeDiskOperation(1, 12, "", q); },
         1, 34, lastUsable},
        {"initialize the GPT disk to MBR", [&](uint8_t* q) { return model.AddInitializeDiskOperation(1, 11, "", q); },
         1, 2048, gptTotal - 1},
        {"delete all on the GPT disk", [&](uint8_t* q) { return model.AddDeleteAllPartitionsOperation(1, "", q); }, 1,
         2048, lastUsable},
        {"delete all on the MBR disk", [&](uint8_t* q) { return model.AddDeleteAllPartitionsOperation(0, "", q); }, 0,
         2048, mbrTotal - 1},
        {"raw GPT disk", [&](uint8_t* q) { return model.AddMakeRawDiskOperation(1, "", q); }, 1, 2048, gptTotal - 1},
        {"wipe the MBR disk",
         [&](uint8_t* q) { return model.AddWipeDiskOperation(0, "Disk 0", 0, 0, mbrTotal, "", q); }, 0, 2048,
         mbrTotal - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh flag in each pass, so that a 1 from an earlier case cannot pass for this one.
        uint8_t queued = 0;
        ASSERT_EQ(c.build(&queued), 0);
        ASSERT_EQ(queued, 1);
        const std::vector<NodeView> nodes = NodesOf(model.NewestSnapshot(), c.slot);
        // Stops here if the list is empty, since the checks below index its first element.
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes[0].start, c.start);
        EXPECT_EQ(nodes[0].end, c.end);
        EXPECT_EQ(nodes[0].length, c.end - c.start + 1);
        // The scanned disks themselves stay as found.
        EXPECT_GE(scantest::Partitions(c.slot).size(), 2u);
        // Each case has to start from the scanned layout, not from the region the previous one
        // left.
        model.DiscardAllOperations();
    }
}

}  // namespace
