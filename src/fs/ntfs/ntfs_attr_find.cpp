// Attribute search: search contexts, the walk over one MFT record's attributes and the walk through
// a base inode's attribute list across its extent records. Every field read from a record is checked
// against the record buffer first; every walk moves forward by a non-zero length, so it ends.
#include <algorithm>
#include <cstring>

#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/ntfs_name_units.h"
#include "ondisk/NtfsMftRecord.h"

// Finds attributes in NTFS FILE records, one match per call. ntfs_lookup_attr is the entry point:
// it sends the search to ntfs_attr_find for a single record, or to ntfs_find_attr_via_list when
// the inode carries an attribute list. Both keep their place in the shared NtfsSearchContext, so
// repeating a call with the same context yields the next match, and ntfs_reinit_search_ctx starts
// over. They return 0 with ctx->attr on the match, or -1 with the reason in ntfs_error_code, where
// NTFS_ENOENT means the search simply ran out.
uint16_t NTFS_I30[5] = {'$', 'I', '3', '0', 0};
// Open attributes without a name point at this array, and closing compares the address to know
// that there is nothing to free.
uint16_t NTFS_EMPTY_NAME[1] = {0};
const uint16_t NTFS_BAD[5] = {'$', 'B', 'a', 'd', 0};

namespace {

// Null, zero length and a leading zero unit all mean "no name". That is not a wildcard: for a
// given type, the walks then accept only an attribute whose own name is empty.
bool IsUnnamed(const uint16_t* name, uint32_t nameLength) { return !name || nameLength == 0 || name[0] == 0; }

// The size a record states for itself is capped by the volume's record size, so a damaged header
// cannot stretch the walk. A record claiming 8192 bytes on a volume with 1024-byte records is
// walked as 1024; without a volume the cap is 4096.
uint32_t RecordBufferSize(const NtfsSearchContext* ctx, const uint8_t* record) {
    uint32_t allocated = ntfs::BytesAllocated(record);
    if (ctx->inode && ctx->inode->volume) return std::min(allocated, ctx->inode->volume->mftRecordSize);
    return std::min<uint32_t>(allocated, 4096);
}

const uint8_t* RecordEnd(const NtfsSearchContext* ctx, const uint8_t* record) {
    return record + RecordBufferSize(ctx, record);
}

// The offset comes unchecked from the record, so the result must pass AttributeIsSound before a
// field is read through it.
uint8_t* FirstAttribute(uint8_t* record) { return record + ntfs::FirstAttributeOffset(record); }

// An attribute header that can be walked over, or the end marker: inside the record, a length that
// is a multiple of 8 and inside the record, its name inside the attribute, a whole non-resident header.
bool AttributeIsSound(const uint8_t* a, const uint8_t* record, const uint8_t* end) {
    // This test comes before the subtractions, which would wrap to huge unsigned values for a
    // pointer outside the record.
    if (a < record || a >= end) return false;
    const auto position = static_cast<uint32_t>(a - record), limit = static_cast<uint32_t>(end - record);
    // The end marker passes too, so callers test for AT_END themselves before they use the length
    // to step on.
    return ntfs::CheckAttribute(record, position, limit, ntfs::kEngineAttributeRules) != ntfs::AttributeCheck::kBroken;
}

void ReportCorruptRecord() {
    ReportEngineMessage("ntfs attr find : File is corrupt. Please click MENU 'Partition - Check file system' to fix the problem and try again.");
}

// -1, 0 or 1 for a wanted name against an attribute's name, by the lookup's order rule.
int CompareForLookup(const uint16_t* want, uint32_t wantLength, const uint16_t* have, uint32_t haveLength,
                     int caseRule, const NtfsVolumeRecord* vol) {
    const uint16_t* upcase = vol ? vol->upcase : nullptr;
    uint32_t upcaseLength = vol ? vol->upcaseLength : 0;
    if (ntfs_names_equal(want, wantLength, have, haveLength, caseRule, upcase, upcaseLength)) return 0;
    // Names that differ are ordered without case first, and exactly only on a tie. An exact search
    // for "ab" that meets "AB" ties without case, then gives 1 because 0x61 is above 0x41, so the
    // walk goes on.
    int c = ntfs_collate_names(want, wantLength, have, haveLength, 1, upcase, upcaseLength);
    if (c != 0) return c;
    return ntfs_collate_names(want, wantLength, have, haveLength, 0, upcase, upcaseLength);
}

}  // namespace

