// Format: the indexes of a new volume (the root directory's block, the resident "$I30" of $Extend,
// the views of $Secure and $Quota), the hard links that add a name and its directory entry together,
// and the two orders of the entries.
#include <algorithm>
#include <cstring>

#include "util/BitMath.h"
#include "util/ByteOrder.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsTool.h"
#include "fs/ntfs/ntfs_name_units.h"

namespace {

// Orders two $FILE_NAME values as a directory index does: -1 / 1 for the place, 0 for a name that
// exists, kNamesCollateError when the names cannot be compared.
int CollateFileNames(const uint8_t* a, const uint8_t* b, const NtfsVolumeRecord* vol) {
    // The name length is the single byte at 0x40, so it is 255 units at most, and the units start
    // at 0x42. Both names are copied into local arrays before they are compared.
    uint16_t nameA[ntfs_names::kMaxNameUnits + 1], nameB[ntfs_names::kMaxNameUnits + 1];
    const uint32_t lengthA = ntfs_names::CopyUnits(a + 0x42, a[0x40], nameA);
    const uint32_t lengthB = ntfs_names::CopyUnits(b + 0x42, b[0x40], nameB);
    int order = ntfs_names_collate(nameA, lengthA, nameB, lengthB, 1, vol->upcase, vol->upcaseLength);
    // An error from the first pass is not 0 either, so it leaves here unchanged and the callers
    // test for kNamesCollateError.
    if (order != 0) return order;
    // Names equal but for case may stand side by side only when both are POSIX names.
    if (a[0x41] != 0 || b[0x41] != 0) return 0;
    // Two POSIX names that differ only in case get a second, exact comparison, which gives each
    // its own place; 0 then means the same units throughout.
    return ntfs_names_collate(nameA, lengthA, nameB, lengthB, 0, vol->upcase, vol->upcaseLength);
}

// An entry whose key is a whole $FILE_NAME value, name included, inside the entry.
bool HoldsFileName(const uint8_t* entry) {
    // The length byte at 0x40 of the key is read only after the key is known to reach 0x42. A name
    // of 3 units needs a key of 0x42 + 6 = 72 bytes and so an entry of at least 16 + 72 = 88.
    const uint16_t keyLength = le::U16(entry + 10);
    return keyLength >= 0x42 && keyLength >= 0x42 + 2u * entry[16 + 0x40] && 16u + keyLength <= le::U16(entry + 8);
}

}  // namespace

// Compares the upcased units over the shorter length, then the lengths, and only for a
// case-sensitive call the units as they stand. So "abc" against "ABC" gives 0 when case is ignored
// and 1 otherwise, since 0x61 is above 0x41, while "a" comes before "B" either way.
int ntfs_names_collate(const uint16_t* name1, uint32_t length1, const uint16_t* name2, uint32_t length2,
                       int ignoreCase, const uint16_t* upcase, uint32_t upcaseLength) {
    if (!name1 || !name2 || (ignoreCase && (!upcase || upcaseLength == 0))) {
        // A caller's fault, answered as an error rather than by ending the process.
        ReportEngineMessage("ntfs_names_collate received NULL pointer!\n");
        // The error code is set besides the return value, because the result is otherwise an order
        // and cannot carry a reason.
        ntfs_error_code = NTFS_EINVAL;
        return kNamesCollateError;
    }
    const uint32_t n = std::min(length1, length2);
    auto byLength = [&] { return length1 < length2 ? -1 : length1 > length2 ? 1 : 0; };
    // An empty name sorts before any other, and two empty names are equal.
    if (n == 0) return byLength();
    uint32_t from = 0;
    // Units that match exactly also match once upcased, so both later loops may start behind them.
    // The bound leaves from at n - 1 at most, so the last common unit is still compared.
    if (!ignoreCase)
        while (from + 1 < n && name1[from] == name2[from]) ++from;
    for (uint32_t i = from; i < n; ++i) {
        const uint16_t a = ntfs_names::Upcase(name1[i], upcase, upcaseLength);
        const uint16_t b = ntfs_names::Upcase(name2[i], upcase, upcaseLength);
        if (a != b) return a < b ? -1 : 1;
    }
    // The length outranks case: only names of equal length that match when upcased reach the exact
    // comparison below.
    if (const int order = byLength(); order != 0 || ignoreCase) return order;
    for (uint32_t i = from; i < n; ++i)
        if (name1[i] != name2[i]) return name1[i] < name2[i] ? -1 : 1;
    return 0;
}

