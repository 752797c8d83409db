// The disk-changing half of a resize: every run lying past the new end moves into free clusters
// below it, $BadClus and $Bitmap get their new sizes. MFT records are edited raw (an extent record
// is a record of its own, so every attribute record is seen once) and written back whole; the
// context's cluster bitmap is the one allocation map. $MFT's own data moves last, extent by extent
// from its highest VCN down, so the copies hold every record the earlier moves rewrote. Moved runs
// can be put back where they came from when a resize has to give them back. Nothing here takes a
// stop request: the resize tests for one between its steps.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "util/BitMath.h"
#include "util/PageBuffer.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsResize.h"
#include "ondisk/NtfsMftRecord.h"
#include "ondisk/NtfsSystemRecords.h"

int64_t ntfs_alloc_search_pos = 0;
int64_t ntfs_alloc_max_free_run = 0;

namespace {

using Runs = std::vector<RunlistElement>;

constexpr int64_t kCopyChunk = 1 << 20;

// The attribute record's name is the ASCII text, compared exactly; a name reaching past the attribute
// record is none.
bool AttrNameIs(const uint8_t* attr, const char* ascii) {
    const size_t length = std::strlen(ascii), nameAt = le::U16(attr + 10);
    if (attr[9] != length || nameAt + 2 * length > le::U32(attr + 4)) return false;
    for (size_t i = 0; i < length; ++i)
        if (le::U16(attr + nameAt + 2 * i) != static_cast<uint8_t>(ascii[i])) return false;
    return true;
}

// The attribute record's instance number, which no other attribute record of its MFT record shares.
uint16_t AttrInstance(const uint8_t* attr) { return le::U16(attr + 14); }

bool IsBadList(uint64_t recordNumber, const uint8_t* record, const ntfs::Attribute& a) {
    return ntfs_resize_is_bad_list(recordNumber, record + a.offset);
}

bool IsMftData(uint64_t recordNumber, const uint8_t* record, const ntfs::Attribute& a) {
    return ntfs_resize_is_mft_data(recordNumber, record, record + a.offset);
}

// The first attribute of a type and name in a record whose fix-ups are undone; null when absent or
// when the record breaks the header rules before it.
uint8_t* FindAttr(uint8_t* record, uint32_t recordSize, uint32_t type, const char* name, ntfs::Attribute* found) {
    ntfs::AttributeWalk walk(record, std::min(ntfs::BytesInUse(record), recordSize), ntfs::kEngineAttributeRules);
    for (ntfs::Attribute a; walk.Next(&a);) {
        if (a.type == type && AttrNameIs(record + a.offset, name)) {
            *found = a;
            return record + a.offset;
        }
    }
    return nullptr;
}

// The real runs and holes of a non-resident attribute record, from its lowest VCN; false when the
// pairs do not decode.
bool DecodeRuns(NtfsVolumeRecord* vol, const uint8_t* record, const ntfs::Attribute& a, Runs* runs) {
    RunlistElement* rl =
        ntfs_decompress_mapping_pairs(vol, record + a.offset, vol->mftRecordSize - a.offset, nullptr);
    if (!rl) return false;
    runs->clear();
    bool ok = true;
    for (const RunlistElement* run = rl; run->length != 0; ++run) {
        if (run->lcn == LCN_NOT_MAPPED) continue;
        if (run->lcn < LCN_SPARSE_HOLE || run->length < 0) {
            ok = false;
            break;
        }
        runs->push_back(*run);
    }
    ntfs_free(rl);
    return ok;
}

bool EnsureRecordBuffer(NtfsResizeContext* ctx);

}  // namespace

bool ntfs_resize_is_bad_list(uint64_t recordNumber, const uint8_t* attr) {
    return recordNumber == ntfs::kBadClusRecord && attr && le::U32(attr) == AT_DATA &&
           AttrNameIs(attr, "$Bad");
}

bool ntfs_resize_is_mft_data(uint64_t recordNumber, const uint8_t* record, const uint8_t* attr) {
    if (!attr || le::U32(attr) != AT_DATA || attr[9] != 0) return false;
    if (recordNumber == 0) return true;
    const uint64_t base = record ? ntfs::BaseReference(record) : 0;
    return MREF(base) == 0 && MSEQNO(base) != 0;
}

bool ntfs_resize_is_mirror_data(uint64_t recordNumber, const uint8_t* attr) {
    return recordNumber == ntfs::kMftMirrRecord && attr && le::U32(attr) == AT_DATA;
}

void ntfs_free_run_note(int64_t length, int64_t end, RunlistElement* zone) {
    if (zone && length > zone->length) ntfs_runlist_set_element(zone, zone->vcn, end - length, length);
}

