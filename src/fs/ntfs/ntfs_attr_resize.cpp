// Attribute resizing: the data size of an open attribute changed, resident values resized in their
// record (or made non-resident, or given room by moving other attributes out), non-resident ones
// grown by holes or clusters and shrunk by freeing clusters, and the whole runlist loaded.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/MakerAddresses.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/ntfs_fail.h"
#include "ondisk/NtfsMftRecord.h"
#include "util/BitMath.h"

namespace {

// Each attempt of the resident resize either succeeds, fails, or makes room and starts again; a
// record has a bounded number of attributes to move, so the attempts are bounded too.
constexpr int kMaxResidentAttempts = 64;

using ntfs_write::Fail;

// NoteDataSize uses this to choose the attribute whose sizes are copied into the inode. A null
// name, a zero length and a name that begins with a 0 character all count as unnamed.
bool IsUnnamedData(const NtfsAttr* na) {
    return na->type == AT_DATA && (!na->name || na->nameLength == 0 || na->name[0] == 0);
}

// The number of clusters needed for size bytes, which is also the VCN just past them. With
// 4096-byte clusters, 4097 bytes give 2 and 0 bytes give 0.
int64_t FirstFreeVcn(const NtfsVolumeRecord* vol, int64_t size) { return DivRoundUpSigned(size, vol->clusterSize); }

// Finds the attribute record that starts at VCN 0, where a non-resident attribute keeps its size
// fields. On success the caller owns the context and must free it; on failure it is already freed
// and ntfs_error_code is set.
NtfsSearchContext* LookupFirstExtent(NtfsAttr* na, int64_t partitionOffset) {
    NtfsSearchContext* ctx = ntfs_new_search_ctx(na->inode, nullptr);
    if (!ctx) return nullptr;
    if (ntfs_lookup_attr(na->type, na->name, na->nameLength, 0, 0, nullptr, 0, ctx, partitionOffset) != 0) {
        // The attribute is open, so its record has to exist. A failed search therefore counts as
        // an I/O error instead of a missing attribute.
        if (ntfs_error_code == NTFS_ENOENT) ntfs_error_code = NTFS_EIO;
        ntfs_free(ctx);
        return nullptr;
    }
    return ctx;
}

// The resize paths call this before they change the attribute's sizes. ENOENT becomes EIO so that
// it can't be taken for a missing attribute further up.
int CheckSize(NtfsAttr* na, int64_t size) {
    if (ntfs_check_attr_size(na->inode->volume, na->type, size) == 0) return 0;
    if (ntfs_error_code == NTFS_ENOENT) ntfs_error_code = NTFS_EIO;
    return -1;
}

// Carries a new size from the attribute to its inode, for the unnamed data attribute alone. The
// allocated size is copied for resident attributes only, and the dirty flag marks the size kept
// with the file name as out of date.
void NoteDataSize(NtfsAttr* na, bool resident) {
    if (!IsUnnamedData(na)) return;
    na->inode->dataSize = na->dataSize;
    if (resident) na->inode->allocatedSize = na->allocatedSize;
    na->inode->state |= NI_FILE_NAME_DIRTY;
}

// The LCN right after the last run that has clusters, or -1.
int64_t LcnAfterLastRun(const RunlistElement* rl) {
    if (!rl) return -1;
    // The last counted element is skipped as the end of the list, and the walk goes backwards past
    // holes. With a count of 3 for {0, 100, 4}, {4, hole, 8} and the end, i starts at 1, passes
    // the hole and yields 100 + 4 = 104.
    int n = ntfs_runlist_count(rl) - 1;
    for (int i = n - 1; i >= 0; --i)
        if (rl[i].lcn >= 0) return rl[i].lcn + rl[i].length;
    return -1;
}

}  // namespace

