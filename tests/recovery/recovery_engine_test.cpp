// The engine object: release slots and their threads, resets, node stacks, the volume table and
// the small helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "base/ProcessServices.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/SearchFilter.h"
#include "support/support.h"

namespace {

// Builds `depth` levels of siblings below a root and returns the root, which the caller then owns.
// A depth of 0 gives the root alone; with two levels or more, siblingsPerLevel must be at least 1,
// or the descent below has no first child to go to.
VfsNode* DeepVfsTree(int depth, int siblingsPerLevel) {
    auto* root = new VfsNode;
    root->kind = kNodeFolder;
    VfsNode* parent = root;
    for (int level = 0; level < depth; ++level) {
        VfsNode* previous = nullptr;
        for (int i = 0; i < siblingsPerLevel; ++i) {
            auto* node = new VfsNode;
            node->parent = parent;
            node->previous = previous;
            if (previous) previous->next = node; else parent->firstChild = node;
            previous = node;
        }
        // Only the first sibling of a level gets children; the others stay leaves. The tree is
        // therefore as deep as `depth`, with depth * siblingsPerLevel + 1 nodes.
        parent = parent->firstChild;
    }
    return root;
}

// A non-null filler that makes a slot look taken. It points to no object, so a test must empty
// such slots before anything frees their contents.
void* Dummy() { return reinterpret_cast<void*>(uintptr_t{0x1000}); }

TEST(ReleaseSlots, CanStartScanNeedsOneFreeSlotOfEveryKind) {
    CRecoveryEngine engine;
    engine.Init();
    // Fills slots 0 to 4 and leaves slot 5 as the free one of each kind.
    for (int kind = 0; kind < kReleaseKinds; ++kind)
        for (int slot = 0; slot < 5; ++slot) engine.m_ReleaseSlots[kind][slot] = Dummy();
    EXPECT_TRUE(engine.CanStartScan());
    // One kind at a time is full while the others keep a free slot, so a check that overlooks a
    // kind fails with its number.
    for (int kind = 0; kind < kReleaseKinds; ++kind) {
        engine.m_ReleaseSlots[kind][5] = Dummy();
        EXPECT_FALSE(engine.CanStartScan()) << "kind " << kind;
        engine.m_ReleaseSlots[kind][5] = nullptr;
    }
    for (auto& group : engine.m_ReleaseSlots)
        for (auto& slot : group) slot = nullptr;
    EXPECT_TRUE(engine.NoReleasePending());
}

// A full group keeps its tree; the other kinds are handed over and get fresh roots.
TEST(ReleaseSlots, ResetWithAFullGroupKeepsThatTree) {
    CRecoveryEngine engine;
    engine.Init();
    for (int slot = 0; slot < kReleaseSlotsPerKind; ++slot) engine.m_ReleaseSlots[kReleaseVfs][slot] = Dummy();
    VfsNode* ntfsRoot = engine.m_pVfsRoot;
    FatNode* fatRoot = engine.m_pFatRoot;
    // The child marks the old FAT root: a root without children after the reset must be a new one.
    fatRoot->firstChild = new FatNode;
    engine.ResetForNewScan();
    EXPECT_EQ(engine.m_pVfsRoot, ntfsRoot);
    EXPECT_NE(engine.m_pFatRoot, nullptr);
    EXPECT_EQ(engine.m_pFatRoot->firstChild, nullptr);
    // The fillers must be gone before FreeReleaseSlots, which would otherwise find pointers that
    // lead to no tree.
    for (auto& slot : engine.m_ReleaseSlots[kReleaseVfs]) slot = nullptr;
    engine.FreeReleaseSlots();
    EXPECT_TRUE(engine.NoReleasePending());
}

// A deep and wide tree is freed without recursion, and FreeReleaseSlots right after the hand-over
// waits for the release thread instead of deleting the tree under it (ASan would see either).
TEST(ReleaseSlots, FreeReleaseSlotsWaitsForTheReleaseThreads) {
    CRecoveryEngine engine;
    engine.Init();
    // The root that Init made has to be deleted by hand, because the next line overwrites the only
    // pointer the engine has to it.
    delete engine.m_pVfsRoot;
    // 100,000 levels of two siblings make 200,001 nodes. Freeing them with one nested call per
    // level would need 100,000 stack frames.
    engine.m_pVfsRoot = DeepVfsTree(100000, 2);
    engine.ResetForNewScan();
    EXPECT_EQ(engine.m_pVfsRoot->firstChild, nullptr);
    engine.FreeReleaseSlots();
    EXPECT_TRUE(engine.NoReleasePending());
}

TEST(ReleaseSlots, CleanupHandsEverythingOverAndResetAfterItInstallsFreshRoots) {
    CRecoveryEngine engine;
    engine.Init();
    engine.m_pVfsRoot->firstChild = new VfsNode;
    engine.m_pMftIndex = new MftChildrenIndex(10);
    engine.m_pMftIndex->heads[0] = engine.m_pMftIndex->NewEntry();
    EXPECT_TRUE(engine.HasScanResults());
    // Cleanup leaves the root and index fields null, unlike ResetForNewScan, which puts fresh
    // roots in place. Code that runs between the two must expect a null root.
    engine.Cleanup();
    EXPECT_EQ(engine.m_pVfsRoot, nullptr);
    EXPECT_EQ(engine.m_pMftIndex, nullptr);
    engine.FreeReleaseSlots();
    EXPECT_FALSE(engine.HasScanResults());
    engine.ResetForNewScan();  // the slots get null roots, the threads only empty them
    ASSERT_NE(engine.m_pVfsRoot, nullptr);
    EXPECT_EQ(engine.m_pVfsRoot->kind, 0);
    engine.FreeReleaseSlots();
    EXPECT_TRUE(engine.NoReleasePending());
}

TEST(ReleaseSlots, ReleaseThreadOnAChildlessRootOrAnEmptySlot) {
    // The thread functions are called directly on the test's thread. The first call frees this
    // node and empties the slot, so the call for the MFT index that follows meets a null slot.
    std::atomic<void*> slot{new VfsNode};
    EXPECT_EQ(ReleaseVfsTreeThread(&slot), 0u);
    EXPECT_EQ(slot.load(), nullptr);
    EXPECT_EQ(ReleaseMftIndexThread2(&slot), 0u);
    // A pointer with all bits set counts as no tree: the slot is emptied and the address is not
    // followed.
    std::atomic<void*> allOnes{reinterpret_cast<void*>(~uintptr_t{0})};
    EXPECT_EQ(ReleaseCarveTreeThread2(&allOnes), 0u);
    EXPECT_EQ(allOnes.load(), nullptr);
}

TEST(NodeStack, PopFromTheSentinelLeavesTheOutput) {
    // The bottom cell is a sentinel that holds no node; the stack is empty when `top` points to
    // it. Popping then leaves both the output and the stack as they were, so a caller must check
    // for the sentinel and not for a null output.
    VfsStackCell bottom;
    VfsStackCell* top = &bottom;
    VfsNode a, b;
    VfsNode* out = &a;
    VfsStackPop(&top, &out);
    EXPECT_EQ(out, &a);
    VfsStackPush(&top, &b);
    VfsStackPop(&top, &out);
    EXPECT_EQ(out, &b);
    EXPECT_EQ(top, &bottom);
    // The link upwards must be cleared as well, or the sentinel would still point to the popped
    // cell.
    EXPECT_EQ(bottom.above, nullptr);
}

TEST(EngineState, ResetRewritesTheDefaultExtensionsAndClearsThePath) {
    CRecoveryEngine engine;
    engine.Init();
    // The extension table is global, so the reset below also puts the default back for the tests
    // that run later.
    std::strcpy(g_szSearchExt[0], "xyz");
    engine.SetSource("\\\\.\\PHYSICALDRIVE0", "Partition 1", 1048576, 100);
    engine.ResetForNewScan();
    EXPECT_STREQ(g_szSearchExt[0], "jpg");
    EXPECT_STREQ(g_szSearchExt[19], "exe");
    EXPECT_EQ(engine.m_szDevicePath[0], 0);
    // The reset clears the device path but keeps the source text.
    EXPECT_STREQ(engine.m_szSourceText, "Partition 1");
    engine.FreeReleaseSlots();
}

TEST(EngineState, SourceTextKeeps519CharactersAndBootFieldsKeepTheOemId) {
    CRecoveryEngine engine;
    // With its terminating zero this text takes 520 characters.
    const std::string text(519, 'x');
    engine.SetSource("\\\\.\\c:", text, 0, 0);
    EXPECT_EQ(std::string(engine.m_szSourceText), text);
    std::memcpy(engine.m_NtfsBoot.oemId, "NTFS    ", 8);
    engine.m_NtfsBoot.bytesPerFileRecord = 1024;
    engine.ClearBootFields();
    // The OEM ID is 8 bytes without a terminator, so the length has to be given.
    EXPECT_EQ(std::string(engine.m_NtfsBoot.oemId, 8), "NTFS    ");
    EXPECT_EQ(engine.m_NtfsBoot.bytesPerFileRecord, 0u);
}

TEST(EngineState, VolumeTableIgnoresDrivesThatAreNeitherFixedNorRemovable) {
    CRecoveryEngine engine;
    engine.ClearVolumeTable();
    // Set after the table is cleared, so that the label still being there shows FillVolumeRecord
    // did not write it for this drive.
    std::strcpy(engine.m_Volumes[0].label, "old");
    engine.FillVolumeRecord(0, "\\\\.\\q:", "q:\\");  // no such drive
    EXPECT_STREQ(engine.m_Volumes[0].name, "  ");
    EXPECT_STREQ(engine.m_Volumes[0].label, "old");
    EXPECT_EQ(engine.m_Volumes[0].driveType, 0);
}

TEST(SpareHelpers, DecimalStringValue) {
    // Leading zeros do not make the number octal. One bad character rejects the whole string
    // instead of giving the 4 before it, and an empty string gives 0, the same as "0".
    EXPECT_EQ(DecimalStringValue("0042"), 42);
    EXPECT_EQ(DecimalStringValue("4a"), -1);
    EXPECT_EQ(DecimalStringValue(""), 0);
}

// Writes a partition-table entry (type, first sector, sector count) into the table sector `sector`
// of a disk image in memory, with the table's signature.
void PutTableEntry(std::vector<uint8_t>& disk, size_t sector, int slot, uint8_t type, uint32_t first,
                   uint32_t count) {
    // The table starts at byte 446 of its sector and has four entries of 16 bytes, so `slot` runs
    // from 0 to 3. The sector must lie inside `disk`, as nothing checks it. The numbers are copied
    // in the host's byte order, which matches the disk format on little-endian machines.
    uint8_t* e = disk.data() + sector * 512 + 446 + 16 * slot;
    e[4] = type;
    std::memcpy(e + 8, &first, 4);
    std::memcpy(e + 12, &count, 4);
    disk[sector * 512 + 510] = 0x55;
    disk[sector * 512 + 511] = 0xAA;
}

TEST(SpareHelpers, DiskTableFromAnMbrWithAnExtendedChain) {
    testsupport::TempDir dir;
    std::vector<uint8_t> disk(4096 * 512, 0);
    auto entry = [&](size_t sector, int slot, uint8_t type, uint32_t first, uint32_t count) {
        PutTableEntry(disk, sector, slot, type, first, count);
    };
    entry(0, 0, 0x07, 63, 1000);
    entry(0, 1, 0x0F, 2000, 2000);
    // A logical partition's first sector counts from its own EBR: 2000 + 63 = 2063.
    entry(2000, 0, 0x06, 63, 500);  // logical at 2063
    // The boot sectors carry only a name: NTFS has it at byte 3, and FAT16 has its type text at
    // byte 54.
    std::memcpy(disk.data() + 63 * 512 + 3, "NTFS", 4);
    std::memcpy(disk.data() + 2063 * 512 + 54, "FAT16", 5);
    testsupport::WriteWholeFile(dir / "disk.img", disk);
    testsupport::ScopedDisks disks(dir / "disk.img");
    CRecoveryEngine engine;
    EXPECT_EQ(engine.BuildDiskTable(), 1);
    // The extended partition is only a container and is not listed, so the primary and the logical
    // one make two.
    ASSERT_EQ(engine.GetTablePartitionCount(0), 2);
    EXPECT_STREQ(engine.m_DiskTable[0].partitions[0].fileSystem, "NTFS");
    EXPECT_STREQ(engine.m_DiskTable[0].partitions[1].name, "Partition 01");
    EXPECT_STREQ(engine.m_DiskTable[0].partitions[1].fileSystem, "FAT16");
    EXPECT_EQ(engine.m_DiskTable[0].partitions[1].firstSector, 2063u);
    // Adds up the listed partitions, 1500 sectors or 768,000 bytes; the 2000 sectors of the
    // extended partition are not counted.
    EXPECT_EQ(engine.GetTableDiskBytes(0), (1000u + 500u) * 512u);
}

// The first logical partition was deleted: its EBR keeps only the link to the next one, and the
// logical partitions behind it are still listed.
TEST(SpareHelpers, DiskTableFollowsTheLinkOfAnEmptiedFirstEbr) {
    testsupport::TempDir dir;
    std::vector<uint8_t> disk(8192 * 512, 0);
    auto entry = [&](size_t sector, int slot, uint8_t type, uint32_t first, uint32_t count) {
        PutTableEntry(disk, sector, slot, type, first, count);
    };
    entry(0, 0, 0x0F, 2000, 6000);
    // Links count from the start of the extended partition, not from the EBR that holds them: 2000
    // + 3000 = 5000.
    entry(2000, 1, 0x05, 3000, 1000);  // first EBR: empty entry, link to the EBR at 5000
    entry(5000, 0, 0x06, 63, 500);     // logical at 5063
    // Again from the extended partition: 2000 + 3563 = 5563. Counted from its own EBR it would be
    // 8563, past the 8192 sectors of this disk.
    entry(5000, 1, 0x05, 3563, 1000);  // link to the EBR right after it, at 5563
    entry(5563, 0, 0x07, 63, 700);     // logical at 5626
    std::memcpy(disk.data() + 5063 * 512 + 54, "FAT16", 5);
    std::memcpy(disk.data() + 5626 * 512 + 3, "NTFS", 4);
    testsupport::WriteWholeFile(dir / "disk.img", disk);
    testsupport::ScopedDisks disks(dir / "disk.img");
    CRecoveryEngine engine;
    EXPECT_EQ(engine.BuildDiskTable(), 1);
    ASSERT_EQ(engine.GetTablePartitionCount(0), 2);
    // Partitions are listed in the order of the chain, and the emptied EBR takes up no place in
    // the list.
    EXPECT_EQ(engine.m_DiskTable[0].partitions[0].firstSector, 5063u);
    EXPECT_STREQ(engine.m_DiskTable[0].partitions[0].fileSystem, "FAT16");
    EXPECT_EQ(engine.m_DiskTable[0].partitions[1].firstSector, 5626u);
    EXPECT_STREQ(engine.m_DiskTable[0].partitions[1].fileSystem, "NTFS");
}

}  // namespace

