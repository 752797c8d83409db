// The write-free resize's single steps: the runlist, bitmap and record helpers work in memory with
// the engine's element and mapping-pairs code; the cluster copy, the $LogFile fill, the $Bitmap write
// and the inode walk are the engine's own, run with the device layer write-free.
#include "fs/dryrun/ntfs/NtfsResizeStepsDry.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/ProcessServices.h"
#include "fs/dryrun/ntfs/WriteFreeScope.h"
#include "ondisk/NtfsMftRecord.h"

namespace {

constexpr uint64_t kMftMirrRecord = 1, kBitmapRecord = 6, kBadClusRecord = 8;

const uint8_t* CurrentAttr(const NtfsResizeContextDry* ctx) {
    return ctx && ctx->searchContext ? ctx->searchContext->attr : nullptr;
}
uint32_t AttrType(const uint8_t* attr) { return ntfs_le32(attr); }
bool IsNonResident(const uint8_t* attr) { return attr[8] != 0; }
bool IsDataOf(const NtfsResizeContextDry* ctx, uint64_t recordNumber) {
    const uint8_t* attr = CurrentAttr(ctx);
    return attr && AttrType(attr) == AT_DATA && static_cast<uint64_t>(ctx->mftReference) == recordNumber;
}

// The search context's attribute when it is non-resident.
uint8_t* NonResidentAttr(const NtfsResizeContextDry* ctx) {
    uint8_t* attr = ctx && ctx->volume && ctx->searchContext ? ctx->searchContext->attr : nullptr;
    return attr && IsNonResident(attr) && ctx->searchContext->record ? attr : nullptr;
}

runlistx* DecodeAttr(const NtfsResizeContextDry* ctx, const uint8_t* attr) {
    const auto at = static_cast<uint32_t>(attr - ctx->searchContext->record);
    return at < ctx->volume->mftRecordSize
               ? ntfs_decompress_mapping_pairs(ctx->volume, attr, ctx->volume->mftRecordSize - at, nullptr)
               : nullptr;
}

void SetAttrSizes(uint8_t* attr, int64_t highestVcn, int64_t allocated, int64_t dataSize) {
    le::Put64(attr + ntfs::kAttrHighestVcn, static_cast<uint64_t>(highestVcn));
    le::Put64(attr + ntfs::kAttrAllocatedSize, static_cast<uint64_t>(allocated));
    le::Put64(attr + ntfs::kAttrDataSize, static_cast<uint64_t>(dataSize));
    le::Put64(attr + ntfs::kAttrInitializedSize, static_cast<uint64_t>(dataSize));
}

// Elements up to and including the end marker; 0 for no runlist.
int Count(const runlistx* rl) { return rl ? ntfs_runlist_count(rl) : 0; }

bool IsRun(const runlistx* rl, int index) { return index >= 0 && index + 1 < Count(rl) && rl[index].length > 0; }

// Record n's bit in $MFT's bitmap, which the relocation goes by; -1 when it cannot be read.
int MftBitmapBit(NtfsVolumeRecord* vol, uint64_t n, int64_t partitionOffset) {
    if (!vol->mftBitmap || ntfs_attr_map_whole_runlist_dry(vol->mftBitmap, partitionOffset) != 0) return -1;
    uint8_t byte = 0;
    if (ntfs_read_runlist_dry(vol, vol->mftBitmap->runlist, static_cast<int64_t>(n / 8), 1, &byte, partitionOffset) !=
        1)
        return -1;
    return (byte >> (n % 8)) & 1;
}

// The search context's attribute as an offset in its record, when it is a whole attribute record
// inside the record's bytes in use.
bool AttrOffset(const NtfsResizeContextDry* ctx, uint32_t* at) {
    const NtfsSearchCtxDry* search = ctx && ctx->volume ? ctx->searchContext : nullptr;
    if (!search || !search->record || !search->attr || search->attr < search->record) return false;
    const uint32_t size = ctx->volume->mftRecordSize;
    const auto offset = static_cast<size_t>(search->attr - search->record);
    if (offset >= size) return false;
    *at = static_cast<uint32_t>(offset);
    const uint32_t inUse = std::min(ntfs::BytesInUse(search->record), size);
    return ntfs::CheckAttribute(search->record, *at, inUse, ntfs::kEngineAttributeRules) ==
           ntfs::AttributeCheck::kAttribute;
}

}  // namespace

