// Format: attribute builders. Every record of a new volume is built in the MFT buffer one attribute
// at a time; non-resident data is written at once, and each changed record is written raw to its
// place so that a failure later leaves on disk what was built so far.
#include <algorithm>
#include <climits>
#include <cstring>

#include "util/BitMath.h"
#include "util/ByteOrder.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsTool.h"
#include "ondisk/NtfsMftRecord.h"

namespace {

// Stands both for options the builders refuse and for a record with no room left, so a caller
// cannot tell the two apart by the code.
constexpr int kUnsupported = NTFS_ENOTSUP;

// A converted name; the empty name is the unnamed marker.
struct Name {
    // Owns the characters, so a pointer from data() is good only while the Name lives.
    std::u16string units;
    bool ok = true;
    explicit Name(const char* text) {
        // An attribute header keeps the name's length in one byte, hence at most 255 units.
        // Malformed UTF-8 and a name too long both end in the same error code.
        ok = ntfs_format_name_to_utf16(text, &units) && units.size() < 256;
        if (!ok) ntfs_error_code = NTFS_EOVERFLOW;
    }
    uint32_t length() const { return static_cast<uint32_t>(units.size()); }
    // For an empty name this is not the unnamed marker. FindAttr recognizes the marker by its
    // address, so the builders pass m_unnamed themselves when the length is 0.
    const uint16_t* data() const { return reinterpret_cast<const uint16_t*>(units.data()); }
};

}  // namespace

// Decodes UTF-8 one code point at a time. Null counts as an empty name and succeeds. On failure
// the output may hold the characters converted before the bad one, so it is of use only after
// true.
bool ntfs_format_name_to_utf16(const char* name, std::u16string* out) {
    out->clear();
    if (!name) return true;
    const auto* p = reinterpret_cast<const unsigned char*>(name);
    while (*p) {
        uint32_t c = *p, extra = 0;
        if (c < 0x80) extra = 0;
        else if ((c & 0xE0) == 0xC0) c &= 0x1F, extra = 1;
        else if ((c & 0xF0) == 0xE0) c &= 0x0F, extra = 2;
        else if ((c & 0xF8) == 0xF0) c &= 0x07, extra = 3;
        else return false;
        ++p;
        for (uint32_t i = 0; i < extra; ++i, ++p) {
            // The terminating zero fails this test as well, so a sequence cut off by the end of
            // the string is refused and the loop does not read beyond it.
            if ((*p & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and then
            // 0x20AC.
            c = c << 6 | (*p & 0x3F);
        }
        // Surrogate values are not characters of their own, and UTF-16 cannot express anything
        // above 0x10FFFF.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (c >= 0x10000) {
            // Code points above 0xFFFF take a surrogate pair: 0x1F600 leaves 0xF600, whose upper
            // ten bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
            c -= 0x10000;
            out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(c));
        }
    }
    return true;
}

// Valid only for pointers into the MFT buffer. The division rounds down, so a pointer anywhere
// inside a record gives that record's number.
uint64_t CNtfsTool::RecordNumberOf(const uint8_t* record) const {
    return static_cast<uint64_t>(record - m_format.mftBuffer.data()) / m_format.volume->mftRecordSize;
}

// The place on disk follows from the record's place in the buffer. With the partition at 1048576,
// the MFT at cluster 4, clusters of 4096 and records of 1024 bytes, record 2 goes to 1048576 +
// 16384 + 2048 = 1067008. True only when the whole record was written.
bool CNtfsTool::WriteRecordRaw(const uint8_t* record) {
    const NtfsVolumeRecord* vol = m_format.volume;
    const int64_t position = static_cast<int64_t>(m_format.partitionOffset) + m_format.mftLcn * vol->clusterSize +
                             static_cast<int64_t>(RecordNumberOf(record)) * vol->mftRecordSize;
    // Cleared first so that an error code read afterwards is not left over from an earlier call.
    g_dwLastError = 0;
    return ntfs_write_raw(vol->diskHandle, position, vol->mftRecordSize, record, 0) == vol->mftRecordSize;
}