// Bytes from the current attribute to the end of the record buffer, the limit for reading its
// header. An attribute at offset 56 of a 1024-byte record has 968; an unset or out-of-range cursor
// gives 0.
uint32_t ntfs_attr_space(const NtfsSearchContext* ctx) {
    if (!ctx || !ctx->record || !ctx->attr) return 0;
    const uint8_t* end = RecordEnd(ctx, ctx->record);
    return ctx->attr < end ? static_cast<uint32_t>(end - ctx->attr) : 0;
}

// Compares up to length units and stops early where both names hold a zero unit. It knows nothing
// of the real lengths, so the caller must have matched them and both buffers must be readable that
// far.
int ntfs_compare_names_exact(const uint16_t* a, const uint16_t* b, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        if (a[i] < b[i]) return -1;
        if (a[i] > b[i]) return 1;
        if (a[i] == 0) return 0;
    }
    return 0;
}

int ntfs_compare_names_nocase(const uint16_t* a, const uint16_t* b, uint32_t length, const uint16_t* upcase,
                              uint32_t upcaseLength) {
    for (uint32_t i = 0; i < length; ++i) {
        const uint16_t x = ntfs_names::Upcase(a[i], upcase, upcaseLength);
        const uint16_t y = ntfs_names::Upcase(b[i], upcase, upcaseLength);
        if (x < y) return -1;
        if (x > y) return 1;
        if (x == 0) return 0;
    }
    return 0;
}

// Answers 1 for equal and 0 for different, not an order. Two empty names are equal before either
// pointer is touched, so null is fine with length 0.
int ntfs_names_equal(const uint16_t* a, uint32_t aLength, const uint16_t* b, uint32_t bLength, int caseRule,
                     const uint16_t* upcase, uint32_t upcaseLength) {
    if (aLength != bLength) return 0;
    if (aLength == 0) return 1;
    int c = caseRule == 0 ? ntfs_compare_names_exact(a, b, aLength)
                          : ntfs_compare_names_nocase(a, b, aLength, upcase, upcaseLength);
    return c == 0 ? 1 : 0;
}

// Gives the sort order, and unlike the two compare functions does not stop at a zero unit. When
// one name is the start of the other, the shorter sorts first: "$I3" comes before "$I30".
int ntfs_collate_names(const uint16_t* a, uint32_t aLength, const uint16_t* b, uint32_t bLength, int caseRule,
                       const uint16_t* upcase, uint32_t upcaseLength) {
    uint32_t common = std::min(aLength, bLength);
    for (uint32_t i = 0; i < common; ++i) {
        uint16_t x = a[i], y = b[i];
        if (caseRule != 0) {
            x = ntfs_names::Upcase(x, upcase, upcaseLength);
            y = ntfs_names::Upcase(y, upcase, upcaseLength);
        }
        if (x < y) return -1;
        if (x > y) return 1;
    }
    if (aLength < bLength) return -1;
    return aLength == bLength ? 0 : 1;
}

// A record passed in wins over the inode's own. isFirst tells the next search to examine ctx->attr
// itself instead of stepping past it, and the base fields stay null until a list walk fills them.
void ntfs_init_search_ctx(NtfsSearchContext* ctx, NtfsInode* ni, uint8_t* record) {
    ctx->record = record ? record : (ni ? ni->record : nullptr);
    ctx->attr = ctx->record ? FirstAttribute(ctx->record) : nullptr;
    ctx->isFirst = 1;
    ctx->inode = ni;
    ctx->baseRecord = nullptr;
    ctx->baseAttr = nullptr;
    ctx->attrListEntry = nullptr;
    ctx->baseInode = nullptr;
}

