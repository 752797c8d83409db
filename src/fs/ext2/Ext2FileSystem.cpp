// The open ext2 file system: its superblock and group descriptors in memory, the metadata commit that
// writes them back with their backup copies, and the bitmap, inode and directory-entry operations the
// creation needs.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "util/BitMath.h"
#include "util/ByteOrder.h"
#include "base/ProcessServices.h"
#include "fs/ext2/Ext2Engine.h"

namespace {

// Superblock fields (byte offsets).
constexpr int kInodesCount = 0, kBlocksCount = 4, kRBlocksCount = 8, kFreeBlocks = 12, kFreeInodes = 16,
              kFirstDataBlock = 20, kLogBlockSize = 24, kBlocksPerGroup = 32, kInodesPerGroup = 40, kMagic = 56,
              kState = 58, kRevLevel = 76, kInodeSize = 88, kBlockGroupNr = 90, kFeatureCompat = 92,
              kFeatureIncompat = 96, kFeatureRoCompat = 100, kJournalInum = 224;
// Group descriptor fields.
constexpr int kGdBlockBitmap = 0, kGdInodeBitmap = 4, kGdInodeTable = 8, kGdFreeBlocks = 12, kGdFreeInodes = 14;

// The superblock is kept in its little-endian disk form, so fields are decoded at each use and the
// whole array can be written back as it stands.
uint32_t Sb32(const Ext2FileSystem* fs, int offset) { return le::U32(fs->superblock + offset); }
// Descriptors are 32 bytes each. The group isn't checked here, so callers must keep it below
// groupCount.
uint8_t* Gd(Ext2FileSystem* fs, uint32_t group) { return fs->groupDesc.data() + size_t{group} * 32; }
const uint8_t* Gd(const Ext2FileSystem* fs, uint32_t group) { return fs->groupDesc.data() + size_t{group} * 32; }

// Divides out the base until it no longer fits. 49 with base 7 goes to 7, then 1, and passes; 45
// with base 3 stops at 5 and fails. 1 passes for every base, 0 for none.
bool IsPowerOf(uint32_t n, uint32_t base) {
    while (n > 1 && n % base == 0) n /= base;
    return n == 1;
}

// With first block 1 and 8,192 blocks per group, group 3 starts at 24,577.
uint32_t FirstBlock(const Ext2FileSystem* fs, uint32_t group) {
    return Sb32(fs, kFirstDataBlock) + group * Sb32(fs, kBlocksPerGroup);
}

// A delta of -1 works through unsigned wraparound and the cast back to the field's width; nothing
// stops a count of 0 from wrapping to its maximum.
void Add16(uint8_t* p, int delta) { le::Put16(p, static_cast<uint16_t>(le::U16(p) + delta)); }
void Add32(uint8_t* p, int delta) { le::Put32(p, static_cast<uint32_t>(le::U32(p) + delta)); }

// Sets or clears one bit of a bitmap block; returns whether the bit changed.
int MarkBit(Ext2FileSystem* fs, uint32_t bitmapBlock, uint32_t bit, bool set, bool* changed) {
    // A failed read returns 0 and leaves *changed untouched. Setting a bit that is already set
    // still succeeds, with *changed false.
    Ext2Buffer* buffer = ext2_bread(fs->cache, bitmapBlock);
    if (!buffer) return 0;
    uint8_t& byte = buffer->data[bit / 8];
    // Bits count from the low end of each byte: bit 11 is mask 0x08 of byte 1.
    uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
    *changed = ((byte & mask) != 0) != set;
    byte = set ? (byte | mask) : (byte & ~mask);
    // The flag must be set while the buffer is still held, since after the release it may serve
    // another block.
    buffer->dirty = true;
    ext2_brelse(buffer, false);
    return 1;
}

// Checks the numbers the record is computed from, so no division or table walk can go wrong.
bool SaneSuperblock(const Ext2FileSystem* fs, uint32_t unit) {
    uint32_t logSize = Sb32(fs, kLogBlockSize);
    // Checked before the shift below uses it.
    if (logSize > 2) return false;  // the module handles 1, 2 and 4 KiB blocks
    uint32_t blockSize = 1024u << logSize;
    uint32_t first = Sb32(fs, kFirstDataBlock);
    uint32_t perGroup = Sb32(fs, kBlocksPerGroup), inodesPerGroup = Sb32(fs, kInodesPerGroup);
    // Every block position is computed from the caller's unit, so it must match the size the disk
    // records. The first data block is 1 for 1 KiB blocks, where the superblock fills block 1, and
    // 0 otherwise.
    if (unit != blockSize || first != (blockSize == 1024 ? 1u : 0u)) return false;
    // Both counts are divisors later, so zero is refused, and one bitmap block has to cover each
    // of them.
    if (perGroup < 8 || perGroup > 8 * blockSize || inodesPerGroup == 0 || inodesPerGroup > 8 * blockSize) return false;
    if (Sb32(fs, kBlocksCount) <= first) return false;
    // Revision 0 has no inode-size field; its records are 128 bytes by definition.
    if (Sb32(fs, kRevLevel) != 0 && le::U16(fs->superblock + kInodeSize) != kExt2InodeRecordBytes) return false;
    return true;
}

// Every group's bitmaps and inode table where the creation puts them, inside the file system.
bool LayoutIsKnown(Ext2FileSystem* fs) {
    uint32_t first = Sb32(fs, kFirstDataBlock);
    uint32_t table0 = le::U32(Gd(fs, 0) + kGdInodeTable);
    // Also keeps the subtraction below from wrapping. The offset may exceed the minimum, as long
    // as every group uses the same one.
    if (table0 < first + fs->descBlocks + 3) return false;
    uint32_t offset = table0 - first;
    if (uint64_t{offset} + fs->inodeTableBlocks > Sb32(fs, kBlocksPerGroup)) return false;
    fs->inodeTableOffset = offset;
    for (uint32_t g = 0; g < fs->groupCount; g++) {
        const uint8_t* gd = Gd(fs, g);
        // 64 bits, so the sums below can't wrap for a group near the 32-bit limit.
        uint64_t start = FirstBlock(fs, g);
        bool copy = ext2_group_has_super(fs->sparse, g);
        if (le::U32(gd + kGdInodeTable) != start + offset) return false;
        // With first block 1 and offset 4, group 0 must have its block bitmap at 3, its inode
        // bitmap at 4 and its table at 5. A group without a copy keeps the bitmaps in its first
        // two blocks.
        if (le::U32(gd + kGdInodeBitmap) != (copy ? start + offset - 1 : start + 1)) return false;
        if (le::U32(gd + kGdBlockBitmap) != (copy ? start + offset - 2 : start)) return false;
        if (start + offset + fs->inodeTableBlocks > Sb32(fs, kBlocksCount)) return false;
    }
    return true;
}

}  // namespace

