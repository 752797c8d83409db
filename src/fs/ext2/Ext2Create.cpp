// Creation of an empty ext2 file system (revision 1): group sizing, the bitmaps and inode tables of every
// group, the superblock with its copies and descriptor tables, then the root directory and lost+found.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "util/BitMath.h"
#include "util/ByteOrder.h"
#include "base/ProcessServices.h"
#include "fs/ext2/Ext2Engine.h"

namespace {

// Writes an empty ext2 file system to a region of a device and hands it back open.
// CreateFileSystem first settles every size in a Geometry, which the writing helpers only read.
// The group tables go out before the superblock, because laying them out yields the free-block
// total the superblock records. The result is then opened like an existing file system, and the
// reserved inodes, the root directory and lost+found are added through the cached bitmap and inode
// operations, which keep the free counts in step. A failure gives null and may leave the region
// partly written.
constexpr uint32_t kRootInode = 2, kLostFoundInode = 11, kLostFoundBlocks = 12;

struct Geometry {
    uint32_t blocks = 0, first = 0, perGroup = 0, inodesPerGroup = 0, groups = 0;
    uint32_t blockSize = 0, descBlocks = 0, tableBlocks = 0;
    bool sparse = true;
    int log2BlockSize = 0;
};

// Fills everything but the free-block count at offset 12, which the caller adds once
// WriteGroupTables has summed it. The free-inode count starts equal to the total; marking inodes 1
// to 11 later brings it down.
void BuildSuperblock(const Geometry& geo, int reservedPercent, uint8_t* sb) {
    std::memset(sb, 0, 1024);
    uint32_t inodes = geo.groups * geo.inodesPerGroup;
    le::Put32(sb + 0, inodes);
    le::Put32(sb + 4, geo.blocks);
    // The product is taken in 64 bits because blocks times percent can pass 32 bits. The division
    // truncates: 5 percent of 512 blocks is 25.
    le::Put32(sb + 8, static_cast<uint32_t>(uint64_t{geo.blocks} * static_cast<uint64_t>(reservedPercent) / 100));
    le::Put32(sb + 16, inodes);
    le::Put32(sb + 20, geo.first);
    le::Put32(sb + 24, static_cast<uint32_t>(geo.log2BlockSize - 10));
    le::Put32(sb + 28, static_cast<uint32_t>(geo.log2BlockSize - 10));
    le::Put32(sb + 32, geo.perGroup);
    le::Put32(sb + 36, geo.perGroup);
    le::Put32(sb + 40, geo.inodesPerGroup);
    le::Put16(sb + 54, 30);
    le::Put16(sb + 56, 0xEF53);
    // State 1 means cleanly unmounted; OpenFileSystem refuses the new file system without it when
    // called with no flags.
    le::Put16(sb + 58, 1);
    le::Put16(sb + 60, 1);
    le::Put32(sb + 76, 1);
    le::Put32(sb + 84, kLostFoundInode);
    le::Put16(sb + 88, kExt2InodeRecordBytes);
    // Directory entries carry a file-type byte under this feature, which is why the entries below
    // are written with type 2, directory.
    le::Put32(sb + 96, 0x0002);
    le::Put32(sb + 100, geo.sparse ? 0x0001 : 0);
    GUID guid{};
    CoCreateGuid(&guid);
    uint8_t* uuid = sb + 104;
    for (int i = 0; i < 4; i++) uuid[i] = static_cast<uint8_t>(guid.Data1 >> (24 - 8 * i));
    uuid[6] = static_cast<uint8_t>(guid.Data2 >> 8);
    uuid[7] = static_cast<uint8_t>(guid.Data2);
    uuid[10] = static_cast<uint8_t>(guid.Data3 >> 8);
    uuid[11] = static_cast<uint8_t>(guid.Data3);
    std::memcpy(uuid + 12, guid.Data4, 4);
}

// Writes every group's bitmaps and zeroed inode table and fills its descriptor; returns the free blocks.
bool WriteGroupTables(HANDLE device, uint64_t base, const Geometry& geo, uint8_t* table, uint32_t* freeBlocks) {
    uint32_t unit = geo.blockSize, bits = 8 * geo.blockSize, D = geo.descBlocks, I = geo.tableBlocks;
    std::vector<uint8_t> blockBitmap(unit), inodeBitmap(unit, 0), zeros(size_t{unit} * I, 0);
    // Bits past the group's inode count are set so that they can't be allocated. The same bitmap
    // block serves every group, since no inode is in use yet.
    SetBitRange(inodeBitmap.data(), geo.inodesPerGroup, bits);
    *freeBlocks = 0;
    for (uint32_t g = 0; g < geo.groups; g++) {
        uint32_t start = geo.first + g * geo.perGroup;
        uint32_t n = std::min(geo.perGroup, geo.blocks - start);
        bool copy = ext2_group_has_super(geo.sparse, g);
        // With a superblock copy the bitmaps follow the copy and its D descriptor blocks; without
        // one they move to the group's first two blocks. The inode table stays at offset D + 3
        // either way, a rule LayoutIsKnown checks on opening.
        uint32_t blockBitmapAt = copy ? start + D + 1 : start, inodeBitmapAt = copy ? start + D + 2 : start + 1;
        uint32_t tableAt = start + D + 3;
        // With D = 1 and I = 32, a group with a copy loses 36 blocks and one without loses 34.
        uint32_t overhead = I + 2 + (copy ? D + 1 : 0);
        std::fill(blockBitmap.begin(), blockBitmap.end(), 0);
        if (copy) SetBitRange(blockBitmap.data(), 0, D + 1);
        SetBitRange(blockBitmap.data(), blockBitmapAt - start, blockBitmapAt - start + 1);
        SetBitRange(blockBitmap.data(), inodeBitmapAt - start, inodeBitmapAt - start + 1);
        SetBitRange(blockBitmap.data(), D + 3, D + 3 + I);
        // The last group may be short, so the bits past its n blocks are marked used. In a full
        // group whose size equals the bitmap's bit count the range is empty.
        SetBitRange(blockBitmap.data(), n, bits);
        if (ext2_write_at(device, ext2_block_position(base, unit, blockBitmapAt), blockBitmap.data(), unit) == 0 ||
            ext2_write_at(device, ext2_block_position(base, unit, inodeBitmapAt), inodeBitmap.data(), unit) == 0 ||
            ext2_write_at(device, ext2_block_position(base, unit, tableAt), zeros.data(), unit * I) == 0)
            return false;
        uint8_t* gd = table + size_t{g} * 32;
        std::memset(gd, 0, 32);
        le::Put32(gd + 0, blockBitmapAt);
        le::Put32(gd + 4, inodeBitmapAt);
        le::Put32(gd + 8, tableAt);
        le::Put16(gd + 12, static_cast<uint16_t>(n - overhead));
        le::Put16(gd + 14, static_cast<uint16_t>(geo.inodesPerGroup));
        *freeBlocks += n - overhead;
    }
    return true;
}

bool WriteSuperblockCopies(HANDLE device, uint64_t base, const Geometry& geo, const uint8_t* sb, const uint8_t* table) {
    uint32_t unit = geo.blockSize;
    std::vector<uint8_t> block(unit, 0);
    uint8_t* super = block.data();
    if (geo.first == 0) {  // larger blocks: the copy sits at byte 1,024 of the file system's first block
        // Block 0 also holds the 1,024 bytes ahead of the superblock, so it is read first and
        // those bytes go back unchanged.
        if (ext2_read_at(device, base, block.data(), unit) == 0) return false;
        super += 1024;
    }
    std::memcpy(super, sb, 1024);
    for (uint32_t g = 0; g < geo.groups; g++) {
        if (!ext2_group_has_super(geo.sparse, g)) continue;
        uint32_t start = geo.first + g * geo.perGroup;
        // Each copy names the group it lies in, so the field changes before each write.
        le::Put16(super + 90, static_cast<uint16_t>(g));
        if (ext2_write_at(device, ext2_block_position(base, unit, start), block.data(), unit) == 0 ||
            ext2_write_at(device, ext2_block_position(base, unit, start + 1), table, unit * geo.descBlocks) == 0)
            return false;
    }
    return true;
}

void DirectoryInode(uint8_t* inode, uint32_t size, uint16_t links, const uint32_t* blocks, uint32_t blockCount) {
    std::memset(inode, 0, kExt2InodeRecordBytes);
    uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    // Mode 0x41ED is a directory with permissions 0755.
    le::Put16(inode + 0, 0x41ED);
    le::Put32(inode + 4, size);
    le::Put32(inode + 8, now);
    le::Put32(inode + 12, now);
    le::Put32(inode + 16, now);
    le::Put16(inode + 26, links);
    // The inode counts its space in 512-byte sectors, whatever the block size: 12 blocks of 1 KiB
    // give 24.
    le::Put32(inode + 28, size / 512);
    // Offset 40 starts the twelve direct block pointers. lost+found uses exactly twelve blocks, so
    // no indirect block is needed.
    for (uint32_t i = 0; i < blockCount; i++) le::Put32(inode + 40 + 4 * i, blocks[i]);
}

// A free data block, marked used and counted; 0 when there is none.
uint32_t TakeBlock(Ext2FileSystem* fs) {
    uint32_t block = ext2_find_free_block(fs);
    // Marking at once matters: the next search would otherwise return the same block.
    if (block == 0 || !ext2_mark_block(fs, block, true, true)) return 0;
    return block;
}

void CountDirectory(Ext2FileSystem* fs) {
    // Offset 16 of group 0's descriptor is its count of directories. The superblock has no such
    // total, so only the descriptor flags are raised.
    uint8_t* used = fs->groupDesc.data() + 16;
    le::Put16(used, static_cast<uint16_t>(le::U16(used) + 1));
    fs->dirty |= kExt2PrimaryDesc | kExt2BackupDesc;
}

bool MakeRoot(Ext2FileSystem* fs) {
    uint32_t block = TakeBlock(fs);
    if (block == 0) return false;
    Ext2Buffer* buffer = ext2_getblk(fs->cache, block);
    if (!buffer) return false;
    uint32_t at = ext2_dir_entry(buffer->data, 0, fs->blockSize, false, kRootInode, ".", 2);
    at = ext2_dir_entry(buffer->data, at, fs->blockSize, false, kRootInode, "..", 2);
    // The last entry must stretch to the end of the block. With 1 KiB blocks "." and ".." take 12
    // bytes each, and this one gets the remaining 1,000. It names inode 11 before MakeLostFound
    // has written that inode.
    ext2_dir_entry(buffer->data, at, fs->blockSize, true, kLostFoundInode, "lost+found", 2);
    if (!ext2_brelse(buffer, true)) return false;
    uint8_t inode[kExt2InodeRecordBytes];
    // Three links: the root's own "." and "..", and the ".." of lost+found.
    DirectoryInode(inode, fs->blockSize, 3, &block, 1);
    if (!ext2_write_inode(fs, kRootInode, inode)) return false;
    CountDirectory(fs);
    return true;
}

bool MakeLostFound(Ext2FileSystem* fs) {
    uint32_t blocks[kLostFoundBlocks];
    // All twelve blocks are reserved before any is filled, so running out of space ends the work
    // before a directory block is written.
    for (uint32_t& block : blocks)
        if ((block = TakeBlock(fs)) == 0) return false;
    for (uint32_t i = 0; i < kLostFoundBlocks; i++) {
        Ext2Buffer* buffer = ext2_getblk(fs->cache, blocks[i]);
        if (!buffer) return false;
        if (i == 0) {
            uint32_t at = ext2_dir_entry(buffer->data, 0, fs->blockSize, false, kLostFoundInode, ".", 2);
            ext2_dir_entry(buffer->data, at, fs->blockSize, true, kRootInode, "..", 2);
        } else {
            // Only the record length is set here. The entry counts as empty through inode number
            // 0, so the buffer must arrive zeroed.
            le::Put16(buffer->data + 4, static_cast<uint16_t>(fs->blockSize));  // one empty entry
        }
        if (!ext2_brelse(buffer, true)) return false;
    }
    uint8_t inode[kExt2InodeRecordBytes];
    DirectoryInode(inode, kLostFoundBlocks * fs->blockSize, 2, blocks, kLostFoundBlocks);
    if (!ext2_write_inode(fs, kLostFoundInode, inode)) return false;
    CountDirectory(fs);
    return true;
}

void ReportTooSmall() {
    const char* text = "File system too small for ext2.";
    if (g_pszEngineMessage) std::snprintf(g_pszEngineMessage, 256, "%s", text);
    g_strEngineLog += std::string(text) + "\r\n";
}

}  // namespace