// ---- Relocation -------------------------------------------------------------------------------------
int ntfs_is_mft_data_search_dry(const NtfsResizeContextDry* ctx) {
    const uint8_t* attr = CurrentAttr(ctx);
    if (!attr || AttrType(attr) != AT_DATA || attr[9] != 0) return 0;
    if (ctx->mftReference == 0) return 1;
    if (!ctx->searchContext->record) return 0;
    const uint64_t base = ntfs::BaseReference(ctx->searchContext->record);
    return MREF(base) == 0 && MSEQNO(base) != 0 ? 1 : 0;
}

int ntfs_track_mft_highest_vcn_dry(NtfsResizeContextDry* ctx, int pass) {
    const bool mftData = ntfs_is_mft_data_search_dry(ctx) == 1;
    if (pass == 0) {
        if (!mftData) return 1;
        const uint8_t* attr = CurrentAttr(ctx);
        if (IsNonResident(attr))
            ctx->mftHighestVcn = std::max(ctx->mftHighestVcn, ntfs_les64(attr + ntfs::kAttrHighestVcn));
        return 0;
    }
    const uint8_t* attr = CurrentAttr(ctx);
    if (!mftData || !IsNonResident(attr) || ntfs_les64(attr + ntfs::kAttrHighestVcn) != ctx->mftHighestVcn) return 0;
    const int64_t lowest = ntfs_les64(attr + ntfs::kAttrLowestVcn);
    ctx->mftHighestVcn = lowest > 0 ? lowest - 1 : 0;
    return 1;
}

int ntfs_is_badclus_bad_data_dry(uint64_t mftNo, const uint8_t* attr) {
    if (mftNo != kBadClusRecord || !attr || AttrType(attr) != AT_DATA) return 0;
    int length = 0;
    uint16_t* bad = ntfs_str_to_ucs_dry("$Bad", &length);
    if (!bad) {
        ReportEngineMessage("Couldn't convert '$Bad' to Unicode.");
        return -1;
    }
    const uint32_t nameLength = attr[9], nameAt = ntfs_le16(attr + 10);
    bool same = static_cast<int>(nameLength) == length && nameAt + 2 * nameLength <= ntfs_le32(attr + 4);
    for (uint32_t i = 0; same && i < nameLength; ++i) same = ntfs_le16(attr + nameAt + 2 * i) == bad[i];
    ntfs_free(bad);
    return same ? 1 : 0;
}

int ntfs_relocate_inode_dry(NtfsResizeContextDry* ctx, int, uint64_t mftNo, int pass, std::atomic<uint64_t>* stepDone,
                            std::atomic<uint64_t>* overallDone, int64_t partitionOffset) {
    if (!ctx || !ctx->volume) return -1;
    WriteFreeScope writeFree;
    const int inUse = MftBitmapBit(ctx->volume, mftNo, partitionOffset);
    if (inUse != 1) return inUse;
    return ntfs_resize_relocate_record(ctx, mftNo, pass, nullptr, stepDone, overallDone, partitionOffset);
}

int ntfs_relocate_attributes_dry(NtfsResizeContextDry* ctx, int, int pass, std::atomic<uint64_t>* stepDone,
                                 std::atomic<uint64_t>* overallDone, int64_t partitionOffset) {
    if (!ctx || !ctx->volume || !ctx->record) return -1;
    WriteFreeScope writeFree;
    return ntfs_resize_relocate_record_attrs(ctx, static_cast<uint64_t>(ctx->mftReference), pass, nullptr, stepDone,
                                             overallDone, partitionOffset);
}

int ntfs_relocate_attribute_dry(NtfsResizeContextDry* ctx, int, std::atomic<uint64_t>* stepDone,
                                std::atomic<uint64_t>* overallDone, int64_t partitionOffset) {
    uint32_t at = 0;
    if (!AttrOffset(ctx, &at)) return -1;
    if (!IsNonResident(ctx->searchContext->attr)) return 0;
    bool changed = false;
    WriteFreeScope writeFree;
    if (ntfs_resize_relocate_attr(ctx, static_cast<uint64_t>(ctx->mftReference), ctx->searchContext->record, at,
                                  stepDone, overallDone, partitionOffset, &changed) != 0)
        return -1;
    if (changed) ctx->dirtyState = 1;
    return 0;
}