// Sparse copies go to groups 0, 1 and the powers of 3, 5 and 7: 0, 1, 3, 5, 7, 9, 25, 27, 49 and
// so on. Creation, the layout check, the commit and the block search all rely on this one answer,
// so they must keep sharing it.
bool ext2_group_has_super(bool sparse, uint32_t group) {
    return !sparse || group == 0 || IsPowerOf(group, 3) || IsPowerOf(group, 5) || IsPowerOf(group, 7);
}

// Builds the in-memory record in stages: the superblock, its state and features, its numbers, then
// the cache and the descriptors. The smart pointer frees the record on an early return but not the
// cache, so each failure after the cache exists must destroy it explicitly. The caller owns the
// result and ends it with ext2_close.
Ext2FileSystem* CExt2Engine::OpenFileSystem(HANDLE device, uint64_t base, uint32_t unit, int openFlags) {
    std::unique_ptr<Ext2FileSystem> fs(new (std::nothrow) Ext2FileSystem);
    if (!fs) return nullptr;
    // The superblock is at byte 1,024 for every block size, so it can be read before the block
    // size is known.
    if (ext2_read_at(device, base + 1024, fs->superblock, sizeof fs->superblock) == 0) {
        ReportEngineMessage("Cannot read the ext2 superblock.");
        return nullptr;
    }
    if (le::U16(fs->superblock + kMagic) != 0xEF53) {
        ReportEngineMessage("No ext2 filesystem found.");
        return nullptr;
    }
    uint16_t state = le::U16(fs->superblock + kState);
    // State bit 2 records errors; the same bit in openFlags lets the caller open anyway.
    if ((state & 2) && !(openFlags & 2)) {
        ReportEngineMessage("Filesystem has errors!  You should run e2fsck.");
        return nullptr;
    }
    uint32_t compat = Sb32(fs.get(), kFeatureCompat), incompat = Sb32(fs.get(), kFeatureIncompat),
             roCompat = Sb32(fs.get(), kFeatureRoCompat);
    // State bit 1 means clean, and openFlags bit 1 stands in for it. Incompatible feature 4, a
    // journal awaiting recovery, can't be overridden.
    if (!((state | openFlags) & 1) || (incompat & 4)) {
        ReportEngineMessage("Filesystem was not cleanly unmounted! You should e2fsck.  Modifying an unclean "
                            "filesystem could cause severe corruption.");
        return nullptr;
    }
    fs->groupNumbers = Sb32(fs.get(), kRevLevel) != 0;
    // The accepted bits are journal and directory index, file type and recovery, sparse copies and
    // large files. Any other bit could mean structures these operations don't maintain.
    if ((compat & ~0x24u) || (incompat & ~0x06u) || (roCompat & ~0x03u)) {
        ReportEngineMessage("Filesystem has incompatible feature enabled.");
        return nullptr;
    }
    if (!SaneSuperblock(fs.get(), unit)) {
        ReportEngineMessage("This ext2 filesystem has a damaged superblock.");
        return nullptr;
    }
    fs->position = Ext2Position{device, base, unit};
    fs->log2BlockSize = static_cast<int>(Sb32(fs.get(), kLogBlockSize)) + 10;
    fs->cache = ext2_cache_create(fs->position, fs->log2BlockSize, cacheSizeKiB, hashWidth, fs.get());
    if (!fs->cache) {
        ReportEngineMessage("Error allocating buffer cache.");
        return nullptr;
    }
    uint64_t blocks = Sb32(fs.get(), kBlocksCount), first = Sb32(fs.get(), kFirstDataBlock),
             perGroup = Sb32(fs.get(), kBlocksPerGroup);
    fs->blockSize = 1u << fs->log2BlockSize;
    fs->groupCount = static_cast<uint32_t>(DivRoundUp(blocks - first, perGroup));
    fs->descBlocks = static_cast<uint32_t>(DivRoundUp(uint64_t{fs->groupCount} * 32, fs->blockSize));
    fs->inodeTableBlocks = static_cast<uint32_t>(
        DivRoundUp(uint64_t{Sb32(fs.get(), kInodesPerGroup)} * kExt2InodeRecordBytes, fs->blockSize));
    // Rounding up undoes the truncation made at creation: 25 reserved of 512 blocks gives 4.88, so
    // 5, and the commit turns 5 percent back into 25 blocks.
    fs->reservedPercent = static_cast<int>(DivRoundUp(uint64_t{Sb32(fs.get(), kRBlocksCount)} * 100, blocks));
    // The 3 stands for the superblock and the two bitmaps.
    fs->adminBlocks = fs->descBlocks + fs->inodeTableBlocks + 3;
    fs->sparse = (roCompat & 0x01) != 0;
    fs->journal = (compat & 0x04) != 0;
    fs->journalInode = fs->journal && Sb32(fs.get(), kJournalInum) != 0;
    try {
        fs->groupDesc.assign(size_t{fs->descBlocks} * fs->blockSize + fs->blockSize, 0);
    } catch (const std::bad_alloc&) {
        ext2_cache_destroy(fs->cache);
        return nullptr;
    }
    // The descriptor table starts in the block after the superblock's.
    if (ext2_read_at(device, base + uint64_t{unit} * (first + 1), fs->groupDesc.data(), fs->descBlocks * unit) == 0 ||
        !LayoutIsKnown(fs.get())) {
        ReportEngineMessage("This ext2 filesystem has a rather strange layout!");
        ext2_cache_destroy(fs->cache);
        return nullptr;
    }
    fs->cache->fs = fs.get();
    fs->dirty = 0;
    return fs.release();
}

