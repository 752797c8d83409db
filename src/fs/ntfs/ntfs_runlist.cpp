// Runlists: mapping pairs decoded into VCN/LCN runs, fragments of split attributes merged into one
// runlist, and VCN to LCN lookups that load a missing fragment on demand.
#include <algorithm>
#include <cstring>
#include <vector>

#include "util/BitMath.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/ntfs_runlist_array.h"
#include "ondisk/NtfsRunlist.h"

namespace {

// Copies up to and including the closing element, so rl must be non-null and terminated, and the
// result is never empty.
std::vector<RunlistElement> ToVector(const RunlistElement* rl) {
    std::vector<RunlistElement> runs;
    for (int i = 0;; ++i) {
        runs.push_back(rl[i]);
        if (rl[i].length == 0) break;
    }
    return runs;
}

// Appends a run, joining it to the last one when the two continue each other.
void PushRun(std::vector<RunlistElement>& runs, RunlistElement run) {
    // An empty run would read as the end of the list once stored in an array.
    if (run.length <= 0) return;
    if (!runs.empty() && ntfs_rl_are_mergeable(&runs.back(), &run)) {
        ntfs_rl_merge_runs(&runs.back(), &run);
        return;
    }
    runs.push_back(run);
}

// The runs of rl (closing element excluded) clipped to [from, to).
void PushClipped(std::vector<RunlistElement>& out, const std::vector<RunlistElement>& rl, int64_t from, int64_t to) {
    for (size_t i = 0; i + 1 < rl.size(); ++i) {
        int64_t start = std::max(rl[i].vcn, from), end = std::min(rl[i].vcn + rl[i].length, to);
        if (start >= end) continue;
        // A mapped run cut at the front starts further along the disk: {10, 200, 10} clipped to
        // [14, 18) gives {14, 204, 4}. Negative LCNs are codes, not positions, and are kept as
        // they are.
        int64_t lcn = rl[i].lcn >= 0 ? rl[i].lcn + (start - rl[i].vcn) : rl[i].lcn;
        PushRun(out, {start, lcn, end - start});
    }
}

}  // namespace

// Counts the closing element too, so a runlist without runs gives 1 and only a null one gives 0.
int ntfs_runlist_count(const RunlistElement* rl) {
    if (!rl) return 0;
    int n = 0;
    while (rl[n].length != 0) ++n;
    return n + 1;
}

// Sizes are compared in whole allocation steps, so the same array comes back while the count stays
// within its step. Otherwise the old array is freed and only the returned pointer is valid. On
// null the old array is untouched and still the caller's.
RunlistElement* ntfs_rl_realloc(RunlistElement* rl, int oldCount, int newCount) {
    const size_t oldBytes = ntfs_runlist_array::BytesFor(static_cast<size_t>(oldCount));
    const size_t newBytes = ntfs_runlist_array::BytesFor(static_cast<size_t>(newCount));
    if (rl && oldBytes == newBytes) return rl;
    auto* grown = static_cast<RunlistElement*>(ntfs_malloc(newBytes));
    if (!grown) return nullptr;
    if (rl) {
        std::memcpy(grown, rl, std::min(oldBytes, newBytes));
        ntfs_free(rl);
    }
    return grown;
}

// The two ranges must not overlap; ntfs_rl_move_elements is for shifts within one array.
void ntfs_rl_copy_elements(RunlistElement* dst, int dstIndex, const RunlistElement* src, int srcIndex, int count) {
    if (count > 0) std::memcpy(dst + dstIndex, src + srcIndex, static_cast<size_t>(count) * sizeof(RunlistElement));
}

void ntfs_rl_move_elements(RunlistElement* rl, int to, int from, int count) {
    if (to != from && count > 0) std::memmove(rl + to, rl + from, static_cast<size_t>(count) * sizeof(RunlistElement));
}