// Orders two view keys by the collation rule stored in the index root. Numbers are compared as
// little-endian values, not as bytes; callers treat 0 as a key that is already there.
int CNtfsTool::CompareIndexKeys(const uint8_t* key1, uint32_t length1, const uint8_t* key2, uint32_t length2,
                                uint32_t rule) {
    auto order = [](uint64_t a, uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; };
    const uint32_t shorter = std::min(length1, length2);
    switch (rule) {
    case 0x10:
        // Keys too short to hold the number are ordered by length alone, so nothing is read past
        // their end.
        if (shorter < 4) return order(length1, length2);
        return order(le::U32(key1), le::U32(key2));
    case 0x11: {
        // This rule compares bytes, not numbers: the bytes 00 01 00 00 come before 01 00 00 00,
        // although rule 0x10 would read them as 256 and 1 and put them the other way round. With
        // an equal start the shorter key comes first.
        const int c = std::memcmp(key1, key2, shorter);
        if (c != 0) return c < 0 ? -1 : 1;
        return order(length1, length2);
    }
    case 0x12:
        if (shorter < 8) return order(length1, length2);
        // The first word decides and the second only breaks ties, so entries that share a first
        // word can still stand side by side.
        if (const int c = order(le::U32(key1), le::U32(key2)); c != 0) return c;
        return order(le::U32(key1 + 4), le::U32(key2 + 4));
    // Only whole 32-bit words are compared; up to three odd bytes at the end count through the
    // length alone.
    case 0x13:
        for (uint32_t at = 0; at + 4 <= shorter; at += 4)
            if (const int c = order(le::U32(key1 + at), le::U32(key2 + at)); c != 0) return c;
        return order(length1, length2);
    default:
        // An unhandled rule makes any two keys equal, which InsertResidentIndexEntry turns into
        // NTFS_EEXIST as soon as it meets an existing entry.
        return 0;
    }
}

// Adds an empty index: a 48-byte value made of the root header (16 bytes), the index header (16)
// and one end entry (16). The volume's cluster size must be set beforehand, as the block size is
// divided by it.
int CNtfsTool::AddIndexRoot(uint8_t* record, const char* name, int ignoreCase, uint32_t indexedType,
                            uint32_t collation, uint32_t blockSize, uint32_t sectorSize) {
    // Keys that are file names are accepted only with rule 0x01, the one that CollateFileNames
    // stands for.
    if (indexedType == AT_FILE_NAME && collation != 0x01) return NTFS_EINVAL;
    const uint32_t cluster = m_format.volume->clusterSize;
    uint8_t perBlock;
    // The count is in clusters when a block fills at least one, else in sectors. A 4096-byte block
    // gives 4 with 1024-byte clusters, but 8 with 64 KB clusters and 512-byte sectors.
    if (blockSize >= cluster) {
        if (blockSize % cluster) return NTFS_EINVAL;
        perBlock = static_cast<uint8_t>(blockSize / cluster);
    } else {
        if (blockSize == 0 || !IsPowerOfTwo(blockSize) || blockSize < sectorSize || sectorSize == 0)
            return NTFS_EINVAL;
        perBlock = static_cast<uint8_t>(blockSize / sectorSize);
    }
    uint8_t value[48] = {};
    le::Put32(value, indexedType);
    le::Put32(value + 4, collation);
    le::Put32(value + 8, blockSize);
    value[12] = perBlock;
    // These offsets count from the index header at 16, not from the start of the value: the
    // entries begin at 16, behind that header, and the used and allocated sizes are both 16 + 16 =
    // 32.
    le::Put32(value + 16, 16);
    le::Put32(value + 20, 32);
    le::Put32(value + 24, 32);
    // The end entry has no key, just its length of 16 and flag 2, the mark at which the entry
    // walks stop. New entries go in front of it.
    le::Put16(value + 32 + 8, 16);
    le::Put16(value + 32 + 12, 2);
    return InsertResidentAttr(record, AT_INDEX_ROOT, name, ignoreCase, 0, 0, value, sizeof value);
}