int ntfs_relocate_run_dry(NtfsResizeContextDry* ctx, int, runlistx** rl, int index, std::atomic<uint64_t>* stepDone,
                          std::atomic<uint64_t>* overallDone, int64_t partitionOffset) {
    if (!ctx || !ctx->volume || !rl || !IsRun(*rl, index)) return -1;
    const runlistx run = (*rl)[index];
    std::vector<runlistx> moved;
    WriteFreeScope writeFree;
    if (ntfs_resize_relocate_run(ctx, static_cast<uint64_t>(ctx->mftReference), IsDataOf(ctx, kMftMirrRecord), run,
                                 &moved, stepDone, overallDone, partitionOffset) != 0)
        return -1;
    if (moved.size() == 1 && moved[0].lcn == run.lcn) return 0;  // the run stays where it is
    moved.push_back({0, LCN_ENOENT, 0});
    if (ntfs_runlist_replace_run_dry(ctx, rl, index, moved.data()) != 0) return -1;
    ctx->dirtyState = 2;
    return 0;
}

int ntfs_find_free_zone_dry(NtfsResizeContextDry*, NtfsClusterBitmapDry* bitmap, runlistx* zone, int64_t newSize,
                            int hint) {
    return ntfs_find_free_run(bitmap, zone, newSize, hint);
}

int ntfs_runlist_split_dry(NtfsResizeContextDry*, runlistx** rl, int index, int64_t splitLcn) {
    if (!rl || !IsRun(*rl, index)) return -1;
    const runlistx run = (*rl)[index];
    const int64_t head = splitLcn - run.lcn;
    if (run.lcn < 0 || head <= 0 || head >= run.length) return -1;
    const int count = Count(*rl);
    runlistx* grown = ntfs_rl_realloc(*rl, count, count + 1);
    if (!grown) return -1;
    ntfs_rl_move_elements(grown, index + 2, index + 1, count - index - 1);
    grown[index] = {run.vcn, run.lcn, head};
    grown[index + 1] = {run.vcn + head, splitLcn, run.length - head};
    *rl = grown;
    return 0;
}

void ntfs_free_zone_note_dry(int64_t length, int64_t end, runlistx* zone) {
    if (zone && length > zone->length) ntfs_runlist_element_set_dry(zone, zone->vcn, end - length, length);
}

int ntfs_relocate_clusters_dry(NtfsResizeContextDry* ctx, int, const runlistx* newRl, int64_t oldLcn,
                               std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone,
                               int64_t partitionOffset) {
    if (!ctx || !newRl || newRl[0].length <= 0) return -1;
    if (IsDataOf(ctx, kMftMirrRecord)) {
        // The boot sector holds one place for the mirror: a split or second move cannot be recorded.
        if (ctx->mftMirrOldLcn != 0 || newRl[1].length != 0) {
            ReportEngineMessage("Multi-run $MFTMirr.  Please report!");
            return -1;
        }
        ctx->mftMirrNewRun = newRl[0];
        ctx->mftMirrOldLcn = oldLcn;
    }
    WriteFreeScope writeFree;
    for (const runlistx* run = newRl; run->length != 0; ++run) {
        if (ntfs_resize_copy_clusters(ctx, run->lcn, oldLcn, run->length, stepDone, overallDone, partitionOffset) != 0)
            return -1;
        oldLcn += run->length;
    }
    return 0;
}

int ntfs_runlist_replace_run_dry(NtfsResizeContextDry*, runlistx** rl, int index, const runlistx* insert) {
    if (!rl || !IsRun(*rl, index) || !insert) return -1;
    const int count = Count(*rl), inserted = Count(insert) - 1;
    int64_t clusters = 0;
    for (int i = 0; i < inserted; ++i) clusters += insert[i].length;
    if (inserted < 1 || clusters != (*rl)[index].length) return -1;
    runlistx* grown = ntfs_rl_realloc(*rl, count, count - 1 + inserted);
    if (!grown) {
        ReportEngineMessage("realloc failed");
        return -1;
    }
    ntfs_rl_move_elements(grown, index + inserted, index + 1, count - index - 1);
    int64_t vcn = grown[index].vcn;
    for (int i = 0; i < inserted; ++i) {
        grown[index + i] = {vcn, insert[i].lcn, insert[i].length};
        vcn += insert[i].length;
    }
    *rl = grown;
    return 0;
}