int ntfs_find_free_run(NtfsClusterBitmap* bitmap, RunlistElement* el, int64_t limit, int hint) {
    if (!bitmap || !bitmap->bytes || !el || el->length <= 0) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    limit = std::min(limit, bitmap->size * 8);
    const int64_t wanted = el->length;
    if (ntfs_alloc_search_pos >= limit) ntfs_alloc_search_pos = 0;
    if (ntfs_alloc_max_free_run == 0) ntfs_alloc_max_free_run = limit;
    el->lcn = el->length = 0;
    const int64_t start = hint ? limit / 2 : ntfs_alloc_search_pos;
    const int64_t target = std::min(wanted, ntfs_alloc_max_free_run);
    RunlistElement best{0, 0, 0};
    auto note = [&](int64_t from, int64_t to) { ntfs_free_run_note(to - from, to, &best); };
    int64_t runStart = -1;
    bool wrapped = false, found = false;
    for (int64_t c = start;;) {
        const int64_t end = wrapped ? start : limit;
        if (c >= end) {
            if (runStart >= 0) note(runStart, c);
            runStart = -1;
            if (wrapped || start == 0) break;
            wrapped = true;
            c = 0;
            continue;
        }
        const uint8_t byte = bitmap->bytes[c >> 3];
        if ((c & 7) == 0 && byte == 0xFF && c + 8 <= end) {
            if (runStart >= 0) note(runStart, c);
            runStart = -1;
            c += 8;
            continue;
        }
        if (!ntfs_bit_test(bitmap->bytes, c)) {
            if (runStart < 0) runStart = c;
            if (c + 1 - runStart >= target) {
                best = {0, runStart, c + 1 - runStart};
                found = true;
                break;
            }
        } else if (runStart >= 0) {
            note(runStart, c);
            runStart = -1;
        }
        ++c;
    }
    if (best.length == 0) {
        ntfs_error_code = NTFS_ENOSPC;
        return -1;
    }
    if (!found && best.length < ntfs_alloc_max_free_run) ntfs_alloc_max_free_run = best.length;
    const int64_t take = std::min(best.length, wanted);
    ntfs_alloc_search_pos = best.lcn + take == limit ? 0 : best.lcn + take;
    ntfs_bits_fill(bitmap, best.lcn, take, 1);
    el->lcn = best.lcn;
    el->length = take;
    return 0;
}

namespace {

// The runs, end marker included, as an ntfs_malloc'ed runlist; null when out of memory.
RunlistElement* RunlistArray(const Runs& runs) {
    auto* rl = static_cast<RunlistElement*>(ntfs_malloc(runs.size() * sizeof(RunlistElement)));
    if (!rl) {
        ntfs_error_code = NTFS_ENOMEM;
        return nullptr;
    }
    std::copy(runs.begin(), runs.end(), rl);
    return rl;
}

// A runlist's elements, end marker included.
Runs RunsOf(const RunlistElement* rl) {
    Runs runs;
    if (rl) runs.assign(rl, rl + ntfs_runlist_count(rl));
    return runs;
}

bool SetRunlist(NtfsAttr* na, const Runs& runs) {
    RunlistElement* rl = RunlistArray(runs);
    if (!rl) return false;
    ntfs_free(na->runlist);
    na->runlist = rl;
    return true;
}

// Puts the runs of one extent (its runlist as decoded, whose unmapped parts belong to other extents)
// in place of the same VCNs of an open attribute's whole runlist.
bool ReplaceRunsInMemory(NtfsAttr* na, const RunlistElement* extent) {
    Runs moved;
    for (const RunlistElement* run = extent; run->length != 0; ++run)
        if (run->lcn != LCN_NOT_MAPPED) moved.push_back(*run);
    if (moved.empty()) return false;
    moved.push_back({moved.back().vcn + moved.back().length, LCN_ENOENT, 0});
    if (!na || !na->runlist) return false;
    const int64_t from = moved.front().vcn, to = moved.back().vcn;
    Runs merged;
    const RunlistElement* el = na->runlist;
    for (; el->length != 0; ++el) {
        const int64_t end = el->vcn + el->length;
        if (end <= from || el->vcn >= to) {
            merged.push_back(*el);
            continue;
        }
        if (el->vcn < from) merged.push_back({el->vcn, el->lcn, from - el->vcn});
        if (end > to) {
            const int64_t skip = to - el->vcn;
            merged.push_back({to, el->lcn < 0 ? el->lcn : el->lcn + skip, end - to});
        }
    }
    merged.push_back(*el);
    merged.insert(std::find_if(merged.begin(), merged.end(), [&](const RunlistElement& r) { return r.vcn >= to; }),
                  moved.begin(), moved.end() - 1);
    return SetRunlist(na, merged);
}

}  // namespace

// The forward pass (0) leaves $MFT's data alone and notes its highest VCN; each backward pass (1)
// takes only the extent ending at the VCN noted, and notes the VCN below that extent.
bool ntfs_resize_mft_data_pass(NtfsResizeContext* ctx, int pass, bool mftData, const uint8_t* attr) {
    const bool nonResident = attr[8] != 0;
    const int64_t highest = nonResident ? ntfs_les64(attr + ntfs::kAttrHighestVcn) : 0;
    if (pass == 0) {
        if (mftData && nonResident) ctx->mftHighestVcn = std::max(ctx->mftHighestVcn, highest);
        return !mftData;
    }
    if (!mftData || !nonResident || highest != ctx->mftHighestVcn) return false;
    const int64_t lowest = ntfs_les64(attr + ntfs::kAttrLowestVcn);
    ctx->mftHighestVcn = lowest > 0 ? lowest - 1 : 0;
    return true;
}

int ntfs_resize_relocate_clusters(NtfsResizeContext* ctx, bool mirror, const RunlistElement* newRl, int64_t oldLcn,
                                  std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone,
                                  int64_t partitionOffset) {
    if (!ctx || !newRl || newRl[0].length <= 0) return -1;
    if (mirror) {
        // The boot sector holds one place for the mirror: a split or second move cannot be recorded.
        if (ctx->mftMirrOldLcn != 0 || newRl[1].length != 0) {
            ReportEngineMessage("Multi-run $MFTMirr.  Please report!");
            return -1;
        }
        ctx->mftMirrNewRun = newRl[0];
        ctx->mftMirrOldLcn = oldLcn;
    }
    for (const RunlistElement* run = newRl; run->length != 0; ++run) {
        if (ntfs_resize_copy_clusters(ctx, run->lcn, oldLcn, run->length, stepDone, overallDone, partitionOffset) != 0)
            return -1;
        oldLcn += run->length;
    }
    return 0;
}

