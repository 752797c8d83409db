#include "fs/ntfs/NtfsExplorer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <new>

#include "base/LocalTime.h"
#include "base/SizeText.h"
#include "fs/ntfs/NtfsEngine.h"
#include "ondisk/NtfsFixups.h"
#include "ondisk/NtfsIndex.h"

namespace {

constexpr uint32_t kDirectoryBit = 0x10000000;  // $FILE_NAME's "has an $I30 index"
constexpr uint8_t kDosNamespace = 2;
constexpr uint32_t kMaxIndexRootValue = 65536;  // larger than any MFT record
constexpr uint32_t kMaxIndexBlock = 65536;

// Names never shown: the system files of the root, the recycle bin and the folder itself.
bool IsHiddenName(const std::string& name) {
    static const char* const kHidden[] = {"$attrdef", "$badclus", "$bitmap", "$boot",    "$logfile",
                                          "$mft",     "$mftmirr", "$secure", "$upcase",  "$volume",
                                          "$extend",  "$recycle.bin", "", "."};
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* hidden : kHidden)
        if (lower == hidden) return true;
    return false;
}

NtfsCalendar LocalCalendar(uint64_t ntfsTime) {
    const LocalCalendarFields f = NtfsTimeToLocalFields(ntfsTime);
    return {f.year, f.month, f.day, f.hour, f.minute, f.second};
}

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
    if (attr->dataSize < 0 || attr->dataSize > limit) return false;
    out->assign(static_cast<size_t>(attr->dataSize), 0);
    if (out->empty()) return true;
    return ntfs_read_attr(attr, 0, attr->dataSize, out->data(), partitionOffset) == attr->dataSize;
}

bool UsableBlockSize(uint32_t size) {
    return size >= ntfs::kFixupStride && size <= kMaxIndexBlock && (size & (size - 1)) == 0;
}

// The index blocks the bitmap marks in use; false when any was unreadable or damaged.
bool ReadIndexBlocks(NtfsInode* inode, uint32_t blockSize, int64_t partitionOffset, std::vector<NtfsDirEntry*>* out) {
    NtfsAttr* allocation = ntfs_open_attr(inode, AT_INDEX_ALLOCATION, NTFS_I30, 4, partitionOffset);
    if (!allocation) return true;  // a small index: the root holds everything
    NtfsAttr* bits = ntfs_open_attr(inode, AT_BITMAP, NTFS_I30, 4, partitionOffset);
    const bool whole = NtfsReadIndexBlocks(allocation, bits, blockSize, partitionOffset, out);
    if (bits) ntfs_close_attr(bits);
    ntfs_close_attr(allocation);
    return whole;
}

}  // namespace

bool NtfsReadIndexBlocks(NtfsAttr* allocation, NtfsAttr* bitmap, uint32_t blockSize, int64_t partitionOffset,
                         std::vector<NtfsDirEntry*>* out) {
    std::vector<uint8_t> bits;
    if (!allocation || !bitmap || !UsableBlockSize(blockSize) ||
        !ReadWholeValue(bitmap, kMaxIndexRootValue * 16, partitionOffset, &bits))
        return false;
    bool whole = true;
    std::vector<uint8_t> block(blockSize);
    const int64_t blocks = allocation->dataSize > 0 ? allocation->dataSize / blockSize : 0;
    for (int64_t b = 0; b < blocks; ++b) {
        // Blocks past the bitmap's end count as unused.
        if (static_cast<size_t>(b / 8) >= bits.size() || !(bits[static_cast<size_t>(b / 8)] & (1u << (b % 8))))
            continue;
        const bool read = ntfs_read_attr(allocation, b * blockSize, blockSize, block.data(), partitionOffset) == blockSize;
        if (!read || std::memcmp(block.data(), "INDX", 4) != 0 ||
            ntfs::ApplyFixups(block.data(), blockSize) != ntfs::FixupResult::kApplied) {
            whole = false;
            continue;
        }
        const ntfs::IndexHeader header = ntfs::ReadIndexHeader(block.data() + ntfs::kIndexBlockHeader);
        const uint32_t room = blockSize - ntfs::kIndexBlockHeader;
        if (header.indexLength > room ||
            !NtfsDecodeIndexNode(block.data() + ntfs::kIndexBlockHeader, header.indexLength, out))
            whole = false;
    }
    return whole;
}

bool NtfsDecodeIndexNode(const uint8_t* header, uint32_t bytes, std::vector<NtfsDirEntry*>* out) {
    const ntfs::IndexHeader node = ntfs::ReadIndexHeader(header);
    for (uint32_t at = node.entriesOffset; at < bytes;) {
        if (bytes - at < ntfs::kIndexEntryHeader) return false;
        const uint8_t* entry = header + at;
        const ntfs::IndexEntry fields = ntfs::ReadIndexEntry(entry);
        if (fields.flags & ntfs::kIndexEntryLast) return true;
        if (fields.length < ntfs::kIndexEntryHeader || fields.length > bytes - at || fields.length % 8) return false;
        const uint8_t* key = entry + ntfs::kIndexEntryHeader;
        const uint32_t keyRoom = fields.length - ntfs::kIndexEntryHeader;
        if (fields.keyLength > keyRoom || fields.keyLength < ntfs::kFileNameName) return false;
        const uint8_t units = key[ntfs::kFileNameNameLength];
        if (ntfs::kFileNameName + 2u * units > fields.keyLength) return false;
        at += fields.length;
        if (key[ntfs::kFileNameNameLength + 1] == kDosNamespace) continue;
        std::string name = NameOf(key + ntfs::kFileNameName, units);
        if (IsHiddenName(name)) continue;
        auto* item = new (std::nothrow) NtfsDirEntry;
        if (!item) return false;
        item->name = std::move(name);
        item->recordNumber = le::U64(entry) & 0xFFFFFFFFFFFFULL;
        item->created = LocalCalendar(le::U64(key + 0x08));
        item->modified = LocalCalendar(le::U64(key + 0x10));
        item->size = le::U64(key + 0x30);
        item->sizeText = FormatSizeText(static_cast<double>(item->size));
        // A folder is a folder whatever else it is (hidden, system, archive ...).
        item->kind = (le::U32(key + 0x38) & kDirectoryBit) ? kNtfsDirEntryFolder : kNtfsDirEntryFile;
        out->push_back(item);
    }
    return true;
}

NtfsFolderRead NtfsReadFolderEntries(NtfsVolumeRecord* vol, uint64_t record, int64_t partitionOffset,
                                     std::vector<NtfsDirEntry*>* out) {
    if (!vol) return NtfsFolderRead::kUnreadable;
    NtfsInode* inode = ntfs_open_inode(vol, record, partitionOffset);
    if (!inode) return NtfsFolderRead::kUnreadable;
    NtfsFolderRead result = NtfsFolderRead::kRead;
    NtfsAttr* root = nullptr;
    std::vector<uint8_t> value;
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
        const uint32_t inUse = std::min(ntfs::ReadIndexHeader(header).indexLength, room);
        bool whole = NtfsDecodeIndexNode(header, inUse, out);
        const uint32_t blockSize = ntfs::IndexRootBlockSize(value.data());
        if (ntfs::ReadIndexHeader(header).flags & ntfs::kIndexNodeHasChildren)
            whole = UsableBlockSize(blockSize) && ReadIndexBlocks(inode, blockSize, partitionOffset, out) && whole;
        if (!whole) result = NtfsFolderRead::kPartial;
    }
    if (root) ntfs_close_attr(root);
    ntfs_close_inode(inode, partitionOffset);
    return result;
}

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