int ntfs_runlist_fix_holes_dry(NtfsResizeContextDry*, runlistx** rl) {
    if (!rl || !*rl) return -1;
    runlistx* runs = *rl;
    int count = Count(runs);
    if (runs[0].lcn == LCN_NOT_MAPPED && runs[0].length != 0) {
        const int64_t unmapped = runs[0].length;
        ntfs_rl_move_elements(runs, 0, 1, count - 1);
        --count;
        for (int i = 0; i < count; ++i) runs[i].vcn -= unmapped;
    } else if (runs[0].lcn == LCN_NOT_MAPPED && count > 1) {
        return -1;  // an empty unmapped element before the runs
    }
    for (int i = 0; i < count; ++i) {
        if (runs[i].lcn != LCN_NOT_MAPPED) continue;
        if (i != count - 1) return -1;
        runs[i].lcn = LCN_ENOENT;
        runs[i].length = 0;
    }
    return 0;
}

int ntfs_replace_mapping_pairs_dry(NtfsResizeContextDry* ctx, NtfsVolumeRecord* vol, NtfsSearchCtxDry* search,
                                   runlistx** rl) {
    if (!vol || !search || !search->attr || !search->record || !IsNonResident(search->attr)) return -1;
    if (ntfs_runlist_fix_holes_dry(ctx, rl) != 0) return -1;
    const int size = ntfs_get_size_for_mapping_pairs(vol, *rl, 0);
    if (size < 0) {
        ReportEngineMessage("ntfs_get_size_for_mapping_pairs failed");
        return -1;
    }
    uint8_t* attr = search->attr;
    const uint32_t pairsAt = ntfs_le16(attr + ntfs::kAttrMappingPairsOffset);
    if (attr[9] && ntfs_le16(attr + 10) >= pairsAt) {
        ReportEngineMessage("Attribute name is after mapping pairs! Please report!");
        return -1;
    }
    // No room in the MFT record fails quietly: the caller reports the step that failed.
    if (pairsAt + static_cast<uint32_t>(size) > ntfs_le32(attr + 4) &&
        ntfs_resize_attr_record(search->record, attr, pairsAt + static_cast<uint32_t>(size)) != 0)
        return -1;
    const uint32_t room = ntfs_le32(attr + 4) - pairsAt;
    std::memset(attr + pairsAt, 0, room);
    return ntfs_build_mapping_pairs(vol, attr + pairsAt, static_cast<int>(room), *rl, 0, nullptr) == 0 ? 0 : -1;
}

runlistx* ntfs_runlist_element_set_dry(runlistx* element, int64_t vcn, int64_t lcn, int64_t length) {
    *element = {vcn, lcn, length};
    return element;
}

// ---- Metadata updates -------------------------------------------------------------------------------
int ntfs_logfile_fill_dry(NtfsAttrDry* logFile, int, int64_t partitionOffset) {
    NtfsVolumeRecord* vol = logFile && logFile->inode ? logFile->inode->volume : nullptr;
    if (!vol) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    if (vol->logFileEmpty) return 0;
    if (!(logFile->state & NA_NON_RESIDENT)) {
        ntfs_error_code = NTFS_EIO;
        return -1;
    }
    WriteFreeScope writeFree;
    if (ntfs_attr_map_whole_runlist(logFile, partitionOffset) != 0) return -1;
    return ntfs_logfile_fill(vol, logFile->runlist, logFile->dataSize, partitionOffset);
}

int ntfs_badclus_truncate_data_dry(NtfsResizeContextDry* ctx) {
    uint8_t* attr = NonResidentAttr(ctx);
    runlistx* rl = attr ? DecodeAttr(ctx, attr) : nullptr;
    if (!rl) return -1;
    int result = ntfs_runlist_set_end_dry(ctx, &rl, ctx->newSize);
    if (result == 0) {
        const int64_t bytes = ctx->newSize * ctx->volume->clusterSize;
        SetAttrSizes(attr, ctx->newSize - 1, bytes, bytes);
        result = ntfs_replace_mapping_pairs_dry(ctx, ctx->volume, ctx->searchContext, &rl);
    }
    ntfs_free(rl);
    return result;
}

