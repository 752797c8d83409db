// The resize's steps on runlist arrays: a run split, replaced by the runs it was moved to, the end
// moved, the runlist readied for and stored as an attribute record's mapping pairs; and the cluster
// bitmap marked by runs, resized, and $Bitmap's own data placed anew.
#include <algorithm>
#include <cstring>

#include "util/BitMath.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsResize.h"
#include "ondisk/NtfsMftRecord.h"

namespace {

// Elements up to and including the end marker; 0 for no runlist.
int ResizeRunCount(const RunlistElement* rl) { return rl ? ntfs_runlist_count(rl) : 0; }

// The end marker is not a run: two runs and their marker count 3, so indexes 0 and 1 pass and 2
// fails. A null runlist counts 0 and fails every index.
bool IsResizeRun(const RunlistElement* rl, int index) {
    return index >= 0 && index + 1 < ResizeRunCount(rl) && rl[index].length > 0;
}

// The decoder gets only the bytes left in the MFT record, so a damaged attribute length cannot
// lead it past the buffer. The caller owns the result and frees it with ntfs_free.
RunlistElement* DecodeResizeAttr(NtfsVolumeRecord* vol, const uint8_t* record, uint32_t attrOffset) {
    return attrOffset < vol->mftRecordSize ? ntfs_decompress_mapping_pairs(vol, record + attrOffset,
                                                                           vol->mftRecordSize - attrOffset, nullptr)
                                           : nullptr;
}

// The initialised size is left alone: $Bad's stays 0, as the format made it (a sparse stream that
// was never written); $Bitmap's is set by its caller.
void SetResizeAttrSizes(uint8_t* attr, int64_t highestVcn, int64_t allocated, int64_t dataSize) {
    le::Put64(attr + ntfs::kAttrHighestVcn, static_cast<uint64_t>(highestVcn));
    le::Put64(attr + ntfs::kAttrAllocatedSize, static_cast<uint64_t>(allocated));
    le::Put64(attr + ntfs::kAttrDataSize, static_cast<uint64_t>(dataSize));
}

}  // namespace

// ---- Runlist steps --------------------------------------------------------------------------------
RunlistElement* ntfs_runlist_set_element(RunlistElement* element, int64_t vcn, int64_t lcn, int64_t length) {
    *element = {vcn, lcn, length};
    return element;
}

// Cuts the run at disk cluster splitLcn, which must lie strictly inside it: {vcn 10, lcn 100,
// length 8} split at 103 becomes {10, 100, 3} and {13, 103, 5}. On -1 the runlist is unchanged; on
// success *rl may be a new array.
int ntfs_runlist_split_run(RunlistElement** rl, int index, int64_t splitLcn) {
    if (!rl || !IsResizeRun(*rl, index)) return -1;
    // Taken by value because the reallocation below may free the array it sits in.
    const RunlistElement run = (*rl)[index];
    const int64_t head = splitLcn - run.lcn;
    // Holes and unmapped runs have no disk position to split at. A split at either edge would
    // leave a piece of length 0, which every walk over the runlist would take for the end marker.
    if (run.lcn < 0 || head <= 0 || head >= run.length) return -1;
    const int count = ResizeRunCount(*rl);
    RunlistElement* grown = ntfs_rl_realloc(*rl, count, count + 1);
    if (!grown) return -1;
    // Everything behind the run, end marker included, moves up one place before the second half is
    // written there.
    ntfs_rl_move_elements(grown, index + 2, index + 1, count - index - 1);
    ntfs_runlist_set_element(&grown[index], run.vcn, run.lcn, head);
    ntfs_runlist_set_element(&grown[index + 1], run.vcn + head, splitLcn, run.length - head);
    *rl = grown;
    return 0;
}

// Puts the runs of insert in place of one run, keeping its VCN range. The VCNs in insert are
// ignored: {20, 500, 10} replaced by lengths 4 and 6 at LCN 900 and 40 becomes {20, 900, 4} and
// {24, 40, 6}. insert stays the caller's.
int ntfs_runlist_replace_run(RunlistElement** rl, int index, const RunlistElement* insert) {
    if (!rl || !IsResizeRun(*rl, index) || !insert) return -1;
    const int count = ResizeRunCount(*rl), inserted = ResizeRunCount(insert) - 1;
    int64_t clusters = 0;
    for (int i = 0; i < inserted; ++i) clusters += insert[i].length;
    // With equal cluster totals the runs behind keep their VCNs and can be moved as they are.
    if (inserted < 1 || clusters != (*rl)[index].length) return -1;
    // At least one run is inserted, so the array never gets shorter here and the copy keeps every
    // element that is still to be moved.
    RunlistElement* grown = ntfs_rl_realloc(*rl, count, count - 1 + inserted);
    if (!grown) {
        ReportEngineMessage("realloc failed");
        return -1;
    }
    ntfs_rl_move_elements(grown, index + inserted, index + 1, count - index - 1);
    int64_t vcn = grown[index].vcn;
    for (int i = 0; i < inserted; ++i) {
        ntfs_runlist_set_element(&grown[index + i], vcn, insert[i].lcn, insert[i].length);
        vcn += insert[i].length;
    }
    *rl = grown;
    return 0;
}

