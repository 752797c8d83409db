// Attribute records edited inside one MFT record held in memory: record and value resizing, gaps for
// new records, new resident and non-resident records, removal with the attribute-list entry, and the
// $AttrDef questions every size change asks first. Nothing here writes to the disk.
#include <cstring>

#include "util/BitMath.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/ntfs_fail.h"
#include "ondisk/NtfsMftRecord.h"

namespace {

// Size of one $AttrDef entry and so the step of the table walk in ntfs_find_attrdef.
constexpr uint32_t kAttrDefEntry = 160;
constexpr uint32_t kAttrDefAlwaysResident = 0x40;
// 262144 bytes, the upper limit for a list value. ntfs_check_attr_size applies it before it looks
// at the table.
constexpr int64_t kMaxAttributeList = 0x40000;

using ntfs_write::Fail;

// Finds where a new record of this type, name and value belongs in the inode's own record; fails
// with -27 when one is there already.
NtfsSearchContext* PlaceForNewRecord(NtfsInode* ni, uint32_t type, const uint16_t* name, uint8_t nameLength,
                                     const uint8_t* value, uint32_t valueSize, bool report) {
    NtfsSearchContext* ctx = ntfs_new_search_ctx(ni, nullptr);
    if (!ctx) return nullptr;
    // The search has to fail here: NTFS_ENOENT leaves the context at the sorted place for the new
    // record. The context then passes to the caller, who must free it.
    if (ntfs_attr_find(type, name, nameLength, 0, value, valueSize, ctx) == 0) {
        if (report) ReportEngineMessage("Attribute already present.\n");
        ntfs_free(ctx);
        ntfs_error_code = NTFS_EEXIST;
        return nullptr;
    }
    if (ntfs_error_code != NTFS_ENOENT) {
        ntfs_free(ctx);
        // Errors other than a plain miss are all reported as NTFS_EIO, so the original code does
        // not reach the caller.
        ntfs_error_code = NTFS_EIO;
        return nullptr;
    }
    return ctx;
}

// Opens a zeroed gap of `length` bytes where the context stands; null (the context released) when
// the record has no room.
uint8_t* OpenGap(NtfsInode* ni, NtfsSearchContext* ctx, uint32_t length) {
    uint8_t* a = ctx->attr;
    if (ntfs_make_room_in_record(ni->record, a, length) != 0) {
        int32_t keep = ntfs_error_code;
        ReportEngineMessage("Failed to make room for attribute.\n");
        ntfs_free(ctx);
        Fail(keep);
        return nullptr;
    }
    // Making room shifts the later records up but leaves their old bytes in the gap. The header
    // writers set selected fields and count on the rest being zero.
    std::memset(a, 0, length);
    return a;
}

// Adds the list entry of a new record when the base inode keeps a list; on failure the record is
// taken out again.
int AddListEntryOrUndo(NtfsInode* ni, uint8_t* a, uint32_t type, int64_t partitionOffset) {
    NtfsInode* base = ntfs_base_inode(ni);
    // The list has no entry for itself, so its own record needs none even though NI_ATTR_LIST is
    // already set when ntfs_add_attrlist creates it.
    if (type == AT_ATTRIBUTE_LIST || !(base->state & NI_ATTR_LIST)) return 0;
    if (ntfs_add_attrlist_entry(ni, a, partitionOffset) == 0) return 0;
    int32_t keep = ntfs_error_code;
    ntfs_resize_attr_record(ni->record, a, 0);
    ReportEngineMessage("Failed add attribute entry to ATTRIBUTE_LIST.\n");
    return Fail(keep);
}

}  // namespace

