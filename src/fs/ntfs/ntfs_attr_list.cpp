// Attribute lists and extent inodes: the in-memory $ATTRIBUTE_LIST of a base inode (created, entries
// added and removed), attribute records moved between the base record and extent records, and the
// two dirty-marking helpers every write operation calls.
#include <cstring>

#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/ntfs_fail.h"
#include "fs/ntfs/ntfs_name_units.h"
#include "ondisk/NtfsMftRecord.h"

namespace {

// A list entry has 26 fixed bytes and then its name. The walkers below use the same 26 as the
// smallest entry length they accept.
constexpr uint32_t kEntryNameOffset = 26;

using ntfs_write::Fail;

int InvalidArguments() { return Fail(NTFS_EINVAL, UiTextOrEmpty(kUiTextInvalidArguments)); }

// Packs the record number into the low 48 bits and the record's sequence number into the top 16,
// so record 5 with sequence 3 gives 0x0003000000000005. The cast must come before the shift,
// because a narrower integer cannot be shifted by 48 bits.
uint64_t ReferenceOf(const NtfsInode* ni) {
    return ni->recordNumber | static_cast<uint64_t>(ntfs::RecordSequence(ni->record)) << 48;
}

// Entries are (2 x name length + 37) rounded down to 8 bytes.
uint32_t EntryLength(uint32_t nameLength) { return (2 * nameLength + 37) & ~7u; }

// Writes the list entry describing attribute record `a` of inode `owner` at `entry`.
void FillEntry(uint8_t* entry, const uint8_t* a, const NtfsInode* owner) {
    const uint32_t nameLength = a[9];
    // An unnamed attribute gives 37 rounded down to 32, and a four-unit name gives 45 rounded down
    // to 40, enough for the 26 + 8 bytes used. The longest name, 255 units, gives 544, which still
    // fits the 16-bit length field.
    const uint32_t length = EntryLength(nameLength);
    // Clears the padding behind the name as well, so no stale memory ends up in the list.
    std::memset(entry, 0, length);
    le::Put32(entry, le::U32(a));
    le::Put16(entry + 4, static_cast<uint16_t>(length));
    entry[6] = static_cast<uint8_t>(nameLength);
    entry[7] = kEntryNameOffset;
    // Offset 16 holds the lowest VCN just for a non-resident record. In a resident one the value
    // length sits there, so zero is stored instead.
    le::Put64(entry + 8, a[8] ? le::U64(a + 16) : 0);
    le::Put64(entry + 16, ReferenceOf(owner));
    // The instance number ties the entry to one record in the owner. ntfs_move_attr_record_to has
    // to rewrite it together with the reference whenever the record changes place.
    le::Put16(entry + 24, le::U16(a + 14));
    std::memcpy(entry + kEntryNameOffset, a + le::U16(a + 10), 2 * nameLength);
}

// Sets the base inode's $ATTRIBUTE_LIST value to newSize bytes.
int ResizeListAttribute(NtfsInode* base, int64_t newSize, int64_t partitionOffset) {
    // Changes the stored attribute and leaves base->attrList and attrListSize alone. The callers
    // swap in their new buffer after this has succeeded.
    NtfsAttr* na = ntfs_open_attr(base, AT_ATTRIBUTE_LIST, nullptr, 0, partitionOffset);
    if (!na) return Fail(ntfs_error_code, "Failed to open $ATTRIBUTE_LIST attribute.\n");
    int result = ntfs_truncate_attr(na, newSize, partitionOffset);
    // Saved before the close, so that closing the attribute cannot replace the error of the
    // truncate.
    int32_t keep = ntfs_error_code;
    ntfs_close_attr(na);
    if (result == 0) return 0;
    Fail(keep, "$ATTRIBUTE_LIST resize failed.\n");
    // The failure is derived from the truncate's own result, and both callers hand it on unchanged
    // instead of reducing it to a plain error.
    return ntfs_failure_of(result);
}

}  // namespace