Ext2FileSystem* CExt2Engine::CreateFileSystem(HANDLE device, UINT blocks, int log2BlockSize, UINT blocksPerGroup,
                                              UINT inodesPerGroup, int sparse, int reservedPercent, int spare,
                                              DWORD baseLow, DWORD baseHigh, UINT unit) {
    (void)spare;
    ResetCacheSettings();
    if (blocks == 0) return nullptr;
    Geometry geo;
    geo.log2BlockSize = log2BlockSize != 0 ? log2BlockSize : (blocks <= 512 ? 10 : 12);
    geo.perGroup = blocksPerGroup != 0 ? blocksPerGroup : static_cast<uint32_t>(geo.log2BlockSize) * 256;
    if (reservedPercent == -1) reservedPercent = 5;
    // The tests run left to right, so the block-size exponent is known to be 10 to 12 before it is
    // used as a shift. A group can't exceed 8 * blockSize blocks, the number of bits in its one
    // bitmap block.
    if (geo.log2BlockSize < 10 || geo.log2BlockSize > 12 || unit != (1u << geo.log2BlockSize) ||
        geo.perGroup < 8 || geo.perGroup > 8u << geo.log2BlockSize || reservedPercent < 0 || reservedPercent > 50) {
        ReportEngineMessage("Invalid ext2 creation parameters.");
        return nullptr;
    }
    geo.blockSize = 1u << geo.log2BlockSize;
    geo.first = geo.log2BlockSize == 10 ? 1 : 0;
    geo.sparse = sparse != 0;  // -1 chooses sparse copies
    geo.blocks = blocks;
    uint64_t base = (uint64_t{baseHigh} << 32) | baseLow;
    // Keeps the unsigned subtraction blocks - first above zero: a single 1 KiB block is refused
    // here.
    if (blocks <= geo.first) {
        ReportTooSmall();
        return nullptr;
    }
    // The counts below fit the 32-bit fields: each is a 32-bit block count, or a bounded inode
    // count, divided by at least 8.
    geo.groups = static_cast<uint32_t>(DivRoundUp(blocks - geo.first, geo.perGroup));
    uint32_t inodesPerBlock = geo.blockSize / kExt2InodeRecordBytes;
    // The default is one inode for every two blocks of an average group, rounded up to fill whole
    // table blocks. For 512 blocks of 1 KiB in one group that is 256 inodes, at 8 per block a
    // table of 32 blocks.
    geo.inodesPerGroup = inodesPerGroup != 0
                             ? inodesPerGroup
                             : static_cast<uint32_t>(DivRoundUp(blocks / geo.groups / 2, inodesPerBlock)) *
                                   inodesPerBlock;
    // One bitmap block must cover a group's inodes, and the total must fit the superblock's 32-bit
    // count.
    if (geo.inodesPerGroup > 8 * geo.blockSize || uint64_t{geo.inodesPerGroup} * geo.groups > UINT32_MAX) {
        ReportEngineMessage("Invalid ext2 creation parameters.");
        return nullptr;
    }
    geo.tableBlocks =
        static_cast<uint32_t>(DivRoundUp(uint64_t{geo.inodesPerGroup} * kExt2InodeRecordBytes, geo.blockSize));
    geo.descBlocks = static_cast<uint32_t>(DivRoundUp(uint64_t{geo.groups} * 32, geo.blockSize));
    // Every group keeps its inode table after room for the descriptor blocks, copy or not, so a group
    // must reach past that table.
    uint32_t layoutEnd = geo.descBlocks + 3 + geo.tableBlocks;
    uint32_t lastSize = (blocks - geo.first) % geo.perGroup;
    if (lastSize == 0) lastSize = geo.perGroup;
    // A last group too short for its own tables is dropped with its blocks. With 8,203 blocks of 1
    // KiB in groups of 8,192, the last group has 10 blocks against a layout end of 261, so one
    // group and 8,193 blocks remain. A sole group dropped this way leaves zero groups, caught
    // next.
    if (layoutEnd >= lastSize) {
        geo.groups--;
        geo.blocks -= lastSize;
        lastSize = geo.perGroup;
    }
    if (geo.groups == 0 || layoutEnd >= geo.perGroup ||
        (geo.groups == 1 && (lastSize - layoutEnd < 8 || geo.inodesPerGroup < 16))) {
        ReportTooSmall();
        return nullptr;
    }
    // Dropping a group can save a descriptor block: at 1 KiB, 33 groups need two and 32 need one.
    // OpenFileSystem derives the number from the group count, so both must agree.
    geo.descBlocks = static_cast<uint32_t>(DivRoundUp(uint64_t{geo.groups} * 32, geo.blockSize));

    std::vector<uint8_t> table;
    try {
        // The extra block covers the rounding when the table is written in whole blocks.
        table.assign(size_t{geo.groups} * 32 + geo.blockSize, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    uint8_t sb[1024];
    BuildSuperblock(geo, reservedPercent, sb);
    uint32_t freeBlocks = 0;
    if (!WriteGroupTables(device, base, geo, table.data(), &freeBlocks)) return nullptr;
    le::Put32(sb + 12, freeBlocks);
    // Until this call no superblock has been written, so an earlier failure leaves none of the new
    // ones behind.
    if (!WriteSuperblockCopies(device, base, geo, sb, table.data())) return nullptr;

    Ext2FileSystem* fs = OpenFileSystem(device, base, unit, 0);
    if (!fs) return nullptr;
    bool made = true;
    // Inodes 1 to 10 are reserved by ext2, and 11 is lost+found.
    for (uint32_t inode = 1; inode <= kLostFoundInode && made; inode++) made = ext2_mark_inode(fs, inode, true, true);
    // ext2_sync commits group 0's metadata only; the backup copies get the final counts when
    // ext2_close runs.
    made = made && MakeRoot(fs) && MakeLostFound(fs) && ext2_sync(fs);
    if (!made) {
        ext2_close(fs);
        return nullptr;
    }
    // The caller owns the open file system and must end it with ext2_close.
    return fs;
}