// Walks the attribute's extents in VCN order, looking each one up by the VCN after the previous
// extent's last, and decodes those not yet in na->runlist. It succeeds only when the search ends
// with ENOENT after at least one extent was found. Extents decoded before a failure stay in
// na->runlist.
int ntfs_attr_map_whole_runlist(NtfsAttr* na, int64_t partitionOffset) {
    NtfsVolumeRecord* vol = na->inode->volume;
    NtfsSearchContext* ctx = ntfs_new_search_ctx(na->inode, nullptr);
    if (!ctx) return -1;
    int64_t nextVcn = 0, lastVcn = 0, highest = 0;
    bool seen = false;
    int32_t end = 0;
    for (;;) {
        // Asked before the lookup, so that an extent already in the runlist is not decoded and
        // merged a second time. Its VCN bounds are still checked below.
        const bool unmapped = ntfs_runlist_vcn_to_lcn(na->runlist, nextVcn) == LCN_NOT_MAPPED;
        if (ntfs_lookup_attr(na->type, na->name, na->nameLength, 0, nextVcn, nullptr, 0, ctx, partitionOffset) != 0) {
            end = ntfs_error_code;
            break;
        }
        const uint8_t* a = ctx->attr;
        // Byte 8 of an attribute record is its non-resident flag. A resident record has no mapping
        // pairs to decode.
        if (!a[8]) {
            end = NTFS_EIO;
            break;
        }
        if (unmapped) {
            RunlistElement* rl = ntfs_decompress_mapping_pairs(vol, a, ntfs_attr_space(ctx), na->runlist);
            if (!rl) {
                int32_t keep = ntfs_error_code;
                ntfs_free(ctx);
                return Fail(keep);
            }
            // The decoder was handed the old list and returns the combined one, so pointers into
            // the earlier runlist must not be used after this call.
            na->runlist = rl;
        }
        if (!seen) {
            // Offset 16 holds the extent's lowest VCN. The first extent has to start at 0, or the
            // front of the attribute would have no mapping.
            if (ntfs_les64(a + 16) != 0) {
                ntfs_free(ctx);
                return Fail(NTFS_EIO, "First extent of attribute has non zero lowest_vcn. Inode is corrupt.\n");
            }
            // Offset 40 is the allocated size, read from the first extent. Despite its name,
            // lastVcn is a cluster count, hence the lastVcn - 1 in the final check.
            lastVcn = ntfs_les64(a + 40) / vol->clusterSize;
        }
        seen = true;
        highest = ntfs_les64(a + 24);
        const int64_t following = highest + 1;
        // A highest VCN of -1 describes an extent without clusters, so the walk ends here as if no
        // further extent had been found.
        if (following <= 0) {
            end = NTFS_ENOENT;
            break;
        }
        // Each extent must move the walk forward. Without this check, a damaged highest VCN could
        // send the loop back to an extent it has already seen.
        if (following < ntfs_les64(a + 16) || following <= nextVcn) {
            ntfs_free(ctx);
            return Fail(NTFS_EIO, "Inode has corrupt attribute list attribute.\n");
        }
        nextVcn = following;
    }
    ntfs_free(ctx);
    if (!seen) return Fail(end, end == NTFS_ENOENT ? "Attribute not found. Inode is corrupt.\n" : "Inode is corrupt.\n");
    // The extents must reach exactly as far as the allocated size says: 8 clusters need a highest
    // VCN of 7. A highest VCN of 0 is let through because ntfs_make_attr_nonresident also writes 0
    // for an attribute without clusters.
    if (highest != 0 && highest != lastVcn - 1) return Fail(NTFS_EIO);
    return end == NTFS_ENOENT ? 0 : Fail(end);
}

// Entry point for a size change: it refuses what can't be resized, then hands over by residency
// and direction. The data of MFT record 0 is refused, an unchanged size succeeds without touching
// anything, and the result of the chosen path, including kNtfsNotGivenBack, is passed on
// unchanged.
int ntfs_truncate_attr(NtfsAttr* na, int64_t newSize, int64_t partitionOffset) {
    if (!na || newSize < 0 || (na->inode->recordNumber == 0 && na->type == AT_DATA)) return Fail(NTFS_EINVAL);
    if (newSize == na->dataSize) return 0;
    if (na->state & NA_ENCRYPTED) return Fail(NTFS_EPERM);
    if (na->state & NA_COMPRESSED) return Fail(NTFS_ENOTSUP);
    int result;
    if (na->state & NA_NON_RESIDENT)
        result = newSize <= na->dataSize ? ntfs_shrink_nonresident_attr(na, newSize, partitionOffset)
                                         : ntfs_expand_nonresident_attr(na, newSize, partitionOffset);
    else
        result = ntfs_resize_resident_attr(na, newSize, partitionOffset);
    if (na->type == AT_DATA || na->type == AT_INDEX_ROOT || na->type == AT_INDEX_ALLOCATION) {
        // The times are updated whatever the result was, so the error code of the resize is kept
        // across that call for the caller to read.
        int32_t keep = ntfs_error_code;
        ntfs_update_inode_times(na->inode);
        ntfs_error_code = keep;
    }
    return result;
}

