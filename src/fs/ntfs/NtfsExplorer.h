// The folder browser of the NTFS engine: a tree of directory entries read lazily, one folder at a
// time, from each folder's $I30 index (the entries of its index root and of its index blocks). It
// only reads: the volume is mounted for the length of one call, write-free, and the engine's stop
// points are off meanwhile, so a browse never consumes a stop request meant for a running job.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct NtfsVolumeRecord;
struct NtfsAttr;

constexpr uint64_t kNtfsDirEntryFolder = 0x10;
constexpr uint64_t kNtfsDirEntryFile = 0x20;

struct NtfsCalendar {
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// One folder or file of a browsed folder (UTF-8 name, as the index entry holds it).
struct NtfsDirEntry {
    std::string name;
    uint64_t kind = 0;  // kNtfsDirEntryFolder, kNtfsDirEntryFile, 0 for the root holder and the root
    uint64_t recordNumber = 0;
    uint64_t size = 0;
    std::string sizeText;
    NtfsCalendar created, modified;  // local time
    NtfsDirEntry* next = nullptr;
    NtfsDirEntry* firstChild = nullptr;
    NtfsDirEntry* previous = nullptr;
    NtfsDirEntry* parent = nullptr;
};

// One component of the selected path, the root item's text first.
struct NtfsPathNode {
    std::string name;
    int32_t length = 0;  // characters with the terminating zero
    NtfsPathNode* next = nullptr;
    NtfsPathNode* previous = nullptr;
};

// How one folder read went; the entries read are kept in every case.
enum class NtfsFolderRead {
    kRead,            // every part of the index was read
    kPartial,         // some index blocks were unreadable or damaged and were passed over
    kNotAFolder,      // the record is no folder (no $I30 index root) or an extent record
    kUnreadable,      // the record or its index root could not be read
    kOutOfMemory,     // memory ran out: the walk ended, without the entries of the node it was in
};

// Reads the listed entries of folder `record`: the entries of the index root and of every index
// block the index bitmap marks in use, in that order; short DOS names, the system files and "."
// are left out. A block whose update sequence does not match is skipped, and every entry is
// bounded by the node that holds it. When memory runs out, "Can not get more memory." is shown
// and the walk ends: the nodes read before stay, the entries of the node being read are dropped.
NtfsFolderRead NtfsReadFolderEntries(NtfsVolumeRecord* vol, uint64_t record, int64_t partitionOffset,
                                     std::vector<NtfsDirEntry*>* out);

// Reads the entries of the index blocks of a folder's open $I30 index allocation that its open
// $I30 bitmap marks in use, blocks of `blockSize` bytes; false when the size is unusable, the
// bitmap cannot be read, or a block was unreadable or damaged (passed over, the others read), or
// memory ran out (shown to the user; the walk ends there, earlier blocks kept).
bool NtfsReadIndexBlocks(NtfsAttr* allocation, NtfsAttr* bitmap, uint32_t blockSize, int64_t partitionOffset,
                         std::vector<NtfsDirEntry*>* out);

// Decodes the entries of one index node (the bytes from its index header on, `bytes` long) into
// `out`; false when an entry runs past the node (the entries before it are kept), or when memory
// runs out ("Can not get more memory." shown, none of the node's entries kept).
bool NtfsDecodeIndexNode(const uint8_t* header, uint32_t bytes, std::vector<NtfsDirEntry*>* out);

// Replaces how a listed entry is allocated (nullptr: the default), so that running out of memory
// can be tried at a chosen entry. The allocator answers nullptr when there is no memory.
void NtfsSetDirEntryAllocator(NtfsDirEntry* (*allocate)());

// Frees a whole entry tree: the entry, its siblings after it and everything below them.
void NtfsFreeDirEntries(NtfsDirEntry* first);