// The named $INDEX_ROOT of a record (case-sensitive), or nullptr.
uint8_t* CNtfsTool::FindIndexRoot(uint8_t* record, const char* nameText) {
    std::u16string name;
    if (!ntfs_format_name_to_utf16(nameText, &name)) return nullptr;
    SearchContextHolder holder{ntfs_new_search_ctx(nullptr, record)};
    if (!holder.ctx) return nullptr;
    // An empty name is looked up through m_unnamed rather than through the string's own data.
    const uint16_t* lookup = name.empty() ? m_unnamed : reinterpret_cast<const uint16_t*>(name.data());
    if (LookupAttr(AT_INDEX_ROOT, lookup, static_cast<uint32_t>(name.size()), 0, nullptr, 0, holder.ctx) != 0)
        return nullptr;
    uint8_t* attr = holder.ctx->attr;
    // A non-resident attribute or a value under 32 bytes is refused, so callers can read both
    // 16-byte headers without checking again. The pointer returned lies inside the record and must
    // be fetched anew once attributes are added.
    if (attr[8] || le::U32(attr + 0x10) < 32) return nullptr;
    return attr;
}

// Turns a resident index into one with a single index block. It adds the bitmap, builds the block,
// moves the entries into it, cuts the root down to a pointer and then adds the index allocation.
// *out receives the block only on success, with its fixups undone, ready for further entries.
int CNtfsTool::UpgradeToLargeIndex(uint8_t* record, const char* name, int ignoreCase, std::vector<uint8_t>* out) {
    uint8_t* attr = FindIndexRoot(record, name);
    if (!attr || le::U16(attr + 12) != 0) return NTFS_EINVAL;
    // Bit 0 marks the first and only index block as in use.
    const uint8_t bitmap[8] = {1};
    if (const int rc = AddBitmap(record, name, ignoreCase, bitmap, sizeof bitmap); rc != 0) return rc;
    // The root is looked up again because AddBitmap has changed the record since the first lookup.
    attr = FindIndexRoot(record, name);
    if (!attr) return NTFS_EINVAL;
    uint8_t* value = attr + le::U16(attr + 0x14);
    const uint32_t blockSize = le::U32(value + 8);
    // The block is protected in strides of 512 bytes, so its size has to be a whole number of
    // them.
    if (blockSize < 512 || blockSize % 512) return NTFS_EINVAL;
    std::vector<uint8_t> block(blockSize, 0);
    // One update sequence number plus one saved word for each 512 bytes: 4096 / 512 + 1 = 9.
    const uint16_t count = static_cast<uint16_t>(blockSize / 512 + 1);
    std::memcpy(block.data(), "INDX", 4);
    le::Put16(block.data() + 4, 0x28);
    le::Put16(block.data() + 6, count);
    le::Put16(block.data() + 0x28, 1);
    // The offset of the first entry, counted from the index header at 0x18 and rounded up to 8.
    // With 9 words it is 16 + 18 = 34, rounded to 40, so the entries start at 0x18 + 40 = 0x40,
    // just clear of the array that ends at 0x3A.
    const uint32_t first = (16 + 2u * count + 7) & ~7u;
    le::Put32(block.data() + 0x18, first);
    // The allocated size also counts from the header at 0x18, hence 24 less than the block: 4072
    // for 4096. SyncRootIndexBlock adds the 24 back.
    le::Put32(block.data() + 0x18 + 8, blockSize - 24);

    // The root's entries up to and with the end entry move into the block.
    uint8_t* header = value + 16;
    const uint32_t valueLength = le::U32(attr + 0x10);
    // The used size is held within the attribute's value, of which the first 16 bytes lie before
    // the index header.
    const uint32_t entriesEnd = std::min(le::U32(header + 4), valueLength - 16);
    uint32_t at = le::U32(header), endEntry = at;
    while (at + 16 <= entriesEnd) {
        const uint16_t length = le::U16(header + at + 8);
        // An entry shorter than its own 16-byte header would stall the walk, or lead it astray.
        if (length < 16) return NTFS_EIO;
        endEntry = at;
        if (le::U16(header + at + 12) & 2) {
            at += length;
            break;
        }
        at += length;
    }
    // The end entry's length may reach past the used part, so the copy is cut off there.
    const uint32_t copied = std::min(at, entriesEnd) - le::U32(header);
    // Checked before the copy and before the root is cut down, so the entries are still in the
    // root when they do not fit.
    if (first + 0x18 + copied > blockSize) return NTFS_ENOSPC;
    std::memcpy(block.data() + 0x18 + first, header + le::U32(header), copied);
    // The used size includes the space before the first entry. An empty index gives 40 + 16 = 56.
    le::Put32(block.data() + 0x18 + 4, first + copied);

    // The root keeps one end entry that points at the block's VCN 0.
    uint8_t end[24] = {};
    // The end entry is saved before the resize, which may cut it off when entries stand in front
    // of it.
    std::memcpy(end, header + endEntry, 16);
    // Grows from 16 to 24 bytes, as the last 8 hold the VCN of the child block. Flag 1 says that
    // there is a child, flag 2 that this is the end.
    le::Put16(end + 8, 24);
    le::Put16(end + 12, static_cast<uint16_t>(le::U16(end + 12) | 1 | 2));
    le::Put16(end + 10, 0);
    // The new value is the root header, the index header and the one entry: 16 + 16 + 24 = 56
    // bytes.
    if (ntfs_resize_resident_value(record, attr, 16 + 16 + 24) != 0) return NTFS_EIO;
    value = attr + le::U16(attr + 0x14);
    header = value + 16;
    le::Put32(header, 16);
    le::Put32(header + 4, 16 + 24);
    le::Put32(header + 8, 16 + 24);
    // Marks the index as large, with entries held outside the root.
    header[12] = 1;
    std::memcpy(header + 16, end, 24);
    le::Put64(header + 16 + 16, 0);

    if (ntfs_prepare_fixups(block.data(), blockSize) != 0) return NTFS_EINVAL;
    const int rc = AddIndexAllocation(record, name, ignoreCase, block.data(), blockSize);
    // Undone on failure as well as success, because the fixups replace the last two bytes of each
    // 512-byte stride and later inserts need the real ones.
    ntfs_undo_fixups(block.data());
    if (rc != 0) return rc;
    *out = std::move(block);
    return 0;
}