// Growth goes from the runlist to the mapping pairs and last to the data size, so the size is not
// raised until there is a mapping behind it. The initialized size stays as it was, which leaves
// the added bytes to read as zeros until they are written.
int ntfs_expand_nonresident_attr(NtfsAttr* na, int64_t newSize, int64_t partitionOffset) {
    NtfsVolumeRecord* vol = na->inode->volume;
    if (CheckSize(na, newSize) != 0) return -1;
    const int64_t oldAllocated = na->allocatedSize;
    const int64_t oldEndVcn = oldAllocated / vol->clusterSize;
    const int64_t firstFree = FirstFreeVcn(vol, newSize);
    // Gives the new clusters back; -1, or kNtfsNotGivenBack when the failed step (`failed`) or the
    // give-back left a record torn.
    auto rollBack = [&](int32_t error, int failed = -1) {
        bool torn = failed == kNtfsNotGivenBack;
        // Frees from the old end onwards; a length of -1 means up to the end of the attribute.
        // This comes before the runlist is cut back, since the cut removes the entries for those
        // clusters.
        if (const int64_t freed = ntfs_free_clusters(vol, na, oldEndVcn, -1, partitionOffset); freed < 0) {
            ReportEngineMessage("Eeek!  Leaking clusters. Please click MENU 'Partition - Check file system' to fix the problem and try again.");
            error = NTFS_EIO;
            torn = torn || freed == kNtfsNotGivenBack;
        }
        if (ntfs_truncate_runlist(na, oldEndVcn) != 0) {
            // A runlist that could not be cut back no longer matches the old size, so it is
            // dropped instead of being written to the record.
            ntfs_free(na->runlist);
            na->runlist = nullptr;
        } else {
            na->allocatedSize = oldAllocated;
            // The call stands on the left of || so that it runs even when torn is already true. In
            // the other order a torn record would never get its old mapping back.
            torn = ntfs_update_mapping_pairs(na, 0, partitionOffset) == kNtfsNotGivenBack || torn;
        }
        // Set last, because the steps above can change ntfs_error_code themselves.
        Fail(error);
        return torn ? kNtfsNotGivenBack : -1;
    };
    // Clusters are needed only if the new size passes the allocated end. With 4096-byte clusters
    // and 8192 bytes allocated, 8000 bytes change only the size field, while 10000 bytes need VCN
    // 2 as well (oldEndVcn 2, firstFree 3).
    if (oldEndVcn < firstFree) {
        if (ntfs_attr_map_whole_runlist(na, partitionOffset) != 0)
            return Fail(ntfs_error_code, "Eeek! ntfs_attr_map_whole_runlist failed.\n");
        RunlistElement* fresh;
        // On these volumes a data attribute grows by one hole that takes no disk space;
        // ntfs_pwrite_attr gives it clusters once non-zero data arrives. Other attributes get real
        // clusters at once.
        if (na->type == AT_DATA && vol->majorVersion >= 3) {
            fresh = static_cast<RunlistElement*>(ntfs_malloc(4096));
            if (!fresh) return Fail(NTFS_ENOMEM, "Not enough memory.\n");
            fresh[0] = {oldEndVcn, LCN_SPARSE_HOLE, firstFree - oldEndVcn};
            // The element of length 0 ends the list, and its VCN is the first one past the new
            // range.
            fresh[1] = {firstFree, LCN_ENOENT, 0};
        } else {
            // The cluster after the last real run is passed as the preferred start, so the
            // attribute can continue where it ends on disk.
            fresh = ntfs_allocate_clusters(vol, oldEndVcn, firstFree - oldEndVcn, LcnAfterLastRun(na->runlist), 1,
                                           partitionOffset);
            if (!fresh) return Fail(ntfs_error_code, "Eeek! Cluster allocation failed.\n");
        }
        RunlistElement* merged = ntfs_runlists_merge(na->runlist, fresh);
        // After a failed merge both lists are still separate. The old one stays in use, and the
        // new one is given back and freed here.
        if (!merged) {
            int32_t keep = ntfs_error_code;
            ReportEngineMessage("Eeek! Run list merge failed.\n");
            ntfs_free_runlist_clusters(vol, fresh, partitionOffset);
            ntfs_free(fresh);
            return Fail(keep);
        }
        na->runlist = merged;
        // Set before the mapping pairs are written, and put back by rollBack if that write fails.
        na->allocatedSize = firstFree * vol->clusterSize;
        if (const int updated = ntfs_update_mapping_pairs(na, 0, partitionOffset); updated != 0) {
            int32_t keep = ntfs_error_code;
            ReportEngineMessage("Eeek! Mapping pairs update failed.\n");
            return rollBack(keep, updated);
        }
    }
    NtfsSearchContext* ctx = LookupFirstExtent(na, partitionOffset);
    // If no clusters or holes were added there is nothing to undo, and a plain -1 is enough.
    if (!ctx) return na->allocatedSize == oldAllocated ? -1 : rollBack(ntfs_error_code);
    na->dataSize = newSize;
    // Offset 48 of a non-resident record is the data size. It is changed in memory here and
    // reaches the disk through the inode marked dirty below.
    le::Put64(ctx->attr + 48, static_cast<uint64_t>(newSize));
    NoteDataSize(na, false);
    ntfs_mark_inode_dirty(ctx->inode);
    ntfs_free(ctx);
    return 0;
}