// Expects a to come before b. {0, 50, 5} and {5, 55, 3} continue each other both in VCN and on
// disk; with b at LCN 60 they do not. Holes need only touching VCNs.
int ntfs_rl_are_mergeable(const RunlistElement* a, const RunlistElement* b) {
    if (!a || !b) {
        ReportEngineMessage("Eeek. ntfs_rl_are_mergeable() invoked with NULL pointer!\n");
        return 0;
    }
    // Two unmapped runs merge without a look at their VCNs.
    if (a->lcn == LCN_NOT_MAPPED && b->lcn == LCN_NOT_MAPPED) return 1;
    if (a->vcn + a->length != b->vcn) return 0;
    if (a->lcn >= 0 && b->lcn >= 0 && b->lcn == a->lcn + a->length) return 1;
    return a->lcn == LCN_SPARSE_HOLE && b->lcn == LCN_SPARSE_HOLE ? 1 : 0;
}

// Only the length changes, because a's start already fixes where b's clusters lie. Valid only for
// runs that ntfs_rl_are_mergeable accepted.
void ntfs_rl_merge_runs(RunlistElement* a, const RunlistElement* b) { a->length += b->length; }

// attrSpace: bytes from the attribute record to the end of the buffer that holds it; the record's
// own length must lie within it.
RunlistElement* ntfs_decompress_mapping_pairs(const NtfsVolumeRecord* vol, const uint8_t* attr, uint32_t attrSpace,
                                              RunlistElement* oldRunlist) {
    // Byte 8 is the non-resident flag, and 0x40 bytes cover the header fields read below.
    if (!vol || !attr || attrSpace < 0x40 || !attr[8] || ntfs_les64(attr + 0x10) < 0) {
        ntfs_error_code = NTFS_EINVAL;
        return nullptr;
    }
    uint32_t length = std::min(le::U32(attr + 4), attrSpace);
    uint32_t mpOffset = le::U16(attr + 0x20);
    if (mpOffset > length) {
        ReportEngineMessage("Corrupt attribute.\n");
        ntfs_error_code = NTFS_EIO;
        return nullptr;
    }
    int64_t lowestVcn = ntfs_les64(attr + 0x10), highestVcn = ntfs_les64(attr + 0x18);
    std::vector<RunlistElement> runs;
    int64_t vcn = lowestVcn;
    // An extent's pairs begin at its lowest VCN; the clusters before it, described by other
    // records, are put in as one unmapped run so that the list starts at VCN 0.
    if (vcn != 0) runs.push_back({0, LCN_NOT_MAPPED, vcn});
    // Each pair stores its LCN as a difference from the last mapped run, and holes leave the sum
    // alone: +100, a hole, then -20 gives LCN 100, the hole and LCN 80.
    int64_t lcn = 0;
    auto fail = [](int32_t code) -> RunlistElement* {
        ntfs_error_code = code;
        return nullptr;
    };
    ntfs::MappingPairReader pairs(attr, mpOffset, length);
    ntfs::MappingPair pair;
    for (;;) {
        const ntfs::PairRead read = pairs.Next(&pair);
        if (read == ntfs::PairRead::kEnd) break;
        if (read != ntfs::PairRead::kPair) return fail(NTFS_EIO);  // a bad header, cut, or no closing zero
        // The engine reads the length as signed: a run of no clusters would close the runlist early, a
        // negative one is nonsense.
        int64_t runLength = pair.SignedLength();
        if (runLength <= 0) return fail(NTFS_EIO);
        // Keeps the VCN sum below from overflowing on a damaged length.
        if (vcn > INT64_MAX - runLength) return fail(NTFS_EIO);
        RunlistElement run{vcn, LCN_SPARSE_HOLE, runLength};
        if (!pair.IsHole()) {
            if (__builtin_add_overflow(lcn, pair.lcnDelta, &lcn) || lcn < -1) {
                if (lcn < -1) ReportEngineMessage("Invalid LCN < -1 in mapping pairs array.\n");
                return fail(NTFS_EIO);
            }
            run.lcn = lcn;
        }
        runs.push_back(run);
        vcn += runLength;
    }
    // vcn is now one past the last decoded cluster. Pairs covering 12 clusters from VCN 0 under a
    // highest VCN of 9 fail, as 9 is less than 11. A highest VCN of 0 is not checked.
    if (highestVcn != 0 && highestVcn < vcn - 1) {
        ReportEngineMessage("Corrupt mapping pairs array in non-resident attribute.\n");
        return fail(NTFS_EIO);
    }
    int64_t closingLcn = LCN_NOT_MAPPED;
    // Only the record with lowest VCN 0 is used for the allocated size, so only here is the real
    // end known. Other fragments close as unmapped.
    if (lowestVcn == 0) {
        int64_t allocated = ntfs_les64(attr + 0x28);
        int64_t lastCluster = DivRoundUpSigned(allocated, vol->clusterSize) - 1;
        // The rest of the attribute lies in extent records. With 100 clusters allocated and a
        // highest VCN of 59, {60, unmapped, 40} is added and the list ends at 100, so later
        // lookups know there is more to load.
        if (highestVcn != 0 && lastCluster > highestVcn) {
            runs.push_back({vcn, LCN_NOT_MAPPED, lastCluster - highestVcn});
            vcn += lastCluster - highestVcn;
        }
        if (lastCluster < highestVcn) {
            ReportEngineMessage("Corrupt mapping pairs array in non-resident attribute.\n");
            return fail(NTFS_EIO);
        }
        closingLcn = LCN_ENOENT;
    }
    runs.push_back({vcn, closingLcn, 0});
    RunlistElement* rl = ntfs_runlist_array::NewArray(runs);
    if (!rl) return fail(NTFS_ENOMEM);
    if (!oldRunlist) return rl;
    // A successful merge takes over both lists. After a failed one the new list is freed here and
    // oldRunlist is still valid and the caller's.
    RunlistElement* merged = ntfs_runlists_merge(oldRunlist, rl);
    if (!merged) ntfs_free(rl);
    return merged;
}