// The caller owns the context and releases it with ntfs_free. A cancel request also gives null,
// but no error code is set for it here.
NtfsSearchContext* ntfs_new_search_ctx(NtfsInode* ni, uint8_t* record) {
    if (ntfs_cancel_requested()) return nullptr;
    if (!ni && !record) {
        ntfs_error_code = NTFS_EINVAL;
        return nullptr;
    }
    auto* ctx = static_cast<NtfsSearchContext*>(ntfs_calloc(sizeof(NtfsSearchContext)));
    if (!ctx) {
        ntfs_error_code = NTFS_ENOMEM;
        return nullptr;
    }
    ntfs_init_search_ctx(ctx, ni, record);
    return ctx;
}

void ntfs_reinit_search_ctx(NtfsSearchContext* ctx) {
    // A list walk may have left the context on an extent record, so it goes back to the remembered
    // base inode and record; otherwise rewinding within the same record is enough.
    if (ctx->baseInode) {
        ntfs_init_search_ctx(ctx, ctx->baseInode, ctx->baseRecord);
        return;
    }
    ctx->isFirst = 1;
    ctx->attr = FirstAttribute(ctx->record);
    ctx->attrListEntry = nullptr;
}

// No cancel point here: answering "found" without looking would hand callers a wrong attribute.
int ntfs_attr_find(uint32_t type, const uint16_t* name, uint32_t nameLength, int caseRule, const uint8_t* value,
                   uint32_t valueLength, NtfsSearchContext* ctx) {
    if (!ctx || !ctx->record || !ctx->attr) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    const NtfsVolumeRecord* vol = ctx->inode ? ctx->inode->volume : nullptr;
    bool unnamed = IsUnnamed(name, nameLength);
    // Ordering names needs the volume's upcase table, so a named search without a volume is
    // refused.
    if (!vol && !unnamed) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    uint8_t* record = ctx->record;
    const uint8_t* end = RecordEnd(ctx, record);
    uint8_t* a = ctx->attr;
    if (ctx->isFirst) {
        ctx->isFirst = 0;
    } else {
        // A later call steps past the previous answer. Its header is checked again because its
        // length is about to be used for the step.
        if (!AttributeIsSound(a, record, end)) {
            ReportCorruptRecord();
            ntfs_error_code = NTFS_EIO;
            return -1;
        }
        // The end marker is never stepped over, so a finished search keeps answering NTFS_ENOENT.
        if (le::U32(a) == AT_END) {
            ntfs_error_code = NTFS_ENOENT;
            return -1;
        }
        a += le::U32(a + 4);
    }
    uint16_t attrName[ntfs_names::kMaxNameUnits + 1];
    for (;; a += le::U32(a + 4)) {
        if (!AttributeIsSound(a, record, end)) {
            ReportCorruptRecord();
            ntfs_error_code = NTFS_EIO;
            return -1;
        }
        // The cursor moves before the tests, so after NTFS_ENOENT it stands where the wanted
        // attribute would be inserted. WriteVolumeLabel relies on this: it shifts the record's
        // tail from ctx->attr onwards to make room.
        ctx->attr = a;
        uint32_t attrType = le::U32(a);
        // Attributes lie in ascending type order, so the first higher type proves the wanted one
        // absent. Type 0 has no such limit and visits each attribute in turn.
        if (attrType == AT_END || (type != 0 && attrType > type)) {
            ntfs_error_code = NTFS_ENOENT;
            return -1;
        }
        if (type == 0) return 0;
        if (attrType != type) continue;
        uint32_t attrNameLength = ntfs_names::CopyUnits(a + le::U16(a + 10), a[9], attrName);
        if (!unnamed) {
            int c = CompareForLookup(name, nameLength, attrName, attrNameLength, caseRule, vol);
            // Names ascend within a type, so a wanted name that sorts before this one cannot
            // follow later.
            if (c < 0) {
                ntfs_error_code = NTFS_ENOENT;
                return -1;
            }
            if (c > 0) continue;
        } else if (attrNameLength != 0) {
            // Unnamed attributes sort before named ones of the same type, so meeting a name ends
            // an unnamed search.
            ntfs_error_code = NTFS_ENOENT;
            return -1;
        }
        if (!value) return 0;
        // Only resident values can be compared; a non-resident attribute, or a value that overruns
        // its attribute, is passed over.
        uint32_t haveLength = a[8] ? 0 : le::U32(a + 16);
        uint32_t haveOffset = le::U16(a + 20);
        if (a[8] || static_cast<uint64_t>(haveOffset) + haveLength > le::U32(a + 4)) continue;
        int c = std::memcmp(value, a + haveOffset, std::min(valueLength, haveLength));
        if (c < 0) {
            ntfs_error_code = NTFS_ENOENT;
            return -1;
        }
        if (c > 0) continue;
        // With the common bytes equal, length decides. Wanting {1,2,3} against {1,2} goes on to
        // the next attribute, while wanting {1,2} against {1,2,3} ends the search, as the shorter
        // value would have come first.
        if (valueLength == haveLength) return 0;
        if (valueLength > haveLength) continue;
        ntfs_error_code = NTFS_ENOENT;
        return -1;
    }
}