// Shrinking frees the tail clusters, cuts the runlist, rewrites the mapping pairs and then lowers
// the sizes. If the new size still needs the same number of clusters, only the size fields change.
int ntfs_shrink_nonresident_attr(NtfsAttr* na, int64_t newSize, int64_t partitionOffset) {
    NtfsVolumeRecord* vol = na->inode->volume;
    if (CheckSize(na, newSize) != 0) return -1;
    const int64_t firstFree = FirstFreeVcn(vol, newSize);
    if (na->allocatedSize / vol->clusterSize != firstFree) {
        // The whole runlist is needed first, since the clusters to free may belong to extents that
        // have not been loaded yet.
        if (ntfs_attr_map_whole_runlist(na, partitionOffset) != 0) return -1;
        if (const int64_t freed = ntfs_free_clusters(vol, na, firstFree, -1, partitionOffset); freed < 0)
            return ntfs_failure_of(freed);
        if (ntfs_truncate_runlist(na, firstFree) != 0) {
            int32_t keep = ntfs_error_code;
            // The list may no longer match the clusters just freed, so it is discarded and not
            // kept for later reads or writes.
            ntfs_free(na->runlist);
            na->runlist = nullptr;
            return Fail(keep);
        }
        na->allocatedSize = firstFree * vol->clusterSize;
        if (const int updated = ntfs_update_mapping_pairs(na, 0, partitionOffset); updated != 0) {
            Fail(ntfs_error_code, "Eeek! Mapping pairs update failed. Leaving inconstant metadata. Please click MENU 'Partition - Check file system' to fix the problem and try again.");
            return updated;
        }
    }
    NtfsSearchContext* ctx = LookupFirstExtent(na, partitionOffset);
    if (!ctx) return -1;
    na->dataSize = newSize;
    le::Put64(ctx->attr + 48, static_cast<uint64_t>(newSize));
    // The initialized size may not exceed the data size. Going from 10000 to 3000 bytes with 5000
    // initialized lowers it to 3000; with 2000 initialized it stays.
    if (newSize < na->initializedSize) {
        na->initializedSize = newSize;
        le::Put64(ctx->attr + 56, static_cast<uint64_t>(newSize));
    }
    NoteDataSize(na, false);
    // An emptied attribute is turned resident when possible. The result is not checked, because if
    // the conversion is refused the attribute simply stays non-resident with size 0.
    if (newSize == 0) ntfs_make_attr_resident(na, ctx, partitionOffset);
    ntfs_mark_inode_dirty(ctx->inode);
    ntfs_free(ctx);
    return 0;
}