// Works in place and makes the first stored run start at VCN 0: {0, unmapped, 50}, {50, 700, 10}
// and an end at 60 become {0, 700, 10} and an end at 10.
int ntfs_runlist_strip_unmapped(RunlistElement** rl) {
    if (!rl || !*rl) return -1;
    RunlistElement* runs = *rl;
    int count = ResizeRunCount(runs);
    // An extent's runlist starts with the VCNs of the extents before it, and a base extent's may end
    // with those of the extents after it: neither is stored in this record's pairs.
    const bool lead = count > 1 && runs[0].lcn == LCN_NOT_MAPPED;
    const int last = count - 1;
    // last > lead keeps a single unmapped run from being taken as both lead and tail.
    const bool tail = last > lead && runs[last - 1].lcn == LCN_NOT_MAPPED;
    // Mapping pairs can express clusters and holes but not an unknown stretch, so one in the
    // middle is refused. This is checked before the first change, so a refused runlist is still
    // whole.
    for (int i = lead; i < last - tail; ++i)
        if (runs[i].lcn == LCN_NOT_MAPPED) return -1;
    // The closing element takes the slot and the VCN of the unmapped tail, so the runlist ends
    // where this record's own runs end.
    if (tail) ntfs_runlist_set_element(&runs[--count - 1], runs[last - 1].vcn, LCN_ENOENT, 0);
    if (runs[count - 1].lcn == LCN_NOT_MAPPED) runs[count - 1].lcn = LCN_ENOENT;
    if (lead) {
        const int64_t unmapped = runs[0].length;
        ntfs_rl_move_elements(runs, 0, 1, --count);
        for (int i = 0; i < count; ++i) runs[i].vcn -= unmapped;
    }
    return 0;
}

// Moves the end out to newEnd by a hole, so no clusters are taken. With the end at 100 and newEnd
// 120, a last hole grows by 20, or a new hole {100, 20} follows the last mapped run. A newEnd
// before the present end is refused.
int ntfs_runlist_extend_last(RunlistElement** rl, int64_t newEnd) {
    const int last = ResizeRunCount(rl ? *rl : nullptr) - 1;
    if (last < 1 || (*rl)[last].vcn > newEnd) return -1;
    RunlistElement* runs = *rl;
    const int64_t end = runs[last].vcn;
    if (end == newEnd) return 0;
    // Growing the hole already there needs no memory and avoids two holes in a row.
    if (runs[last - 1].lcn == LCN_SPARSE_HOLE) {
        runs[last - 1].length += newEnd - end;
        runs[last].vcn = newEnd;
        return 0;
    }
    // Behind an unmapped run the true end is unknown, so no hole can be attached to it.
    if (runs[last - 1].lcn < 0) return -1;
    RunlistElement* grown = ntfs_rl_realloc(runs, last + 1, last + 2);
    if (!grown) return -1;
    ntfs_runlist_set_element(&grown[last], end, LCN_SPARSE_HOLE, newEnd - end);
    ntfs_runlist_set_element(&grown[last + 1], newEnd, LCN_ENOENT, 0);
    *rl = grown;
    return 0;
}

// Moves the end either way. With {0, 300, 40}, {40, hole, 60} and newEnd 60, the hole is cut to 20
// and the marker goes to 60; with newEnd 40 the marker replaces the hole. The cluster bitmap is
// not touched, so marks of dropped clusters are left to the caller.
int ntfs_runlist_set_end(RunlistElement** rl, int64_t newEnd) {
    const int count = ResizeRunCount(rl ? *rl : nullptr);
    if (count < 2 || newEnd < 0) return -1;
    RunlistElement* runs = *rl;
    const int64_t end = runs[count - 1].vcn;
    if (end < newEnd) return ntfs_runlist_extend_last(rl, newEnd);
    if (end == newEnd) return 0;
    // Cut in place: the runs past the new end go, the one across it is shortened.
    int at = 0;
    while (runs[at].length != 0 && runs[at].vcn + runs[at].length <= newEnd) ++at;
    if (runs[at].length != 0 && runs[at].vcn < newEnd) {
        runs[at].length = newEnd - runs[at].vcn;
        ++at;
    }
    // The marker lands on an element that already exists, so cutting needs no allocation. With
    // newEnd 0 it becomes the only element.
    ntfs_runlist_set_element(&runs[at], newEnd, LCN_ENOENT, 0);
    return 0;
}