void ntfs_mark_inode_dirty(NtfsInode* ni) {
    if (!ni) return;
    ni->state |= NI_DIRTY;
    // An extentCount of -1 marks an extent inode. Its base is flagged too, so a change in an
    // extent can be noticed from the base inode.
    if (ni->extentCount == -1 && ni->baseInode) ni->baseInode->state |= NI_DIRTY;
}

void ntfs_mark_attrlist_dirty(NtfsInode* ni) {
    // The list belongs to the base inode, so the flag goes there even when the caller holds an
    // extent.
    if (ni) ntfs_base_inode(ni)->state |= NI_ATTR_LIST_DIRTY;
}

NtfsInode* ntfs_new_inode_struct(NtfsVolumeRecord* vol) {
    auto* ni = static_cast<NtfsInode*>(ntfs_calloc(sizeof(NtfsInode)));
    if (!ni) {
        ntfs_error_code = NTFS_ENOMEM;
        return nullptr;
    }
    ni->volume = vol;
    return ni;
}

void ntfs_release_inode_struct(NtfsInode* ni) { ntfs_free_inode_struct(ni); }

// Walks the list of the base inode and opens the extent records it names, so that base->extents
// can be searched afterwards. Accepts the base or one of its extents, and succeeds at once when
// there is no list.
int ntfs_attach_extent_inodes(NtfsInode* ni, int64_t partitionOffset) {
    if (!ni) return InvalidArguments();
    NtfsInode* base = ntfs_base_inode(ni);
    if (!(base->state & NI_ATTR_LIST)) return 0;
    if (!base->attrList) return Fail(NTFS_EINVAL, "Corrupt in-memory struct.\n");
    ntfs_error_code = 0;
    // Collapses runs of entries that point to the same record. With base 5 and entries in records
    // 5, 40, 40, 41, 40 the open call is made for 40, 41 and 40 again, since just the last record
    // opened is remembered.
    uint64_t previous = base->recordNumber;
    const uint8_t* end = base->attrList + base->attrListSize;
    for (const uint8_t* e = base->attrList; e + 26 <= end; e += le::U16(e + 4)) {
        // A length of zero would keep the loop on the same entry forever, and one below 26 would
        // step into the middle of the fixed fields.
        if (le::U16(e + 4) < 26) return Fail(NTFS_EIO, "Corrupt in-memory struct.\n");
        // MREF drops the sequence number, leaving the bare record number to compare.
        const uint64_t record = MREF(le::U64(e + 16));
        if (record == base->recordNumber || record == previous) continue;
        previous = record;
        if (!ntfs_open_extent_inode(base, record, partitionOffset)) {
            int32_t keep = ntfs_error_code;
            return Fail(keep, "Couldn't attach extent inode.\n");
        }
    }
    return 0;
}

// Answers 1 as soon as an entry points outside ni's own record and 0 when all of them stay inside.
// The comparison uses ni itself, so the base inode has to be passed. Failures are nonzero too,
// which makes ntfs_remove_attr_record keep the list in doubt.
int ntfs_attrlist_needed(NtfsInode* ni) {
    if (!ni) return Fail(NTFS_EINVAL);
    if (!(ni->state & NI_ATTR_LIST)) return Fail(NTFS_EINVAL, "Inode haven't got attribute list.\n");
    if (!ni->attrList) return Fail(NTFS_EINVAL, "Corrupt in-memory struct.\n");
    ntfs_error_code = 0;
    const uint8_t* end = ni->attrList + ni->attrListSize;
    for (const uint8_t* e = ni->attrList; e + 26 <= end; e += le::U16(e + 4)) {
        if (le::U16(e + 4) < 26) return Fail(NTFS_EIO);
        if (MREF(le::U64(e + 16)) != ni->recordNumber) return 1;
    }
    return 0;
}