// Walks one record, whose attributes are sorted by type, then name, then value. It returns 0 with
// ctx->attr at the match. With -1 and NTFS_ENOENT, ctx->attr is where such an attribute belongs,
// and the insert methods build theirs exactly there. Searching 0x20 among 0x10, 0x30 and the end
// marker stops at 0x30.
int CNtfsTool::FindAttr(uint32_t type, const uint16_t* name, uint32_t nameLength, int ignoreCase,
                        const uint8_t* value, uint32_t valueLength, NtfsSearchContext* ctx) {
    uint8_t* record = ctx->record;
    const NtfsVolumeRecord* vol = m_format.volume;
    uint8_t* const end = record + ntfs::BytesAllocated(record);
    uint8_t* a = ctx->attr;
    // A context that has already been searched goes on behind its last position, so repeated calls
    // step through several matches.
    if (!ctx->isFirst && a >= record && a + 8 <= end && le::U32(a + 4) != 0) a += le::U32(a + 4);
    ctx->isFirst = 0;
    for (;;) {
        if (a < record + 0x18 || a + 4 > end) break;
        // Stored before the tests, so that a search ending here leaves the insertion point behind.
        ctx->attr = a;
        const uint32_t t = le::U32(a);
        if (t == AT_END || (type != 0 && t > type)) {
            ntfs_error_code = NTFS_ENOENT;
            return -1;
        }
        const uint32_t length = a + 8 <= end ? le::U32(a + 4) : 0;
        // A length of zero would keep the walk in place forever, and one beyond the record would
        // lead out of it; both count as corruption.
        if (length == 0 || length > static_cast<uint32_t>(end - a)) break;
        // Type 0 asks for the next attribute whatever it is, and ends with NTFS_ENOENT at the end
        // marker.
        if (type == 0) return 0;
        if (t != type) {
            a += length;
            continue;
        }
        // The name's length is a single byte, so 255 units always hold it.
        uint16_t attrName[255];
        const uint32_t attrNameLength = a[9];
        if (le::U16(a + 10) + 2u * attrNameLength > length) break;
        for (uint32_t i = 0; i < attrNameLength; ++i) attrName[i] = le::U16(a + le::U16(a + 10) + 2 * i);
        // Compared by address: m_unnamed asks for the attribute without a name, while null accepts
        // any name. Unnamed attributes sort first within their type, so meeting a named one means
        // there is no unnamed one further on.
        if (name == m_unnamed) {
            if (attrNameLength) {
                ntfs_error_code = NTFS_ENOENT;
                return -1;
            }
        } else if (name && !ntfs_names_equal(name, nameLength, attrName, attrNameLength, ignoreCase, vol->upcase,
                                             vol->upcaseLength)) {
            // The order ignores case first, and case decides only between names that are otherwise
            // equal. When the wanted name sorts before this one, it cannot come later and belongs
            // here.
            int order = ntfs_names_collate(name, nameLength, attrName, attrNameLength, 1, vol->upcase,
                                           vol->upcaseLength);
            if (order == 0)
                order = ntfs_names_collate(name, nameLength, attrName, attrNameLength, 0, vol->upcase,
                                           vol->upcaseLength);
            if (order == kNamesCollateError) return -1;
            if (order == -1) {
                ntfs_error_code = NTFS_ENOENT;
                return -1;
            }
            a += length;
            continue;
        }
        // Values are compared only for resident attributes; for a non-resident one, type and name
        // are enough to match.
        if (value && !a[8]) {
            const uint32_t have = le::U32(a + 0x10);
            const uint16_t at = le::U16(a + 0x14);
            // Added in 64 bits, so that a huge length in the record cannot wrap around and pass
            // the test.
            if (at + uint64_t{have} > length) break;
            const int order = std::memcmp(value, a + at, std::min(valueLength, have));
            // With an equal beginning the shorter value sorts first: the wanted {1,2} belongs
            // before an existing {1,2,3}, so the search stops there.
            if (order < 0 || (order == 0 && valueLength < have)) {
                ntfs_error_code = NTFS_ENOENT;
                return -1;
            }
            if (order > 0 || valueLength > have) {
                a += length;
                continue;
            }
        }
        return 0;
    }
    // Reached only when a bounds test broke off the walk. NTFS_EIO keeps this apart from a plain
    // miss, so no caller takes ctx->attr for an insertion point.
    ReportEngineMessage("File is corrupt. Please click MENU 'Partition - Check file system' to fix the problem and "
                        "try again.");
    ntfs_error_code = NTFS_EIO;
    return -1;
}

