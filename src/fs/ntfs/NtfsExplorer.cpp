/*
 * Lists a folder by opening its MFT record, decoding the node in its $I30 index root and then,
 * when that node is flagged as having children, the index blocks marked in use in the $I30 bitmap.
 * Root and blocks go through the same node decoder, which appends heap-allocated entries to the
 * caller's vector; the caller owns them from then on. Damage lowers the result but keeps what was
 * decoded, while running out of memory in a node ends the walk. The blocks are taken in storage
 * order, not by following the tree, so the list is not sorted by name.
 */
#include "fs/ntfs/NtfsExplorer.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <memory>
#include <new>

#include "util/BitMath.h"
#include "util/LetterCase.h"
#include "base/LocalTime.h"
#include "base/ProcessServices.h"
#include "base/SizeText.h"
#include "fs/ntfs/NtfsEngine.h"
#include "ondisk/NtfsFixups.h"
#include "ondisk/NtfsIndex.h"

namespace {

constexpr uint32_t kDirectoryBit = 0x10000000;  // $FILE_NAME's "has an $I30 index"
constexpr uint8_t kDosNamespace = 2;
constexpr uint32_t kMaxIndexRootValue = 65536;  // larger than any MFT record
constexpr uint32_t kMaxIndexBlock = 65536;

// Non-throwing, so a failed allocation reaches DecodeEntries as null and becomes kNoMemory.
NtfsDirEntry* NewDirEntry() { return new (std::nothrow) NtfsDirEntry; }
NtfsDirEntry* (*g_allocateDirEntry)() = NewDirEntry;

// How one index node, or a walk of several, went.
enum class NodeRead { kWhole, kDamaged, kNoMemory };

// Names never shown: the system files of the root, the recycle bin and the folder itself.
bool IsHiddenName(const std::string& name) {
    static const char* const kHidden[] = {"$attrdef", "$badclus", "$bitmap", "$boot",    "$logfile",
                                          "$mft",     "$mftmirr", "$secure", "$upcase",  "$volume",
                                          "$extend",  "$recycle.bin", "", "."};
    const std::string lower = LowerText(name);
    for (const char* hidden : kHidden)
        if (lower == hidden) return true;
    return false;
}

NtfsCalendar LocalCalendar(uint64_t ntfsTime) {
    const LocalCalendarFields f = NtfsTimeToLocalFields(ntfsTime);
    return {f.year, f.month, f.day, f.hour, f.minute, f.second};
}

// A UTF-16 unit needs at most 3 bytes in UTF-8 (a surrogate pair takes 4 for its two units), so
// 255 units fit in 765 bytes. A count of 0 skips the conversion, which rejects empty input.
std::string NameOf(const uint8_t* units, uint8_t count) {
    char16_t wide[255];
    for (uint8_t i = 0; i < count; ++i) wide[i] = static_cast<char16_t>(le::U16(units + 2 * i));
    char text[255 * 3];
    const int length = count ? WideCharToMultiByte(CP_UTF8, 0, wide, count, text, sizeof text, nullptr, nullptr) : 0;
    return std::string(text, length > 0 ? static_cast<size_t>(length) : 0);
}

// Reads the whole of an open attribute's value (at most `limit` bytes); false when it is larger or
// cannot be read whole.
bool ReadWholeValue(NtfsAttr* attr, uint32_t limit, int64_t partitionOffset, std::vector<uint8_t>* out) {
    // Checked before the buffer is sized, so a corrupt length on disk cannot cause a huge
    // allocation.
    if (attr->dataSize < 0 || attr->dataSize > limit) return false;
    out->assign(static_cast<size_t>(attr->dataSize), 0);
    if (out->empty()) return true;
    return ntfs_read_attr(attr, 0, attr->dataSize, out->data(), partitionOffset) == attr->dataSize;
}

// The size comes from the disk and is used as a buffer length and a divisor. 4096 passes; 0 and
// 6000 do not.
bool UsableBlockSize(uint32_t size) {
    return size >= ntfs::kFixupStride && size <= kMaxIndexBlock && IsPowerOfTwo(size);
}

// The entries of one node, appended to `node` as they are decoded.
NodeRead DecodeEntries(const uint8_t* header, uint32_t bytes, std::vector<NtfsDirEntry*>* node) {
    const ntfs::IndexHeader fields = ntfs::ReadIndexHeader(header);
    // Offsets count from the index header, not from the start of the block or root value. Reaching
    // `bytes` without a last-entry flag still counts as whole.
    for (uint32_t at = fields.entriesOffset; at < bytes;) {
        if (bytes - at < ntfs::kIndexEntryHeader) return NodeRead::kDamaged;
        const uint8_t* entry = header + at;
        const ntfs::IndexEntry index = ntfs::ReadIndexEntry(entry);
        if (index.flags & ntfs::kIndexEntryLast) return NodeRead::kWhole;
        // `at` is below `bytes` here, so the subtraction cannot wrap. The minimum length also
        // guarantees that the loop moves forward.
        if (index.length < ntfs::kIndexEntryHeader || index.length > bytes - at || index.length % 8)
            return NodeRead::kDamaged;
        const uint8_t* key = entry + ntfs::kIndexEntryHeader;
        const uint32_t keyRoom = index.length - ntfs::kIndexEntryHeader;
        if (index.keyLength > keyRoom || index.keyLength < ntfs::kFileNameName) return NodeRead::kDamaged;
        const uint8_t units = key[ntfs::kFileNameNameLength];
        // The name length is counted in UTF-16 units: 8 units need 16 bytes after the fixed part
        // of the key.
        if (ntfs::kFileNameName + 2u * units > index.keyLength) return NodeRead::kDamaged;
        // Advanced before the filters below, whose `continue` would otherwise meet the same entry
        // again.
        at += index.length;
        // A DOS-only name is the short alias of a file that has another entry under its long name;
        // listing both would show the file twice.
        if (key[ntfs::kFileNameNameLength + 1] == kDosNamespace) continue;
        std::string name = NameOf(key + ntfs::kFileNameName, units);
        if (IsHiddenName(name)) continue;
        std::unique_ptr<NtfsDirEntry> item(g_allocateDirEntry());
        if (!item) return NodeRead::kNoMemory;
        item->name = std::move(name);
        // The low 48 bits of the reference are the record number, the top 16 its sequence number:
        // 0x0005000000000026 gives record 0x26.
        item->recordNumber = le::U64(entry) & 0xFFFFFFFFFFFFULL;
        item->created = LocalCalendar(le::U64(key + 0x08));
        item->modified = LocalCalendar(le::U64(key + 0x10));
        item->size = le::U64(key + 0x30);
        item->sizeText = FormatSizeText(static_cast<double>(item->size));
        // A folder is a folder whatever else it is (hidden, system, archive ...).
        item->kind = (le::U32(key + 0x38) & kDirectoryBit) ? kNtfsDirEntryFolder : kNtfsDirEntryFile;
        // Released only after the push, so the entry is still freed if growing the vector throws.
        node->push_back(item.get());
        item.release();
    }
    return NodeRead::kWhole;
}

// Decodes one node into `out`. When memory runs out the user is told, and the node's entries are
// dropped: the walk of the folder ends there, with the nodes read before it.
NodeRead DecodeNode(const uint8_t* header, uint32_t bytes, std::vector<NtfsDirEntry*>* out) {
    // Entries gather here first so that a node cut short by lack of memory can be dropped without
    // touching `out`.
    std::vector<NtfsDirEntry*> node;
    try {
        const NodeRead read = DecodeEntries(header, bytes, &node);
        if (read != NodeRead::kNoMemory) {
            // If this insert throws, `out` is unchanged, so the entries deleted below are not also
            // held there.
            out->insert(out->end(), node.begin(), node.end());
            return read;
        }
    } catch (const std::bad_alloc&) {
    }
    for (NtfsDirEntry* entry : node) delete entry;
    ShowMessage("Can not get more memory.", MB_OK);
    return NodeRead::kNoMemory;
}

// The walk over the index blocks the bitmap marks in use: a damaged or unreadable block is passed
// over, running out of memory ends the walk.
NodeRead WalkIndexBlocks(NtfsAttr* allocation, NtfsAttr* bitmap, uint32_t blockSize, int64_t partitionOffset,
                         std::vector<NtfsDirEntry*>* out) {
    std::vector<uint8_t> bits;
    std::vector<uint8_t> block;
    try {
        // The bitmap may take 1 MiB, enough for 8,388,608 blocks. A missing bitmap counts as
        // damage.
        if (!allocation || !bitmap || !UsableBlockSize(blockSize) ||
            !ReadWholeValue(bitmap, kMaxIndexRootValue * 16, partitionOffset, &bits))
            return NodeRead::kDamaged;
        block.resize(blockSize);
    } catch (const std::bad_alloc&) {
        // No block has been decoded yet; the folder comes out as partial and keeps its root
        // entries.
        return NodeRead::kDamaged;
    }
    NodeRead walk = NodeRead::kWhole;
    // Rounds down, so a trailing piece is ignored: 10000 bytes of 4096-byte blocks give 2.
    const int64_t blocks = allocation->dataSize > 0 ? allocation->dataSize / blockSize : 0;
    for (int64_t b = 0; b < blocks; ++b) {
        // Blocks past the bitmap's end count as unused.
        if (static_cast<size_t>(b / 8) >= bits.size() || !(bits[static_cast<size_t>(b / 8)] & (1u << (b % 8))))
            continue;
        const bool read = ntfs_read_attr(allocation, b * blockSize, blockSize, block.data(), partitionOffset) == blockSize;
        // The fix-ups must be applied before decoding, because on disk the last two bytes of each
        // stride hold the update sequence number instead of data.
        if (!read || std::memcmp(block.data(), "INDX", 4) != 0 ||
            ntfs::ApplyFixups(block.data(), blockSize) != ntfs::FixupResult::kApplied) {
            walk = NodeRead::kDamaged;
            continue;
        }
        // The index length counts from this header, so it is measured against the block less what
        // precedes it.
        const ntfs::IndexHeader header = ntfs::ReadIndexHeader(block.data() + ntfs::kIndexBlockHeader);
        const uint32_t room = blockSize - ntfs::kIndexBlockHeader;
        const NodeRead node = header.indexLength > room
                                  ? NodeRead::kDamaged
                                  : DecodeNode(block.data() + ntfs::kIndexBlockHeader, header.indexLength, out);
        if (node == NodeRead::kNoMemory) return node;
        // Damage sticks: whole blocks read later do not reset it.
        if (node == NodeRead::kDamaged) walk = node;
    }
    return walk;
}

NodeRead ReadIndexBlocks(NtfsInode* inode, uint32_t blockSize, int64_t partitionOffset, std::vector<NtfsDirEntry*>* out) {
    NtfsAttr* allocation = ntfs_open_attr(inode, AT_INDEX_ALLOCATION, NTFS_I30, 4, partitionOffset);
    if (!allocation) return NodeRead::kWhole;  // a small index: the root holds everything
    // May be null; the walk then answers kDamaged, and only the allocation is closed.
    NtfsAttr* bits = ntfs_open_attr(inode, AT_BITMAP, NTFS_I30, 4, partitionOffset);
    const NodeRead walk = WalkIndexBlocks(allocation, bits, blockSize, partitionOffset, out);
    if (bits) ntfs_close_attr(bits);
    ntfs_close_attr(allocation);
    return walk;
}

NtfsFolderRead FolderReadOf(NodeRead read) {
    switch (read) {
    case NodeRead::kWhole:
        return NtfsFolderRead::kRead;
    case NodeRead::kDamaged:
        return NtfsFolderRead::kPartial;
    case NodeRead::kNoMemory:
        break;
    }
    return NtfsFolderRead::kOutOfMemory;
}

}  // namespace