int ntfs_resize_relocate_run(NtfsResizeContext* ctx, uint64_t recordNumber, bool mirror, RunlistElement** rl,
                             int index, std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone,
                             int64_t partitionOffset) {
    if (!ctx || !ctx->volume || !rl || !*rl || index < 0 || index + 1 >= ntfs_runlist_count(*rl)) return -1;
    const int64_t limit = ctx->newSize;
    RunlistElement run = (*rl)[index];
    if (run.lcn < 0 || run.lcn + run.length <= limit) return 0;
    if (run.lcn < limit) {  // only the tail past the new end moves
        if (ntfs_runlist_split_run(rl, index, limit) != 0) return -1;
        run = (*rl)[++index];
    }
    RunlistElement* fresh = ntfs_alloc_runlist(ctx, &ctx->bitmap, run.length, limit, mirror);
    if (!fresh) {
        ReportEngineMessage("Cluster allocation failed for %llu:%lld", static_cast<unsigned long long>(recordNumber),
                            static_cast<long long>(run.length));
        return -1;
    }
    if (ctx->moves)
        for (const RunlistElement* f = fresh; f->length != 0; ++f) ctx->moves->taken.push_back(*f);
    int result = ntfs_resize_relocate_clusters(ctx, mirror, fresh, run.lcn, stepDone, overallDone, partitionOffset);
    if (result == 0) result = ntfs_runlist_replace_run(rl, index, fresh);
    ntfs_free(fresh);
    if (result != 0) return -1;
    if (ctx->moves) ctx->moves->left.push_back({recordNumber, 0, run});
    ctx->dirtyState = 2;
    return 0;
}

int ntfs_resize_relocate_attr(NtfsResizeContext* ctx, uint64_t recordNumber, uint8_t* record, uint32_t attrOffset,
                              std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone,
                              int64_t partitionOffset, bool* changed) {
    NtfsVolumeRecord* vol = ctx->volume;
    const uint8_t* attr = record + attrOffset;
    RunlistElement* rl = ntfs_decompress_mapping_pairs(vol, attr, vol->mftRecordSize - attrOffset, nullptr);
    if (!rl) {
        ReportEngineMessage("ntfs_decompress_mapping_pairs failed");
        return -1;
    }
    const bool mirror = ntfs_resize_is_mirror_data(recordNumber, attr);
    const int recordState = ctx->dirtyState;
    ctx->dirtyState = 0;
    const size_t logged = ctx->moves ? ctx->moves->left.size() : 0;
    int result = 0;
    for (int i = 0; result == 0 && rl[i].length != 0; ++i)
        result = ntfs_resize_relocate_run(ctx, recordNumber, mirror, &rl, i, stepDone, overallDone, partitionOffset);
    if (ctx->moves)
        for (size_t i = logged; i < ctx->moves->left.size(); ++i) ctx->moves->left[i].instance = AttrInstance(attr);
    const bool moved = result == 0 && ctx->dirtyState == 2;
    ctx->dirtyState = recordState;
    // Records are read and written through $MFT's runlist in memory: from now on those of this
    // extent live at the new place.
    if (moved && ntfs_resize_is_mft_data(recordNumber, record, attr) && !ReplaceRunsInMemory(vol->mftData, rl))
        result = -1;
    if (moved && result == 0) result = ntfs_resize_store_runs(vol, record, attrOffset, &rl);
    ntfs_free(rl);
    if (moved && result == 0) *changed = true;
    return result == 0 ? 0 : -1;
}

int ntfs_resize_relocate_record_attrs(NtfsResizeContext* ctx, uint64_t recordNumber, int pass,
                                      std::vector<int64_t>* mftRecords, std::atomic<uint64_t>* stepDone,
                                      std::atomic<uint64_t>* overallDone, int64_t partitionOffset) {
    NtfsVolumeRecord* vol = ctx->volume;
    uint8_t* record = ctx->record;
    bool changed = false;
    // The walk is re-read after each attribute, whose record may have grown.
    for (uint32_t at = ntfs::FirstAttributeOffset(record);;) {
        const uint32_t inUse = std::min(ntfs::BytesInUse(record), vol->mftRecordSize);
        const ntfs::AttributeCheck check = ntfs::CheckAttribute(record, at, inUse, ntfs::kEngineAttributeRules);
        if (check == ntfs::AttributeCheck::kEndMarker) break;
        if (check == ntfs::AttributeCheck::kBroken) {
            ReportEngineMessage("Corrupt MFT record %llu.", static_cast<unsigned long long>(recordNumber));
            return -1;
        }
        const ntfs::Attribute a = ntfs::ReadAttribute(record, at);
        const bool mftData = a.nonResident && IsMftData(recordNumber, record, a);
        if (mftData && pass == 0 && mftRecords) mftRecords->push_back(static_cast<int64_t>(recordNumber));
        const bool inPass = !a.nonResident || ntfs_resize_mft_data_pass(ctx, pass, mftData, record + at);
        const bool skip = !inPass || !a.nonResident || IsBadList(recordNumber, record, a) ||
                          (recordNumber == ntfs::kBitmapRecord && a.type == AT_DATA && a.nameLength == 0);
        if (!skip && ntfs_resize_relocate_attr(ctx, recordNumber, record, at, stepDone, overallDone, partitionOffset,
                                               &changed) != 0)
            return -1;
        at += le::U32(record + at + 4);
    }
    if (changed) ctx->dirtyState = 1;
    return 0;
}