// Each attempt looks the attribute up afresh and tries the cheapest remedy first: resize in place,
// make this attribute non-resident, convert a neighbour, and finally move this attribute to
// another record. Whatever only makes room starts a new attempt, since it can shift the records
// that ctx points to.
int ntfs_resize_resident_attr(NtfsAttr* na, int64_t newSize, int64_t partitionOffset) {
    NtfsVolumeRecord* vol = na->inode->volume;
    for (int attempt = 0; attempt < kMaxResidentAttempts; ++attempt) {
        NtfsSearchContext* ctx = ntfs_new_search_ctx(na->inode, nullptr);
        if (!ctx) return -1;
        // Frees the context of this attempt, so ctx must not be used afterwards. The error is
        // passed by value and so survives the free.
        auto fail = [&](int32_t error, const char* message = nullptr) {
            ntfs_free(ctx);
            return Fail(error, message);
        };
        if (ntfs_lookup_attr(na->type, na->name, na->nameLength, 0, 0, nullptr, 0, ctx, partitionOffset) != 0)
            return fail(ntfs_error_code == NTFS_ENOENT ? NTFS_EIO : ntfs_error_code);
        if (CheckSize(na, newSize) != 0) return fail(ntfs_error_code);
        // A value as large as a whole MFT record can't fit beside the record's own headers, so
        // resizing in place isn't tried. The limit also keeps the cast to 32 bits lossless.
        if (newSize < vol->mftRecordSize) {
            if (ntfs_resize_resident_value(ctx->record, ctx->attr, static_cast<uint32_t>(newSize)) == 0) {
                na->dataSize = na->initializedSize = newSize;
                // Resident values take space in steps of 8 bytes: a size of 13 gives (13 + 7) & ~7
                // = 16.
                na->allocatedSize = (newSize + 7) & ~int64_t{7};
                if (na->state & (NA_COMPRESSED | NA_SPARSE)) na->compressedSize = na->allocatedSize;
                NoteDataSize(na, true);
                ntfs_mark_inode_dirty(ctx->inode);
                ntfs_free(ctx);
                return 0;
            }
            // Lack of space is the one failure that the steps below can cure.
            if (ntfs_error_code != NTFS_ENOSPC)
                return fail(ntfs_error_code, "Eeek!  Failed to resize resident part of attribute.  Aborting...\n");
        }
        if (ntfs_make_attr_nonresident(na, ctx, partitionOffset) == 0) {
            ntfs_mark_inode_dirty(ctx->inode);
            ntfs_free(ctx);
            // The attribute now has its old size but is non-resident, so the second call takes the
            // expand or shrink path and doesn't come back here.
            return ntfs_truncate_attr(na, newSize, partitionOffset);
        }
        // ENOSPC and EPERM mean that this attribute can't be converted now or at all, and room may
        // still be found elsewhere in the record.
        if (ntfs_error_code != NTFS_ENOSPC && ntfs_error_code != NTFS_EPERM)
            return fail(ntfs_error_code, "Eeek!  Failed to make attribute non-resident. Aborting...\n");
        // Make room by converting another resident attribute of the same record.
        NtfsInode* owner = ctx->inode;
        bool converted = false;
        // The context is aimed at this one record, so the walk below sees its attributes alone and
        // not those in other records of the inode.
        ntfs_init_search_ctx(ctx, nullptr, owner->record);
        ctx->inode = owner;
        while (!converted && ntfs_attr_find(0, nullptr, 0, 0, nullptr, 0, ctx) == 0) {
            uint8_t* a = ctx->attr;
            if (le::U32(a) == AT_END) break;
            // Skips non-resident attributes and those too short to gain room. The non-resident
            // form needs a longer header plus its mapping pairs: an unnamed attribute must exceed
            // 64 + 0 + 8 = 72 bytes, one with a 4-character name 64 + 8 + 8 = 80.
            if (a[8] || le::U32(a + 4) <= 64 + ((2u * a[9] + 7) & ~7u) + 8) continue;
            // The name length is one byte, so at most 255 characters are copied and the closing 0
            // still fits.
            uint16_t name[256];
            for (uint32_t i = 0; i < a[9]; ++i) name[i] = le::U16(a + le::U16(a + 10) + 2 * i);
            name[a[9]] = 0;
            NtfsAttr* other = ntfs_open_attr(owner, le::U32(a), a[9] ? name : nullptr, a[9], partitionOffset);
            if (!other) return fail(ntfs_error_code, "Couldn't open attribute.\n");
            // ctx still points at this attribute's record, as the conversion requires. A refusal
            // moves the walk on to the next attribute.
            if (ntfs_make_attr_nonresident(other, ctx, partitionOffset) == 0) {
                ntfs_mark_inode_dirty(other->inode);
                converted = true;
            }
            ntfs_close_attr(other);
        }
        if (converted) {
            ntfs_free(ctx);
            continue;
        }
        if (ntfs_error_code != NTFS_ENOENT && ntfs_error_code != NTFS_ENOSPC && ntfs_error_code != NTFS_EPERM)
            return fail(ntfs_error_code, "Attribute lookup failed.\n");
        // An attribute list has to stay in the base record, so it can't be moved out like the
        // others. Room is made around it instead, and the next attempt can convert it.
        if (na->type == AT_ATTRIBUTE_LIST) {
            ntfs_free(ctx);
            if (ntfs_free_record_space(na->inode, 72, partitionOffset) != 0)
                return Fail(ntfs_error_code, "Couldn't free space in the MFT record to make attribute list non resident.\n");
            continue;
        }
        // The walk over the neighbours left ctx on another attribute, so it is set back to the one
        // being resized.
        ntfs_init_search_ctx(ctx, na->inode, nullptr);
        if (ntfs_lookup_attr(na->type, na->name, na->nameLength, 0, 0, nullptr, 0, ctx, partitionOffset) != 0)
            return fail(ntfs_error_code, "Attribute lookup failed.\n");
        // True when this attribute is alone in its record: what is in use equals the header, the
        // attribute and 8 bytes for the end marker. Moving it to another record would gain
        // nothing.
        if (ntfs::BytesInUse(ctx->record) ==
            ntfs::FirstAttributeOffset(ctx->record) + le::U32(ctx->attr + 4) + 8u)
            return fail(NTFS_ENOSPC);
        NtfsInode* base = ntfs_base_inode(na->inode);
        // Attributes may live in further records only if an attribute list names their place, so
        // the list is added first and the move waits for a later attempt.
        if (!(base->state & NI_ATTR_LIST)) {
            ntfs_free(ctx);
            if (ntfs_add_attrlist(base, partitionOffset) != 0) return -1;
            continue;
        }
        NtfsInode* extent = ntfs_allocate_mft_record(vol, base, partitionOffset);
        if (!extent) return fail(ntfs_error_code, "Couldn't allocate new MFT record.\n");
        if (ntfs_move_attr_record_to(ctx, extent, partitionOffset) != 0)
            return fail(ntfs_error_code, "Couldn't move attribute to new MFT record.\n");
        // A count of -1 marks an extent inode. If the attribute was opened through one, it must
        // follow the move, or the next lookup would search the record it has just left.
        if (na->inode->extentCount == -1) na->inode = extent;
        ntfs_free(ctx);
    }
    return Fail(NTFS_ENOSPC);
}

