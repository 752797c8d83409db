// Creation of ext2 file systems, checked against e2fsck, dumpe2fs and debugfs: default and explicit
// block sizes, many groups with sparse copies, a dropped last group, the too-small refusal, an offset on
// the disk, and failed writes that end the creation with nothing returned.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "util/ByteOrder.h"
#include "base/ProcessServices.h"
#include "ext2_test_util.h"
#include "fs/ext2/Ext2Engine.h"

using namespace testsupport;
using namespace ext2test;

namespace {

// Fields are filled by position in the case tables, so their order matters: {1 + 256 * 3, 10, 256,
// 32} asks for 769 blocks of 2^10 bytes in groups of 256 blocks with 32 inodes each. A zero in
// log2, perGroup or inodesPerGroup leaves the choice to the engine, and so does -1 in sparse.
struct Request {
    uint32_t blocks = 0;
    int log2 = 0;
    uint32_t perGroup = 0, inodesPerGroup = 0;
    int sparse = -1;
    uint64_t base = 0;
    uint32_t unit = 0;  // 0: the expected block size
};

// The engine takes the 64-bit byte offset as two 32-bit halves, low half first: 1 MiB becomes
// 0x100000 and 0. The unit is a separate argument so that a test can pass one that disagrees with
// the block size.
Ext2FileSystem* Create(CExt2Engine& engine, HANDLE disk, const Request& r, uint32_t unit) {
    return engine.CreateFileSystem(disk, r.blocks, r.log2, r.perGroup, r.inodesPerGroup, r.sparse, -1, 0,
                                   static_cast<DWORD>(r.base), static_cast<DWORD>(r.base >> 32), unit);
}

// The file system copied out of the image, for the tools.
std::string Extract(const TempDir& dir, const std::string& image, uint64_t base, uint64_t bytes) {
    std::string volume = dir / "vol.img";
    // dd counts in 512-byte sectors here, so base and bytes must be multiples of 512 or the
    // division cuts them short. A base of 1 MiB gives skip=2048. The tools then find the file
    // system at offset 0 of its own file.
    RunCommand("dd if=" + ShellQuote(image) + " of=" + ShellQuote(volume) + " bs=512 skip=" +
               std::to_string(base / 512) + " count=" + std::to_string(bytes / 512) + " conv=sparse status=none");
    return volume;
}

// The newline before the field ties the match to the start of a line, so a name that ends another
// field's name is not taken by mistake. A missing field gives -1, which equals none of the
// expected values. The number parse skips the padding blanks and stops at the first character that
// is not a digit.
int64_t HeaderNumber(const std::string& header, const std::string& field) {
    size_t at = header.find("\n" + field + ":");
    if (at == std::string::npos) return -1;
    return std::stoll(header.substr(header.find(':', at) + 1));
}

TEST(Ext2CreateTest, CreatedFileSystemsPassTheToolsWithTheirGeometry) {
    struct Case {
        const char* name;
        Request request;
        // These are the expected results, and blocks may be lower than the request: 1 + 256 * 3 +
        // 5 = 774 blocks are asked for, but the five left over cannot form a group, so 769 remain.
        uint32_t blockSize, blocks, groups;
        std::vector<uint32_t> copies;  // groups expected to carry a backup superblock
    };
    // With 1 KiB blocks the first group starts at block 1, so 1 + 256 * n blocks fill exactly n
    // groups of 256. The 90-group case reaches up to group 81 = 3^4, which covers several powers
    // of 3, 5 and 7.
    const Case cases[] = {
        {"512 blocks default to 1 KiB", {512}, 1024, 512, 1, {}},
        {"513 blocks default to 4 KiB", {513}, 4096, 513, 1, {}},
        {"2 KiB blocks, two groups, at 1 MiB", {4000, 11, 0, 0, -1, 1 << 20}, 2048, 4000, 2, {1}},
        {"many sparse groups", {1 + 256 * 90, 10, 256, 32}, 1024, 1 + 256 * 90, 90, {1, 3, 5, 7, 9, 25, 27, 49, 81}},
        {"copies everywhere without sparse", {1 + 256 * 5, 10, 256, 32, 0}, 1024, 1 + 256 * 5, 5, {1, 2, 3, 4}},
        {"last group too small is dropped", {1 + 256 * 3 + 5, 10, 256, 32}, 1024, 1 + 256 * 3, 3, {1}},
        {"4 KiB blocks, several groups", {3072 * 3 + 100, 12, 0, 0}, 4096, 3072 * 3 + 100, 4, {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The image is sized from the requested blocks, not the expected ones, so a dropped last
        // group is the engine's decision and not a lack of disk space. 4096 spare bytes follow.
        uint64_t bytes = uint64_t{c.request.blocks} * c.blockSize;
        std::string image = MakeImage(dir, static_cast<int64_t>(c.request.base + bytes + 4096));
        {
            // This inner scope ends before the image is copied out, so the handle is closed and
            // the disk configuration is gone when the tools look at the result.
            ImageDisk disk(image);
            CExt2Engine engine;
            ClearEngineLog();
            Ext2FileSystem* fs = Create(engine, disk.handle(), c.request, c.blockSize);
            ASSERT_NE(fs, nullptr) << EngineLog();
            EXPECT_EQ(fs->groupCount, c.groups);
            // Closing writes the backup superblocks and descriptors, so it has to come before
            // e2fsck and dumpe2fs read the image.
            ext2_close(fs);
            EXPECT_TRUE(EngineLog().empty()) << EngineLog();
        }
        // Copies just the expected number of blocks. If the superblock claimed the dropped tail as
        // well, e2fsck would find the volume shorter than its block count.
        std::string volume = Extract(dir, image, c.request.base, uint64_t{c.blocks} * c.blockSize);
        int status = -1;
        // -f checks even a file system marked clean, and -n answers no to every question so that
        // nothing is repaired. Exit status 0 therefore means that no error was found.
        std::string fsck = RunCommand("e2fsck -fn " + ShellQuote(volume) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << fsck;
        std::string header = RunCommand("dumpe2fs -h " + ShellQuote(volume) + " 2>/dev/null");
        EXPECT_EQ(HeaderNumber(header, "Block size"), c.blockSize) << header;
        EXPECT_EQ(HeaderNumber(header, "Block count"), c.blocks);
        // Inodes 1 to 10 are reserved, with the root directory at 2 among them, and lost+found
        // takes inode 11. A new file system has thus used 11 inodes.
        EXPECT_EQ(HeaderNumber(header, "Free inodes"), HeaderNumber(header, "Inode count") - 11);
        // The superblock sits at byte 1024. With 1 KiB blocks that is block 1, while larger blocks
        // hold it inside block 0.
        EXPECT_EQ(HeaderNumber(header, "First block"), c.blockSize == 1024 ? 1 : 0);
        EXPECT_NE(header.find("Filesystem volume name:   <none>"), std::string::npos);
        std::string groups = RunCommand("dumpe2fs " + ShellQuote(volume) + " 2>/dev/null");
        // Starts at group 1 because group 0 holds the primary superblock, not a backup.
        for (uint32_t g = 1; g < c.groups; g++) {
            bool expected = std::find(c.copies.begin(), c.copies.end(), g) != c.copies.end();
            size_t at = groups.find("\nGroup " + std::to_string(g) + ":");
            ASSERT_NE(at, std::string::npos) << g;
            // Cutting the text at this group's block bitmap keeps a backup listed for the next
            // group from being counted for this one.
            std::string line = groups.substr(at, groups.find("Block bitmap", at) - at);  // the group's head
            EXPECT_EQ(line.find("Backup superblock") != std::string::npos, expected) << g << groups.substr(at, 200);
        }
        std::string listing = RunCommand("debugfs -R 'ls -l /' " + ShellQuote(volume) + " 2>&1");
        EXPECT_NE(listing.find(" lost+found"), std::string::npos) << listing;
        // 40755 is the octal mode of a directory (040000) with permissions rwxr-xr-x.
        EXPECT_NE(listing.find(" 40755 "), std::string::npos) << listing;
    }
}

TEST(Ext2CreateTest, TooSmallOrInvalidRequestsWriteNothing) {
    struct Case {
        const char* name;
        Request request;
        uint32_t unit;
        // An empty message means that the log must stay empty too, as for a request of zero
        // blocks.
        const char* message;
        // A size that is too small is logged without raising the error flag; invalid parameters
        // raise it.
        int errorFlag;
    };
    // The limits behind the cases: 8 inodes cannot hold the 11 a new file system uses, and a 1 KiB
    // bitmap block has 8192 bits, fewer than the 9000 blocks asked for per group.
    const Case cases[] = {
        {"no blocks", {0}, 1024, "", 0},
        {"one group without room for data", {14, 10, 0, 16}, 1024, "File system too small for ext2.", 0},
        {"one group with too few inodes", {200, 10, 0, 8}, 1024, "File system too small for ext2.", 0},
        {"unit unlike the block size", {512, 10}, 512, "Invalid ext2 creation parameters.", 1},
        {"groups larger than a bitmap covers", {20000, 10, 9000}, 1024, "Invalid ext2 creation parameters.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string image = MakeImage(dir, 1 << 20);
        ImageDisk disk(image);
        CExt2Engine engine;
        ClearEngineLog();
        EXPECT_EQ(Create(engine, disk.handle(), c.request, c.unit), nullptr);
        EXPECT_EQ(EngineLog(), c.message[0] ? std::string(c.message) + "\r\n" : "");
        EXPECT_EQ(g_bErrorOccurred, c.errorFlag);
        // tr drops the zero bytes and wc counts what is left, so a count of 0 proves that the
        // whole 1 MiB image is still zero.
        EXPECT_EQ(RunCommand("tr -d '\\000' < " + ShellQuote(image) + " | wc -c"), "0\n");
    }
}

// With 1 KiB blocks and 256 blocks per group, the primary superblock is block 1 and its
// descriptors block 2. Group 1 starts at 1 + 256 = 257, so its copies are blocks 257 and 258.
// Comparing the two pairs before and after the close shows when the backups are written.
TEST(Ext2CreateTest, SyncWritesOnlyThePrimaryMetadataAndCloseTheBackups) {
    TempDir dir;
    std::string image = MakeImage(dir, 4 << 20);
    ImageDisk disk(image);
    CExt2Engine engine;
    Request request{1 + 256 * 4, 10, 256, 32};
    Ext2FileSystem* fs = Create(engine, disk.handle(), request, 1024);
    ASSERT_NE(fs, nullptr) << EngineLog();
    // Byte 12 of the superblock is the 32-bit count of free blocks. The image file is read
    // directly, so this sees what has reached the disk and not the counts held in the record.
    auto freeBlocks = [&](uint32_t block) { return le::U32(ReadBytes(image, int64_t{block} * 1024 + 12, 4).data()); };
    // Group 0 has the first descriptor in the block, and byte 12 of a descriptor is that group's
    // 16-bit free block count.
    auto freeInGroup0 = [&](uint32_t descBlock) {
        return le::U16(ReadBytes(image, int64_t{descBlock} * 1024 + 12, 2).data());
    };
    // The creation synced the primary copies; group 1's copy still holds the counts before the root and
    // lost+found took their 13 blocks.
    EXPECT_EQ(freeBlocks(257), freeBlocks(1) + 13);
    EXPECT_EQ(freeInGroup0(258), freeInGroup0(2) + 13);
    ext2_close(fs);
    EXPECT_EQ(freeBlocks(257), freeBlocks(1));
    EXPECT_EQ(freeInGroup0(258), freeInGroup0(2));
    EXPECT_EQ(le::U16(ReadBytes(image, 257 * 1024 + 90, 2).data()), 1);  // the copy carries its group number
}

// A 1 KiB block n covers sectors 2n and 2n + 1. Sectors 1034-1035 are block 517, in group 2, which
// starts at block 513. Sectors 18-19 are block 9: in group 0 the superblock, descriptors and two
// bitmaps take blocks 1 to 4 and the table of 32 inodes of 128 bytes takes blocks 5 to 8. Each
// range stops the creation at a different stage.
TEST(Ext2CreateTest, FailedWritesEndTheCreationWithNothingReturned) {
    // Sectors of: a group's inode table, the primary superblock, the root directory's block (found by the
    // free-block search after group 0's tables).
    for (const char* range : {"failwrite=1034-1035", "failwrite=2-3", "failwrite=18-19"}) {
        SCOPED_TRACE(range);
        TempDir dir;
        std::string image = MakeImage(dir, 1 << 20);
        ImageDisk disk(image, range);
        CExt2Engine engine;
        ClearEngineLog();
        EXPECT_EQ(Create(engine, disk.handle(), Request{1 + 256 * 3, 10, 256, 32}, 1024), nullptr);
    }
}

}  // namespace