namespace {

// One attribute list entry, decoded. length is the step to the next entry, ref names the FILE
// record that holds the attribute, and instance picks the attribute inside that record.
struct ListEntry {
    uint32_t type;
    uint16_t length;
    uint32_t nameLength;
    uint16_t name[ntfs_names::kMaxNameUnits + 1];
    int64_t lowestVcn;
    uint64_t ref;
    uint16_t instance;
};

// Reads the list entry at p; false when it does not lie whole inside the list.
bool ReadListEntry(const uint8_t* p, const uint8_t* listEnd, ListEntry* e) {
    if (p + 26 > listEnd) return false;
    e->length = le::U16(p + 4);
    // The fixed part takes 26 bytes, so a shorter length is refused; this is also what keeps each
    // step of the walk non-zero.
    if (e->length < 26 || e->length > listEnd - p) return false;
    uint32_t nameOffset = p[7];
    // The name must end inside the entry: 4 units at offset 26 need an entry of at least 34 bytes.
    if (nameOffset + 2u * p[6] > e->length) return false;
    e->type = le::U32(p);
    e->nameLength = ntfs_names::CopyUnits(p + nameOffset, p[6], e->name);
    e->lowestVcn = ntfs_les64(p + 8);
    e->ref = le::U64(p + 16);
    e->instance = le::U16(p + 24);
    return true;
}

// Moves the context back to the base record before failing, so the caller is not left on an extent
// record that did not check out. Always returns -1.
int FailCorrupt(NtfsSearchContext* ctx, NtfsInode* base) {
    if (ctx->inode != base && ctx->baseRecord) {
        ctx->inode = base;
        ctx->record = ctx->baseRecord;
        ctx->attr = ctx->baseAttr ? ctx->baseAttr : FirstAttribute(ctx->baseRecord);
    }
    ntfs_error_code = NTFS_EIO;
    return -1;
}

// Points the context at the record an entry names; false when that record cannot be had.
bool SwitchToEntryRecord(NtfsSearchContext* ctx, NtfsInode* base, const ListEntry& e, int64_t partitionOffset) {
    if (MREF(e.ref) == ctx->inode->recordNumber) {
        // A sequence number of 0 in the reference matches any record; otherwise it must equal the
        // record's own, or the entry refers to an earlier use of that record.
        return MSEQNO(e.ref) == 0 || MSEQNO(e.ref) == le::U16(ctx->record + 16);
    }
    if (MREF(e.ref) == base->recordNumber) {
        ctx->inode = base;
        ctx->record = ctx->baseRecord;
        return true;
    }
    NtfsInode* extent = ntfs_open_extent_inode(base, e.ref, partitionOffset);
    if (!extent) {
        ReportEngineMessage("Failed to map extent inode.");
        return false;
    }
    ctx->inode = extent;
    ctx->record = extent->record;
    return true;
}

}  // namespace