// Opens a zeroed gap of size bytes at position, which must lie in the used part of the block. The
// block must be without fixups. On failure nothing has changed.
int CNtfsTool::MakeRoomForIndexEntry(uint8_t* block, uint8_t* position, uint32_t size) {
    uint8_t* header = block + 0x18;
    const uint32_t length = le::U32(header + 4), allocated = le::U32(header + 8);
    // The sum is taken in 64 bits so that a large size cannot wrap round and pass the test.
    if (length + uint64_t{size} > allocated || position < header || position > header + length) return NTFS_ENOSPC;
    // The tail, end entry included, moves up. The ranges can overlap, so this has to be memmove.
    std::memmove(position + size, position, static_cast<size_t>(header + length - position));
    // The caller depends on the zeros: it sets neither the entry's flags nor the padding behind
    // the key.
    std::memset(position, 0, size);
    le::Put32(header + 4, length + size);
    return 0;
}

// Walks the block from its first entry to the first name that sorts after the new one, or to the
// end entry, and inserts there, so the block stays sorted. A name that is already present gives
// NTFS_EEXIST and leaves the block as it was.
int CNtfsTool::InsertFileLinkInDirIndex(uint8_t* block, uint64_t fileRef, const uint8_t* fileName, uint32_t length) {
    uint8_t* header = block + 0x18;
    const uint32_t indexLength = le::U32(header + 4);
    uint32_t at = le::U32(header);
    while (at + 16 <= indexLength) {
        uint8_t* entry = header + at;
        if (le::U16(entry + 12) & 2) break;
        const uint16_t entryLength = le::U16(entry + 8);
        if (entryLength < 16 || at + entryLength > indexLength || !HoldsFileName(entry)) return NTFS_EIO;
        const int order = CollateFileNames(fileName, entry + 16, m_format.volume);
        // Tested before the order, or the error value could be taken for a place.
        if (order == kNamesCollateError) return NTFS_EINVAL;
        if (order == 0) return NTFS_EEXIST;
        if (order < 0) break;
        at += entryLength;
    }
    // The 16-byte entry header and the key, rounded up to 8. A name of 4 units has a key of 0x42 +
    // 8 = 74 bytes, so 90 becomes 96.
    const uint32_t size = (16 + length + 7) & ~7u;
    if (const int rc = MakeRoomForIndexEntry(block, header + at, size); rc != 0) return rc;
    uint8_t* entry = header + at;
    le::Put64(entry, fileRef);
    le::Put16(entry + 8, static_cast<uint16_t>(size));
    le::Put16(entry + 10, static_cast<uint16_t>(length));
    std::memcpy(entry + 16, fileName, length);
    return 0;
}