int CNtfsTool::LookupAttr(uint32_t type, const uint16_t* name, uint32_t nameLength, int ignoreCase,
                          const uint8_t* value, uint32_t valueLength, NtfsSearchContext* ctx) {
    if (!ctx || !ctx->record || !ctx->attr) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    // FindAttr sees a single record, while an attribute list may spread an inode's attributes over
    // several. Only the list itself can then be looked up.
    if (ctx->inode && ctx->inode->attrList && type != AT_ATTRIBUTE_LIST) {
        ntfs_error_code = NTFS_ENOTSUP;
        return -1;
    }
    return FindAttr(type, name, nameLength, ignoreCase, value, valueLength, ctx);
}

// Opens a zeroed gap at `position`, moving everything from there through the end marker up. With
// 400 bytes in use, 96 bytes at 392 move the last 8 to 488 and leave 496 in use. On -1 the record
// is unchanged. Callers pass sizes rounded to 8, which keeps the following attributes aligned.
int CNtfsTool::MakeRoomForAttribute(uint8_t* record, uint8_t* position, uint32_t size) {
    const uint32_t inUse = ntfs::BytesInUse(record);
    if (inUse + uint64_t{size} > ntfs::BytesAllocated(record) || position < record || position > record + inUse)
        return -1;
    std::memmove(position + size, position, static_cast<size_t>(record + inUse - position));
    // The builders set only some fields and rely on the rest, padding included, being zero.
    std::memset(position, 0, size);
    le::Put32(record + 0x18, inUse + size);
    return 0;
}

// Finds the place by a failed lookup, opens the gap there, fills it and writes the record to disk.
// Returns 0 or an error code; the refusals come before the record is touched.
int CNtfsTool::InsertResidentAttr(uint8_t* record, uint32_t type, const char* nameText, int ignoreCase,
                                  uint16_t flags, uint8_t residentFlags, const uint8_t* value, uint32_t valueLength) {
    const Name name(nameText);
    if (!name.ok) return NTFS_EOVERFLOW;
    if (ignoreCase) return kUnsupported;
    SearchContextHolder holder{ntfs_new_search_ctx(nullptr, record)};
    if (!holder.ctx) return NTFS_ENOMEM;
    const uint16_t* lookupName = name.length() ? name.data() : m_unnamed;
    // The value takes part in the lookup, so a record may hold several attributes of one type and
    // name, such as two $FILE_NAMEs, as long as their values differ.
    if (LookupAttr(type, lookupName, name.length(), 0, value, valueLength, holder.ctx) == 0) return NTFS_EEXIST;
    // Any other error means the walk did not end at an insertion point, so nothing may be
    // inserted.
    if (ntfs_error_code != NTFS_ENOENT) return ntfs_error_code ? ntfs_error_code : NTFS_EIO;
    // The value follows the 0x18-byte header and the name, rounded to 8. An unnamed one starts at
    // 0x18, one named $I30 at 0x20; an unnamed 72-byte value makes an attribute of 96 bytes.
    const uint32_t valueOffset = 0x18 + Align8(2 * name.length());
    const uint32_t size = Align8(valueOffset + valueLength);
    uint8_t* attr = holder.ctx->attr;
    if (MakeRoomForAttribute(record, attr, size) != 0) return kUnsupported;
    const uint16_t nameOffset = type == kFormatAttrObjectId ? 0 : 0x18;
    ntfs_fill_attr_header(record, attr, type, size, false, name.data(), name.length(), nameOffset, flags);
    le::Put32(attr + 0x10, valueLength);
    le::Put16(attr + 0x14, static_cast<uint16_t>(valueOffset));
    attr[0x16] = residentFlags;
    // An empty value may come with a null pointer, so nothing is copied then.
    if (valueLength) std::memcpy(attr + valueOffset, value, valueLength);
    WriteRecordRaw(record);
    return 0;
}