// Writes the fields that resident and non-resident records share and the name, and takes an
// instance number from the record. The rest is left to the caller, and the record must already be
// large enough for nameOffset plus the name.
void ntfs_fill_attr_header(uint8_t* record, uint8_t* a, uint32_t type, uint32_t length, bool nonResident,
                           const uint16_t* name, uint32_t nameLength, uint16_t nameOffset, uint16_t flags) {
    le::Put32(a, type);
    le::Put32(a + 4, length);
    a[8] = nonResident ? 1 : 0;
    a[9] = static_cast<uint8_t>(nameLength);
    le::Put16(a + 10, nameOffset);
    le::Put16(a + 12, flags);
    const uint16_t instance = le::U16(record + 40);
    le::Put16(a + 14, instance);
    // Advancing the counter keeps the next attribute in this record from getting the same number.
    // It is 16 bits wide and wraps from 65535 to 0.
    le::Put16(record + 40, static_cast<uint16_t>(instance + 1));
    for (uint32_t i = 0; i < nameLength; ++i) le::Put16(a + nameOffset + 2 * i, name[i]);
}

// Returns a pointer into the volume's own table, not a copy, so it is good as long as
// vol->attrDefs is.
const uint8_t* ntfs_find_attrdef(const NtfsVolumeRecord* vol, uint32_t type) {
    if (!vol || !vol->attrDefs || type == 0) {
        ntfs_error_code = NTFS_EINVAL;
        return nullptr;
    }
    // An incomplete entry at the end of the table is ignored.
    for (uint32_t at = 0; at + kAttrDefEntry <= vol->attrDefsLength; at += kAttrDefEntry) {
        const uint8_t* entry = vol->attrDefs + at;
        uint32_t entryType = le::U32(entry + 0x80);
        if (entryType == 0) break;
        // The walk relies on ascending types: the first entry that is larger proves the wanted one
        // absent, and type 0 ends the table.
        if (entryType >= type) {
            if (entryType == type) return entry;
            break;
        }
    }
    ntfs_error_code = NTFS_ENOENT;
    return nullptr;
}

// Checks a value size against the limits of its type. A type not in the table fails with
// NTFS_ENOENT, so unknown types do not pass.
int ntfs_check_attr_size(const NtfsVolumeRecord* vol, uint32_t type, int64_t size) {
    if (size < 0) return Fail(NTFS_EINVAL);
    if (type == AT_ATTRIBUTE_LIST && size > kMaxAttributeList) return Fail(NTFS_ERANGE);
    const uint8_t* def = ntfs_find_attrdef(vol, type);
    if (!def) return -1;
    int64_t minimum = ntfs_les64(def + 0x90), maximum = ntfs_les64(def + 0x98);
    // A zero minimum or a maximum of zero or less sets no limit. With limits 4 and 512, sizes 4 to
    // 512 pass and 513 gives NTFS_ERANGE.
    if ((minimum != 0 && size < minimum) || (maximum > 0 && size > maximum)) return Fail(NTFS_ERANGE);
    return 0;
}

int ntfs_attr_can_be_resident(const NtfsVolumeRecord* vol, uint32_t type) {
    if (!vol || !vol->attrDefs || type == 0) return Fail(NTFS_EINVAL);
    // The table must be loaded but is not consulted: $INDEX_ALLOCATION is the one type refused.
    return type == AT_INDEX_ALLOCATION ? Fail(NTFS_EPERM) : 0;
}

int ntfs_attr_may_be_nonresident(const NtfsVolumeRecord* vol, uint32_t type) {
    const uint8_t* def = ntfs_find_attrdef(vol, type);
    if (!def) return -1;
    return le::U32(def + 0x8C) & kAttrDefAlwaysResident ? Fail(NTFS_EPERM) : 0;
}

// Sets the length of a record and shifts what follows it. A length of 0 removes the record, and
// this is how the callers delete.
int ntfs_resize_attr_record(uint8_t* record, uint8_t* attr, uint32_t newLength) {
    newLength = Align8(newLength);
    const uint32_t oldLength = le::U32(attr + 4);
    if (newLength == oldLength) return 0;
    const uint32_t inUse = ntfs::BytesInUse(record);
    // With 400 bytes in use, a record growing from 96 to 120 gives 424. The sum is 64 bits wide so
    // that a large length cannot wrap past the check below.
    const uint64_t newInUse = static_cast<uint64_t>(inUse) - oldLength + newLength;
    if (newInUse > ntfs::BytesAllocated(record)) return Fail(NTFS_ENOSPC);
    const uint32_t attrOffset = static_cast<uint32_t>(attr - record);
    // The tail includes the end marker and may overlap its new place, hence memmove. In the same
    // example, a record at offset 200 has 400 - 200 - 96 = 104 bytes behind it.
    std::memmove(attr + newLength, attr + oldLength, inUse - attrOffset - oldLength);
    le::Put32(record + 24, static_cast<uint32_t>(newInUse));
    // After a removal attr addresses the following record, whose length must not be overwritten.
    // Lengths are multiples of 8 here, so the test leaves out just zero.
    if (newLength >= 8) le::Put32(attr + 4, newLength);
    return 0;
}