// Puts a finished entry into a resident root in sorted order. With AT_FILE_NAME the keys are
// compared as names, with 0 by the rule in the root itself. The entry's own length field has to
// equal size, since later walks step by that field.
int CNtfsTool::InsertResidentIndexEntry(const uint8_t* newEntry, uint32_t size, uint8_t* record, const char* name,
                                        int kind) {
    if (kind != 0 && kind != AT_FILE_NAME) return NTFS_EINVAL;
    uint8_t* attr = FindIndexRoot(record, name);
    if (!attr) return NTFS_ENOENT;
    uint8_t* value = attr + le::U16(attr + 0x14);
    uint8_t* header = value + 16;
    const uint32_t rule = le::U32(value + 4);
    const uint32_t indexLength = std::min(le::U32(header + 4), le::U32(attr + 0x10) - 16);
    uint32_t at = le::U32(header);
    while (at + 16 <= indexLength) {
        uint8_t* entry = header + at;
        if (le::U16(entry + 12) & 2) break;
        const uint16_t entryLength = le::U16(entry + 8);
        if (entryLength < 16 || at + entryLength > indexLength) return NTFS_EIO;
        if (kind == AT_FILE_NAME && !HoldsFileName(entry)) return NTFS_EIO;
        int order;
        if (kind == AT_FILE_NAME)
            order = CollateFileNames(newEntry + 16, entry + 16, m_format.volume);
        else
            order = CompareIndexKeys(newEntry + 16, le::U16(newEntry + 10), entry + 16, le::U16(entry + 10), rule);
        if (order == kNamesCollateError) return NTFS_EINVAL;
        if (order == 0) return NTFS_EEXIST;
        if (order < 0) break;
        at += entryLength;
    }
    // The gap is opened in the record itself, so the limit is the record's free space. It lies
    // behind the attribute's headers, so attr and header still point to the right place
    // afterwards.
    if (MakeRoomForAttribute(record, header + at, size) != 0) return NTFS_ENOSPC;
    std::memcpy(header + at, newEntry, size);
    // Four sizes grow together: the attribute, its value, and the index's used and allocated
    // parts. The first 0x30-byte entry in an empty root takes the value from 48 to 96 and the
    // index from 32 to 80. If one were missed, later walks would stop short or run over.
    le::Put32(attr + 4, le::U32(attr + 4) + size);
    le::Put32(attr + 0x10, le::U32(attr + 0x10) + size);
    le::Put32(header + 4, le::U32(header + 4) + size);
    le::Put32(header + 8, le::U32(header + 8) + size);
    return 0;
}

// One more link in the record and its $FILE_NAME: *links gets the count before, which the caller
// puts back when a later step fails (the link count is left as it was on a failure here).
int CNtfsTool::AddFileNameLink(uint8_t* record, const std::vector<uint8_t>& value, uint16_t* links) {
    if (value.empty()) return NTFS_EINVAL;
    *links = le::U16(record + 0x12);
    // One more link would wrap the 16-bit count to 0.
    if (*links == 0xFFFF) return NTFS_ERANGE;
    le::Put16(record + 0x12, static_cast<uint16_t>(*links + 1));
    const int rc = InsertResidentAttr(record, AT_FILE_NAME, nullptr, 0, 0, 0x01, value.data(),
                                      static_cast<uint32_t>(value.size()));
    if (rc != 0) le::Put16(record + 0x12, *links);
    return rc;
}