// Serves both kinds of non-resident attribute: with `given` the data goes to clusters settled
// beforehand, without it clusters are allocated here. The data is written before the record that
// points to it.
int CNtfsTool::InsertNonResident(uint8_t* record, uint32_t type, const char* nameText, int ignoreCase,
                                 uint16_t flags, const FormatRunlist* given, const uint8_t* value,
                                 int64_t valueLength, int writeMode) {
    const NtfsVolumeRecord* vol = m_format.volume;
    const int64_t cluster = vol->clusterSize;
    const Name name(nameText);
    if (!name.ok) return NTFS_EOVERFLOW;
    // Besides compression, the limit refuses the encrypted flag 0x4000 and the sparse flag 0x8000.
    if (ignoreCase || (flags & ATTR_COMPRESSION_MASK) || flags > 0x3FFF) return kUnsupported;
    if (valueLength < 0) return NTFS_EINVAL;
    SearchContextHolder holder{ntfs_new_search_ctx(nullptr, record)};
    if (!holder.ctx) return NTFS_ENOMEM;
    const uint16_t* lookupName = name.length() ? name.data() : m_unnamed;
    // Looked up without a value, so one attribute of this type and name is the most a record can
    // get here.
    if (LookupAttr(type, lookupName, name.length(), 0, nullptr, 0, holder.ctx) == 0) return NTFS_EEXIST;
    if (ntfs_error_code != NTFS_ENOENT) return ntfs_error_code ? ntfs_error_code : NTFS_EIO;

    FormatRunlist allocated;
    if (!given && valueLength > 0) {
        // Whole clusters are needed: 5000 bytes with clusters of 4096 take 2, an allocated size of
        // 8192.
        allocated = AllocateScatteredClusters(DivRoundUpSigned(valueLength, cluster));
        if (allocated.empty()) return NTFS_ENOSPC;
    }
    const FormatRunlist& runlist = given ? *given : allocated;
    // The last element of a runlist is its terminator, whose vcn equals the number of clusters
    // before it.
    const int64_t clusters = runlist.empty() ? 0 : runlist.back().vcn;
    const int64_t allocatedSize = given ? clusters * cluster : RoundUp(valueLength, cluster);
    if (allocatedSize < valueLength) return NTFS_EINVAL;
    // Without clusters the mapping pairs are just their terminating zero byte.
    const int pairsSize = runlist.empty() ? 1 : GetMappingPairsSize(runlist.data(), 0, INT_MAX);
    if (pairsSize <= 0) return NTFS_EINVAL;
    const uint32_t nameArea = Align8(2 * name.length());
    // The name sits behind the 0x40-byte header and the mapping pairs behind the name. For $I30
    // they start at 0x48, and 4 bytes of pairs give an attribute of 0x50 bytes.
    const uint32_t pairsOffset = 0x40 + nameArea;
    const uint32_t size = Align8(pairsOffset + static_cast<uint32_t>(pairsSize));
    uint8_t* attr = holder.ctx->attr;
    if (MakeRoomForAttribute(record, attr, size) != 0) return kUnsupported;
    ntfs_fill_attr_header(record, attr, type, size, true, name.data(), name.length(), 0x40, flags);
    le::Put64(attr + 0x10, 0);
    // The highest vcn, not the count: 2 clusters give 1, and an attribute without clusters gets
    // -1, all bits set.
    le::Put64(attr + 0x18, static_cast<uint64_t>(clusters - 1));
    le::Put16(attr + 0x20, static_cast<uint16_t>(pairsOffset));
    le::Put64(attr + 0x28, static_cast<uint64_t>(allocatedSize));
    le::Put64(attr + 0x30, static_cast<uint64_t>(valueLength));
    int64_t initialized = valueLength;
    if (valueLength > 0) {
        const uint64_t written = WriteRunlist(vol->diskHandle, runlist.data(), value,
                                              static_cast<uint64_t>(valueLength), nullptr, writeMode,
                                              m_format.partitionOffset);
        // A first run with a negative lcn is a hole with no clusters behind it, so no byte counts
        // as initialized. Otherwise the write must cover the data rounded up to 512 bytes: 5000
        // requires 5120.
        if (runlist[0].lcn < 0) initialized = 0;
        else if (written != static_cast<uint64_t>(RoundUp(valueLength, 512))) return NTFS_EIO;
    }
    le::Put64(attr + 0x38, static_cast<uint64_t>(initialized));
    if (ntfs_build_mapping_pairs(vol, attr + pairsOffset, static_cast<int>(size - pairsOffset),
                                 runlist.empty() ? nullptr : runlist.data(), 0, nullptr) != 0)
        return NTFS_EIO;
    WriteRecordRaw(record);
    return 0;
}