// Changes the caller's runlist as well as the record: the runs are stripped and renumbered from
// VCN 0, which is why both mapping pair calls start at 0. A failure can come after either was
// changed.
int ntfs_resize_store_runs(NtfsVolumeRecord* vol, uint8_t* record, uint32_t attrOffset, RunlistElement** rl) {
    uint8_t* attr = record + attrOffset;
    if (ntfs_runlist_strip_unmapped(rl) != 0) return -1;
    const int size = ntfs_get_size_for_mapping_pairs(vol, *rl, 0);
    if (size < 0) {
        ReportEngineMessage("ntfs_get_size_for_mapping_pairs failed");
        return -1;
    }
    const uint32_t pairsAt = le::U16(attr + ntfs::kAttrMappingPairsOffset);
    // attr[9] is the name's length and attr + 10 its offset. The clearing below wipes everything
    // from the pairs to the attribute's end, so a name lying there would be lost.
    if (attr[9] && le::U16(attr + 10) >= pairsAt) {
        ReportEngineMessage("Attribute name is after mapping pairs! Please report!");
        return -1;
    }
    // The attribute is only ever enlarged; shorter pairs leave its length alone and the rest is
    // zeroed.
    if (pairsAt + static_cast<uint32_t>(size) > le::U32(attr + 4) &&
        ntfs_resize_attr_record(record, attr, pairsAt + static_cast<uint32_t>(size)) != 0)
        return -1;
    // Read after the possible resize, so that the room includes the bytes gained.
    const uint32_t room = le::U32(attr + 4) - pairsAt;
    std::memset(attr + pairsAt, 0, room);
    return ntfs_build_mapping_pairs(vol, attr + pairsAt, static_cast<int>(room), *rl, 0, nullptr) == 0 ? 0 : -1;
}

// ---- Cluster bitmap by runs -----------------------------------------------------------------------
void ntfs_bitmap_mark_runlist(NtfsClusterBitmap* bitmap, const RunlistElement* rl, int value) {
    if (!bitmap || !bitmap->bytes || !rl) return;
    // Holes and unmapped runs have negative LCNs and own no bits in the bitmap, so they are passed
    // over.
    for (const RunlistElement* run = rl; run->length != 0; ++run)
        if (run->lcn >= 0 && run->length > 0) ntfs_bits_fill(bitmap, run->lcn, run->length, value);
}

void ntfs_bitmap_free_runlist(NtfsClusterBitmap* bitmap, const RunlistElement* rl) {
    ntfs_alloc_max_free_run = 0;
    ntfs_bitmap_mark_runlist(bitmap, rl, 0);
}

int64_t ntfs_div_round_up(int64_t dividend, int64_t divisor) { return DivRoundUpSigned(dividend, divisor); }

// Rounds up to whole 8-byte words, then to whole 512-byte sectors: 5,000 clusters need 625 bytes,
// 632 in words, and so 1,024.
int64_t ntfs_bitmap_bytes_for_clusters(int64_t clusters) {
    const int64_t words = ntfs_div_round_up(ntfs_div_round_up(clusters, 8), 8) * 8;
    return ntfs_div_round_up(words, 512) * 512;
}

int ntfs_resize_cluster_bitmap(NtfsResizeContext* ctx, int64_t newBytes) {
    // newSize counts clusters, one bit each, and must fit in the new bytes.
    if (!ctx || newBytes <= 0 || ctx->newSize < 0 || ctx->newSize > newBytes * 8) return -1;
    NtfsClusterBitmap* bitmap = &ctx->bitmap;
    auto* bytes = static_cast<uint8_t*>(ntfs_calloc(static_cast<size_t>(newBytes)));
    if (!bytes) return -1;
    // The smaller size bounds the copy for growing and shrinking alike. Bytes gained stay zero
    // from the calloc, which means free clusters.
    if (bitmap->bytes) std::memcpy(bytes, bitmap->bytes, static_cast<size_t>(std::min(newBytes, bitmap->size)));
    ntfs_free(bitmap->bytes);
    bitmap->bytes = bytes;
    bitmap->size = newBytes;
    // Needs the new buffer and size in place, since it works on the bitmap as it now stands.
    ntfs_bitmap_mark_tail(ctx->newSize, bitmap);
    return 0;
}