int ntfs_resize_relocate_record(NtfsResizeContext* ctx, uint64_t recordNumber, int pass,
                                std::vector<int64_t>* mftRecords, std::atomic<uint64_t>* stepDone,
                                std::atomic<uint64_t>* overallDone, int64_t partitionOffset) {
    NtfsVolumeRecord* vol = ctx->volume;
    if (!EnsureRecordBuffer(ctx)) return -1;
    uint8_t* record = ctx->record;
    // A record that cannot be read may hold runs past the new end: the resize cannot go on.
    if (ntfs_read_mft_record(vol, recordNumber, record, partitionOffset) != 0) return -1;
    if (!ntfs::HasRecordSignature(record, "FILE") || !(ntfs::RecordFlags(record) & 1)) return 0;
    ctx->mftReference = static_cast<int64_t>(recordNumber);
    ctx->dirtyState = 0;
    // The record's moves count once it is written: until then it names its old runs. ($MFT's runlist
    // in memory may already name the copies of an extent's clusters, which hold the same bytes.)
    NtfsRelocationLog own;
    NtfsRelocationLog* const outer = ctx->moves;
    const RunlistElement mirrorRun = ctx->mftMirrNewRun;
    const int64_t mirrorOldLcn = ctx->mftMirrOldLcn;
    // Only a backward pass moves $MFT's data, and with it the places records are written to.
    const Runs mftRuns = pass == 1 ? RunsOf(vol->mftData->runlist) : Runs();
    ctx->moves = &own;
    int result = ntfs_resize_relocate_record_attrs(ctx, recordNumber, pass, mftRecords, stepDone, overallDone,
                                                   partitionOffset);
    // $MFT's copy is the record: once written it names the new runs, even when its $MFTMirr copy
    // was refused.
    int64_t inMft = 0;
    if (result == 0 && ctx->dirtyState == 1)
        result = ntfs_resize_note_record_write(
                     ctx, recordNumber,
                     ntfs_write_mft_records_counted(vol, recordNumber, 1, record, partitionOffset, &inMft)) == 0
                     ? 0
                     : -1;
    ctx->moves = outer;
    if (result != 0 && inMft == 0) {
        for (const RunlistElement& r : own.taken) ntfs_bits_fill(&ctx->bitmap, r.lcn, r.length, 0);
        ctx->mftMirrNewRun = mirrorRun;
        ctx->mftMirrOldLcn = mirrorOldLcn;
        // $MFT's record on disk still names the old place, which holds every record as it is.
        if (!mftRuns.empty()) SetRunlist(vol->mftData, mftRuns);
        return -1;
    }
    if (outer) outer->left.insert(outer->left.end(), own.left.begin(), own.left.end());
    return result;
}

namespace {

// Reads record n raw into ctx->record and finds a non-resident $DATA of the given name in it.
uint8_t* LoadDataAttr(NtfsResizeContext* ctx, uint64_t n, const char* name, ntfs::Attribute* a,
                      int64_t partitionOffset) {
    NtfsVolumeRecord* vol = ctx->volume;
    if (ntfs_read_mft_record(vol, n, ctx->record, partitionOffset) != 0) return nullptr;
    uint8_t* attr = FindAttr(ctx->record, vol->mftRecordSize, AT_DATA, name, a);
    return attr && a->nonResident ? attr : nullptr;
}

bool EnsureRecordBuffer(NtfsResizeContext* ctx) {
    if (!ctx->record) ctx->record = static_cast<uint8_t*>(ntfs_calloc(ctx->volume->mftRecordSize));
    return ctx->record != nullptr;
}

// Bytes of $MFT's bitmap from firstByte on.
bool ReadMftBitmapBytes(NtfsVolumeRecord* vol, int64_t firstByte, int64_t count, uint8_t* bytes,
                        int64_t partitionOffset) {
    return count == 0 || ntfs_read_runlist_data(vol, vol->mftBitmap->runlist, firstByte, count, bytes,
                                                partitionOffset) == count;
}

// $MFT's bitmap for the first `records` records, read once: a record test that takes stop requests
// could pass over a record whose runs lie past the new end.
bool ReadRecordsInUse(NtfsVolumeRecord* vol, int64_t records, std::vector<uint8_t>* inUse, int64_t partitionOffset) {
    inUse->assign(static_cast<size_t>(BitmapBytes(records)), 0);
    return ReadMftBitmapBytes(vol, 0, static_cast<int64_t>(inUse->size()), inUse->data(), partitionOffset);
}

}  // namespace

int ntfs_mft_bitmap_bit(NtfsVolumeRecord* vol, uint64_t n, int64_t partitionOffset) {
    if (!vol || !vol->mftBitmap || ntfs_attr_map_whole_runlist(vol->mftBitmap, partitionOffset) != 0) return -1;
    uint8_t byte = 0;
    if (!ReadMftBitmapBytes(vol, static_cast<int64_t>(n / 8), 1, &byte, partitionOffset)) return -1;
    return ntfs_bit_test(&byte, static_cast<int64_t>(n % 8));
}