// Works in two stages: it first builds the list in memory from the records found, then adds the
// $ATTRIBUTE_LIST record and grows it to the list's size. A failure in the first stage just frees
// the buffers, while one in the second has to undo changes to the inode.
int ntfs_add_attrlist(NtfsInode* ni, int64_t partitionOffset) {
    if (!ni) return InvalidArguments();
    if ((ni->state & NI_ATTR_LIST) || ni->extentCount > 0)
        return Fail(NTFS_EEXIST, "Inode already has got attribute list.\n");
    uint32_t capacity = 64, size = 0;
    auto* list = static_cast<uint8_t*>(ntfs_calloc(capacity));
    if (!list) return Fail(NTFS_ENOMEM, "Not enough memory.\n");
    NtfsSearchContext* ctx = ntfs_new_search_ctx(ni, nullptr);
    if (!ctx) {
        int32_t keep = ntfs_error_code;
        ntfs_free(list);
        return Fail(keep, "Couldn't get search context.\n");
    }
    // For use while the list still belongs to this function. Once ni->attrList points to it,
    // failures must go through the rollback at the end.
    auto failEarly = [&](int32_t error, const char* message) {
        ntfs_free(ctx);
        ntfs_free(list);
        return Fail(error, message);
    };
    // Type 0 asks for the next attribute whatever its type, so the entries are built in the order
    // the records are found.
    while (ntfs_lookup_attr(0, nullptr, 0, 0, 0, nullptr, 0, ctx, partitionOffset) == 0) {
        const uint8_t* a = ctx->attr;
        if (le::U32(a) == AT_ATTRIBUTE_LIST) return failEarly(NTFS_EIO, "Eeek! Attribute list already present.\n");
        const uint32_t length = EntryLength(a[9]);
        // Grows in steps of 64 bytes until the entry fits. Two 32-byte entries fill the first
        // buffer, and the third needs 96 and brings the capacity to 128. A long name can take
        // several rounds.
        while (size + length > capacity) {
            auto* grown = static_cast<uint8_t*>(ntfs_calloc(capacity + 64));
            if (!grown) return failEarly(NTFS_ENOMEM, "Not enough memory.\n");
            std::memcpy(grown, list, size);
            ntfs_free(list);
            list = grown;
            capacity += 64;
        }
        FillEntry(list + size, a, ni);
        size += length;
    }
    // The loop stops on whatever failure comes first, and NTFS_ENOENT alone means that the
    // attributes ran out. With another code the list would be incomplete.
    if (ntfs_error_code != NTFS_ENOENT) return failEarly(ntfs_error_code, "Attribute lookup failed.\n");
    // The list is installed before its record exists because making room may move attributes out.
    // ntfs_move_attr_record_away refuses to work without NI_ATTR_LIST, and each move updates its
    // entry in this buffer.
    ni->attrList = list;
    ni->attrListSize = size;
    ni->state |= NI_ATTR_LIST | NI_ATTR_LIST_DIRTY;
    ntfs_free(ctx);
    ctx = nullptr;

    int32_t error = 0;
    bool recordAdded = false;
    // 24 bytes is the size ntfs_add_resident_record needs for a record without name or value. The
    // record starts empty and is grown to the full list size further down.
    if (ntfs::BytesAllocated(ni->record) - ntfs::BytesInUse(ni->record) < 24 &&
        ntfs_free_record_space(ni, 24, partitionOffset) != 0) {
        error = ntfs_error_code;
        ReportEngineMessage("Failed to free space for $ATTRIBUTE_LIST.\n");
    } else if (ntfs_add_resident_record(ni, AT_ATTRIBUTE_LIST, nullptr, 0, nullptr, 0, 0, partitionOffset) < 0) {
        error = ntfs_error_code;
        ReportEngineMessage("Couldn't add $ATTRIBUTE_LIST to MFT record.\n");
    } else {
        // Tells the rollback that there is a record to take out.
        recordAdded = true;
        NtfsAttr* na = ntfs_open_attr(ni, AT_ATTRIBUTE_LIST, nullptr, 0, partitionOffset);
        if (!na) {
            error = ntfs_error_code;
            ReportEngineMessage("Failed to open just added $ATTRIBUTE_LIST.\n");
        } else {
            if (ntfs_truncate_attr(na, ni->attrListSize, partitionOffset) != 0) {
                error = ntfs_error_code;
                ReportEngineMessage("Failed to resize just added $ATTRIBUTE_LIST.\n");
            }
            ntfs_close_attr(na);
        }
    }
    if (error == 0) return 0;

    // Roll back: the list record goes, every moved attribute comes home, the list is dropped.
    ctx = ntfs_new_search_ctx(ni, nullptr);
    if (recordAdded && ctx) {
        ni->state &= ~NI_ATTR_LIST;
        if (ntfs_attr_find(AT_ATTRIBUTE_LIST, nullptr, 0, 0, nullptr, 0, ctx) == 0)
            ntfs_remove_attr_record(ctx, partitionOffset);
        ni->state |= NI_ATTR_LIST;
        ntfs_init_search_ctx(ctx, ni, nullptr);
    }
    if (ctx && ni->attrList) {
        uint16_t name[256];
        for (uint32_t at = 0; at + 26 <= ni->attrListSize;) {
            const uint8_t* e = ni->attrList + at;
            const uint32_t length = le::U16(e + 4);
            if (length < 26) break;
            // An entry that points outside the base record belongs to an attribute that was moved
            // out to make room.
            if (MREF(le::U64(e + 16)) != ni->recordNumber) {
                uint32_t units = ntfs_names::CopyUnits(e + e[7], e[6], name);
                ntfs_init_search_ctx(ctx, ni, nullptr);
                if (ntfs_lookup_attr(le::U32(e), units ? name : nullptr, units, 0, ntfs_les64(e + 8), nullptr, 0,
                                     ctx, partitionOffset) == 0)
                    ntfs_move_attr_record_to(ctx, ni, partitionOffset);
            }
            // Moving a record home rewrites the reference and instance of its entry but not the
            // length, so the step read earlier still holds.
            at += length;
        }
    }
    ntfs_free(ctx);
    ntfs_free(ni->attrList);
    ni->attrList = nullptr;
    ni->attrListSize = 0;
    ni->state &= ~(NI_ATTR_LIST | NI_ATTR_LIST_DIRTY);
    // Restores the error that started the rollback, since the calls made meanwhile may have set
    // the global code themselves.
    return Fail(error);
}