// Lays the source's mapped runs over the destination: the destination must not map any cluster of
// that range itself. The end of the result is the later of the two ends; a known end (LCN_ENOENT)
// wins over an unmapped one.
RunlistElement* ntfs_runlists_merge(RunlistElement* dst, RunlistElement* src) {
    if (!src) return dst;
    if (!dst) {
        if (src[0].vcn == 0) return src;
        // A source that starts later gets an unmapped run in front, so that the result covers VCN
        // 0 onwards.
        std::vector<RunlistElement> runs{{0, LCN_NOT_MAPPED, src[0].vcn}};
        for (const auto& r : ToVector(src)) runs.push_back(r);
        RunlistElement* grown = ntfs_runlist_array::NewArray(runs);
        if (!grown) {
            ntfs_error_code = NTFS_ENOMEM;
            return nullptr;
        }
        ntfs_free(src);
        return grown;
    }
    std::vector<RunlistElement> d = ToVector(dst), s = ToVector(src);
    // Codes below LCN_SPARSE_HOLE carry no mapping, so unmapped runs at either end of the source
    // are left out and cannot hide what the destination knows.
    size_t first = 0;
    while (first + 1 < s.size() && s[first].lcn < LCN_SPARSE_HOLE) ++first;
    if (first + 1 >= s.size()) {
        ReportEngineMessage("Eeek! ntfs_runlists_merge() received entirely unmapped source runlist.\n");
        ntfs_error_code = NTFS_EINVAL;
        return nullptr;
    }
    // Needs no lower bound: the run at first is known to qualify and stops the search.
    size_t last = s.size() - 2;
    while (s[last].lcn < LCN_SPARSE_HOLE) --last;
    int64_t from = s[first].vcn, to = s[last].vcn + s[last].length;
    // A hole of the destination may take clusters (the write side fills holes this way); mapped
    // clusters, or a hole laid over a hole, overlap.
    bool sourceHasHole = false;
    for (size_t i = first; i <= last; ++i) sourceHasHole |= s[i].lcn == LCN_SPARSE_HOLE;
    for (size_t i = 0; i + 1 < d.size(); ++i) {
        bool overlaps = d[i].vcn < to && d[i].vcn + d[i].length > from;
        if (overlaps && (d[i].lcn >= 0 || (d[i].lcn == LCN_SPARSE_HOLE && sourceHasHole))) {
            ReportEngineMessage("Run lists overlap. Cannot merge!\n");
            ntfs_error_code = NTFS_ERANGE;
            return nullptr;
        }
    }
    const RunlistElement& dEnd = d.back();
    const RunlistElement& sEnd = s.back();
    int64_t endVcn = std::max({dEnd.vcn, sEnd.vcn, to});
    int64_t endLcn = LCN_NOT_MAPPED;
    if ((dEnd.vcn == endVcn && dEnd.lcn == LCN_ENOENT) || (sEnd.vcn == endVcn && sEnd.lcn == LCN_ENOENT))
        endLcn = LCN_ENOENT;
    std::vector<RunlistElement> out;
    // The result is the destination before the range, the source, then the destination after it.
    // {0, 300, 10}, {10, unmapped, 10} with a known end at 20, merged with a source mapping {10,
    // 700, 10}, gives {0, 300, 10}, {10, 700, 10} and the known end.
    PushClipped(out, d, 0, from);
    for (size_t i = first; i <= last; ++i) PushRun(out, s[i]);
    PushClipped(out, d, to, endVcn);
    int64_t reached = out.empty() ? 0 : out.back().vcn + out.back().length;
    // VCNs up to the end that neither list covers are marked unmapped, so a lookup there asks for
    // a load.
    if (reached < endVcn) PushRun(out, {reached, LCN_NOT_MAPPED, endVcn - reached});
    out.push_back({endVcn, endLcn, 0});
    RunlistElement* merged = ntfs_runlist_array::NewArray(out);
    if (!merged) {
        ReportEngineMessage("Merge run list failed.");
        ntfs_error_code = NTFS_ENOMEM;
        return nullptr;
    }
    // Both inputs are freed only once the merged array exists, so each failure above leaves them
    // intact.
    ntfs_free(dst);
    ntfs_free(src);
    return merged;
}