// Writes the parts that are both dirty and in the mask, straight to the device. Returns 1 when
// there is nothing to do and 0 at the first failed transfer.
int ext2_commit_metadata(Ext2FileSystem* fs, int mask) {
    int work = mask & fs->dirty;
    if (work == 0) return 1;
    uint64_t blocks = Sb32(fs, kBlocksCount);
    le::Put32(fs->superblock + kRBlocksCount, static_cast<uint32_t>(uint64_t(fs->reservedPercent) * blocks / 100));
    std::vector<uint8_t> buffer(fs->blockSize);
    const Ext2Position& at = fs->position;
    // With blocks above 1 KiB the superblock shares block 0 with other bytes, which this read
    // preserves.
    if (ext2_read_at(at.device, at.base, buffer.data(), fs->blockSize) == 0) return 0;
    uint8_t* super = buffer.data() + (Sb32(fs, kFirstDataBlock) != 0 ? 0 : 1024);
    std::memcpy(super, fs->superblock, sizeof fs->superblock);
    // Without a backup bit in the mask only group 0 is visited.
    uint32_t groups = (mask & (kExt2BackupSuper | kExt2BackupDesc)) ? fs->groupCount : 1;
    for (uint32_t g = 0; g < groups; g++) {
        if (!ext2_group_has_super(fs->sparse, g)) continue;
        uint32_t start = FirstBlock(fs, g);
        if (fs->groupNumbers) le::Put16(super + kBlockGroupNr, static_cast<uint16_t>(g));
        // Backups are also written when the primary flag is among the work, but the loop only
        // reaches them if the mask asked for backups.
        int superBits = g == 0 ? kExt2PrimarySuper : kExt2PrimarySuper | kExt2BackupSuper;
        int descBits = g == 0 ? kExt2PrimaryDesc : kExt2PrimaryDesc | kExt2BackupDesc;
        if (work & superBits) {
            // The write goes around the cache, so the cache's buffer for this block is flushed
            // first.
            if (!ext2_bflush(fs->cache, start, 1)) return 0;
            if (ext2_write_at(at.device, at.base + uint64_t{at.unit} * start, buffer.data(), fs->blockSize) == 0)
                return 0;
        }
        if (work & descBits) {
            if (!ext2_bflush(fs->cache, start + 1, fs->descBlocks)) return 0;
            if (ext2_write_at(at.device, at.base + uint64_t{at.unit} * (start + 1), fs->groupDesc.data(),
                              at.unit * fs->descBlocks) == 0)
                return 0;
        }
    }
    // Reached only when every write succeeded; after a failure the flags stay set and a later
    // commit tries again.
    fs->dirty &= ~mask;
    return 1;
}

