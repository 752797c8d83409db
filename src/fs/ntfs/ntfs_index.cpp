// Index lookup: a key searched in an NTFS B+ tree index ($INDEX_ROOT and the INDX blocks of
// $INDEX_ALLOCATION), ordered by the index's collation rule. The inode write-back uses it to find
// the directory entries that name an inode.
#include <algorithm>
#include <cstring>

#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "ondisk/NtfsIndex.h"
#include "ondisk/NtfsMftRecord.h"

namespace {

// Finds a key in an index tree and compares keys under the index's collation rule.
// ntfs_lookup_index_entry scans the root node inside the MFT record and, as long as the scan stops
// at an entry with a child, reads that child's block and scans it in the same way. ScanNode does
// the walk within a node and relies on ntfs_collate_keys for the order. The index context carries
// the outcome, and its inRoot field tells ntfs_index_ctx_set_dirty whether the entry lives in the
// MFT record or in a block.
constexpr int kCollationBinary = 0, kCollationFileName = 1, kCollationU32 = 0x10;
// A real index is a few levels deep; a child VCN that leads back up would descend for ever.
constexpr int kMaxIndexDepth = 64;
// The unit of an index block's VCN where the block is smaller than a cluster: 512 bytes, whatever
// the sector size.
constexpr uint32_t kIndexVcnUnitBytes = 512;

// The name of a FILE_NAME key, copied out of possibly unaligned bytes; false when the key is too
// short to hold the name it claims.
bool KeyName(const uint8_t* key, int keyLength, uint16_t* name, uint32_t* length) {
    if (keyLength < static_cast<int>(ntfs::kFileNameName)) return false;
    // The count is a single byte, so at most 255 units are copied, which fits the 256-unit arrays
    // of the callers.
    const uint32_t units = key[ntfs::kFileNameNameLength];
    if (ntfs::kFileNameName + 2 * units > static_cast<uint32_t>(keyLength)) return false;
    for (uint32_t i = 0; i < units; ++i) name[i] = le::U16(key + ntfs::kFileNameName + 2 * i);
    *length = units;
    return true;
}

// Outcome of scanning one node. kFound and kStopped leave a usable entry; after kStopped the key
// can only be in the child below that entry. The other two stand for entries that break their
// bounds and for keys that cannot be compared.
enum class Scan { kFound, kStopped, kCorrupt, kCollationError };

// Walks the entries of one index node [first, end), bounded by [lowest, end), leaving *entry at the
// match or at the entry before which the key would stand.
Scan ScanNode(const NtfsVolumeRecord* vol, int rule, const uint8_t* key, int keyLength, uint8_t* first,
              const uint8_t* lowest, const uint8_t* end, uint8_t** entry) {
    // By the time the step rereads the length, the checks below have shown it to be at least a
    // header long and inside the node, so the walk moves forward and ends.
    for (uint8_t* e = first;; e += ntfs::ReadIndexEntry(e).length) {
        *entry = e;
        if (e < lowest || e + ntfs::kIndexEntryHeader > end) return Scan::kCorrupt;
        const ntfs::IndexEntry fields = ntfs::ReadIndexEntry(e);
        if (fields.length < ntfs::kIndexEntryHeader || fields.length > end - e) return Scan::kCorrupt;
        // The last entry has no key to compare, so it is tested before the key's bounds; a key
        // greater than the others in the node stops here.
        if (fields.flags & ntfs::kIndexEntryLast) return Scan::kStopped;
        if (ntfs::kIndexEntryHeader + fields.keyLength > fields.length) return Scan::kCorrupt;
        const uint8_t* have = e + ntfs::kIndexEntryHeader;
        if (fields.keyLength == keyLength && std::memcmp(have, key, static_cast<size_t>(keyLength)) == 0)
            return Scan::kFound;
        int c = ntfs_collate_keys(vol, rule, key, keyLength, have, fields.keyLength);
        // -2 must be caught before the test for c < 0, which would take it for a key that sorts
        // before this entry.
        if (c == -2) return Scan::kCollationError;
        if (c == 0) return Scan::kFound;
        if (c < 0) return Scan::kStopped;
    }
}

// The child VCN of the entry where a scan stopped, or -1 when it has none.
int64_t ChildOf(const uint8_t* entry) {
    const ntfs::IndexEntry fields = ntfs::ReadIndexEntry(entry);
    // An entry that claims a child but is too short for the 8-byte VCN gives -1 as well. The loop
    // over the blocks therefore tests the flag itself to tell damage from a leaf.
    if (!(fields.flags & ntfs::kIndexEntryHasChild) || fields.length < ntfs::kIndexEntryHeader + 8) return -1;
    return ntfs::IndexEntryChildVcn(entry, fields.length);
}

void Record(NtfsIndexContext* ictx, uint8_t* entry) {
    // The pointers lead into the MFT record or the index block, so they are good only as long as
    // that buffer is held.
    ictx->entry = entry;
    ictx->keyData = entry + ntfs::kIndexEntryHeader;
    ictx->keyLength = ntfs::ReadIndexEntry(entry).keyLength;
}

// Releases what the lookup holds and fails with error (NTFS_EIO when 0).
int FailLookup(NtfsIndexContext* ictx, NtfsSearchContext* ctx, NtfsAttr* allocation, uint8_t* block, int32_t error) {
    ntfs_close_attr(allocation);
    ntfs_free(block);
    ntfs_free(ctx);
    ictx->searchContext = nullptr;
    ictx->allocation = nullptr;
    ictx->block = nullptr;
    // Set after the releases, so that nothing they do can replace the error the caller gets.
    ntfs_error_code = error ? error : NTFS_EIO;
    return -1;
}

// Reads and checks the INDX block at vcn into block.
bool ReadIndexBlock(NtfsIndexContext* ictx, NtfsAttr* allocation, int64_t vcn, uint8_t* block,
                    int64_t partitionOffset) {
    const NtfsInode* ni = ictx->inode;
    // Keeps the byte offset below from overflowing. Negative VCNs do not get here, since the
    // lookup treats them as no child.
    if (vcn > INT64_MAX / ictx->vcnSize) return false;
    if (ntfs_read_attr_records(allocation, vcn * ictx->vcnSize, 1, ictx->blockSize, block, partitionOffset) != 1)
        return false;
    if (!ntfs::HasRecordSignature(block, "INDX")) {
        ReportEngineMessage("Index record with vcn is corrupt.Please click MENU 'Partition - Check file system' to fix the problem and try again.\n");
        return false;
    }
    // A block carries its own VCN; a different one means that the parent entry led to the wrong
    // place.
    if (ntfs::IndexBlockVcn(block) != vcn) return false;
    const ntfs::IndexHeader header = ntfs::ReadIndexHeader(block + ntfs::kIndexBlockHeader);
    // The size counts from the index header and not from the start of the block, hence the added
    // offset. The sum is made in 64 bits so that a huge value from disk cannot wrap round to a
    // match.
    if (static_cast<uint64_t>(header.allocatedSize) + ntfs::kIndexBlockHeader != ictx->blockSize) {
        ReportEngineMessage("error malloc %d.\n", static_cast<int>(ictx->blockSize));
        return false;
    }
    if (static_cast<uint64_t>(header.indexLength) + ntfs::kIndexBlockHeader > ictx->blockSize) {
        ReportEngineMessage("Size of index buffer (VCN 0x%llx) of inode 0x%llx exceeds maximum size.\n",
                            static_cast<unsigned long long>(vcn), static_cast<unsigned long long>(ni->recordNumber));
        return false;
    }
    return true;
}

}  // namespace