// Inserts an entry for attr, a record held by ni, at its sorted place in the base inode's list.
// The stored attribute is resized first and the enlarged buffer swapped in last. The old buffer is
// then freed, so a search context still holding an attrListEntry into it must be set up again.
int ntfs_add_attrlist_entry(NtfsInode* ni, const uint8_t* attr, int64_t partitionOffset) {
    if (!ni || !attr) return InvalidArguments();
    NtfsInode* base = ntfs_base_inode(ni);
    if (!(base->state & NI_ATTR_LIST)) return Fail(NTFS_ENOENT, "Attribute list isn't present.\n");
    const uint32_t entryLength = EntryLength(attr[9]);
    const uint32_t newSize = base->attrListSize + entryLength;
    auto* list = static_cast<uint8_t*>(ntfs_calloc(newSize));
    if (!list) return Fail(NTFS_ENOMEM, "Not enough memory.\n");
    NtfsSearchContext* ctx = ntfs_new_search_ctx(base, nullptr);
    if (!ctx) {
        ntfs_free(list);
        return Fail(ntfs_error_code, "Failed to obtain attribute search context.\n");
    }
    // The name length is a single byte, at most 255 units, so the buffer cannot overflow.
    uint16_t name[256];
    const uint32_t units = ntfs_names::CopyUnits(attr + le::U16(attr + 10), attr[9], name);
    const uint8_t* value = attr[8] ? nullptr : attr + le::U16(attr + 20);
    const uint32_t valueLength = attr[8] ? 0 : le::U32(attr + 16);
    const int64_t lowestVcn = attr[8] ? ntfs_les64(attr + 16) : 0;
    uint32_t at;
    if (ntfs_lookup_attr(le::U32(attr), units ? name : nullptr, units, 0, lowestVcn, value, valueLength, ctx,
                         partitionOffset) == 0) {
        const uint8_t* found = ctx->attrListEntry;
        if (!found || ntfs_les64(found + 8) == ntfs_les64(attr + 16)) {
            ntfs_free(ctx);
            ntfs_free(list);
            return Fail(NTFS_EEXIST, "Such attribute already present in the attribute list.\n");
        }
        // The new entry goes directly behind the one found: a match at offset 64 with length 32
        // gives 96.
        at = static_cast<uint32_t>(found - base->attrList) + le::U16(found + 4);
    } else if (ntfs_error_code == NTFS_ENOENT) {
        // A lookup that finds nothing leaves the context at the entry the new one must precede.
        // Without such an entry the new one is appended.
        at = ctx->attrListEntry ? static_cast<uint32_t>(ctx->attrListEntry - base->attrList) : base->attrListSize;
    } else {
        int32_t keep = ntfs_error_code;
        ntfs_free(ctx);
        ntfs_free(list);
        return Fail(keep, "Attribute lookup failed.\n");
    }
    ntfs_free(ctx);
    // Keeps the tail length in the second copy below from wrapping around, as both values are
    // unsigned.
    if (at > base->attrListSize) at = base->attrListSize;
    // Filled in before the resize, because growing the list attribute edits MFT records and attr
    // may point into one of them.
    FillEntry(list + at, attr, ni);
    if (const int resized = ResizeListAttribute(base, newSize, partitionOffset); resized != 0) {
        ntfs_free(list);
        return resized;
    }
    // The old entries are copied after the resize, not before, since a record move made meanwhile
    // rewrites references in the old buffer. With 96 old bytes, a position of 64 and a 32-byte
    // entry, 64 bytes go in front and the last 32 land at offset 96.
    std::memcpy(list, base->attrList, at);
    std::memcpy(list + at + entryLength, base->attrList + at, base->attrListSize - at);
    ntfs_free(base->attrList);
    base->attrList = list;
    base->attrListSize = newSize;
    base->state |= NI_ATTR_LIST_DIRTY;
    return 0;
}