// Covers group 0's metadata and the cached blocks, leaving the backup flags set for ext2_close.
// The cache is synced even if the commit failed, and success needs both.
int ext2_sync(Ext2FileSystem* fs) {
    int committed = ext2_commit_metadata(fs, kExt2PrimarySuper | kExt2PrimaryDesc);
    int synced = ext2_sync_cache(fs->cache);
    return committed && synced;
}

// Accepts null. Commits backups too, then writes out the cache. Failures aren't reported, so a
// caller that needs to know must call ext2_sync first.
void ext2_close(Ext2FileSystem* fs) {
    if (!fs) return;
    ext2_commit_metadata(fs, kExt2AllMeta);
    ext2_sync(fs);
    ext2_cache_destroy(fs->cache);
    delete fs;
}

int ext2_mark_inode(Ext2FileSystem* fs, uint32_t inode, bool set, bool count) {
    if (inode == 0 || inode > Sb32(fs, kInodesCount)) return 0;
    uint32_t perGroup = Sb32(fs, kInodesPerGroup);
    // Inode numbers start at 1, so inode 11 is bit 10 of group 0 when groups hold more than 10
    // inodes.
    uint32_t group = (inode - 1) / perGroup;
    if (group >= fs->groupCount) return 0;
    bool changed = false;
    if (!MarkBit(fs, le::U32(Gd(fs, group) + kGdInodeBitmap), (inode - 1) % perGroup, set, &changed)) return 0;
    // Counts move only when the bit really changed, so marking an inode twice doesn't take it off
    // the free count twice.
    if (count && changed) {
        Add16(Gd(fs, group) + kGdFreeInodes, set ? -1 : 1);
        Add32(fs->superblock + kFreeInodes, set ? -1 : 1);
        fs->dirty = kExt2AllMeta;
    }
    return 1;
}

