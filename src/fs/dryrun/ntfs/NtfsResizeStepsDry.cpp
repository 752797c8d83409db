// The write-free resize's single steps: each runs the engine's step of the same role with the device
// layer write-free, taking the attribute at hand from the resize context's search context.
#include "fs/dryrun/ntfs/NtfsResizeStepsDry.h"

#include <algorithm>

#include "fs/dryrun/ntfs/WriteFreeScope.h"
#include "ondisk/NtfsMftRecord.h"

namespace {

// Tolerates a missing context or search context and gives null for either, so a non-null result
// also proves that both pointers can be followed.
const uint8_t* CurrentAttr(const NtfsResizeContextDry* ctx) {
    return ctx && ctx->searchContext ? ctx->searchContext->attr : nullptr;
}

// Reads ctx without a test, so a caller must have ruled out a null context first, directly or
// through CurrentAttr or AttrOffset succeeding.
uint64_t RecordNumber(const NtfsResizeContextDry* ctx) { return static_cast<uint64_t>(ctx->mftReference); }

bool IsMirrorData(const NtfsResizeContextDry* ctx) {
    return ntfs_resize_is_mirror_data(RecordNumber(ctx), CurrentAttr(ctx));
}

// The search context's attribute as an offset in its record, when it is a whole attribute record
// inside the record's bytes in use.
bool AttrOffset(const NtfsResizeContextDry* ctx, uint32_t* at) {
    // The volume is required along with the search context because the record size used below
    // comes from it.
    const NtfsSearchCtxDry* search = ctx && ctx->volume ? ctx->searchContext : nullptr;
    // An attribute pointer below the record would give a negative difference, which the unsigned
    // cast further down would turn into a huge offset.
    if (!search || !search->record || !search->attr || search->attr < search->record) return false;
    const uint32_t size = ctx->volume->mftRecordSize;
    const auto offset = static_cast<size_t>(search->attr - search->record);
    if (offset >= size) return false;
    *at = static_cast<uint32_t>(offset);
    // The in-use length is read from the record itself, so it is capped at the volume's record
    // size: a header claiming 4096 bytes in a 1024-byte record is checked as 1024. By now the
    // offset has been stored, so its value counts only when the result is true.
    const uint32_t inUse = std::min(ntfs::BytesInUse(search->record), size);
    return ntfs::CheckAttribute(search->record, *at, inUse, ntfs::kEngineAttributeRules) ==
           ntfs::AttributeCheck::kAttribute;
}

}  // namespace

// ---- Relocation -------------------------------------------------------------------------------------
int ntfs_is_mft_data_search_dry(const NtfsResizeContextDry* ctx) {
    const uint8_t* attr = CurrentAttr(ctx);
    // The attribute test must stay first: it short-circuits the record number and search context
    // reads, which need a non-null context.
    return attr && NtfsWriteFree(ntfs_resize_is_mft_data, RecordNumber(ctx), ctx->searchContext->record, attr) ? 1 : 0;
}

int ntfs_track_mft_highest_vcn_dry(NtfsResizeContextDry* ctx, int pass) {
    const uint8_t* attr = CurrentAttr(ctx);
    // With no attribute at hand the answer is the one for an attribute that is not $MFT data:
    // taken in the forward pass, skipped in the backward one.
    if (!attr) return pass == 0 ? 1 : 0;
    // The $MFT data test is an argument, so it runs to its end, inside its own write-free call,
    // before the pass logic starts.
    return NtfsWriteFree(ntfs_resize_mft_data_pass, ctx, pass, ntfs_is_mft_data_search_dry(ctx) == 1, attr) ? 1 : 0;
}

int ntfs_is_badclus_bad_data_dry(uint64_t mftNo, const uint8_t* attr) {
    return NtfsWriteFree(ntfs_resize_is_bad_list, mftNo, attr) ? 1 : 0;
}

int ntfs_relocate_inode_dry(NtfsResizeContextDry* ctx, int, uint64_t mftNo, int pass, std::atomic<uint64_t>* stepDone,
                            std::atomic<uint64_t>* overallDone, int64_t partitionOffset) {
    if (!ctx || !ctx->volume) return -1;
    // One scope object covers both the bitmap read and the relocation, where the single-call
    // wrappers use NtfsWriteFree instead.
    WriteFreeScope writeFree;
    const int inUse = ntfs_mft_bitmap_bit(ctx->volume, mftNo, partitionOffset);
    // The bit doubles as the result: 0 means a free record, passed over as success, and a failed
    // read goes back to the caller unchanged. Only 1 goes on to the relocation.
    if (inUse != 1) return inUse;
    return ntfs_resize_relocate_record(ctx, mftNo, pass, nullptr, stepDone, overallDone, partitionOffset);
}

