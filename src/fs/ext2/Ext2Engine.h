// The ext2 module: creates an empty ext2 file system (revision 1) on a region of a disk. Block I/O goes
// through its own positioned transfers and a small hashed write-back cache; nothing else of the program
// reaches it yet.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32/win32.h"

struct Ext2BufferCache;
struct Ext2FileSystem;

// Where the file system lies: block n is at byte base + unit * n of the device (unit = block size).
struct Ext2Position {
    HANDLE device = INVALID_HANDLE_VALUE;
    uint64_t base = 0;
    uint32_t unit = 0;
};

inline uint64_t ext2_block_position(uint64_t base, uint32_t unit, uint32_t block) {
    return base + uint64_t{unit} * block;
}

// Every inode record is this long (revision 1 with the classic inode size).
constexpr uint32_t kExt2InodeRecordBytes = 128;

struct Ext2Buffer {
    Ext2Buffer* next = nullptr;  // circular hash chain
    Ext2Buffer* prev = nullptr;
    uint8_t* data = nullptr;
    uint32_t block = 0;
    int refs = 0;
    bool dirty = false;
    Ext2BufferCache* owner = nullptr;
    bool allocated = false;
};

struct Ext2BufferCache {
    Ext2Buffer* lastUsed = nullptr;
    std::vector<Ext2Buffer> heads;
    std::vector<Ext2Buffer*> chains;
    Ext2FileSystem* fs = nullptr;
    int count = 0;
    int allocated = 0;
    std::vector<uint8_t> memory;
    uint32_t hashMask = 0;
    Ext2Position position;
};

// Dirty metadata flags of an open file system.
enum : int {
    kExt2PrimarySuper = 1,
    kExt2BackupSuper = 2,
    kExt2PrimaryDesc = 4,
    kExt2BackupDesc = 8,
    kExt2AllMeta = 15,
};

struct Ext2FileSystem {
    Ext2Position position;
    uint8_t superblock[1024] = {};
    std::vector<uint8_t> groupDesc;  // group count * 32 bytes and one block of room
    Ext2BufferCache* cache = nullptr;
    int dirty = 0;
    bool groupNumbers = false;
    bool sparse = false;
    bool journal = false;
    bool journalInode = false;
    uint32_t blockSize = 0;
    int log2BlockSize = 0;
    uint32_t adminBlocks = 0;
    uint32_t descBlocks = 0;
    uint32_t inodeTableOffset = 0;
    uint32_t inodeTableBlocks = 0;
    uint32_t groupCount = 0;
    int reservedPercent = 0;
};

class CExt2Engine {
public:
    CExt2Engine();

    uint8_t bitMasks[8];
    int cacheSizeKiB = 0;  // block cache size
    int hashWidth = 0;     // the hash index has 2^hashWidth chains

    // Sets the cache size and hash width used by the next open to the creation's values.
    void ResetCacheSettings();

    Ext2FileSystem* OpenFileSystem(HANDLE device, uint64_t base, uint32_t unit, int openFlags);
    Ext2FileSystem* CreateFileSystem(HANDLE device, UINT blocks, int log2BlockSize, UINT blocksPerGroup,
                                     UINT inodesPerGroup, int sparse, int reservedPercent, int spare, DWORD baseLow,
                                     DWORD baseHigh, UINT unit);
};

// ---- Positioned transfers and the block cache ----------------------------------------------------
// Whole transfers at a byte position; the result is the number of bytes moved, 0 unless all were.
int64_t ext2_read_at(HANDLE device, uint64_t position, void* buffer, uint32_t length);
int64_t ext2_write_at(HANDLE device, uint64_t position, const void* data, uint32_t length);

// A cache of cacheKiB KiB of blocks (at least one buffer) with 2^hashWidth chains, or null.
Ext2BufferCache* ext2_cache_create(const Ext2Position& position, int log2BlockSize, int cacheKiB, int hashWidth,
                                   Ext2FileSystem* fs);
void ext2_cache_destroy(Ext2BufferCache* cache);
Ext2Buffer* ext2_bread(Ext2BufferCache* cache, uint32_t block);
Ext2Buffer* ext2_getblk(Ext2BufferCache* cache, uint32_t block);
int ext2_brelse(Ext2Buffer* buffer, bool forget);
int ext2_bflush(Ext2BufferCache* cache, uint32_t first, uint32_t count);
int ext2_sync_cache(Ext2BufferCache* cache);
int64_t ext2_bwrite(Ext2Buffer* buffer);

// ---- File-system record and metadata -------------------------------------------------------------
bool ext2_group_has_super(bool sparse, uint32_t group);
int ext2_commit_metadata(Ext2FileSystem* fs, int mask);
int ext2_sync(Ext2FileSystem* fs);
void ext2_close(Ext2FileSystem* fs);
int ext2_mark_inode(Ext2FileSystem* fs, uint32_t inode, bool set, bool count);
int ext2_mark_block(Ext2FileSystem* fs, uint32_t block, bool set, bool count);
int ext2_test_block(Ext2FileSystem* fs, uint32_t block);
int ext2_is_data_block(const Ext2FileSystem* fs, uint32_t block);
uint32_t ext2_find_free_block(Ext2FileSystem* fs);
void ext2_inode_location(const Ext2FileSystem* fs, uint32_t inode, uint32_t* block, uint32_t* offset);
int ext2_write_inode(Ext2FileSystem* fs, uint32_t inode, const uint8_t* record);
uint32_t ext2_dir_entry(uint8_t* block, uint32_t start, uint32_t end, bool last, uint32_t inode, const char* name,
                        uint8_t fileType);