int ntfs_bitmap_reallocate_data_dry(NtfsResizeContextDry* ctx, runlistx** out, int64_t clusters) {
    uint8_t* attr = NonResidentAttr(ctx);
    runlistx* old = attr && out ? DecodeAttr(ctx, attr) : nullptr;
    if (!old) return -1;
    ntfs_bitmap_free_runlist_dry(&ctx->bitmap, old);
    ntfs_free(old);
    const int64_t oldCount = ctx->volume->clusterCount;
    if (ctx->newSize > oldCount) ntfs_bitmap_set_range_dry(&ctx->bitmap, oldCount, ctx->newSize - oldCount, 0);
    *out = ntfs_resize_alloc_clusters_dry(ctx, &ctx->bitmap, clusters, ctx->newSize, 0);
    return *out ? 0 : -1;
}

int ntfs_bitmap_rewrite_data_dry(NtfsResizeContextDry* ctx, int64_t partitionOffset) {
    uint8_t* attr = NonResidentAttr(ctx);
    if (!attr || ctx->newSize <= 0) return -1;
    NtfsVolumeRecord* vol = ctx->volume;
    const int64_t bytes = ntfs_bitmap_bytes_for_clusters_dry(ctx->newSize);
    const int64_t clusters = ntfs_div_round_up_dry(bytes, vol->clusterSize);
    // A grow needs the larger bitmap before its gained clusters can be freed and taken; a shrink
    // places the data while the clusters past the new end are still marked.
    const bool growing = ctx->newSize > vol->clusterCount;
    runlistx* placed = nullptr;
    if (growing && ntfs_lcn_bitmap_resize_dry(ctx, bytes) != 0) return -1;
    if (ntfs_bitmap_reallocate_data_dry(ctx, &placed, clusters) != 0) return -1;
    int result = growing ? 0 : ntfs_lcn_bitmap_resize_dry(ctx, bytes);
    if (result == 0) {
        le::Put64(attr + ntfs::kAttrLowestVcn, 0);
        SetAttrSizes(attr, clusters - 1, clusters * vol->clusterSize, bytes);
        result = ntfs_replace_mapping_pairs_dry(ctx, vol, ctx->searchContext, &placed);
    }
    if (result == 0) {
        const int64_t wrote = ntfs_write_runlist_dry(vol, placed, 0, bytes, ctx->bitmap.bytes, partitionOffset);
        if (wrote == -1) ReportEngineMessage("Couldn't write $Bitmap");
        result = wrote == bytes ? 0 : -1;
    }
    ntfs_free(placed);
    return result;
}

int ntfs_runlist_set_end_dry(NtfsResizeContextDry* ctx, runlistx** rl, int64_t newEnd) {
    const int count = rl ? Count(*rl) : 0;
    if (count < 2 || newEnd < 0) return -1;
    runlistx* runs = *rl;
    const int64_t end = runs[count - 1].vcn;
    if (end < newEnd) return ntfs_runlist_extend_last_dry(ctx, rl, newEnd);
    if (end == newEnd) return 0;
    // Cut in place: the runs past the new end go, the one across it is shortened.
    int at = 0;
    while (runs[at].length != 0 && runs[at].vcn + runs[at].length <= newEnd) ++at;
    if (runs[at].length != 0 && runs[at].vcn < newEnd) {
        runs[at].length = newEnd - runs[at].vcn;
        ++at;
    }
    runs[at] = {newEnd, LCN_ENOENT, 0};
    return 0;
}

int ntfs_runlist_extend_last_dry(NtfsResizeContextDry*, runlistx** rl, int64_t newEnd) {
    const int last = (rl ? Count(*rl) : 0) - 1;
    if (last < 1 || (*rl)[last].vcn > newEnd) return -1;
    runlistx* runs = *rl;
    const int64_t end = runs[last].vcn;
    if (end == newEnd) return 0;
    if (runs[last - 1].lcn == LCN_SPARSE_HOLE) {
        runs[last - 1].length += newEnd - end;
        runs[last].vcn = newEnd;
        return 0;
    }
    if (runs[last - 1].lcn < 0) return -1;
    runlistx* grown = ntfs_rl_realloc(runs, last + 1, last + 2);
    if (!grown) return -1;
    grown[last] = {end, LCN_SPARSE_HOLE, newEnd - end};
    grown[last + 1] = {newEnd, LCN_ENOENT, 0};
    *rl = grown;
    return 0;
}