int ext2_mark_block(Ext2FileSystem* fs, uint32_t block, bool set, bool count) {
    uint32_t first = Sb32(fs, kFirstDataBlock);
    // This range check also keeps the group below groupCount, which was rounded up from the same
    // block count.
    if (block < first || block >= Sb32(fs, kBlocksCount)) return 0;
    uint32_t group = (block - first) / Sb32(fs, kBlocksPerGroup);
    bool changed = false;
    if (!MarkBit(fs, le::U32(Gd(fs, group) + kGdBlockBitmap), (block - first) % Sb32(fs, kBlocksPerGroup), set,
                 &changed))
        return 0;
    if (count && changed) {
        // Group and total counts move together, so the descriptors and the superblock stay
        // consistent.
        Add16(Gd(fs, group) + kGdFreeBlocks, set ? -1 : 1);
        Add32(fs->superblock + kFreeBlocks, set ? -1 : 1);
        fs->dirty |= kExt2AllMeta;
    }
    return 1;
}

int ext2_test_block(Ext2FileSystem* fs, uint32_t block) {
    uint32_t first = Sb32(fs, kFirstDataBlock);
    if (block < first || block >= Sb32(fs, kBlocksCount)) return 0;
    uint32_t group = (block - first) / Sb32(fs, kBlocksPerGroup), bit = (block - first) % Sb32(fs, kBlocksPerGroup);
    Ext2Buffer* buffer = ext2_bread(fs->cache, le::U32(Gd(fs, group) + kGdBlockBitmap));
    if (!buffer) return 0;
    // The result is the masked bit, not 1: a used block at bit 3 gives 8. Out-of-range blocks and
    // failed reads give 0, the same as a free block.
    int used = buffer->data[bit / 8] & (1u << (bit % 8));
    ext2_brelse(buffer, false);
    return used;
}

int ext2_is_data_block(const Ext2FileSystem* fs, uint32_t block) {
    uint32_t first = Sb32(fs, kFirstDataBlock);
    if (block < first) return 0;
    uint32_t group = (block - first) / Sb32(fs, kBlocksPerGroup), offset = (block - first) % Sb32(fs, kBlocksPerGroup);
    if (group >= fs->groupCount) return 0;
    const uint8_t* gd = Gd(fs, group);
    // Offsets 0 to descBlocks hold the superblock copy and the descriptors.
    if (ext2_group_has_super(fs->sparse, group) && offset <= fs->descBlocks) return 0;
    if (block == le::U32(gd + kGdBlockBitmap) || block == le::U32(gd + kGdInodeBitmap)) return 0;
    uint32_t table = le::U32(gd + kGdInodeTable);
    if (block >= table && block - table < fs->inodeTableBlocks) return 0;
    return 1;
}

