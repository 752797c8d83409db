// Opening an ext2 file system into its record: the refusals of damaged, unclean or foreign volumes, the
// superblock copy rule, directory entries and the counted bitmap marks written back on close.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "util/ByteOrder.h"
#include "base/ProcessServices.h"
#include "ext2_test_util.h"
#include "fs/ext2/Ext2Engine.h"

using namespace testsupport;
using namespace ext2test;

namespace {

// Matches the -b 1024 that MakeVolume gives to mke2fs; the two have to change together.
constexpr uint32_t kFsUnit = 1024;

// A one-group ext2 volume of 4 MiB made by mke2fs in the layout the module keeps (128-byte inodes, no
// reserved descriptor blocks).
std::string MakeVolume(const TempDir& dir) {
    std::string image = MakeImage(dir, 4 << 20);
    // "none" clears mke2fs's default features before sparse_super is added back. 4 MiB is 4096
    // blocks, fewer than the 8192 that one bitmap block covers, so there is a single group. 64
    // inodes of 128 bytes fill 8 blocks, the table in blocks 5 to 12 that later tests count on.
    RunCommand("mke2fs -q -F -t ext2 -b 1024 -I 128 -O none,sparse_super -N 64 " + ShellQuote(image) + " 2>&1");
    return image;
}

// ext2 stores its numbers with the low byte first whatever the host, so the value is encoded
// explicitly.
void Patch32(const std::string& image, int64_t offset, uint32_t value) {
    std::vector<uint8_t> bytes(4);
    le::Put32(bytes.data(), value);
    WriteBytes(image, offset, bytes);
}

std::string DumpHeader(const std::string& image) { return RunCommand("dumpe2fs -h " + ShellQuote(image) + " 2>&1"); }

TEST(Ext2OpenTest, RefusesDamagedUncleanAndForeignVolumes) {
    struct Case {
        const char* name;
        int offset;     // superblock field
        int bytes;      // 2 or 4
        uint32_t value;
        // Flag 1 accepts an unclean volume and flag 2 one with errors. The journal case passes
        // both and must still be refused, since neither flag covers a journal that needs recovery.
        int flags;
        const char* message;  // null: opens
    };
    // The state at offset 58 has bit 1 for cleanly unmounted and bit 2 for errors, so 3 is clean
    // with errors and 0 is unclean. At offset 96, 0x06 is directory file types (2) plus recovery
    // (4), and 0x42 is file types plus extents (0x40). The block size is 1024 shifted left by the
    // field at offset 24, so 6 gives 65536.
    const Case cases[] = {
        {"as made", 0, 0, 0, 0, nullptr},
        {"errors", 58, 2, 3, 0, "Filesystem has errors!  You should run e2fsck."},
        {"errors accepted", 58, 2, 3, 2, nullptr},
        {"unclean", 58, 2, 0, 0, "Filesystem was not cleanly unmounted!"},
        {"unclean accepted", 58, 2, 0, 1, nullptr},
        {"journal to recover", 96, 4, 0x06, 3, "Filesystem was not cleanly unmounted!"},
        {"huge files", 100, 4, 0x05, 0, "Filesystem has incompatible feature enabled."},
        {"extents", 96, 4, 0x42, 0, "Filesystem has incompatible feature enabled."},
        {"not ext2", 56, 2, 0x1234, 0, "No ext2 filesystem found."},
        {"no blocks per group", 32, 4, 0, 0, "damaged superblock"},
        {"no inodes per group", 40, 4, 0, 0, "damaged superblock"},
        {"64 KiB blocks", 24, 4, 6, 0, "damaged superblock"},
    };
    TempDir dir;
    std::string pristine = MakeVolume(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = dir / "case.img";
        // Each case starts from a new copy, so one case's damage does not carry over to the next.
        RunCommand("cp --sparse=always " + ShellQuote(pristine) + " " + ShellQuote(image));
        // Offsets in the table count from the superblock, which starts at byte 1024 of the volume.
        // The case with bytes 0 passes both conditions by and opens the volume as mke2fs left it.
        if (c.bytes == 4) Patch32(image, 1024 + c.offset, c.value);
        if (c.bytes == 2) WriteBytes(image, 1024 + c.offset, {uint8_t(c.value), uint8_t(c.value >> 8)});
        ImageDisk disk(image);
        CExt2Engine engine;
        ClearEngineLog();
        Ext2FileSystem* fs = engine.OpenFileSystem(disk.handle(), 0, kFsUnit, c.flags);
        if (!c.message) {
            ASSERT_NE(fs, nullptr) << EngineLog();
            EXPECT_EQ(fs->groupCount, 1u);
            EXPECT_EQ(fs->blockSize, 1024u);
            EXPECT_TRUE(fs->sparse);
            ext2_close(fs);
        } else {
            EXPECT_EQ(fs, nullptr);
            // Searches for a part of the log because some table entries, such as "damaged
            // superblock", give just a piece of the message.
            EXPECT_NE(EngineLog().find(c.message), std::string::npos) << EngineLog();
            EXPECT_EQ(g_bErrorOccurred, 1);
            // After a correct refusal fs is null, so this also exercises closing a null record. If
            // the open wrongly succeeded, it releases the record.
            ext2_close(fs);
        }
    }
}

TEST(Ext2OpenTest, RefusesAnUnreadableSuperblockAndAStrangeLayout) {
    TempDir dir;
    std::string image = MakeVolume(dir);
    CExt2Engine engine;
    {
        // Sectors 2-3 are bytes 1024 to 2047, exactly the superblock.
        ImageDisk disk(image, "failread=2-3");
        ClearEngineLog();
        EXPECT_EQ(engine.OpenFileSystem(disk.handle(), 0, kFsUnit, 0), nullptr);
        EXPECT_EQ(g_bErrorOccurred, 1);
    }
    // Block 2, at byte 2048, holds the group descriptors, and byte 8 of the first is its inode
    // table's block number. It goes from 5 to 40 while the bitmaps stay in place, and the
    // superblock remains valid, so the refusal comes from the layout check.
    Patch32(image, 2048 + 8, 40);  // group 0's inode table moved away from its bitmaps
    ImageDisk disk(image);
    ClearEngineLog();
    EXPECT_EQ(engine.OpenFileSystem(disk.handle(), 0, kFsUnit, 0), nullptr);
    EXPECT_NE(EngineLog().find("This ext2 filesystem has a rather strange layout!"), std::string::npos);
}

TEST(Ext2RecordTest, SparseGroupsCarryCopiesAtPowersOfThreeFiveSeven) {
    for (uint32_t g : {0u, 1u, 3u, 5u, 7u, 9u, 25u, 27u, 49u, 81u, 125u, 343u})
        EXPECT_TRUE(ext2_group_has_super(true, g)) << g;
    // 15, 21 and 35 are products of two different bases (3 * 5, 3 * 7, 5 * 7). They catch a test
    // that merely divides by 3, 5 and 7 in turn instead of asking for a power of one of them.
    for (uint32_t g : {2u, 4u, 6u, 8u, 10u, 15u, 21u, 35u, 50u}) EXPECT_FALSE(ext2_group_has_super(true, g)) << g;
    EXPECT_TRUE(ext2_group_has_super(false, 10));
}

TEST(Ext2RecordTest, DirectoryEntriesTakeTheirRoundedLengthOrTheRestOfTheBlock) {
    // The 0xEE filling makes bytes that the function fails to write or clear show up in the checks
    // at the end.
    std::vector<uint8_t> block(1024, 0xEE);
    // An entry is 8 bytes of header plus the name, rounded up to a multiple of 4. "." needs 9 and
    // takes 12, ".." needs 10 and takes 12, and "lost+found" needs 18 and takes 20, so the
    // returned offsets are 12, 24 and 44.
    uint32_t at = ext2_dir_entry(block.data(), 0, 1024, false, 2, ".", 2);
    EXPECT_EQ(at, 12u);
    at = ext2_dir_entry(block.data(), at, 1024, false, 2, "..", 2);
    EXPECT_EQ(at, 24u);
    uint32_t lostFound = at;
    at = ext2_dir_entry(block.data(), at, 1024, false, 11, "lost+found", 2);
    EXPECT_EQ(at, 44u);
    // Writes the same entry again at offset 24, now as the last one of the block. Its length
    // becomes 1024 - 24 = 1000, because the entries of a directory block must together fill it.
    EXPECT_EQ(ext2_dir_entry(block.data(), lostFound, 1024, true, 11, "lost+found", 2), 1024u);
    EXPECT_EQ(le::U32(block.data() + 24), 11u);
    EXPECT_EQ(le::U16(block.data() + 28), 1000u);
    EXPECT_EQ(block[30], 10);
    EXPECT_EQ(block[31], 2);
    EXPECT_EQ(std::memcmp(block.data() + 32, "lost+found", 11), 0);  // with its terminating zero
    EXPECT_EQ(block[1023], 0);                                         // the rest is cleared
}

TEST(Ext2RecordTest, CountedMarksReachTheDiskOnCloseAndRepeatedMarksCountOnce) {
    TempDir dir;
    std::string image = MakeVolume(dir);
    std::string before = DumpHeader(image);
    // 64 inodes less the 11 in use on a new volume leave 53.
    ASSERT_NE(before.find("Free inodes:              53"), std::string::npos) << before;
    ImageDisk disk(image);
    CExt2Engine engine;
    Ext2FileSystem* fs = engine.OpenFileSystem(disk.handle(), 0, kFsUnit, 0);
    ASSERT_NE(fs, nullptr) << EngineLog();
    uint32_t block = ext2_find_free_block(fs);
    // The inode table ends at block 12, and the root directory and lost+found fill blocks 13 to
    // 25.
    EXPECT_EQ(block, 26u);  // mke2fs's first free block
    EXPECT_EQ(ext2_is_data_block(fs, 12), 0);  // inode table
    EXPECT_EQ(ext2_is_data_block(fs, 3), 0);   // block bitmap
    // Inode 20 is set twice and then cleared, and inode 21 is set once, so the net change is one
    // inode and the count must go from 53 to 52. Counting the repeated mark would leave 51.
    EXPECT_EQ(ext2_mark_inode(fs, 20, true, true), 1);
    EXPECT_EQ(ext2_mark_inode(fs, 20, true, true), 1);
    EXPECT_EQ(ext2_mark_inode(fs, 20, false, true), 1);
    EXPECT_EQ(ext2_mark_inode(fs, 21, true, true), 1);
    EXPECT_EQ(ext2_mark_inode(fs, 65, true, true), 0);  // beyond the inode count
    EXPECT_EQ(ext2_mark_block(fs, block, true, true), 1);
    EXPECT_NE(ext2_test_block(fs, block), 0);
    EXPECT_EQ(ext2_find_free_block(fs), block + 1);
    // The volume's 4096 blocks are numbered 0 to 4095, so 4096 is the first number past the end.
    EXPECT_EQ(ext2_mark_block(fs, 4096, true, true), 0);  // beyond the end
    uint32_t inodeBlock = 0, offset = 0;
    // Inodes count from 1, so inode 21 has index 20 and starts 20 * 128 = 2560 bytes into the
    // table: two whole blocks past block 5, which is block 7, at offset 512.
    ext2_inode_location(fs, 21, &inodeBlock, &offset);
    EXPECT_EQ(inodeBlock, 5u + 20 * 128 / 1024);
    EXPECT_EQ(offset, 20u * 128 % 1024);
    ext2_close(fs);
    std::string after = DumpHeader(image);
    EXPECT_NE(after.find("Free inodes:              52"), std::string::npos) << after;
    // Blocks 1 to 25 were in use and block 26 has been marked, which leaves 27 to 4095, or 4069
    // blocks. Block 0 lies before the first group and is not counted.
    EXPECT_NE(after.find("Free blocks:              4069"), std::string::npos) << after;
}

}  // namespace