int CNtfsTool::InsertNonResidentAttr(uint8_t* record, uint32_t type, const char* name, int ignoreCase,
                                     uint16_t flags, const uint8_t* value, int64_t valueLength, int writeMode) {
    return InsertNonResident(record, type, name, ignoreCase, flags, nullptr, value, valueLength, writeMode);
}

int CNtfsTool::InsertPositionedAttr(uint8_t* record, uint32_t type, const char* name, int ignoreCase,
                                    uint16_t flags, const FormatRunlist& runlist, const uint8_t* value,
                                    int64_t valueLength) {
    // An empty runlist is refused because this path never allocates clusters itself.
    if (runlist.empty()) return NTFS_EINVAL;
    // Record 2 is $LogFile, whose data gets a write mode of its own; the choice is made here so
    // that callers need not know of it.
    const int mode = type == AT_DATA && RecordNumberOf(record) == 2 ? 2 : 0;
    return InsertNonResident(record, type, name, ignoreCase, flags, &runlist, value, valueLength, mode);
}

int CNtfsTool::GetMappingPairsSize(const RunlistElement* runlist, int64_t firstVcn, int maxSize) {
    const int size = ntfs_get_size_for_mapping_pairs(m_format.volume, runlist, firstVcn);
    if (size < 0) return ntfs_error_code ? ntfs_error_code : NTFS_EINVAL;
    return std::min(size, maxSize);
}

int CNtfsTool::AddStandardInfo(uint8_t* record, uint32_t fileAttributes, uint32_t securityId) {
    uint8_t value[72] = {};
    const int64_t now = CurrentNtfsTime();
    for (int i = 0; i < 4; ++i) le::Put64(value + 8 * i, static_cast<uint64_t>(now));
    le::Put32(value + 0x20, fileAttributes);
    le::Put32(value + 0x34, securityId);
    // The short 48-byte form ends before the security id at 0x34, so the 72-byte form is used only
    // when there is an id. Both sizes match the bounds for $STANDARD_INFORMATION in the attribute
    // definitions.
    return InsertResidentAttr(record, AT_STANDARD_INFORMATION, nullptr, 0, 0, 0, value, securityId ? 72 : 48);
}

// The $FILE_NAME value of a file: empty when the name or the extra fields are refused.
static std::vector<uint8_t> FileNameValue(uint64_t parentRef, int64_t times, int64_t allocatedSize,
                                          int64_t dataSize, uint32_t fileAttributes, uint16_t eaSize,
                                          uint32_t reparseTag, const char* nameText, uint8_t nameType) {
    std::u16string name;
    // The extended attributes' size and the reparse tag share the field at 0x3C, so a file can
    // carry only one of them.
    if (eaSize && reparseTag) return {};
    if (!ntfs_format_name_to_utf16(nameText, &name) || name.empty() || name.size() > 255) return {};
    // The fixed part is 0x42 bytes: $MFT with its 4 units makes 74.
    std::vector<uint8_t> value(0x42 + 2 * name.size(), 0);
    le::Put64(value.data(), parentRef);
    for (int i = 0; i < 4; ++i) le::Put64(value.data() + 8 + 8 * i, static_cast<uint64_t>(times));
    le::Put64(value.data() + 0x28, static_cast<uint64_t>(allocatedSize));
    le::Put64(value.data() + 0x30, static_cast<uint64_t>(dataSize));
    le::Put32(value.data() + 0x38, fileAttributes);
    if (reparseTag) le::Put32(value.data() + 0x3C, reparseTag);
    else le::Put16(value.data() + 0x3C, eaSize);
    value[0x40] = static_cast<uint8_t>(name.size());
    value[0x41] = nameType;
    for (size_t i = 0; i < name.size(); ++i) le::Put16(value.data() + 0x42 + 2 * i, name[i]);
    return value;
}