// Cuts the entry the context stands on out of the base inode's list. The context must come from a
// lookup made through the current list, because the entry's offset is computed from its address.
int ntfs_remove_attrlist_entry(NtfsSearchContext* ctx, int64_t partitionOffset) {
    if (!ctx || !ctx->inode || !ctx->attrListEntry) return Fail(NTFS_EINVAL);
    NtfsInode* base = ctx->baseInode ? ctx->baseInode : ctx->inode;
    if (!(base->state & NI_ATTR_LIST) || !base->attrList) return Fail(NTFS_ENOENT, "Attribute list isn't present.\n");
    uint8_t* entry = ctx->attrListEntry;
    const uint32_t at = static_cast<uint32_t>(entry - base->attrList);
    const uint32_t entryLength = le::U16(entry + 4);
    // Refuses an entry that runs past the end of the list, which would make the new size wrap
    // around.
    if (at + entryLength > base->attrListSize || entryLength == 0) return Fail(NTFS_EIO);
    const uint32_t newSize = base->attrListSize - entryLength;
    auto* list = static_cast<uint8_t*>(ntfs_calloc(newSize));
    if (!list) return Fail(NTFS_ENOMEM, "Not enough memory.\n");
    if (const int resized = ResizeListAttribute(base, newSize, partitionOffset); resized != 0) {
        ntfs_free(list);
        return resized;
    }
    std::memcpy(list, base->attrList, at);
    // Closes the gap. For a 40-byte entry at offset 32 of a 128-byte list the new size is 88, and
    // the 56 bytes from offset 72 move down to 32.
    std::memcpy(list + at, base->attrList + at + entryLength, newSize - at);
    ntfs_free(base->attrList);
    base->attrList = list;
    base->attrListSize = newSize;
    base->state |= NI_ATTR_LIST_DIRTY;
    // The entry lay in the buffer just freed, so the context must not keep its address.
    ctx->attrListEntry = nullptr;
    return 0;
}