namespace {

TEST(EngineState, VolumeRecordOfALetteredPartition) {
    const std::string disk = testsupport::FixturePath("disk_mbr.img");
    if (!testsupport::FileExists(disk)) GTEST_SKIP() << "fixture disk_mbr is not built";
    testsupport::ScopedDisks disks(disk);
    CRecoveryEngine engine;
    engine.ClearVolumeTable();
    engine.ResetVolumeCount();
    // The count is kept apart from the records: FillVolumeRecord writes record 0 but does not
    // raise the count, which is still 1 afterwards.
    engine.IncVolumeCount();
    engine.FillVolumeRecord(0, "\\\\.\\c:", "C:\\");
    EXPECT_EQ(engine.GetVolumeCount(), 1);
    char root[4] = {}, fileSystem[10] = {}, label[257] = {};
    engine.GetVolumeRoot(0, root);
    engine.GetVolumeFileSystem(0, fileSystem);
    engine.GetVolumeLabel(0, label);
    // The root comes back in lower case and without the backslash, although "C:\" was passed in.
    EXPECT_STREQ(root, "c:");
    EXPECT_STREQ(fileSystem, "NTFS");
    EXPECT_STREQ(label, "KVMBRNTFS1");
    uint64_t total = 0;
    engine.GetVolumeTotalSize(0, &total);
    EXPECT_GT(total, 0u);
    // An upper bound of 24 MiB and not an exact size, since an NTFS volume can report slightly
    // less than its partition holds: the backup boot sector lies after the sectors it counts.
    EXPECT_LE(total, 49152u * 512u);
}

}  // namespace