// First fit from group 0 upward. It only finds the block; the caller has to mark it. A result of 0
// means full or a failed bitmap read.
uint32_t ext2_find_free_block(Ext2FileSystem* fs) {
    uint32_t blocks = Sb32(fs, kBlocksCount), perGroup = Sb32(fs, kBlocksPerGroup);
    for (uint32_t g = 0; g < fs->groupCount; g++) {
        if (le::U16(Gd(fs, g) + kGdFreeBlocks) == 0) continue;
        Ext2Buffer* bitmap = ext2_bread(fs->cache, le::U32(Gd(fs, g) + kGdBlockBitmap));
        if (!bitmap) return 0;
        uint32_t start = FirstBlock(fs, g), found = 0;
        // The search starts past the inode table. With one descriptor block, a 32-block table and
        // first block 1, that is offset 36, so on a new file system the root gets block 37 and
        // lost+found 38 to 49.
        for (uint32_t j = fs->adminBlocks; j < perGroup && start + j < blocks && !found; j++)
            if (ext2_is_data_block(fs, start + j) && !(bitmap->data[j / 8] & (1u << (j % 8)))) found = start + j;
        ext2_brelse(bitmap, false);
        if (found) return found;
        // The descriptor promised free blocks but the search found none; the next group is still
        // tried.
        ReportEngineMessage("Inconsistent group descriptors!");
    }
    ReportEngineMessage("Filesystem full!");
    return 0;
}

// With 1 KiB blocks, inode 11 has index 10 and byte position 1,280, so it lies in the table's
// second block at offset 256. Inode 0 would wrap, so callers must rule it out.
void ext2_inode_location(const Ext2FileSystem* fs, uint32_t inode, uint32_t* block, uint32_t* offset) {
    uint32_t index = inode - 1, perGroup = Sb32(fs, kInodesPerGroup);
    uint32_t position = (index % perGroup) * kExt2InodeRecordBytes;
    *block = le::U32(Gd(fs, index / perGroup) + kGdInodeTable) + (position >> fs->log2BlockSize);
    *offset = position & (fs->blockSize - 1);
}

int ext2_write_inode(Ext2FileSystem* fs, uint32_t inode, const uint8_t* record) {
    if (inode == 0 || inode > Sb32(fs, kInodesCount) || (inode - 1) / Sb32(fs, kInodesPerGroup) >= fs->groupCount)
        return 0;
    uint32_t block = 0, offset = 0;
    ext2_inode_location(fs, inode, &block, &offset);
    // The block is read first because it holds neighbouring inodes, 8 per 1 KiB, that must
    // survive. The inode bitmap isn't touched; marking is a separate call.
    Ext2Buffer* buffer = ext2_bread(fs->cache, block);
    if (!buffer) return 0;
    buffer->dirty = true;
    std::memcpy(buffer->data + offset, record, kExt2InodeRecordBytes);
    ext2_brelse(buffer, false);
    return 1;
}

uint32_t ext2_dir_entry(uint8_t* block, uint32_t start, uint32_t end, bool last, uint32_t inode, const char* name,
                        uint8_t fileType) {
    size_t nameLength = std::strlen(name);
    // The 8-byte header, the name and at least one spare byte are rounded up to a multiple of 4:
    // "." takes 12 bytes, a 10-letter name 20. The last entry takes all the room up to end
    // instead, since entries must fill the block.
    uint32_t length = last ? end - start : static_cast<uint32_t>((nameLength + 9 + 3) & ~size_t{3});
    std::memset(block + start, 0, length);
    le::Put32(block + start, inode);
    le::Put16(block + start + 4, static_cast<uint16_t>(length));
    block[start + 6] = static_cast<uint8_t>(nameLength);
    block[start + 7] = fileType;
    // Cuts the name off at the entry's end if the last entry's room is too short. Whether a
    // non-last entry fits before end isn't checked, so the caller must ensure it.
    std::memcpy(block + start + 8, name, std::min<size_t>(nameLength, length > 8 ? length - 8 : 0));
    // The return value is where the next entry starts.
    return start + length;
}