int ntfs_find_attr_via_list(uint32_t type, const uint16_t* name, uint32_t nameLength, int caseRule, int64_t lowestVcn,
                            const uint8_t* value, uint32_t valueLength, NtfsSearchContext* ctx,
                            int64_t partitionOffset) {
    NtfsInode* base = ctx->baseInode;
    // The first list walk on a context remembers where it started, since inode and record will
    // move to extent records from here on.
    if (!base) {
        base = ctx->inode;
        ctx->baseInode = base;
        ctx->baseRecord = ctx->record;
    }
    if (ctx->inode == base) ctx->baseAttr = ctx->attr;
    const NtfsVolumeRecord* vol = base->volume;
    bool unnamed = IsUnnamed(name, nameLength);
    uint8_t* list = base->attrList;
    const uint8_t* listEnd = list + base->attrListSize;
    uint8_t* entry = nullptr;
    // The type of the entry this call steps past (the last one answered); the list's own type when
    // the call looks at an entry not yet answered, at the list's start or after the list's record.
    uint32_t previousType = AT_ATTRIBUTE_LIST;
    bool atListStart = false;
    ListEntry e{};
    uint16_t attrName[ntfs_names::kMaxNameUnits + 1];

    if (type == AT_END || !list) goto not_found;
    if (ctx->isFirst) {
        // Set only in a fresh context. After the list's own record has been answered,
        // attrListEntry is set, which keeps that record from being answered twice.
        atListStart = !ctx->attrListEntry;
        entry = ctx->attrListEntry ? ctx->attrListEntry : list;
        ctx->isFirst = 0;
    } else {
        if (!ctx->attrListEntry || !ReadListEntry(ctx->attrListEntry, listEnd, &e)) goto not_found;
        previousType = e.type;
        entry = ctx->attrListEntry + e.length;
    }
    if (type == 0 && entry < listEnd && ReadListEntry(entry, listEnd, &e)) {
        // The list's own record comes in type order between types below and above it.
        const bool listIsNext = e.type > AT_ATTRIBUTE_LIST && (atListStart || previousType < AT_ATTRIBUTE_LIST);
        // With entries of types 0x10, 0x30 and 0x80, a type 0 walk answers 0x10, then the list's
        // record (0x20), then 0x30 and 0x80.
        if (listIsNext) {
            if (!unnamed || value || lowestVcn) {
                ntfs_error_code = NTFS_EINVAL;
                return -1;
            }
            ctx->inode = base;
            ctx->record = ctx->baseRecord;
            ctx->attr = FirstAttribute(ctx->record);
            ctx->isFirst = 1;
            const int found = ntfs_attr_find(AT_ATTRIBUTE_LIST, nullptr, 0, 1, nullptr, 0, ctx);
            // The entry after the list's record is the next one answered, so the list's record
            // comes once and the walk goes on.
            ctx->attrListEntry = entry;
            ctx->isFirst = 1;
            if (found == 0) return 0;
            // NTFS_ENOENT is how a caller recognises the end of an enumeration, so a missing list
            // record must report something else.
            if (ntfs_error_code == NTFS_ENOENT) ntfs_error_code = NTFS_EINVAL;
            return -1;
        }
    }

    // Every step moves forward by an entry's non-zero length, so a list that "loops" still ends.
    for (; entry < listEnd; entry += e.length) {
        if (!ReadListEntry(entry, listEnd, &e)) return FailCorrupt(ctx, base);
        if (type != 0 && e.type > type) goto not_found;
        if (type != 0 && e.type != type) continue;
        if (type != 0) {
            if (!unnamed) {
                int c = CompareForLookup(name, nameLength, e.name, e.nameLength, caseRule, vol);
                if (c < 0) goto not_found;
                if (c > 0) continue;
            } else if (e.nameLength != 0) {
                goto not_found;
            }
        }
        // An attribute split over several records has one entry per fragment. This moves to the
        // last fragment starting at or before the wanted VCN: with fragments at 0, 100 and 250,
        // asking for 180 picks the one at 100.
        if (lowestVcn) {
            ListEntry next{};
            while (entry + e.length < listEnd && ReadListEntry(entry + e.length, listEnd, &next) &&
                   next.type == e.type && next.nameLength == e.nameLength &&
                   ntfs_compare_names_exact(next.name, e.name, e.nameLength) == 0 && next.lowestVcn <= lowestVcn) {
                entry += e.length;
                e = next;
            }
        }
        if (!SwitchToEntryRecord(ctx, base, e, partitionOffset)) return FailCorrupt(ctx, base);
        ctx->attrListEntry = entry;
        uint8_t* record = ctx->record;
        const uint8_t* end = RecordEnd(ctx, record);
        for (uint8_t* a = FirstAttribute(record);; a += le::U32(a + 4)) {
            if (!AttributeIsSound(a, record, end)) return FailCorrupt(ctx, base);
            if (le::U32(a) == AT_END) break;
            // The instance number, not type order, ties a list entry to its attribute. If the
            // record has no such instance, the loop ends at the marker and the next list entry is
            // tried.
            if (le::U16(a + 14) != e.instance) continue;
            uint32_t attrNameLength = ntfs_names::CopyUnits(a + le::U16(a + 10), a[9], attrName);
            // The instance exists but carries another type or name, so list and record contradict
            // each other.
            if (le::U32(a) != e.type || attrNameLength != e.nameLength ||
                ntfs_compare_names_exact(attrName, e.name, e.nameLength) != 0)
                return FailCorrupt(ctx, base);
            ctx->attr = a;
            if (type != 0 && value) {
                uint32_t haveOffset = le::U16(a + 20), haveLength = le::U32(a + 16);
                if (a[8] || haveLength != valueLength ||
                    static_cast<uint64_t>(haveOffset) + haveLength > le::U32(a + 4) ||
                    std::memcmp(a + haveOffset, value, valueLength) != 0)
                    continue;
            }
            return 0;
        }
    }

not_found:
    if (type == 0 || type == AT_END) {
        // An enumeration that has run out finishes on the base record's end marker: searching for
        // AT_END always returns -1 with NTFS_ENOENT and leaves the cursor there.
        ntfs_init_search_ctx(ctx, base, ctx->baseRecord ? ctx->baseRecord : base->record);
        return ntfs_attr_find(AT_END, nullptr, 0, 0, nullptr, 0, ctx);
    }
    {
        uint8_t* keepEntry = ctx->attrListEntry;
        uint8_t* baseRecord = ctx->baseRecord ? ctx->baseRecord : base->record;
        ctx->inode = base;
        ctx->record = baseRecord;
        ctx->attr = FirstAttribute(baseRecord);
        ctx->isFirst = 1;
        // Clearing the base fields makes the context an ordinary one on the base record again. The
        // loop below then steps past any matches, so the final error code comes from the search
        // that ended it.
        ctx->baseInode = nullptr;
        ctx->baseRecord = nullptr;
        ctx->baseAttr = nullptr;
        ctx->attrListEntry = keepEntry;
        // Leaves the context where the attribute would go in the base record.
        while (ntfs_attr_find(type, name, nameLength, caseRule, value, valueLength, ctx) == 0) {
        }
        return -1;
    }
}