int ntfs_collation_rule_known(int rule) {
    return rule == kCollationBinary || rule == kCollationFileName || rule == kCollationU32 ? 1 : 0;
}

// Compares the common length first and lets the shorter key sort first on a tie: 01 02 stands
// before 01 02 00.
int ntfs_compare_binary_keys(const NtfsVolumeRecord*, const uint8_t* key1, int length1, const uint8_t* key2,
                             int length2) {
    int c = std::memcmp(key1, key2, static_cast<size_t>(std::min(length1, length2)));
    if (c != 0) return c < 0 ? -1 : 1;
    if (length1 == length2) return 0;
    return length1 < length2 ? -1 : 1;
}

// Takes no key lengths: 0x7FFFFFFF lets KeyName's bounds check pass, so the caller must already
// know that both keys hold the names they claim, as ntfs_compare_file_names makes sure.
int ntfs_compare_file_name_keys(const uint8_t* key1, const uint8_t* key2, int ignoreCase, const uint16_t* upcase,
                                uint32_t upcaseLength) {
    uint16_t name1[256], name2[256];
    uint32_t length1 = 0, length2 = 0;
    KeyName(key1, 0x7FFFFFFF, name1, &length1);
    KeyName(key2, 0x7FFFFFFF, name2, &length2);
    return ntfs_collate_names(name1, length1, name2, length2, ignoreCase, upcase, upcaseLength);
}

// Orders names without regard to case and uses case only to break a tie, so names that differ in
// case alone are still distinct keys. Gives -2 when either key is too short for its name.
int ntfs_compare_file_names(const NtfsVolumeRecord* vol, const uint8_t* key1, int length1, const uint8_t* key2,
                            int length2) {
    uint16_t name[256];
    uint32_t units = 0;
    if (!KeyName(key1, length1, name, &units) || !KeyName(key2, length2, name, &units)) return -2;
    int c = ntfs_compare_file_name_keys(key1, key2, 1, vol->upcase, vol->upcaseLength);
    if (c != 0) return c;
    return ntfs_compare_file_name_keys(key1, key2, 0, vol->upcase, vol->upcaseLength);
}