int ntfs_relocate_attributes_dry(NtfsResizeContextDry* ctx, int, int pass, std::atomic<uint64_t>* stepDone,
                                 std::atomic<uint64_t>* overallDone, int64_t partitionOffset) {
    // The attributes are taken from the context's record buffer, so it must already be loaded, and
    // the context's MFT record number must belong to that same record.
    if (!ctx || !ctx->volume || !ctx->record) return -1;
    return NtfsWriteFree(ntfs_resize_relocate_record_attrs, ctx, RecordNumber(ctx), pass, nullptr, stepDone,
                         overallDone, partitionOffset);
}

int ntfs_relocate_attribute_dry(NtfsResizeContextDry* ctx, int, std::atomic<uint64_t>* stepDone,
                                std::atomic<uint64_t>* overallDone, int64_t partitionOffset) {
    uint32_t at = 0;
    if (!AttrOffset(ctx, &at)) return -1;
    // Byte 8 of an NTFS attribute header is the non-resident flag; reading it is sound only after
    // AttrOffset has confirmed a whole attribute there.
    if (!ctx->searchContext->attr[8]) return 0;  // a resident attribute has no clusters to move
    bool changed = false;
    if (NtfsWriteFree(ntfs_resize_relocate_attr, ctx, RecordNumber(ctx), ctx->searchContext->record, at, stepDone,
                      overallDone, partitionOffset, &changed) != 0)
        return -1;
    // Reached only after success, so a failed relocation leaves the context's state as this
    // function found it. An attribute with nothing past the new size leaves it alone too.
    if (changed) ctx->dirtyState = 1;
    return 0;
}

int ntfs_relocate_run_dry(NtfsResizeContextDry* ctx, int, runlistx** rl, int index, std::atomic<uint64_t>* stepDone,
                          std::atomic<uint64_t>* overallDone, int64_t partitionOffset) {
    if (!ctx) return -1;
    // Whether the run belongs to $MFTMirr's data is worked out from the search context, which must
    // therefore still stand on the attribute that owns the runlist.
    return NtfsWriteFree(ntfs_resize_relocate_run, ctx, RecordNumber(ctx), IsMirrorData(ctx), rl, index, stepDone,
                         overallDone, partitionOffset);
}

int ntfs_find_free_zone_dry(NtfsResizeContextDry*, NtfsClusterBitmapDry* bitmap, runlistx* zone, int64_t newSize,
                            int hint) {
    return NtfsWriteFree(ntfs_find_free_run, bitmap, zone, newSize, hint);
}

int ntfs_runlist_split_dry(NtfsResizeContextDry*, runlistx** rl, int index, int64_t splitLcn) {
    return NtfsWriteFree(ntfs_runlist_split_run, rl, index, splitLcn);
}

void ntfs_free_zone_note_dry(int64_t length, int64_t end, runlistx* zone) {
    // Returning a void expression is legal C++, so the same forwarding form serves functions with
    // and without a result.
    return NtfsWriteFree(ntfs_free_run_note, length, end, zone);
}

int ntfs_relocate_clusters_dry(NtfsResizeContextDry* ctx, int, const runlistx* newRl, int64_t oldLcn,
                               std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone,
                               int64_t partitionOffset) {
    if (!ctx) return -1;
    return NtfsWriteFree(ntfs_resize_relocate_clusters, ctx, IsMirrorData(ctx), newRl, oldLcn, stepDone, overallDone,
                         partitionOffset);
}

int ntfs_runlist_replace_run_dry(NtfsResizeContextDry*, runlistx** rl, int index, const runlistx* insert) {
    return NtfsWriteFree(ntfs_runlist_replace_run, rl, index, insert);
}

int ntfs_runlist_fix_holes_dry(NtfsResizeContextDry*, runlistx** rl) {
    return NtfsWriteFree(ntfs_runlist_strip_unmapped, rl);
}

int ntfs_replace_mapping_pairs_dry(NtfsResizeContextDry*, NtfsVolumeRecord* vol, NtfsSearchCtxDry* search,
                                   runlistx** rl) {
    // This step works on the volume and search context passed in and ignores the resize context,
    // so AttrOffset does not apply. The attribute must be non-resident, since a resident one has
    // no mapping pairs to rebuild.
    if (!vol || !search || !search->attr || !search->record || search->attr < search->record ||
        !search->attr[8])
        return -1;
    const auto at = static_cast<uint32_t>(search->attr - search->record);
    return NtfsWriteFree(ntfs_resize_store_runs, vol, search->record, at, rl);
}