int ntfs_resize_copy_clusters(NtfsResizeContext* ctx, int64_t destinationLcn, int64_t sourceLcn, int64_t count,
                              std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone,
                              int64_t partitionOffset) {
    NtfsVolumeRecord* vol = ctx->volume;
    const int64_t clusterSize = vol->clusterSize;
    const int64_t perChunk = std::max<int64_t>(kCopyChunk / clusterSize, 1);
    // One buffer per thread for every run moved, never cleared: the read fills what the write takes.
    static thread_local PageBuffer buffer;
    if (const auto need = static_cast<size_t>(std::min(count, perChunk) * clusterSize); buffer.size() < need)
        buffer = PageBuffer(need);
    const uint64_t sectorsPerCluster = std::max<uint32_t>(vol->clusterSize / std::max<uint32_t>(vol->sectorSize, 1), 1);
    for (int64_t done = 0; done < count;) {
        const int64_t clusters = std::min(count - done, perChunk);
        const int64_t bytes = clusters * clusterSize;
        // A cluster that cannot be read or written is never passed over: the record keeps its old runs.
        if (ntfs_read_raw(vol->diskHandle, (sourceLcn + done) * clusterSize, bytes, buffer.data(), partitionOffset) !=
            bytes)
            return -1;
        if (ntfs_write_raw(vol->diskHandle, (destinationLcn + done) * clusterSize, bytes, buffer.data(),
                           partitionOffset) != bytes)
            return -1;
        done += clusters;
        if (stepDone) *stepDone += clusters * sectorsPerCluster;
        if (overallDone) *overallDone += clusters * sectorsPerCluster;
    }
    return 0;
}

RunlistElement* ntfs_alloc_runlist(NtfsResizeContext*, NtfsClusterBitmap* bitmap, int64_t count, int64_t limit,
                                   int hint) {
    if (count <= 0 || !bitmap || !bitmap->bytes) {
        ntfs_error_code = NTFS_EINVAL;
        return nullptr;
    }
    Runs runs;
    for (int64_t vcn = 0, left = count; left > 0;) {
        RunlistElement el{0, 0, left};
        if (ntfs_find_free_run(bitmap, &el, limit, runs.empty() ? hint : 0) != 0) {
            // Clusters taken so far go back, so a failed request leaves the map as it was.
            for (const RunlistElement& r : runs) ntfs_bits_fill(bitmap, r.lcn, r.length, 0);
            return nullptr;
        }
        runs.push_back({vcn, el.lcn, el.length});
        vcn += el.length;
        left -= el.length;
    }
    runs.push_back({count, LCN_SPARSE_HOLE, 0});
    return RunlistArray(runs);
}

int ntfs_resize_relocate_inodes(NtfsResizeContext* ctx, int, std::atomic<uint64_t>* stepDone,
                                std::atomic<uint64_t>* overallDone, int64_t partitionOffset) {
    NtfsVolumeRecord* vol = ctx->volume;
    ctx->relocations = 0;
    if (!vol->mftData || !vol->mftBitmap || !EnsureRecordBuffer(ctx)) return -1;
    const int64_t records = vol->mftData->initializedSize >> vol->mftRecordSizeBits;
    std::vector<uint8_t> inUse;
    if (!ReadRecordsInUse(vol, records, &inUse, partitionOffset)) return -1;
    std::vector<int64_t> mftRecords;  // the records holding $MFT's data, the only ones a backward pass takes
    auto relocate = [&](int64_t n, int pass) {
        return !ntfs_bit_test(inUse.data(), n) ||
               ntfs_resize_relocate_record(ctx, static_cast<uint64_t>(n), pass, &mftRecords, stepDone, overallDone,
                                           partitionOffset) == 0;
    };
    ctx->mftHighestVcn = 0;
    for (int64_t n = 0; n < records; ++n)
        if (!relocate(n, 0)) return -1;
    mftRecords.erase(std::unique(mftRecords.begin(), mftRecords.end()), mftRecords.end());
    // Each sweep moves at least the extent ending at the noted VCN; one that moves none means
    // $MFT's extents do not join up.
    for (;;) {
        const int64_t highest = ctx->mftHighestVcn;
        for (auto n = mftRecords.rbegin(); n != mftRecords.rend(); ++n) {
            if (!relocate(*n, 1)) return -1;
            if (ctx->mftHighestVcn == 0) return 0;
        }
        if (ctx->mftHighestVcn == highest) {
            ReportEngineMessage("Sanity check failed!  Highest_vcn = %lld. Please report! ",
                                static_cast<long long>(highest));
            return -1;
        }
    }
}

int ntfs_resize_truncate_badclus(NtfsResizeContext* ctx, int64_t partitionOffset) {
    ntfs::Attribute a;
    if (!EnsureRecordBuffer(ctx) ||
        !LoadDataAttr(ctx, ntfs::kBadClusRecord, "$Bad", &a, partitionOffset) ||
        ntfs_resize_badclus_set_end(ctx, ctx->record, a.offset) != 0)
        return -1;
    return ntfs_resize_note_record_write(
        ctx, ntfs::kBadClusRecord, ntfs_write_mft_record(ctx->volume, ntfs::kBadClusRecord, ctx->record, partitionOffset));
}

int ntfs_resize_update_bitmap(NtfsResizeContext* ctx, int64_t partitionOffset) {
    ntfs::Attribute a;
    if (!EnsureRecordBuffer(ctx) || !LoadDataAttr(ctx, ntfs::kBitmapRecord, "", &a, partitionOffset)) {
        ReportEngineMessage("Locate $Bitmap data attribute failed.");
        return -1;
    }
    if (ntfs_resize_bitmap_rewrite(ctx, ctx->record, a.offset, partitionOffset) != 0) return -1;
    if (ntfs_resize_note_record_write(ctx, ntfs::kBitmapRecord,
                                      ntfs_write_mft_record(ctx->volume, ntfs::kBitmapRecord, ctx->record,
                                                            partitionOffset)) != 0) {
        ReportEngineMessage("Couldn't update $Bitmap");
        return -1;
    }
    return 0;
}

// ---- Giving moved runs back -------------------------------------------------------------------------