// ---- $BadClus and $Bitmap data --------------------------------------------------------------------
int ntfs_resize_badclus_set_end(NtfsResizeContext* ctx, uint8_t* record, uint32_t attrOffset) {
    uint8_t* attr = record + attrOffset;
    // A resident attribute (attr[8] is 0) has no mapping pairs to decode.
    RunlistElement* rl = attr[8] ? DecodeResizeAttr(ctx->volume, record, attrOffset) : nullptr;
    if (!rl) return -1;
    int result = ntfs_runlist_set_end(&rl, ctx->newSize);
    if (result == 0) {
        // The stream spans the whole volume: 1,000 clusters of 4,096 bytes give a highest VCN of
        // 999 and 4,096,000 bytes for both sizes.
        const int64_t bytes = ctx->newSize * ctx->volume->clusterSize;
        SetResizeAttrSizes(attr, ctx->newSize - 1, bytes, bytes);
        result = ntfs_resize_store_runs(ctx->volume, record, attrOffset, &rl);
    }
    ntfs_free(rl);
    return result;
}

// Frees the old place of the data before looking for the new one, so the same clusters can be used
// again. On success *out belongs to the caller; a failed allocation leaves the old clusters
// cleared in the bitmap in memory.
int ntfs_resize_bitmap_reallocate(NtfsResizeContext* ctx, const uint8_t* record, uint32_t attrOffset,
                                  RunlistElement** out, int64_t clusters) {
    RunlistElement* old = out && record[attrOffset + 8] ? DecodeResizeAttr(ctx->volume, record, attrOffset) : nullptr;
    if (!old) {
        ReportEngineMessage("Locate $Bitmap data attribute failed.");
        return -1;
    }
    ntfs_bitmap_free_runlist(&ctx->bitmap, old);
    ntfs_free(old);
    const int64_t oldCount = ctx->volume->clusterCount;
    // Bits past the old cluster count may be set as tail padding, so the gained ones are cleared
    // before allocating. Growing from 1,000 to 1,500 clears 500 bits from bit 1,000, which the
    // bitmap must already be large enough to hold.
    if (ctx->newSize > oldCount) ntfs_bits_fill(&ctx->bitmap, oldCount, ctx->newSize - oldCount, 0);
    *out = ntfs_alloc_runlist(ctx, &ctx->bitmap, clusters, ctx->newSize, 0);
    if (*out) return 0;
    ReportEngineMessage("truncate $Bitmap data attribute failed.");
    return -1;
}

// Places, describes and writes $Bitmap's data for the new size. The attribute is changed only in
// the caller's record buffer; the bitmap data itself goes to the disk here.
int ntfs_resize_bitmap_rewrite(NtfsResizeContext* ctx, uint8_t* record, uint32_t attrOffset,
                               int64_t partitionOffset) {
    uint8_t* attr = record + attrOffset;
    if (!attr[8] || ctx->newSize <= 0) return -1;
    NtfsVolumeRecord* vol = ctx->volume;
    const int64_t bytes = ntfs_bitmap_bytes_for_clusters(ctx->newSize);
    const int64_t clusters = ntfs_div_round_up(bytes, vol->clusterSize);
    // A grow needs the larger bitmap before its gained clusters can be freed and taken; a shrink
    // places the data while the clusters past the new end are still marked.
    const bool growing = ctx->newSize > vol->clusterCount;
    RunlistElement* placed = nullptr;
    if (growing && ntfs_resize_cluster_bitmap(ctx, bytes) != 0) return -1;
    if (ntfs_resize_bitmap_reallocate(ctx, record, attrOffset, &placed, clusters) != 0) return -1;
    // Either way the buffer is exactly bytes long by now, so the write below stays inside it.
    int result = growing ? 0 : ntfs_resize_cluster_bitmap(ctx, bytes);
    if (result == 0) {
        le::Put64(attr + ntfs::kAttrLowestVcn, 0);
        SetResizeAttrSizes(attr, clusters - 1, clusters * vol->clusterSize, bytes);
        // The whole stream is written below, so its initialised size equals its data size.
        le::Put64(attr + ntfs::kAttrInitializedSize, static_cast<uint64_t>(bytes));
        result = ntfs_resize_store_runs(vol, record, attrOffset, &placed);
    }
    if (result != 0) ReportEngineMessage("truncate $Bitmap data attribute failed.");
    if (result == 0) {
        const int64_t wrote = ntfs_write_runlist_data(vol, placed, 0, bytes, ctx->bitmap.bytes, partitionOffset);
        if (wrote == -1) ReportEngineMessage("Couldn't write $Bitmap");
        // A short write counts as a failure too.
        result = wrote == bytes ? 0 : -1;
    }
    ntfs_free(placed);
    return result;
}