// Moves a resident value out to clusters. ctx must point at the attribute's own record. The value
// is written out before the record is touched, so until the record is resized a failure is handled
// by undo. The caller marks the inode dirty.
int ntfs_make_attr_nonresident(NtfsAttr* na, NtfsSearchContext* ctx, int64_t partitionOffset) {
    NtfsVolumeRecord* vol = na->inode->volume;
    if (na->state & NA_NON_RESIDENT) return Fail(NTFS_EINVAL);
    if (ntfs_attr_may_be_nonresident(vol, na->type) != 0) return -1;
    uint8_t* a = ctx->attr;
    const uint16_t valueOffset = le::U16(a + 20);
    if (a[9] && le::U16(a + 10) >= valueOffset)
        return Fail(NTFS_EIO, "Eeek!  Name is placed after the attribute value. Corrupted inode. Please click MENU 'Partition - Check file system' to fix the problem and try again.");
    const uint32_t valueLength = le::U32(a + 16);
    const int64_t cluster = vol->clusterSize;
    // A value of 700 bytes with 4096-byte clusters takes 4096; an empty value takes 0 and
    // allocates nothing.
    const int64_t newAllocated = RoundUp(valueLength, cluster);
    RunlistElement* rl = nullptr;
    if (newAllocated > 0) {
        rl = ntfs_allocate_clusters(vol, 0, newAllocated / cluster, -1, 1, partitionOffset);
    } else if ((rl = static_cast<RunlistElement*>(ntfs_malloc(4096)))) {
        // An empty attribute still has a runlist: its end, so nothing takes it for unmapped.
        rl[0] = {0, LCN_ENOENT, 0};
    } else {
        ntfs_error_code = NTFS_ENOMEM;
    }
    if (!rl) return -1;
    std::vector<uint8_t> value(a + valueOffset, a + valueOffset + valueLength);
    na->runlist = rl;
    na->state |= NA_NON_RESIDENT;
    na->state &= ~(NA_COMPRESSED | NA_SPARSE | NA_ENCRYPTED);
    na->allocatedSize = newAllocated;
    na->dataSize = na->initializedSize = valueLength;
    auto undo = [&](int32_t error) {
        if (newAllocated > 0) ntfs_free_clusters(vol, na, 0, -1, partitionOffset);
        na->state &= ~NA_NON_RESIDENT;
        na->allocatedSize = na->dataSize;
        ntfs_free(na->runlist);
        na->runlist = nullptr;
        return Fail(error);
    };
    if (newAllocated > 0) {
        int64_t wrote = ntfs_write_runlist_data(vol, rl, 0, valueLength, value.data(), partitionOffset);
        // A short write counts as a failure, because the record is about to give up its copy of
        // the value.
        if (wrote != valueLength) return undo(wrote < 0 ? ntfs_error_code : NTFS_EIO);
        // The rest of the last cluster held other data: it must read as zeros past the value.
        static const uint8_t zeros[4096] = {};
        // For 700 bytes in a 4096-byte cluster this is one piece of 3396 bytes; larger clusters
        // are filled in pieces of up to 4096.
        for (int64_t at = valueLength; at < newAllocated;) {
            int64_t piece = std::min<int64_t>(sizeof(zeros), newAllocated - at);
            if (ntfs_write_runlist_data(vol, rl, at, piece, zeros, partitionOffset) != piece) return undo(NTFS_EIO);
            at += piece;
        }
    }
    const int size = ntfs_get_size_for_mapping_pairs(vol, rl, 0);
    if (size < 0) return undo(ntfs_error_code);
    const uint32_t nameLength = a[9];
    // The mapping pairs follow the name, aligned to 8 bytes: no name gives 72, a 4-character name
    // (72 + 8 + 7) & ~7 = 80.
    const uint32_t pairsOffset = (72 + 2 * nameLength + 7) & ~7u;
    // The name is copied out first, because the longer header written below covers the place where
    // the resident form kept it.
    std::vector<uint16_t> name(nameLength);
    for (uint32_t i = 0; i < nameLength; ++i) name[i] = le::U16(a + le::U16(a + 10) + 2 * i);
    if (ntfs_resize_attr_record(ctx->record, a, pairsOffset + static_cast<uint32_t>(size)) != 0)
        return undo(ntfs_error_code);
    a[8] = 1;
    for (uint32_t i = 0; i < nameLength; ++i) le::Put16(a + 72 + 2 * i, name[i]);
    le::Put16(a + 10, 72);
    le::Put16(a + 12, static_cast<uint16_t>(le::U16(a + 12) & ~(ATTR_IS_SPARSE | ATTR_IS_ENCRYPTED | ATTR_COMPRESSION_MASK)));
    le::Put64(a + 16, 0);
    // The highest VCN: 8192 bytes in 4096-byte clusters give 8191 / 4096 = 1. For an empty
    // attribute -1 / 4096 truncates to 0, the value that ntfs_attr_map_whole_runlist accepts
    // without comparing it.
    le::Put64(a + 24, static_cast<uint64_t>((newAllocated - 1) / cluster < 0 ? 0 : (newAllocated - 1) / cluster));
    le::Put16(a + 32, static_cast<uint16_t>(pairsOffset));
    a[34] = 0;
    std::memset(a + 35, 0, 5);
    le::Put64(a + 40, static_cast<uint64_t>(newAllocated));
    le::Put64(a + 48, valueLength);
    le::Put64(a + 56, valueLength);
    if (ntfs_build_mapping_pairs(vol, a + pairsOffset, size, rl, 0, nullptr) != 0) return -1;
    return 0;
}