namespace {

// The attribute record of the given instance number in a record whose fix-ups are undone.
uint8_t* FindAttrByInstance(uint8_t* record, uint32_t recordSize, uint16_t instance, ntfs::Attribute* found) {
    ntfs::AttributeWalk walk(record, std::min(ntfs::BytesInUse(record), recordSize), ntfs::kEngineAttributeRules);
    for (ntfs::Attribute a; walk.Next(&a);) {
        if (AttrInstance(record + a.offset) == instance) {
            *found = a;
            return record + a.offset;
        }
    }
    return nullptr;
}

// A decoded runlist with the VCNs of `at` placed in one run at its LCN, and runs that meet end to end
// on the disk joined (a run cut at the new end becomes whole again). The places those VCNs had go to
// *had. False when one of them lies in no real run.
bool PlaceVcns(const RunlistElement* rl, const RunlistElement& at, Runs* out, Runs* had) {
    const int64_t from = at.vcn, to = at.vcn + at.length;
    int64_t covered = 0;
    Runs placed;
    const RunlistElement* el = rl;
    for (; el->length != 0; ++el) {
        const int64_t end = el->vcn + el->length;
        if (end <= from || el->vcn >= to) {
            placed.push_back(*el);
            continue;
        }
        if (el->lcn < 0) return false;
        const int64_t first = std::max(el->vcn, from), last = std::min(end, to);
        if (el->vcn < from) placed.push_back({el->vcn, el->lcn, from - el->vcn});
        if (first == from) placed.push_back(at);
        if (end > to) placed.push_back({to, el->lcn + (to - el->vcn), end - to});
        had->push_back({first, el->lcn + (first - el->vcn), last - first});
        covered += last - first;
    }
    placed.push_back(*el);
    if (covered != at.length) return false;
    out->clear();
    for (const RunlistElement& run : placed) {
        RunlistElement* prev = out->empty() ? nullptr : &out->back();
        if (prev && run.length != 0 && run.lcn >= 0 && prev->lcn >= 0 && prev->lcn + prev->length == run.lcn)
            prev->length += run.length;
        else
            out->push_back(run);
    }
    return true;
}

// One record's moved runs (`count` from `runs`, all of record n) given back; the clusters they had
// taken go to *freed. False, with the record as it is on disk, when it cannot be done.
bool ReturnRecordRuns(NtfsResizeContext* ctx, uint64_t n, const NtfsMovedRun* runs, size_t count,
                      uint8_t* record, Runs* freed, int64_t partitionOffset) {
    NtfsVolumeRecord* vol = ctx->volume;
    if (ntfs_read_mft_record(vol, n, record, partitionOffset) != 0) return false;
    Runs mftExtent, taken;
    bool mirror = false;
    for (size_t i = 0; i < count; ++i) {
        const RunlistElement& left = runs[i].left;
        ntfs::Attribute a;
        uint8_t* attr = FindAttrByInstance(record, vol->mftRecordSize, runs[i].instance, &a);
        if (!attr || !a.nonResident) return false;
        RunlistElement* rl = ntfs_decompress_mapping_pairs(vol, attr, vol->mftRecordSize - a.offset, nullptr);
        if (!rl) return false;
        Runs placed, had;
        const bool ok = PlaceVcns(rl, left, &placed, &had);
        ntfs_free(rl);
        if (!ok) return false;
        if (ntfs_resize_is_mft_data(n, record, attr)) {
            // Records were written to the new place since the move: their old place gets them too.
            for (const RunlistElement& h : had)
                if (ntfs_resize_copy_clusters(ctx, left.lcn + (h.vcn - left.vcn), h.lcn, h.length, nullptr, nullptr,
                                              partitionOffset) != 0)
                    return false;
            mftExtent = placed;
        }
        mirror = mirror || ntfs_resize_is_mirror_data(n, attr);
        RunlistElement* stored = RunlistArray(placed);
        const bool storedOk = stored && ntfs_resize_store_runs(vol, record, a.offset, &stored) == 0;
        ntfs_free(stored);
        if (!storedOk) return false;
        taken.insert(taken.end(), had.begin(), had.end());
    }
    const Runs mftRuns = mftExtent.empty() ? Runs() : RunsOf(vol->mftData->runlist);
    if (!mftExtent.empty() && !ReplaceRunsInMemory(vol->mftData, mftExtent.data())) return false;
    int64_t inMft = 0;
    ntfs_resize_note_record_write(ctx, n, ntfs_write_mft_records_counted(vol, n, 1, record, partitionOffset, &inMft));
    if (inMft == 0) {
        if (!mftRuns.empty()) SetRunlist(vol->mftData, mftRuns);
        return false;
    }
    // $MFTMirr's old place holds every mirrored record: mirrored writes never left it.
    if (mirror) {
        ctx->mftMirrOldLcn = 0;
        ctx->mftMirrNewRun = RunlistElement{};
    }
    freed->insert(freed->end(), taken.begin(), taken.end());
    return true;
}

}  // namespace

bool ntfs_resize_return_runs(NtfsResizeContext* ctx, std::vector<NtfsMovedRun>* moved, uint64_t onlyRecord,
                             NtfsRelocationLog* returned, int64_t partitionOffset) {
    std::vector<uint8_t> record(ctx->volume->mftRecordSize);
    bool all = true;
    // A record's runs are logged together when it is written: each such group goes back with one
    // write, the last written first ($MFT's own extents among the first).
    for (size_t end = moved->size(); end > 0;) {
        const uint64_t n = (*moved)[end - 1].record;
        size_t begin = end - 1;
        while (begin > 0 && (*moved)[begin - 1].record == n) --begin;
        if (onlyRecord == kAllMovedRecords || n == onlyRecord) {
            if (ReturnRecordRuns(ctx, n, moved->data() + begin, end - begin, record.data(), &returned->taken,
                                 partitionOffset)) {
                const auto first = moved->begin() + static_cast<ptrdiff_t>(begin);
                const auto last = moved->begin() + static_cast<ptrdiff_t>(end);
                returned->left.insert(returned->left.end(), first, last);
                moved->erase(first, last);
            } else {
                all = false;
            }
        }
        end = begin;
    }
    return all;
}