// Adds the name to the record and then to the directory's index block. The same $FILE_NAME bytes
// serve as attribute and as index key, so both copies agree.
int CNtfsTool::CreateHardLink(uint8_t* block, uint64_t parentRef, uint8_t* record, uint64_t fileRef,
                              int64_t allocatedSize, int64_t dataSize, uint32_t fileAttributes, uint16_t eaSize,
                              uint32_t reparseTag, const char* name, uint8_t nameType) {
    // Without non-resident data, or without a given size, the allocated size is the data size
    // rounded up to 8: 13 bytes count as 16.
    if (allocatedSize == 0 || !IsDataNonResident(record)) allocatedSize = (dataSize + 7) & ~int64_t{7};
    const std::vector<uint8_t> value =
        BuildFileName(record, parentRef, allocatedSize, dataSize, fileAttributes, eaSize, reparseTag, name, nameType);
    uint16_t links = 0;
    int rc = AddFileNameLink(record, value, &links);
    if (rc != 0) return rc;
    rc = InsertFileLinkInDirIndex(block, fileRef, value.data(), static_cast<uint32_t>(value.size()));
    if (rc != 0) le::Put16(record + 0x12, links);
    return rc;
}

// Does the work of CreateHardLink for a parent whose "$I30" index is still resident. The entry is
// built here in full, because InsertResidentIndexEntry copies it as it stands, and the allocated
// size is used as given.
int CNtfsTool::CreateHardLinkResident(uint8_t* parent, uint64_t parentRef, uint8_t* record, uint64_t fileRef,
                                      int64_t allocatedSize, int64_t dataSize, uint32_t fileAttributes,
                                      uint16_t eaSize, uint32_t reparseTag, const char* name, uint8_t nameType) {
    if (eaSize) return NTFS_EINVAL;
    const std::vector<uint8_t> value =
        BuildFileName(record, parentRef, allocatedSize, dataSize, fileAttributes, 0, reparseTag, name, nameType);
    uint16_t links = 0;
    int rc = AddFileNameLink(record, value, &links);
    if (rc != 0) return rc;
    const uint32_t length = Align8(static_cast<uint32_t>(value.size())) + 16;
    // Zero filled, so the flags and the padding behind the key need no further step.
    std::vector<uint8_t> entry(length, 0);
    le::Put64(entry.data(), fileRef);
    le::Put16(entry.data() + 8, static_cast<uint16_t>(length));
    le::Put16(entry.data() + 10, static_cast<uint16_t>(value.size()));
    std::memcpy(entry.data() + 16, value.data(), value.size());
    rc = InsertResidentIndexEntry(entry.data(), length, parent, "$I30", AT_FILE_NAME);
    if (rc != 0) le::Put16(record + 0x12, links);
    return rc;
}