// Copies the record into target, removes it from its present owner and redirects its list entry.
// The checks and the making of room come first, so a failure up to that point leaves the source
// record and the list as they were.
int ntfs_move_attr_record_to(NtfsSearchContext* ctx, NtfsInode* target, int64_t partitionOffset) {
    (void)partitionOffset;
    if (!ctx || !ctx->record || !ctx->attr || !ctx->inode || !target) return InvalidArguments();
    // Callers cannot tell this success from a real move, so they have to rule out the same record
    // themselves if they need space.
    if (ctx->inode == target) return 0;
    if (!ctx->attrListEntry) return Fail(NTFS_EINVAL);
    uint8_t* a = ctx->attr;
    uint16_t name[256];
    const uint32_t units = ntfs_names::CopyUnits(a + le::U16(a + 10), a[9], name);
    NtfsSearchContext* place = ntfs_new_search_ctx(target, nullptr);
    if (!place) return -1;
    // The search is expected to fail. With NTFS_ENOENT it leaves place->attr where the record
    // belongs in the sort order, and a hit means target already holds such an attribute.
    if (ntfs_attr_find(le::U32(a), units ? name : nullptr, units, 0, nullptr, 0, place) == 0) {
        ntfs_free(place);
        return Fail(NTFS_EEXIST);
    }
    if (ntfs_error_code != NTFS_ENOENT) {
        int32_t keep = ntfs_error_code;
        ntfs_free(place);
        return Fail(keep);
    }
    const uint32_t length = le::U32(a + 4);
    if (ntfs_make_room_in_record(target->record, place->attr, length) != 0) {
        int32_t keep = ntfs_error_code;
        ntfs_free(place);
        return Fail(keep);
    }
    uint8_t* moved = place->attr;
    ntfs_free(place);
    std::memcpy(moved, a, length);
    // Instance numbers are handed out per MFT record, so the old one could clash in target. If the
    // counter at offset 40 reads 7, the moved record gets 7 and the counter becomes 8.
    const uint16_t instance = le::U16(target->record + 40);
    le::Put16(moved + 14, instance);
    le::Put16(target->record + 40, static_cast<uint16_t>(instance + 1));
    // A new length of 0 closes the gap in the source record. From here on ctx->attr addresses
    // whatever record followed.
    ntfs_resize_attr_record(ctx->record, a, 0);
    ntfs_mark_inode_dirty(ctx->inode);
    ntfs_mark_inode_dirty(target);
    // Reference and instance change together, otherwise the entry would lead to the wrong record
    // or to none.
    le::Put64(ctx->attrListEntry + 16, ReferenceOf(target));
    le::Put16(ctx->attrListEntry + 24, instance);
    ntfs_mark_attrlist_dirty(ctx->inode);
    return 0;
}