runlistx* ntfs_runlist_element_set_dry(runlistx* element, int64_t vcn, int64_t lcn, int64_t length) {
    return NtfsWriteFree(ntfs_runlist_set_element, element, vcn, lcn, length);
}

// ---- Metadata updates -------------------------------------------------------------------------------
int ntfs_logfile_fill_dry(NtfsAttrDry* logFile, int, int64_t partitionOffset) {
    NtfsVolumeRecord* vol = logFile && logFile->inode ? logFile->inode->volume : nullptr;
    if (!vol) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    // Tested before residency, so a volume already marked log-file-empty succeeds whatever form
    // the attribute has.
    if (vol->logFileEmpty) return 0;
    if (!(logFile->state & NA_NON_RESIDENT)) {
        ntfs_error_code = NTFS_EIO;
        return -1;
    }
    WriteFreeScope writeFree;
    // The fill walks logFile->runlist, so the whole runlist has to be mapped first; the scope
    // above covers both steps.
    if (ntfs_attr_map_whole_runlist(logFile, partitionOffset) != 0) return -1;
    return ntfs_logfile_fill(vol, logFile->runlist, logFile->dataSize, partitionOffset);
}

int ntfs_badclus_truncate_data_dry(NtfsResizeContextDry* ctx) {
    uint32_t at = 0;
    if (!AttrOffset(ctx, &at)) return -1;
    return NtfsWriteFree(ntfs_resize_badclus_set_end, ctx, ctx->searchContext->record, at);
}

int ntfs_bitmap_reallocate_data_dry(NtfsResizeContextDry* ctx, runlistx** out, int64_t clusters) {
    uint32_t at = 0;
    // The out pointer is tested here because the clusters taken are handed back through it.
    if (!out || !AttrOffset(ctx, &at)) return -1;
    return NtfsWriteFree(ntfs_resize_bitmap_reallocate, ctx, ctx->searchContext->record, at, out, clusters);
}

int ntfs_bitmap_rewrite_data_dry(NtfsResizeContextDry* ctx, int64_t partitionOffset) {
    uint32_t at = 0;
    if (!AttrOffset(ctx, &at)) return -1;
    return NtfsWriteFree(ntfs_resize_bitmap_rewrite, ctx, ctx->searchContext->record, at, partitionOffset);
}

int ntfs_runlist_set_end_dry(NtfsResizeContextDry*, runlistx** rl, int64_t newEnd) {
    return NtfsWriteFree(ntfs_runlist_set_end, rl, newEnd);
}

int ntfs_runlist_extend_last_dry(NtfsResizeContextDry*, runlistx** rl, int64_t newEnd) {
    return NtfsWriteFree(ntfs_runlist_extend_last, rl, newEnd);
}

int ntfs_lcn_bitmap_resize_dry(NtfsResizeContextDry* ctx, int64_t newBytes) {
    // The context's new size must be set before this call, as the tail bits start there. With 512
    // bytes (4096 bits) and a new size of 4000, bits 4000 to 4095 become set, so a search for free
    // clusters cannot pick them.
    return NtfsWriteFree(ntfs_resize_cluster_bitmap, ctx, newBytes);
}

void ntfs_bitmap_mark_runlist_dry(NtfsClusterBitmapDry* bitmap, const runlistx* rl, int value) {
    return NtfsWriteFree(ntfs_bitmap_mark_runlist, bitmap, rl, value);
}

void ntfs_bitmap_free_runlist_dry(NtfsClusterBitmapDry* bitmap, const runlistx* rl) {
    return NtfsWriteFree(ntfs_bitmap_free_runlist, bitmap, rl);
}

int64_t ntfs_bitmap_bytes_for_clusters_dry(int64_t clusters) {
    // By the rounding given in the header, 5000 clusters need 625 bytes, which become 632 as whole
    // words and then 1024 as whole sectors.
    return NtfsWriteFree(ntfs_bitmap_bytes_for_clusters, clusters);
}

int64_t ntfs_div_round_up_dry(int64_t dividend, int64_t divisor) {
    // A remainder adds one to the quotient: 10 divided by 8 gives 2, while 16 divided by 8 also
    // gives 2.
    return NtfsWriteFree(ntfs_div_round_up, dividend, divisor);
}