// ---- Constraint walk ------------------------------------------------------------------------------
// Works out, from the runs themselves, the lowest cluster that must stay inside the volume and the
// clusters a shrink to ctx->newSize would move. Records are read raw like the relocation pass reads
// them, so every attribute record it would edit is counted once; an extent record is judged as part
// of its base inode (whose attribute list it implies).

namespace {

constexpr int64_t kConstraintBatch = 256;  // records per read

struct RunOwner {
    uint64_t inode;  // the base record's number
    uint32_t type;
    bool hasList;          // the inode has an attribute list
    bool mftData;          // $MFT's own data, whose first run the relocation never moves
    bool singleRunAtZero;  // the attribute's only real run starts at VCN 0
};

// Raises the unsupported floor to the run's last cluster when the relocation cannot move the run.
int ntfs_resize_run_constraint(NtfsResizeContext* ctx, const RunOwner& owner, const RunlistElement& run) {
    const int64_t last = run.lcn + run.length - 1;
    if (owner.inode == ntfs::kBitmapRecord && owner.type == AT_DATA && owner.hasList) {
        ntfs_error_code = NTFS_ENOTSUP;
        return -1;
    }
    bool unsupported = false;
    if (owner.mftData)
        unsupported = run.vcn == 0;  // the first run holds the records that map the rest
    else if (owner.hasList)
        unsupported = owner.inode == ntfs::kMftMirrRecord;
    else if (owner.inode == ntfs::kMftMirrRecord && owner.type == AT_DATA)
        unsupported = !owner.singleRunAtZero;
    if (unsupported) ctx->lastUnsupported = std::max(ctx->lastUnsupported, last);
    return 0;
}

// The attribute's runs, and who owns them; false (with the message) when the pairs do not decode.
bool DecodeOwnedRuns(NtfsResizeContext* ctx, uint64_t recordNumber, const uint8_t* record, const ntfs::Attribute& a,
                     bool hasList, Runs* runs, RunOwner* owner) {
    if (!DecodeRuns(ctx->volume, record, a, runs)) {
        ReportEngineMessage("ntfs_decompress_mapping_pairs failed");
        return false;
    }
    size_t real = 0;
    for (const RunlistElement& run : *runs) real += run.lcn >= 0;
    *owner = RunOwner{static_cast<uint64_t>(ctx->mftReference), a.type, hasList, IsMftData(recordNumber, record, a),
                      real == 1 && ntfs_les64(record + a.offset + ntfs::kAttrLowestVcn) == 0};
    return true;
}

}  // namespace

int ntfs_resize_count_run_relocation(NtfsResizeContext* ctx, uint64_t inode, uint32_t type,
                                     const RunlistElement& run) {
    if (run.lcn + run.length <= ctx->newSize) return 0;
    if (inode == ntfs::kBitmapRecord && type == AT_DATA) return 0;  // written anew, never moved
    if (ctx->newSize <= 0) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    int64_t count = run.length;
    if (run.lcn < ctx->newSize) {
        if (inode == ntfs::kMftMirrRecord && type == AT_DATA) {
            ReportEngineMessage("$MFTMirr can't be split up yet. Please try a different size.");
            return -1;
        }
        count = run.lcn + run.length - ctx->newSize;
    }
    ctx->relocations += static_cast<uint64_t>(count);
    return 0;
}

int ntfs_resize_attr_constraints(NtfsResizeContext* ctx, uint64_t recordNumber, const uint8_t* record,
                                 uint32_t attrOffset, bool hasList) {
    const ntfs::Attribute a = ntfs::ReadAttribute(record, attrOffset);
    if (!a.nonResident || IsBadList(static_cast<uint64_t>(ctx->mftReference), record, a)) return 0;
    Runs runs;
    RunOwner owner{};
    if (!DecodeOwnedRuns(ctx, recordNumber, record, a, hasList, &runs, &owner)) return -1;
    for (const RunlistElement& run : runs) {
        if (run.lcn < 0) continue;
        if (ntfs_resize_run_constraint(ctx, owner, run) != 0) return -1;
        if (ctx->shrink && ntfs_resize_count_run_relocation(ctx, owner.inode, owner.type, run) != 0) return -1;
    }
    return 0;
}

int ntfs_resize_note_run_constraint(NtfsResizeContext* ctx, uint64_t recordNumber, const uint8_t* record,
                                    uint32_t attrOffset, bool hasList, const RunlistElement& run) {
    const ntfs::Attribute a = ntfs::ReadAttribute(record, attrOffset);
    Runs runs;
    RunOwner owner{};
    if (!a.nonResident || !DecodeOwnedRuns(ctx, recordNumber, record, a, hasList, &runs, &owner)) return -1;
    return ntfs_resize_run_constraint(ctx, owner, run);
}

bool ntfs_resize_record_has_list(const uint8_t* record, uint32_t recordSize) {
    if (MREF(ntfs::BaseReference(record)) != 0) return true;
    ntfs::AttributeWalk scan(record, std::min(ntfs::BytesInUse(record), recordSize), ntfs::kEngineAttributeRules);
    for (ntfs::Attribute a; scan.Next(&a);)
        if (a.type == AT_ATTRIBUTE_LIST) return true;
    return false;
}