// Opens a gap at position by moving the rest of the record up. The gap keeps its old bytes, so the
// caller has to fill or clear it.
int ntfs_make_room_in_record(uint8_t* record, uint8_t* position, uint32_t size) {
    size = Align8(size);
    const uint32_t inUse = ntfs::BytesInUse(record), allocated = ntfs::BytesAllocated(record);
    // The latest valid position is the 8-byte end marker, so that the marker stays behind the new
    // record. The signed comparison also covers a record with fewer than 8 bytes in use.
    if (position < record || static_cast<uint64_t>(position - record) + size > allocated ||
        position - record > static_cast<int64_t>(inUse) - 8)
        return Fail(NTFS_EINVAL);
    if (size == 0) return 0;
    if (static_cast<uint64_t>(inUse) + size > allocated) return Fail(NTFS_ENOSPC);
    const uint32_t at = static_cast<uint32_t>(position - record);
    // With 416 bytes in use and position 200, a request for 100 is rounded to 104. The 216 bytes
    // from the position on move up and 520 are then in use.
    std::memmove(position + size, position, inUse - at);
    le::Put32(record + 24, inUse + size);
    return 0;
}

int ntfs_resize_resident_value(uint8_t* record, uint8_t* attr, uint32_t newSize) {
    const uint16_t valueOffset = le::U16(attr + 20);
    // The value must be the last part of the record, because resizing adds or cuts bytes at the
    // end. A name behind it would be damaged.
    if (attr[9] && le::U16(attr + 10) >= valueOffset) {
        ReportEngineMessage("Eeek!  Name is placed after the attribute value.  Corrupted inode. Please click MENU 'Partition - Check file system' to fix the problem and try again.");
        return Fail(NTFS_EIO);
    }
    // A value at offset 24 growing to 13 bytes needs 37, rounded up to a 40-byte record.
    if (ntfs_resize_attr_record(record, attr, Align8(valueOffset + newSize)) != 0) {
        // A full record is an ordinary outcome, so NTFS_ENOSPC goes back without a message and the
        // caller can look for room elsewhere.
        if (ntfs_error_code != NTFS_ENOSPC) {
            int32_t keep = ntfs_error_code;
            ReportEngineMessage("Eeek!  Attribute record resize failed.  Aborting...\n");
            ntfs_error_code = keep;
        }
        return -1;
    }
    const uint32_t oldSize = le::U32(attr + 16);
    // The added bytes still hold what lay there before, so they are cleared before they become
    // part of the value.
    if (newSize > oldSize) std::memset(attr + valueOffset + oldSize, 0, newSize - oldSize);
    le::Put32(attr + 16, newSize);
    return 0;
}