// Brings the value back into the MFT record and releases its clusters. ctx must point at the first
// extent. The refusals and the space check come before the record is changed, and the caller marks
// the inode dirty.
int ntfs_make_attr_resident(NtfsAttr* na, NtfsSearchContext* ctx, int64_t partitionOffset) {
    NtfsVolumeRecord* vol = na->inode->volume;
    uint8_t* a = ctx->attr;
    if (ntfs_les64(a + 16) != 0) return -1;
    if (!(na->state & NA_NON_RESIDENT)) return Fail(NTFS_EINVAL);
    // Record 0 describes the MFT itself, and its bitmap has to stay non-resident.
    if (na->type == AT_BITMAP && na->inode->recordNumber == 0) return Fail(NTFS_EPERM);
    if (ntfs_attr_can_be_resident(vol, na->type) != 0) return -1;
    const uint16_t pairsOffset = le::U16(a + 32);
    if (a[9] && le::U16(a + 10) >= pairsOffset)
        return Fail(NTFS_EIO, "Eeek!  Damaged attribute. Name is placed after the mapping pairs array.Please click MENU 'Partition - Check file system' to fix the problem and try again.");
    if (na->state & (NA_COMPRESSED | NA_ENCRYPTED)) return Fail(NTFS_ENOTSUP);
    const uint32_t nameLength = a[9];
    // The resident header takes 24 bytes and the value starts at the next multiple of 8 after the
    // name. A 4-character name gives 32, and 10 bytes of data then make a record of (32 + 10 + 7)
    // & ~7 = 48.
    const uint32_t valueOffset = (24 + 2 * nameLength + 7) & ~7u;
    const uint32_t newLength = static_cast<uint32_t>((valueOffset + na->dataSize + 7) & ~int64_t{7});
    // Tests the record's fill with the old attribute length taken out and the new one put in.
    if (static_cast<uint64_t>(ntfs::BytesInUse(ctx->record)) - le::U32(a + 4) + newLength > ntfs::BytesAllocated(ctx->record))
        return Fail(NTFS_ENOSPC);
    // Loaded now because the mapping pairs in the record are overwritten below, and the clusters
    // have to be read and freed afterwards.
    if (ntfs_attr_map_whole_runlist(na, partitionOffset) != 0) return -1;
    std::vector<uint16_t> name(nameLength);
    for (uint32_t i = 0; i < nameLength; ++i) name[i] = le::U16(a + le::U16(a + 10) + 2 * i);
    // The name moves to the front before the resize, since shortening the record could cut off the
    // place where it lay.
    for (uint32_t i = 0; i < nameLength; ++i) le::Put16(a + 24 + 2 * i, name[i]);
    le::Put16(a + 10, 24);
    if (ntfs_resize_attr_record(ctx->record, a, newLength) != 0) {
        ReportEngineMessage("BUG! Failed to resize attribute record.  Please report to the %s.  Aborting...\n",
                            KORVALUNE_MAKER_SUPPORT_ADDRESS);
        return Fail(NTFS_EIO);
    }
    a[8] = 0;
    le::Put16(a + 12, 0);
    le::Put32(a + 16, static_cast<uint32_t>(na->dataSize));
    le::Put16(a + 20, static_cast<uint16_t>(valueOffset));
    // File name attributes are indexed in their directory, and this byte of the resident header
    // says so.
    a[22] = na->type == AT_FILE_NAME ? 1 : 0;
    a[23] = 0;
    if (na->initializedSize > na->dataSize) na->initializedSize = na->dataSize;
    if (na->initializedSize > 0) {
        int64_t got = ntfs_read_runlist_data(vol, na->runlist, 0, na->initializedSize, a + valueOffset, partitionOffset);
        if (got != na->initializedSize) return Fail(got < 0 ? ntfs_error_code : NTFS_EIO);
    }
    // Bytes past the initialized size were never written, so they are set to zero instead of being
    // read from the clusters.
    std::memset(a + valueOffset + na->initializedSize, 0, static_cast<size_t>(na->dataSize - na->initializedSize));
    // The clusters are released only after their data has been read into the record. If that fails
    // it is just reported, since the value no longer depends on them.
    if (ntfs_free_clusters(vol, na, 0, -1, partitionOffset) < 0)
        ReportEngineMessage("Eeek! Failed to release allocated clusters.");
    ntfs_free(na->runlist);
    na->runlist = nullptr;
    na->state &= ~(NA_NON_RESIDENT | NA_COMPRESSED | NA_SPARSE | NA_ENCRYPTED);
    na->initializedSize = na->dataSize;
    na->allocatedSize = na->compressedSize = (na->dataSize + 7) & ~int64_t{7};
    na->compressionBlockSize = na->compressionBlockSizeMask = na->compressionBlockClusters = 0;
    return 0;
}