int ntfs_resize_inode_constraints(NtfsResizeContext* ctx, uint64_t recordNumber, const uint8_t* record) {
    NtfsVolumeRecord* vol = ctx->volume;
    if (!ntfs::HasRecordSignature(record, "FILE") || !(ntfs::RecordFlags(record) & 1)) return 0;
    const uint64_t base = MREF(ntfs::BaseReference(record));
    const uint32_t inUse = std::min(ntfs::BytesInUse(record), vol->mftRecordSize);
    const bool hasList = ntfs_resize_record_has_list(record, vol->mftRecordSize);
    ctx->inode = nullptr;
    ctx->mftReference = static_cast<int64_t>(base != 0 ? base : recordNumber);
    ntfs::AttributeWalk walk(record, inUse, ntfs::kEngineAttributeRules);
    for (ntfs::Attribute a; walk.Next(&a);)
        if (ntfs_resize_attr_constraints(ctx, recordNumber, record, a.offset, hasList) != 0) return -1;
    if (walk.corrupt()) {
        ReportEngineMessage("Corrupt MFT record %llu.", static_cast<unsigned long long>(recordNumber));
        return -1;
    }
    return 0;
}

int ntfs_resize_collect_constraints(NtfsResizeContext* ctx, int64_t partitionOffset) {
    NtfsVolumeRecord* vol = ctx ? ctx->volume : nullptr;
    if (!vol || !vol->mftData || !vol->mftBitmap) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    const int64_t records = vol->mftData->initializedSize >> vol->mftRecordSizeBits;
    std::vector<uint8_t> inUse;
    if (ntfs_attr_map_whole_runlist(vol->mftBitmap, partitionOffset) != 0 ||
        !ReadRecordsInUse(vol, records, &inUse, partitionOffset))
        return -1;
    PageBuffer batch =
        PageBuffer::Zeroed(static_cast<size_t>(std::min(records, kConstraintBatch)) * vol->mftRecordSize);
    for (int64_t first = 0; first < records; first += kConstraintBatch) {
        const int64_t count = std::min(records - first, kConstraintBatch);
        bool any = false;
        for (int64_t n = first; n < first + count && !any; ++n) any = ntfs_bit_test(inUse.data(), n);
        if (!any) continue;
        if (ntfs_read_mft_records(vol, static_cast<uint64_t>(first), count, batch.data(), partitionOffset) != 0)
            return -1;
        for (int64_t i = 0; i < count; ++i) {
            if (!ntfs_bit_test(inUse.data(), first + i)) continue;
            const uint8_t* record = batch.data() + i * vol->mftRecordSize;
            if (ntfs_resize_inode_constraints(ctx, static_cast<uint64_t>(first + i), record) != 0) return -1;
        }
    }
    return 0;
}

int64_t ntfs_resize_mft_floor(NtfsVolumeRecord* vol, int64_t partitionOffset) {
    NtfsResizeContext probe{};
    probe.volume = vol;
    return ntfs_resize_mft_constraints(&probe, partitionOffset) == 0 ? probe.lastUnsupported : -1;
}

int ntfs_resize_mft_constraints(NtfsResizeContext* ctx, int64_t partitionOffset) {
    NtfsVolumeRecord* vol = ctx ? ctx->volume : nullptr;
    if (!vol || !vol->mftData) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    std::vector<uint8_t> record(vol->mftRecordSize);
    if (ntfs_read_mft_record(vol, 0, record.data(), partitionOffset) != 0) return -1;
    return ntfs_resize_inode_constraints(ctx, 0, record.data());
}

// ---- Multibyte text to UTF-16 -----------------------------------------------------------------------

int ntfs_mbs_to_unicode(const char* text, uint16_t** buffer, int length) {
    if (!text || !buffer) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    if (*buffer && length <= 0) {
        ntfs_error_code = NTFS_EOVERFLOW;
        return -1;
    }
    const size_t bytes = std::strlen(text);
    if (bytes > static_cast<size_t>(INT32_MAX / 2)) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    // The layer's UTF-8 rules; a malformed sequence fails rather than turning into a replacement unit.
    std::u16string units;
    if (bytes > 0) {
        const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(bytes), nullptr, 0);
        if (count <= 0) {
            ntfs_error_code = NTFS_EINVAL;
            return -1;
        }
        units.resize(static_cast<size_t>(count));
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(bytes), units.data(), count);
    }
    const auto count = static_cast<int>(units.size());
    uint16_t* out = *buffer;
    if (out) {
        if (count + 1 > length) {
            ntfs_error_code = NTFS_EOVERFLOW;
            return -1;
        }
    } else {
        out = static_cast<uint16_t*>(ntfs_malloc((units.size() + 1) * sizeof(uint16_t)));
        if (!out) {
            ntfs_error_code = NTFS_ENOMEM;
            return -1;
        }
    }
    std::copy(units.begin(), units.end(), out);
    out[count] = 0;
    *buffer = out;
    return count;
}

uint16_t* ntfs_attr_name_to_unicode(const char* name, int* outLength) {
    if (!name) {
        if (outLength) *outLength = 0;
        return NTFS_EMPTY_NAME;
    }
    uint16_t* units = nullptr;
    const int count = ntfs_mbs_to_unicode(name, &units, 0);
    if (count < 0) return nullptr;
    if (count >= 256) {  // an attribute name holds at most 255 units
        ntfs_free(units);
        ntfs_error_code = NTFS_EOVERFLOW;
        return nullptr;
    }
    if (outLength) *outLength = count;
    return units;
}