// The times come from the record's $STANDARD_INFORMATION, so AddStandardInfo has to run first for
// the two attributes to agree.
std::vector<uint8_t> CNtfsTool::BuildFileName(uint8_t* record, uint64_t parentRef, int64_t allocatedSize,
                                              int64_t dataSize, uint32_t fileAttributes, uint16_t eaSize,
                                              uint32_t reparseTag, const char* name, uint8_t nameType) {
    return FileNameValue(parentRef, GetStdInfoTime(record), allocatedSize, dataSize, fileAttributes, eaSize,
                         reparseTag, name, nameType);
}

int CNtfsTool::AddFileName(uint8_t* record, uint64_t parentRef, int64_t allocatedSize, int64_t dataSize,
                           uint32_t fileAttributes, uint16_t eaSize, uint32_t reparseTag, const char* name,
                           uint8_t nameType) {
    const std::vector<uint8_t> value =
        BuildFileName(record, parentRef, allocatedSize, dataSize, fileAttributes, eaSize, reparseTag, name, nameType);
    if (value.empty()) return NTFS_EINVAL;
    // The resident flag 0x01 marks the value as indexed, as a file's name also stands in its
    // folder's index.
    return InsertResidentAttr(record, AT_FILE_NAME, nullptr, 0, 0, 0x01, value.data(),
                              static_cast<uint32_t>(value.size()));
}

int CNtfsTool::AddData(uint8_t* record, const char* name, int ignoreCase, uint16_t flags, const uint8_t* value,
                       int64_t length) {
    const uint32_t allocated = ntfs::BytesAllocated(record);
    // Keeps 512 bytes of the record free for other attributes. In a 1024-byte record with 300 in
    // use, 188 bytes of data still fit (300 + 24 + 188 = 512), while 189 go to clusters.
    const int64_t limit = allocated < 512 ? allocated : allocated - 512;
    if (ntfs::BytesInUse(record) + 24 + length <= limit)
        return InsertResidentAttr(record, AT_DATA, name, ignoreCase, flags, 0, value, static_cast<uint32_t>(length));
    return InsertNonResidentAttr(record, AT_DATA, name, ignoreCase, flags, value, length, 0);
}

int CNtfsTool::AddDataPositioned(uint8_t* record, const char* name, int ignoreCase, uint16_t flags,
                                 const FormatRunlist& runlist, const uint8_t* value, int64_t length) {
    return InsertPositionedAttr(record, AT_DATA, name, ignoreCase, flags, runlist, value, length);
}

int CNtfsTool::AddBitmap(uint8_t* record, const char* name, int ignoreCase, const uint8_t* value, int64_t length) {
    // No reserve is kept here, unlike in AddData: the value stays resident if it fits up to the
    // record's very end.
    if (ntfs::BytesInUse(record) + length + 24 <= ntfs::BytesAllocated(record))
        return InsertResidentAttr(record, AT_BITMAP, name, ignoreCase, 0, 0, value, static_cast<uint32_t>(length));
    return InsertNonResidentAttr(record, AT_BITMAP, name, ignoreCase, 0, value, length, 0);
}

int CNtfsTool::AddBitmapPositioned(uint8_t* record, const char* name, int ignoreCase, const FormatRunlist& runlist,
                                   const uint8_t* value, int64_t length) {
    return InsertPositionedAttr(record, AT_BITMAP, name, ignoreCase, 0, runlist, value, length);
}