// Tries the extents the inode already has and allocates a new MFT record when none can take the
// attribute. On success the context no longer stands on the moved record.
int ntfs_move_attr_record_away(NtfsSearchContext* ctx, int extraBytes, int64_t partitionOffset) {
    if (!ctx || !ctx->attr || !ctx->inode || extraBytes < 0) return InvalidArguments();
    NtfsInode* base = ntfs_base_inode(ctx->inode);
    if (!(base->state & NI_ATTR_LIST))
        return Fail(NTFS_EINVAL, "Inode should contain attribute list to use this function.\n");
    // Loads the extents named by the list first, since the loop below sees just those in
    // base->extents.
    if (ntfs_attach_extent_inodes(ctx->inode, partitionOffset) != 0)
        return Fail(ntfs_error_code, "Couldn't attach extent inode.\n");
    const uint32_t length = le::U32(ctx->attr + 4);
    for (int i = 0; i < base->extentCount; ++i) {
        NtfsInode* extent = base->extents[i];
        // Moving a record to where it already is reports success, which would end the search with
        // nothing gained.
        if (extent == ctx->inode) continue;
        const uint32_t free = ntfs::BytesAllocated(extent->record) - ntfs::BytesInUse(extent->record);
        if (free < static_cast<uint32_t>(extraBytes) + length) continue;
        // A failed move, for example because the extent already holds a matching attribute, is not
        // final and the next extent is tried.
        if (ntfs_move_attr_record_to(ctx, extent, partitionOffset) == 0) return 0;
    }
    NtfsInode* extent = ntfs_allocate_mft_record(base->volume, base, partitionOffset);
    if (!extent) return Fail(ntfs_error_code, "Couldn't allocate new MFT record.\n");
    if (ntfs_move_attr_record_to(ctx, extent, partitionOffset) != 0)
        return Fail(ntfs_error_code, "Couldn't move attribute to new MFT record.\n");
    return 0;
}

// Moves attributes out of ni's record one at a time until the wanted bytes are free. Unless the
// space is there already, the base inode must have its list, because the moves depend on it.
int ntfs_free_record_space(NtfsInode* ni, int bytes, int64_t partitionOffset) {
    if (!ni || bytes < 0) return InvalidArguments();
    int64_t free = static_cast<int64_t>(ntfs::BytesAllocated(ni->record)) - ntfs::BytesInUse(ni->record);
    if (free >= bytes) return 0;
    NtfsSearchContext* ctx = ntfs_new_search_ctx(ni, nullptr);
    if (!ctx) return Fail(ntfs_error_code, "Failed to get attribute search context.\n");
    auto fail = [&](const char* message) {
        int32_t keep = ntfs_error_code;
        if (message) ReportEngineMessage("%s", message);
        ReportEngineMessage("No attributes left that can be moved out.\n");
        ntfs_free(ctx);
        return Fail(keep);
    };
    // $STANDARD_INFORMATION and $ATTRIBUTE_LIST sort before $FILE_NAME and never move.
    for (int round = 0; round < 1024; ++round) {
        // Each round starts afresh, since the last move shifted the records behind the removed one
        // and left the context stale.
        ntfs_init_search_ctx(ctx, ni, nullptr);
        if (ntfs_lookup_attr(AT_FILE_NAME, nullptr, 0, 0, 0, nullptr, 0, ctx, partitionOffset) != 0) {
            // NTFS_ENOENT is no failure here: the context then stands where $FILE_NAME would sort,
            // on the first later attribute or on the end marker.
            if (ntfs_error_code != NTFS_ENOENT) return fail("Attribute lookup failed.\n");
            if (le::U32(ctx->attr) == AT_END) {
                ntfs_error_code = NTFS_ENOSPC;
                return fail(nullptr);
            }
        }
        // The lookup follows the list into extents as well, but moving those attributes frees
        // nothing in ni's record, so they are passed over.
        while (ctx->inode != ni && ctx->inode != nullptr) {
            if (ntfs_lookup_attr(0, nullptr, 0, 0, 0, nullptr, 0, ctx, partitionOffset) != 0) {
                ntfs_error_code = NTFS_ENOSPC;
                return fail(nullptr);
            }
        }
        if (le::U32(ctx->attr) == AT_END) {
            ntfs_error_code = NTFS_ENOSPC;
            return fail(nullptr);
        }
        // Read before the move, because afterwards this address holds the next record. With 8
        // bytes free and 24 wanted, moving a 104-byte record gives 112 and the loop ends.
        const uint32_t length = le::U32(ctx->attr + 4);
        if (ntfs_move_attr_record_away(ctx, 0, partitionOffset) != 0) return fail("Failed to move out attribute.\n");
        free += length;
        if (free >= bytes) {
            ntfs_free(ctx);
            return 0;
        }
    }
    ntfs_error_code = NTFS_ENOSPC;
    return fail(nullptr);
}