// ---- Allocation check and resize-constraint walk ----------------------------------------------------
int ntfs_build_allocation_bitmap_dry(NtfsVolumeRecord* vol, NtfsClusterScanDry* scan, int64_t partitionOffset) {
    return NtfsWriteFree(ntfs_mark_allocation_bitmap, vol, scan, partitionOffset);
}

int ntfs_inode_mark_clusters_dry(NtfsVolumeRecord* vol, NtfsClusterScanDry* scan, int64_t partitionOffset) {
    NtfsInodeDry* ni = scan ? scan->inode : nullptr;
    // A non-null inode implies a non-null scan, which makes the bitmap test at the end of this
    // condition valid.
    if (!vol || !ni || !ni->record || !scan->bitmap.bytes) return -1;
    WriteFreeScope writeFree;
    // Extent records must be attached before the loop below, which reads them from the inode;
    // otherwise clusters described only in extent records would go unmarked.
    if ((ni->state & NI_ATTR_LIST) && ntfs_attach_extent_inodes(ni, partitionOffset) != 0) return -1;
    if (ntfs_mark_record_clusters(vol, scan, ni->record) != 0) return -1;
    // The base record is marked first, then each extent that has a record loaded; empty slots are
    // skipped. The first failure ends the walk, and marks already made stay in the bitmap.
    for (int32_t i = 0; i < ni->extentCount; ++i) {
        const NtfsInodeDry* extent = ni->extents[i];
        if (extent && extent->record && ntfs_mark_record_clusters(vol, scan, extent->record) != 0) return -1;
    }
    return 0;
}

int ntfs_attr_mark_clusters_dry(NtfsVolumeRecord* vol, NtfsClusterScanDry* scan) {
    const NtfsSearchCtxDry* search = scan ? scan->searchContext : nullptr;
    if (!vol || !search || !search->attr || !search->record || search->attr < search->record || !scan->bitmap.bytes)
        return -1;
    const auto at = static_cast<size_t>(search->attr - search->record);
    // The bound is checked on the full-width offset, before it is narrowed to 32 bits for the
    // call.
    if (at >= vol->mftRecordSize) return -1;
    return NtfsWriteFree(ntfs_mark_attr_clusters, vol, scan, search->record, static_cast<uint32_t>(at));
}

int ntfs_close_inode_checked_dry(NtfsInodeDry* ni, int64_t partitionOffset) {
    return ntfs_close_inode_dry(ni, partitionOffset) == 0 ? 0 : -1;
}

int ntfs_attr_resize_constraints_dry(NtfsResizeContextDry* ctx) {
    uint32_t at = 0;
    if (!AttrOffset(ctx, &at)) return -1;
    const uint8_t* record = ctx->searchContext->record;
    WriteFreeScope writeFree;
    // The attribute-list flag is computed from the whole record, not the attribute, because having
    // a list changes which runs can be moved. The scope above covers this helper as well.
    return ntfs_resize_attr_constraints(ctx, RecordNumber(ctx), record, at,
                                        ntfs_resize_record_has_list(record, ctx->volume->mftRecordSize));
}

int ntfs_note_unsupported_run_dry(NtfsResizeContextDry* ctx, const runlistx* run) {
    uint32_t at = 0;
    if (!run || !AttrOffset(ctx, &at)) return -1;
    const uint8_t* record = ctx->searchContext->record;
    WriteFreeScope writeFree;
    // $Bad's runs stand for unusable clusters, not data to relocate, so they return success before
    // any constraint is noted.
    if (ntfs_resize_is_bad_list(RecordNumber(ctx), record + at)) return 0;
    return ntfs_resize_note_run_constraint(ctx, RecordNumber(ctx), record, at,
                                           ntfs_resize_record_has_list(record, ctx->volume->mftRecordSize), *run);
}

int ntfs_count_relocations_dry(NtfsResizeContextDry* ctx, const runlistx* run) {
    // Negative LCNs mark holes and unmapped runs, and length 0 ends a runlist, so a caller walking
    // a list must filter these out or get a failure.
    if (!ctx || !run || run->lcn < 0 || run->length <= 0) return -1;
    const uint8_t* attr = CurrentAttr(ctx);
    // The first four bytes of an attribute are its type. Without an attribute, 0 is passed, which
    // is no real attribute type, so the run is counted as ordinary data. With a new size of 1000,
    // a run of 30 clusters at 990 adds 20.
    return NtfsWriteFree(ntfs_resize_count_run_relocation, ctx, RecordNumber(ctx), attr ? le::U32(attr) : 0u, *run);
}