int ntfs_lcn_bitmap_resize_dry(NtfsResizeContextDry* ctx, int64_t newBytes) {
    if (!ctx || newBytes <= 0 || ctx->newSize < 0 || ctx->newSize > newBytes * 8) return -1;
    NtfsClusterBitmapDry* bitmap = &ctx->bitmap;
    auto* bytes = static_cast<uint8_t*>(ntfs_calloc(static_cast<size_t>(newBytes)));
    if (!bytes) return -1;
    if (bitmap->bytes) std::memcpy(bytes, bitmap->bytes, static_cast<size_t>(std::min(newBytes, bitmap->size)));
    ntfs_free(bitmap->bytes);
    bitmap->bytes = bytes;
    bitmap->size = newBytes;
    ntfs_bitmap_mark_tail(ctx->newSize, bitmap);
    return 0;
}

void ntfs_bitmap_mark_runlist_dry(NtfsClusterBitmapDry* bitmap, const runlistx* rl, int value) {
    if (!bitmap || !bitmap->bytes || !rl) return;
    const int64_t clusters = bitmap->size * 8;
    for (const runlistx* run = rl; run->length != 0; ++run)
        if (run->lcn >= 0 && run->length > 0 && run->lcn < clusters)
            ntfs_bits_fill(bitmap, run->lcn, std::min(run->length, clusters - run->lcn), value);
}

void ntfs_bitmap_free_runlist_dry(NtfsClusterBitmapDry* bitmap, const runlistx* rl) {
    ntfs_alloc_max_free_run = 0;
    ntfs_bitmap_mark_runlist_dry(bitmap, rl, 0);
}

int64_t ntfs_bitmap_bytes_for_clusters_dry(int64_t clusters) {
    const int64_t words = ntfs_div_round_up_dry(ntfs_div_round_up_dry(clusters, 8), 8) * 8;
    return ntfs_div_round_up_dry(words, 512) * 512;
}

int64_t ntfs_div_round_up_dry(int64_t dividend, int64_t divisor) { return (dividend + divisor - 1) / divisor; }

// ---- Allocation check and resize-constraint walk ----------------------------------------------------
int ntfs_build_allocation_bitmap_dry(NtfsVolumeRecord* vol, NtfsClusterScanDry* scan, int64_t partitionOffset) {
    if (!vol || !vol->mftData || !scan || !scan->bitmap.bytes) return -1;
    const int64_t records = vol->mftData->initializedSize >> vol->mftRecordSizeBits;
    for (int64_t n = 0; n < records; ++n) {
        if (!ntfs_mft_record_in_use_dry(vol, static_cast<uint64_t>(n), partitionOffset)) continue;
        NtfsInodeDry* ni = ntfs_open_inode_dry(vol, static_cast<uint64_t>(n), partitionOffset);
        if (!ni) {
            if (ntfs_error_code == NTFS_EIO || ntfs_error_code == NTFS_ENOENT) continue;
            return -1;
        }
        // Extent records are marked with their base inode; a record not in use holds no clusters.
        const bool base = MREF(ntfs::BaseReference(ni->record)) == 0 && (ntfs::RecordFlags(ni->record) & 1);
        scan->inode = ni;
        if (base && ntfs_inode_mark_clusters_dry(vol, scan, partitionOffset) != 0) {
            ntfs_close_inode_checked_dry(ni, partitionOffset);
            return -1;
        }
        scan->inode = nullptr;
        if (ntfs_close_inode_checked_dry(ni, partitionOffset) != 0) return -1;
    }
    return 0;
}

int ntfs_inode_mark_clusters_dry(NtfsVolumeRecord* vol, NtfsClusterScanDry* scan, int64_t partitionOffset) {
    NtfsInodeDry* ni = scan ? scan->inode : nullptr;
    if (!vol || !ni || !ni->record) return -1;
    if ((ni->state & NI_ATTR_LIST) && ntfs_open_all_extent_inodes_dry(ni, partitionOffset) != 0) return -1;
    std::vector<uint8_t*> records{ni->record};
    for (int32_t i = 0; i < ni->extentCount; ++i)
        if (ni->extents[i] && ni->extents[i]->record) records.push_back(ni->extents[i]->record);
    NtfsSearchCtxDry search{};
    scan->searchContext = &search;
    int result = 0;
    for (size_t r = 0; r < records.size() && result == 0; ++r) {
        search.record = records[r];
        ntfs::AttributeWalk walk(search.record, std::min(ntfs::BytesInUse(search.record), vol->mftRecordSize),
                                 ntfs::kEngineAttributeRules);
        for (ntfs::Attribute a; result == 0 && walk.Next(&a);) {
            search.attr = search.record + a.offset;
            result = ntfs_attr_mark_clusters_dry(vol, scan);
        }
        if (walk.corrupt()) result = -1;
    }
    scan->searchContext = nullptr;
    return result;
}