// Walks the descriptor stream and adds two entries for each descriptor: "$SDH", keyed by the first
// 8 bytes of its header, and "$SII", keyed by bytes 4 to 7 alone. Both carry the 20-byte header as
// data. It stops at the first insert that fails, leaving earlier entries in place.
int CNtfsTool::InitSecureIndexes(const uint8_t* sds, int64_t length, uint8_t* record) {
    for (int64_t at = 0; at + 20 <= length;) {
        const uint8_t* header = sds + at;
        const uint32_t entryLength = le::U32(header + 16);
        // A zero length ends the list; stepping on by it would also loop for ever.
        if (entryLength == 0) break;
        uint8_t sdh[0x30] = {}, sii[0x28] = {};
        // Data offset, data length, entry length and key length. The data starts at 16 + 8 = 0x18
        // and ends at 0x2C, and four filler bytes bring the entry to 0x30. In the other entry the
        // key is 4 bytes, so 0x14 + 0x14 gives 0x28 with no filler.
        le::Put16(sdh, 0x18);
        le::Put16(sdh + 2, 0x14);
        le::Put16(sdh + 8, 0x30);
        le::Put16(sdh + 10, 8);
        std::memcpy(sdh + 16, header, 8);
        std::memcpy(sdh + 0x18, header, 0x14);
        le::Put32(sdh + 0x2C, 0x00490049);
        le::Put16(sii, 0x14);
        le::Put16(sii + 2, 0x14);
        le::Put16(sii + 8, 0x28);
        le::Put16(sii + 10, 4);
        std::memcpy(sii + 16, header + 4, 4);
        std::memcpy(sii + 0x14, header, 0x14);
        if (const int rc = InsertResidentIndexEntry(sdh, sizeof sdh, record, "$SDH", 0); rc != 0) return rc;
        if (const int rc = InsertResidentIndexEntry(sii, sizeof sii, record, "$SII", 0); rc != 0) return rc;
        // Descriptors start on 16-byte boundaries: a length of 0x78 moves on by 0x80.
        at += (entryLength + 15) & ~15u;
    }
    return 0;
}

// Fills both quota views: "$Q" leads from an owner id to its quota data, and "$O" from a SID back
// to the owner id. Both roots must already be in the record.
int CNtfsTool::InitQuotaIndexes(uint8_t* record) {
    const int64_t now = CurrentNtfsTime();
    auto quotaEntry = [now](uint32_t ownerId, bool withSid) {
        // A 16-byte entry header, a 4-byte id and 0x30 bytes of data make 0x44, rounded up to
        // 0x48. The SID adds 16 bytes, giving 0x58.
        std::vector<uint8_t> entry(withSid ? 0x58 : 0x48, 0);
        le::Put16(entry.data(), 0x14);
        le::Put16(entry.data() + 2, withSid ? 0x40 : 0x30);
        le::Put16(entry.data() + 8, static_cast<uint16_t>(entry.size()));
        le::Put16(entry.data() + 10, 4);
        le::Put32(entry.data() + 16, ownerId);
        uint8_t* data = entry.data() + 0x14;
        le::Put32(data, 2);
        le::Put32(data + 4, 1);
        le::Put64(data + 16, static_cast<uint64_t>(now));
        // All bits set in both limit fields means no limit.
        le::Put64(data + 24, UINT64_MAX);
        le::Put64(data + 32, UINT64_MAX);
        if (withSid) ntfs_format_put_sid(data + 48, 32, 544);
        return entry;
    };
    for (const auto& entry : {quotaEntry(1, false), quotaEntry(0x100, true)})
        if (const int rc = InsertResidentIndexEntry(entry.data(), static_cast<uint32_t>(entry.size()), record, "$Q", 0);
            rc != 0)
            return rc;
    uint8_t owner[0x28] = {};
    le::Put16(owner, 0x20);
    le::Put16(owner + 2, 4);
    le::Put16(owner + 8, 0x28);
    le::Put16(owner + 10, 0x10);
    ntfs_format_put_sid(owner + 16, 32, 544);
    // The id must match the second "$Q" entry above, or the SID would lead to no quota data.
    le::Put32(owner + 0x20, 0x100);
    le::Put32(owner + 0x24, 32);
    return InsertResidentIndexEntry(owner, sizeof owner, record, "$O", 0);
}

// Maps a 16-byte object id to a file. The data is 0x38 bytes from 0x20 on: the file reference and
// then 48 zero bytes. An id that is already in the index gives NTFS_EEXIST.
int CNtfsTool::AddObjIdIndexEntry(uint8_t* record, const uint8_t* objectId, uint64_t fileRef) {
    uint8_t entry[0x58] = {};
    le::Put16(entry, 0x20);
    le::Put16(entry + 2, 0x38);
    le::Put16(entry + 8, 0x58);
    le::Put16(entry + 10, 0x10);
    std::memcpy(entry + 16, objectId, 16);
    le::Put64(entry + 0x20, fileRef);
    return InsertResidentIndexEntry(entry, sizeof entry, record, "$O", 0);
}