int ntfs_compare_u32_keys(const NtfsVolumeRecord*, const uint8_t* key1, int length1, const uint8_t* key2,
                          int length2) {
    if (length1 != 4 || length2 != 4) return -2;
    // Compared as little-endian numbers: 00 01 00 00 is 256 and sorts after FF 00 00 00, which is
    // 255, where a byte compare would say the reverse.
    uint32_t a = le::U32(key1), b = le::U32(key2);
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Picks the comparison for the rule. -2 means that the keys have no order, because of a null, a
// negative length, an unknown rule or a malformed key, and must not be read as "less".
int ntfs_collate_keys(const NtfsVolumeRecord* vol, int rule, const uint8_t* key1, int length1, const uint8_t* key2,
                      int length2) {
    if (!vol || !key1 || !key2 || length1 < 0 || length2 < 0) return -2;
    switch (rule) {
    case kCollationBinary:
        return ntfs_compare_binary_keys(vol, key1, length1, key2, length2);
    case kCollationFileName:
        return ntfs_compare_file_names(vol, key1, length1, key2, length2);
    case kCollationU32:
        return ntfs_compare_u32_keys(vol, key1, length1, key2, length2);
    default:
        return -2;
    }
}

// To be called after changing the entry a lookup left in the context, while the context still
// holds it. A root entry is part of the MFT record, so the inode is marked instead of a block.
void ntfs_index_ctx_set_dirty(NtfsIndexContext* ictx) {
    if (!ictx) return;
    if (ictx->inRoot) {
        if (ictx->searchContext) ntfs_mark_inode_dirty(ictx->searchContext->inode);
    } else {
        ictx->blockDirty = 1;
    }
}

// Returns 0 with the context at the matching entry. A key that is not in the index gives -1 with
// NTFS_ENOENT, yet the context is filled then too, at the entry before which the key would stand,
// and holds the same buffers as after a match. Failures that go through FailLookup leave it
// holding none.
int ntfs_lookup_index_entry(const uint8_t* key, int keyLength, NtfsIndexContext* ictx, int64_t partitionOffset) {
    if (!key || keyLength <= 0 || !ictx || !ictx->inode) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    NtfsVolumeRecord* vol = ictx->inode->volume;
    NtfsSearchContext* ctx = ntfs_new_search_ctx(ictx->inode, nullptr);
    if (!ctx) {
        ntfs_error_code = NTFS_ENOMEM;
        return -1;
    }
    // A missing root is turned into NTFS_EIO, since NTFS_ENOENT would read as a key that is not in
    // the index.
    if (ntfs_lookup_attr(AT_INDEX_ROOT, ictx->name, ictx->nameLength, 0, 0, nullptr, 0, ctx, partitionOffset) != 0)
        return FailLookup(ictx, ctx, nullptr, nullptr, ntfs_error_code == NTFS_ENOENT ? NTFS_EIO : ntfs_error_code);
    uint8_t* a = ctx->attr;
    const uint32_t attrLength = le::U32(a + 4), valueOffset = le::U16(a + 20), valueLength = le::U32(a + 16);
    // The root must be resident, which a zero at a[8] says. The length is compared with what
    // remains after the offset, so no sum can overflow, and the value must hold the root header
    // and the 16-byte index header.
    if (a[8] || valueOffset > attrLength || valueLength > attrLength - valueOffset ||
        valueLength < ntfs::kIndexRootHeader + 16)
        return FailLookup(ictx, ctx, nullptr, nullptr, NTFS_EIO);
    uint8_t* root = a + valueOffset;
    const uint8_t* valueEnd = root + valueLength;
    ictx->blockSize = ntfs::IndexRootBlockSize(root);
    // VCNs count clusters where a block fills at least one, otherwise units of 512 bytes. With 4
    // KiB blocks, VCN 3 on 4 KiB clusters is byte 12288, while VCN 8 on 64 KiB clusters is byte
    // 4096.
    ictx->vcnSize = vol->clusterSize <= ictx->blockSize ? vol->clusterSize : kIndexVcnUnitBytes;
    const int rule = static_cast<int>(ntfs::IndexRootCollationRule(root));
    if (!ntfs_collation_rule_known(rule)) return FailLookup(ictx, ctx, nullptr, nullptr, NTFS_ENOTSUP);

    uint8_t* header = root + ntfs::kIndexRootHeader;
    const ntfs::IndexHeader rootHeader = ntfs::ReadIndexHeader(header);
    // The length and offset from disk are clamped to the attribute's value. An offset at the very
    // end leaves no room for an entry header, which ScanNode reports as corrupt.
    const uint8_t* end = header + std::min<uint64_t>(rootHeader.indexLength, valueEnd - header);
    uint8_t* entry = nullptr;
    Scan scan = ScanNode(vol, rule, key, keyLength, header + std::min<uint64_t>(rootHeader.entriesOffset, end - header),
                         ctx->record, end, &entry);
    if (scan == Scan::kCorrupt) return FailLookup(ictx, ctx, nullptr, nullptr, NTFS_EIO);
    if (scan == Scan::kCollationError) return FailLookup(ictx, ctx, nullptr, nullptr, NTFS_ERANGE);
    int64_t child = scan == Scan::kFound ? -1 : ChildOf(entry);
    if (scan == Scan::kFound || child < 0) {
        ictx->inRoot = 1;
        // The context keeps the search context, because the entry points into its record.
        ictx->searchContext = ctx;
        ictx->block = nullptr;
        ictx->indexRoot = root;
        Record(ictx, entry);
        if (scan == Scan::kFound) return 0;
        ntfs_error_code = NTFS_ENOENT;
        return -1;
    }
    ntfs_free(ctx);
    ctx = nullptr;
    NtfsAttr* allocation = ntfs_open_attr(ictx->inode, AT_INDEX_ALLOCATION, ictx->name, ictx->nameLength,
                                          partitionOffset);
    if (!allocation) return FailLookup(ictx, nullptr, nullptr, nullptr, ntfs_error_code);
    // Needed only once the tree goes below the root; it also bounds the allocation to 1 MiB.
    if (ictx->blockSize < 512 || ictx->blockSize % 512 || ictx->blockSize > (1u << 20))
        return FailLookup(ictx, nullptr, allocation, nullptr, NTFS_EIO);
    auto* block = static_cast<uint8_t*>(ntfs_malloc(ictx->blockSize));
    if (!block) return FailLookup(ictx, nullptr, allocation, nullptr, NTFS_ENOMEM);

    // One buffer serves the levels in turn, so just the current node is kept and no path back to
    // its parents is recorded.
    for (int depth = 0; depth < kMaxIndexDepth; ++depth) {
        if (!ReadIndexBlock(ictx, allocation, child, block, partitionOffset))
            return FailLookup(ictx, nullptr, allocation, block, ntfs_error_code == NTFS_ENOENT ? NTFS_EIO : 0);
        uint8_t* blockHeader = block + ntfs::kIndexBlockHeader;
        const ntfs::IndexHeader fields = ntfs::ReadIndexHeader(blockHeader);
        const uint8_t* blockEnd = blockHeader + fields.indexLength;
        scan = ScanNode(vol, rule, key, keyLength, blockHeader + std::min<uint64_t>(fields.entriesOffset, blockEnd - blockHeader),
                        block, blockEnd, &entry);
        if (scan == Scan::kCorrupt) {
            ReportEngineMessage("Index entry out of bounds in inode 0x%llx.\n",
                                static_cast<unsigned long long>(ictx->inode->recordNumber));
            return FailLookup(ictx, nullptr, allocation, block, NTFS_EIO);
        }
        if (scan == Scan::kCollationError) {
            ReportEngineMessage("Collation error. Probably filename .contain invalid characters.\n");
            return FailLookup(ictx, nullptr, allocation, block, NTFS_ERANGE);
        }
        const int64_t next = scan == Scan::kFound ? -1 : ChildOf(entry);
        // Tests the flag and not next, so that an entry with a child flag but no usable VCN goes
        // on to the damage checks below and is not reported as a missing key.
        if (scan == Scan::kFound || !(ntfs::ReadIndexEntry(entry).flags & ntfs::kIndexEntryHasChild)) {
            ictx->inRoot = 0;
            ictx->searchContext = nullptr;
            ictx->block = block;
            ictx->blockVcn = child;
            ictx->allocation = allocation;
            Record(ictx, entry);
            if (scan == Scan::kFound) return 0;
            ReportEngineMessage("Entry not found.\n");
            ntfs_error_code = NTFS_ENOENT;
            return -1;
        }
        // The node's own header must agree that it has children before the entry's VCN is
        // followed.
        if (!(fields.flags & ntfs::kIndexNodeHasChildren)) {
            ReportEngineMessage("Index entry with child node found in a leaf node in inode.\n");
            return FailLookup(ictx, nullptr, allocation, block, NTFS_EIO);
        }
        if (next < 0) return FailLookup(ictx, nullptr, allocation, block, NTFS_EIO);
        child = next;
    }
    ReportEngineMessage("Index child VCNs of inode 0x%llx lead round in a circle.\n",
                        static_cast<unsigned long long>(ictx->inode->recordNumber));
    return FailLookup(ictx, nullptr, allocation, block, NTFS_EIO);
}