// Returns the offset of the new record inside ni->record, or a negative result. Adding goes in a
// fixed order: find the place, open the gap, fill it, then enter it in the list.
int ntfs_add_resident_record(NtfsInode* ni, uint32_t type, const uint16_t* name, uint8_t nameLength,
                             const uint8_t* value, uint32_t valueSize, uint16_t flags, int64_t partitionOffset) {
    if (!ni || (nameLength && !name)) return Fail(NTFS_EINVAL);
    if (ntfs_attr_can_be_resident(ni->volume, type) != 0) {
        int32_t keep = ntfs_error_code;
        ReportEngineMessage(keep == NTFS_EPERM ? "Attribute can't be resident.\n" : "ntfs_attr_can_be_resident failed.\n");
        return Fail(keep);
    }
    NtfsSearchContext* ctx = PlaceForNewRecord(ni, type, name, nameLength, value, valueSize, true);
    if (!ctx) return -1;
    // A four-unit name and a 10-byte value give 24 + 8 + 16 = 48. The value then starts at 48 - 16
    // = 32, right behind the padded name.
    const uint32_t length = 24 + Align8(2u * nameLength) + Align8(valueSize);
    uint8_t* a = OpenGap(ni, ctx, length);
    if (!a) return -1;
    ntfs_fill_attr_header(ni->record, a, type, length, false, name, nameLength, 24, flags);
    const uint32_t valueOffset = length - Align8(valueSize);
    le::Put32(a + 16, valueSize);
    le::Put16(a + 20, static_cast<uint16_t>(valueOffset));
    // This byte marks the value as indexed, which NTFS uses for $FILE_NAME because directory
    // indexes refer to it.
    a[22] = type == AT_FILE_NAME ? 1 : 0;
    // Without a value the space stays zero from OpenGap, at the size the caller asked for.
    if (value) std::memcpy(a + valueOffset, value, valueSize);
    const int offset = static_cast<int>(a - ni->record);
    ntfs_free(ctx);
    if (AddListEntryOrUndo(ni, a, type, partitionOffset) != 0) return -1;
    ntfs_mark_inode_dirty(ni);
    return offset;
}

// Adds a record with space for mapping pairs but does not write them. The caller fills them in,
// using the offset returned here.
int ntfs_add_nonresident_record(NtfsInode* ni, uint32_t type, const uint16_t* name, uint8_t nameLength,
                                int64_t lowestVcn, int mappingPairsRoom, uint16_t flags, int64_t partitionOffset) {
    if (!ni || mappingPairsRoom < 1 || (nameLength && !name)) return Fail(NTFS_EINVAL);
    if (ntfs_attr_may_be_nonresident(ni->volume, type) != 0) return -1;
    NtfsSearchContext* ctx = PlaceForNewRecord(ni, type, name, nameLength, nullptr, 0, false);
    if (!ctx) return -1;
    const uint32_t room = Align8(static_cast<uint32_t>(mappingPairsRoom));
    // Compressed and sparse attributes carry an extra 8-byte compressed size field, so the name
    // starts at 72 instead of 64.
    const uint32_t header = flags & (ATTR_COMPRESSION_MASK | ATTR_IS_SPARSE) ? 72 : 64;
    const uint32_t length = header + Align8(2u * nameLength) + room;
    uint8_t* a = OpenGap(ni, ctx, length);
    if (!a) return -1;
    ntfs_fill_attr_header(ni->record, a, type, length, true, name, nameLength, static_cast<uint16_t>(header), flags);
    le::Put64(a + 16, static_cast<uint64_t>(lowestVcn));
    // The mapping pairs take the end of the record. With a 64-byte header, a four-unit name and
    // room for 10 bytes the length is 64 + 8 + 16 = 88 and they start at 72.
    le::Put16(a + 32, static_cast<uint16_t>(length - room));
    // The compression unit is stored as a power of two, so 4 means 16 clusters.
    a[34] = flags & 0x0001 ? 4 : 0;
    // A highest VCN of -1 says that no cluster is mapped yet. Later pieces of an attribute keep
    // the zero from OpenGap.
    if (lowestVcn == 0) le::Put64(a + 24, static_cast<uint64_t>(-1));
    ntfs_free(ctx);
    if (AddListEntryOrUndo(ni, a, type, partitionOffset) != 0) return -1;
    ntfs_mark_inode_dirty(ni);
    // A new list entry may have moved records: look the new one up again.
    ctx = ntfs_new_search_ctx(ni, nullptr);
    if (!ctx) return -1;
    if (ntfs_lookup_attr(type, name, nameLength, 0, lowestVcn, nullptr, 0, ctx, partitionOffset) != 0) {
        int32_t keep = ntfs_error_code;
        ReportEngineMessage("Attribute lookup failed. Probably leaving inconstant metadata.\n");
        ntfs_free(ctx);
        return Fail(keep);
    }
    const int offset = static_cast<int>(ctx->attr - ctx->record);
    ntfs_free(ctx);
    return offset;
}