int ntfs_attr_mark_clusters_dry(NtfsVolumeRecord* vol, NtfsClusterScanDry* scan) {
    const NtfsSearchCtxDry* search = scan ? scan->searchContext : nullptr;
    if (!vol || !search || !search->attr || !search->record || !scan->bitmap.bytes) return -1;
    if (!IsNonResident(search->attr)) return 0;
    const auto at = static_cast<uint32_t>(search->attr - search->record);
    runlistx* rl = at < vol->mftRecordSize
                       ? ntfs_decompress_mapping_pairs(vol, search->attr, vol->mftRecordSize - at, nullptr)
                       : nullptr;
    if (!rl) {
        if (ntfs_error_code == NTFS_EIO) ReportEngineMessage("ntfs_decompress_mapping_pairs.");
        else g_bErrorOccurred = 1;
        return -1;
    }
    int result = 0;
    for (const runlistx* run = rl; run->length != 0 && result == 0; ++run) {
        if (run->lcn == LCN_SPARSE_HOLE || run->lcn == LCN_NOT_MAPPED) continue;
        if (run->lcn < 0 || run->length < 0) {
            result = -1;
            continue;
        }
        for (int64_t i = 0; i < run->length; ++i) {
            if (static_cast<uint64_t>(run->lcn + i) >= static_cast<uint64_t>(vol->clusterCount)) {
                scan->outside += run->length - i;
                break;
            }
            if (ntfs_test_and_set_bit_dry(scan->bitmap.bytes, run->lcn + i, 1) == 1) ++scan->multipleReferences;
        }
        scan->inUse += run->length;
    }
    ntfs_free(rl);
    return result;
}

int ntfs_close_inode_checked_dry(NtfsInodeDry* ni, int64_t partitionOffset) {
    return ntfs_close_inode_dry(ni, partitionOffset) == 0 ? 0 : -1;
}

int ntfs_attr_resize_constraints_dry(NtfsResizeContextDry* ctx) {
    uint32_t at = 0;
    if (!AttrOffset(ctx, &at)) return -1;
    const uint8_t* record = ctx->searchContext->record;
    return ntfs_resize_attr_constraints(ctx, static_cast<uint64_t>(ctx->mftReference), record, at,
                                        ntfs_resize_record_has_list(record, ctx->volume->mftRecordSize));
}

int ntfs_note_unsupported_run_dry(NtfsResizeContextDry* ctx, const runlistx* run) {
    uint32_t at = 0;
    if (!run || !AttrOffset(ctx, &at)) return -1;
    const uint8_t* record = ctx->searchContext->record;
    const int badList = ntfs_is_badclus_bad_data_dry(static_cast<uint64_t>(ctx->mftReference), record + at);
    if (badList != 0) return badList == 1 ? 0 : -1;
    return ntfs_resize_note_run_constraint(ctx, static_cast<uint64_t>(ctx->mftReference), record, at,
                                           ntfs_resize_record_has_list(record, ctx->volume->mftRecordSize), *run);
}

int ntfs_count_relocations_dry(NtfsResizeContextDry* ctx, const runlistx* run) {
    if (!ctx || !run || run->lcn < 0 || run->length <= 0) return -1;
    const int64_t newSize = ctx->newSize;
    if (run->lcn + run->length <= newSize || IsDataOf(ctx, kBitmapRecord)) return 0;
    if (newSize <= 0) return -1;
    int64_t count = run->length;
    if (run->lcn < newSize) {
        if (IsDataOf(ctx, kMftMirrRecord)) {
            ReportEngineMessage("$MFTMirr can't be split up yet. Please try a different size.");
            return -1;
        }
        count = run->lcn + run->length - newSize;
    }
    ctx->relocations += static_cast<uint64_t>(count);
    return 0;
}