// Returns a disk cluster or a negative code: with {0, 300, 10}, VCN 4 gives 304, while a hole or
// unmapped run gives its own code. LCN_NOT_MAPPED means that loading a fragment may help,
// LCN_ENOENT that the VCN is outside the list.
int64_t ntfs_runlist_vcn_to_lcn(const RunlistElement* rl, int64_t vcn) {
    if (vcn < 0) return LCN_INVALID;
    if (!rl) return LCN_NOT_MAPPED;
    if (vcn < rl[0].vcn) return LCN_ENOENT;
    int i = 0;
    for (; rl[i].length != 0; ++i) {
        if (vcn < rl[i + 1].vcn) {
            if (rl[i].lcn >= 0) return rl[i].lcn + (vcn - rl[i].vcn);
            return rl[i].lcn;
        }
    }
    // Past the last run the closing element tells whether the end is known or more may be loaded.
    return rl[i].lcn < 0 ? rl[i].lcn : LCN_ENOENT;
}

namespace {

// Mapping a fragment of $MFT's runlist may need an extent record of $MFT, whose reading may need
// another fragment: a damaged list can make that chain go round. Real volumes nest two deep at most.
thread_local int g_mapNesting = 0;
constexpr int kMaxMapNesting = 8;

// Counts by scope, so every return from ntfs_map_runlist_part lowers the count again.
struct MapNesting {
    MapNesting() { ++g_mapNesting; }
    ~MapNesting() { --g_mapNesting; }
};

}  // namespace