// Takes out the record the context stands on, then its list entry, then the MFT record if it has
// become empty, and at last the list itself once nothing lives outside the base. The context
// should be set up again before further use.
int ntfs_remove_attr_record(NtfsSearchContext* ctx, int64_t partitionOffset) {
    if (!ctx || !ctx->inode || !ctx->record || !ctx->attr) return Fail(NTFS_EINVAL);
    // Read first, because after the removal ctx->attr addresses the next record.
    const uint32_t type = le::U32(ctx->attr);
    NtfsInode* ni = ctx->inode;
    NtfsInode* base = ctx->baseInode ? ctx->baseInode : ni;
    const bool listed = (base->state & NI_ATTR_LIST) && type != AT_ATTRIBUTE_LIST;
    if (ntfs_resize_attr_record(ctx->record, ctx->attr, 0) != 0) {
        int32_t keep = ntfs_error_code;
        ReportEngineMessage("Couldn't remove attribute record. Bug or damaged MFT record.\n");
        if (listed && ntfs_add_attrlist_entry(ni, ctx->attr, partitionOffset) != 0)
            ReportEngineMessage("Rollback failed. Leaving inconstant metadata.\n");
        return Fail(keep);
    }
    ntfs_mark_inode_dirty(ni);
    if (const int removed = listed ? ntfs_remove_attrlist_entry(ctx, partitionOffset) : 0; removed != 0) {
        int32_t keep = ntfs_error_code;
        ReportEngineMessage("Couldn't delete record from $ATTRIBUTE_LIST.\n");
        Fail(keep);
        return removed;
    }
    // The record just removed was the list itself, so its copy in memory and both state flags go
    // with it.
    if (type == AT_ATTRIBUTE_LIST) {
        ntfs_free(base->attrList);
        base->attrList = nullptr;
        base->attrListSize = 0;
        base->state &= ~(NI_ATTR_LIST | NI_ATTR_LIST_DIRTY);
    }
    // Eight bytes behind the first attribute offset are just the end marker: a record whose
    // attributes start at 56 and that uses 64 is empty.
    if (ntfs::BytesInUse(ctx->record) - ntfs::FirstAttributeOffset(ctx->record) == 8) {
        // Decided before the record is freed, since ni may not be usable afterwards.
        const bool wasBase = ni == base;
        // A record its failed free left torn is said so (kNtfsNotGivenBack).
        if (const int freed = ntfs_free_mft_record(ni->volume, ni, partitionOffset); freed != 0) {
            Fail(NTFS_EIO);
            return freed;
        }
        if (wasBase) return 0;
    }
    // A failed check counts as needed, so a list that cannot be read is kept.
    if (!listed || ntfs_attrlist_needed(base) != 0) return 0;
    // Every attribute is back in the base record: the list itself goes.
    ntfs_init_search_ctx(ctx, base, nullptr);
    // The requested removal is already done at this point, so trouble in dropping the list is not
    // reported as a failure.
    if (ntfs_lookup_attr(AT_ATTRIBUTE_LIST, nullptr, 0, 0, 0, nullptr, 0, ctx, partitionOffset) != 0) return 0;
    if (ctx->attr[8]) {
        // The clusters of a non-resident list are freed before its record goes, because the
        // mapping pairs that locate them are stored in that record.
        RunlistElement* rl = ntfs_decompress_mapping_pairs(base->volume, ctx->attr, ntfs_attr_space(ctx), nullptr);
        if (!rl) return 0;
        ntfs_free_runlist_clusters(base->volume, rl, partitionOffset);
        ntfs_free(rl);
    }
    // Calls itself one level deep: for $ATTRIBUTE_LIST the listed flag is false, so the inner call
    // never reaches this cleanup.
    ntfs_remove_attr_record(ctx, partitionOffset);
    return 0;
}