int CNtfsTool::AddIndexAllocation(uint8_t* record, const char* name, int ignoreCase, const uint8_t* block,
                                  int64_t length) {
    // NTFS keeps index blocks outside the record, so there is no resident form even for a small
    // one.
    return InsertNonResidentAttr(record, AT_INDEX_ALLOCATION, name, ignoreCase, 0, block, length, 0);
}

int CNtfsTool::AddSecurityDescriptor(uint8_t* record, const uint8_t* descriptor, int64_t length) {
    if (ntfs::BytesInUse(record) + length + 24 <= ntfs::BytesAllocated(record))
        return InsertResidentAttr(record, kFormatAttrSecurityDescriptor, nullptr, 0, 0, 0, descriptor,
                                  static_cast<uint32_t>(length));
    return InsertNonResidentAttr(record, kFormatAttrSecurityDescriptor, nullptr, 0, 0, descriptor, length, 0);
}

int CNtfsTool::AddVolumeName(uint8_t* record, const char* label, int labelLength) {
    std::u16string units;
    // The length counts bytes of the label, which must be readable that far; a negative one counts
    // as 0. The conversion still ends at the first zero byte. A null label gives a $VOLUME_NAME
    // with an empty value.
    const std::string text(label ? label : "", label ? static_cast<size_t>(std::max(labelLength, 0)) : 0);
    // 128 units are 256 bytes, the maximum the attribute definitions allow.
    if (!ntfs_format_name_to_utf16(text.c_str(), &units) || units.size() > 128) return NTFS_EINVAL;
    std::vector<uint8_t> value(2 * units.size());
    for (size_t i = 0; i < units.size(); ++i) le::Put16(value.data() + 2 * i, units[i]);
    return InsertResidentAttr(record, AT_VOLUME_NAME, nullptr, 0, 0, 0, value.data(),
                              static_cast<uint32_t>(value.size()));
}

int CNtfsTool::AddVolumeInformation(uint8_t* record, uint16_t flags, uint8_t major, uint8_t minor) {
    uint8_t value[12] = {};
    value[8] = major;
    value[9] = minor;
    // Only the bits in 0xC03F are stored: 0x1001 becomes 0x0001. The first 8 bytes of the value
    // stay zero.
    le::Put16(value + 10, static_cast<uint16_t>(flags & 0xC03F));
    return InsertResidentAttr(record, AT_VOLUME_INFORMATION, nullptr, 0, 0, 0, value, sizeof value);
}

int CNtfsTool::AddObjectId(uint8_t* record, const uint8_t* objectId) {
    return InsertResidentAttr(record, kFormatAttrObjectId, nullptr, 0, 0, 0, objectId, 16);
}

// Reads the first of the four times. If the attribute is absent, non-resident or shorter than 8
// bytes, the current time stands in, so a caller gets a usable time but no sign of the difference.
int64_t CNtfsTool::GetStdInfoTime(uint8_t* record) {
    SearchContextHolder holder{ntfs_new_search_ctx(nullptr, record)};
    if (holder.ctx && LookupAttr(AT_STANDARD_INFORMATION, m_unnamed, 0, 0, nullptr, 0, holder.ctx) == 0) {
        const uint8_t* attr = holder.ctx->attr;
        if (!attr[8] && le::U32(attr + 0x10) >= 8) return static_cast<int64_t>(le::U64(attr + le::U16(attr + 0x14)));
    }
    return CurrentNtfsTime();
}

// Also 1 when the record has no unnamed $DATA or no context could be made, so only 0 proves that
// resident data is there.
int CNtfsTool::IsDataNonResident(uint8_t* record) {
    SearchContextHolder holder{ntfs_new_search_ctx(nullptr, record)};
    if (!holder.ctx || LookupAttr(AT_DATA, m_unnamed, 0, 0, nullptr, 0, holder.ctx) != 0) return 1;
    return holder.ctx->attr[8] ? 1 : 0;
}