// Loads the fragment that covers vcn and merges it into na->runlist. That may replace the array,
// so pointers into the old one must not be kept. 0 is also returned for a VCN past the known end,
// so the caller has to look again.
int ntfs_map_runlist_part(NtfsAttr* na, int64_t vcn, int64_t partitionOffset) {
    int64_t lcn = ntfs_runlist_vcn_to_lcn(na->runlist, vcn);
    if (lcn >= 0 || lcn == LCN_SPARSE_HOLE || lcn == LCN_ENOENT) return 0;
    // Counted only after the quick exit above, so lookups already answered do not use up the
    // limit.
    MapNesting nesting;
    if (g_mapNesting > kMaxMapNesting) {
        ReportEngineMessage("Corrupt attribute list: a runlist fragment is needed to read itself.\n");
        ntfs_error_code = NTFS_EIO;
        return -1;
    }
    NtfsSearchContext* ctx = ntfs_new_search_ctx(na->inode, nullptr);
    if (!ctx) return -1;
    int result = -1;
    if (ntfs_lookup_attr(na->type, na->name, na->nameLength, 0, vcn, nullptr, 0, ctx, partitionOffset) == 0) {
        RunlistElement* rl = ntfs_decompress_mapping_pairs(na->inode->volume, ctx->attr, ntfs_attr_space(ctx),
                                                           na->runlist);
        if (rl) {
            // The merge has freed the old array by now, so the attribute must take the new one at
            // once.
            na->runlist = rl;
            result = 0;
        }
    }
    ntfs_free(ctx);
    return result;
}

// The returned pointer lies inside na->runlist: it must not be freed and holds only until the
// runlist next changes. A hole counts as found. NTFS_ENOENT means past the end, NTFS_EIO that the
// mapping could not be had.
RunlistElement* ntfs_find_run_for_vcn(NtfsAttr* na, int64_t vcn, int64_t partitionOffset) {
    if (!na || !(na->state & NA_NON_RESIDENT) || vcn < 0) {
        ntfs_error_code = NTFS_EINVAL;
        return nullptr;
    }
    // Looks, loads the missing fragment, and looks once more; a VCN still unmapped after that ends
    // in NTFS_EIO instead of another try.
    for (int round = 0; round < 2; ++round) {
        // Stays unmapped, and so leads to a load, when there is no runlist yet or vcn lies before
        // its first run.
        int64_t stop = LCN_NOT_MAPPED;
        if (na->runlist && vcn >= na->runlist[0].vcn) {
            RunlistElement* rl = na->runlist;
            int i = 0;
            for (; rl[i].length != 0; ++i) {
                if (vcn < rl[i + 1].vcn) break;
            }
            if (rl[i].length != 0 && rl[i].lcn >= LCN_SPARSE_HOLE) return &rl[i];
            stop = rl[i].length == 0 && rl[i].lcn >= 0 ? LCN_ENOENT : rl[i].lcn;
        }
        if (stop == LCN_INVALID) {
            ntfs_error_code = NTFS_EINVAL;
            return nullptr;
        }
        if (stop == LCN_ENOENT) {
            ntfs_error_code = NTFS_ENOENT;
            return nullptr;
        }
        if (stop != LCN_NOT_MAPPED) {
            ntfs_error_code = NTFS_EIO;
            return nullptr;
        }
        if (round == 1) break;
        if (ntfs_map_runlist_part(na, vcn, partitionOffset) != 0) {
            // To callers these two codes mean a bad argument and the end of the attribute. A
            // failed load must not pass for either, so it becomes an I/O error.
            if (ntfs_error_code == NTFS_EINVAL || ntfs_error_code == NTFS_ENOENT) ntfs_error_code = NTFS_EIO;
            return nullptr;
        }
    }
    ntfs_error_code = NTFS_EIO;
    return nullptr;
}