int ntfs_lookup_attr(uint32_t type, const uint16_t* name, uint32_t nameLength, int caseRule, int64_t lowestVcn,
                     const uint8_t* value, uint32_t valueLength, NtfsSearchContext* ctx, int64_t partitionOffset) {
    if (!ctx || !ctx->record || !ctx->attr) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    if (!IsUnnamed(name, nameLength)) {
        // Checked here for both walks: without an upcase table, names could not be put in order.
        const NtfsVolumeRecord* vol = ctx->inode ? ctx->inode->volume : nullptr;
        if (!vol || !vol->upcase || vol->upcaseLength == 0) {
            ntfs_error_code = NTFS_EINVAL;
            return -1;
        }
    }
    // The list flag is read from the base inode, because ctx->inode may be an extent by now. The
    // attribute list itself is looked up directly in the current record, and lowestVcn counts only
    // in the list walk.
    NtfsInode* base = ctx->baseInode ? ctx->baseInode : ctx->inode;
    if (base && (base->state & NI_ATTR_LIST) && type != AT_ATTRIBUTE_LIST)
        return ntfs_find_attr_via_list(type, name, nameLength, caseRule, lowestVcn, value, valueLength, ctx,
                                       partitionOffset);
    return ntfs_attr_find(type, name, nameLength, caseRule, value, valueLength, ctx);
}
