// NTFS index records: the $INDEX_ROOT value, the index header that both the root and an INDX block
// carry, and the index entries it lists. Offsets only; every walk is bounded by the caller's limit.
#pragma once

#include <cstdint>

#include "util/ByteOrder.h"

namespace ntfs {

// $INDEX_ROOT value: attribute type 0, collation rule 4, index block size 8, clusters per block 12,
// then the index header at 16.
constexpr uint32_t kIndexRootHeader = 16;
inline uint32_t IndexRootCollationRule(const uint8_t* root) { return le::U32(root + 4); }
inline uint32_t IndexRootBlockSize(const uint8_t* root) { return le::U32(root + 8); }

// INDX block: "INDX", update sequence, log sequence number, its own VCN at 0x10, index header at 0x18.
constexpr uint32_t kIndexBlockHeader = 0x18;
inline int64_t IndexBlockVcn(const uint8_t* block) { return static_cast<int64_t>(le::U64(block + 0x10)); }

// Index header, offsets relative to the header itself.
struct IndexHeader {
    uint32_t entriesOffset = 0;
    uint32_t indexLength = 0;
    uint32_t allocatedSize = 0;
    uint32_t flags = 0;  // bit 0: a node whose entries have children
};
inline IndexHeader ReadIndexHeader(const uint8_t* header) {
    return {le::U32(header), le::U32(header + 4), le::U32(header + 8), le::U32(header + 12)};
}
constexpr uint32_t kIndexNodeHasChildren = 1;

// Index entry: length 8, key length 10, flags 12 (bit 0 has a child, bit 1 the last entry), key at
// 16, the child's VCN in the last 8 bytes of an entry with a child.
constexpr uint32_t kIndexEntryHeader = 16;
constexpr uint16_t kIndexEntryHasChild = 1;
constexpr uint16_t kIndexEntryLast = 2;
struct IndexEntry {
    uint16_t length = 0;
    uint16_t keyLength = 0;
    uint16_t flags = 0;
};
inline IndexEntry ReadIndexEntry(const uint8_t* entry) {
    return {le::U16(entry + 8), le::U16(entry + 10), le::U16(entry + 12)};
}
// The child VCN of an entry whose whole length lies inside the caller's bounds (length >= 24).
inline int64_t IndexEntryChildVcn(const uint8_t* entry, uint16_t length) {
    return static_cast<int64_t>(le::U64(entry + length - 8));
}

// A $FILE_NAME key: parent reference 0, the four times 8..0x27, allocated size 0x28, data size 0x30,
// file attributes 0x38, name length (units) 0x40, namespace 0x41, name 0x42.
constexpr uint32_t kFileNameNameLength = 0x40;
constexpr uint32_t kFileNameName = 0x42;

}  // namespace ntfs