// Process-wide, affecting every later decode. Entries are freed with `delete`, so a replacement
// must allocate them with `new`.
void NtfsSetDirEntryAllocator(NtfsDirEntry* (*allocate)()) { g_allocateDirEntry = allocate ? allocate : NewDirEntry; }

bool NtfsReadIndexBlocks(NtfsAttr* allocation, NtfsAttr* bitmap, uint32_t blockSize, int64_t partitionOffset,
                         std::vector<NtfsDirEntry*>* out) {
    return WalkIndexBlocks(allocation, bitmap, blockSize, partitionOffset, out) == NodeRead::kWhole;
}

bool NtfsDecodeIndexNode(const uint8_t* header, uint32_t bytes, std::vector<NtfsDirEntry*>* out) {
    return DecodeNode(header, bytes, out) == NodeRead::kWhole;
}

// Once the inode is open, each outcome sets `result` and falls through to the shared closing
// steps.
NtfsFolderRead NtfsReadFolderEntries(NtfsVolumeRecord* vol, uint64_t record, int64_t partitionOffset,
                                     std::vector<NtfsDirEntry*>* out) {
    if (!vol) return NtfsFolderRead::kUnreadable;
    NtfsInode* inode = ntfs_open_inode(vol, record, partitionOffset);
    if (!inode) return NtfsFolderRead::kUnreadable;
    NtfsFolderRead result = NtfsFolderRead::kRead;
    NtfsAttr* root = nullptr;
    std::vector<uint8_t> value;
    // Offset 0x20 of a record holds the reference to its base record, zero in a base record
    // itself.
    if (le::U64(inode->record + 0x20) != 0) {
        result = NtfsFolderRead::kNotAFolder;  // an extent of another record
    } else if (!(root = ntfs_open_attr(inode, AT_INDEX_ROOT, NTFS_I30, 4, partitionOffset))) {
        result = NtfsFolderRead::kNotAFolder;
    } else if (!ReadWholeValue(root, kMaxIndexRootValue, partitionOffset, &value) ||
               value.size() < ntfs::kIndexRootHeader + 16) {
        result = NtfsFolderRead::kUnreadable;
    } else {
        const uint8_t* header = value.data() + ntfs::kIndexRootHeader;
        const uint32_t room = static_cast<uint32_t>(value.size()) - ntfs::kIndexRootHeader;
        // A root claiming more than its value holds is cut to it, whereas an index block doing so
        // is refused.
        const uint32_t inUse = std::min(ntfs::ReadIndexHeader(header).indexLength, room);
        NodeRead read = DecodeNode(header, inUse, out);
        const uint32_t blockSize = ntfs::IndexRootBlockSize(value.data());
        if (read != NodeRead::kNoMemory && (ntfs::ReadIndexHeader(header).flags & ntfs::kIndexNodeHasChildren)) {
            const NodeRead blocks =
                UsableBlockSize(blockSize) ? ReadIndexBlocks(inode, blockSize, partitionOffset, out) : NodeRead::kDamaged;
            // Whole blocks leave an earlier kDamaged from the root in place, and kNoMemory
            // replaces it.
            if (blocks != NodeRead::kWhole) read = blocks;
        }
        result = FolderReadOf(read);
    }
    // The attribute was opened on the inode, so it is closed first.
    if (root) ntfs_close_attr(root);
    ntfs_close_inode(inode, partitionOffset);
    return result;
}

// Uses its own stack because recursing along `next` would go as deep as the folder has entries.
// Links are read before the entry is deleted. `previous` and `parent` are not followed, so each
// entry must be reachable by just one `next` or `firstChild`.
void NtfsFreeDirEntries(NtfsDirEntry* first) {
    std::vector<NtfsDirEntry*> stack;
    if (first) stack.push_back(first);
    while (!stack.empty()) {
        NtfsDirEntry* entry = stack.back();
        stack.pop_back();
        if (entry->next) stack.push_back(entry->next);
        if (entry->firstChild) stack.push_back(entry->firstChild);
        delete entry;
    }
}
