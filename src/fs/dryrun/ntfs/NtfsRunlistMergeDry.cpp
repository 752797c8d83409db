// The write-free runlist merge: a fragment's runs placed into the runlist held for the attribute by
// one of four placements (after, before, in place of or inside a destination run), then the known end
// carried over; built on the engine's element helpers under their write-free names.
#include <climits>
#include <vector>

#include "base/ProcessServices.h"
#include "fs/dryrun/ntfs/NtfsEngineDry.h"
#include "fs/dryrun/ntfs/NtfsResizeDry.h"

namespace {

// A missing runlist is refused with the placement's own message; an empty source or a position the
// placement cannot use (`lastLoc` is the highest usable one) with a message naming the placement;
// so is a count whose sum would not fit the element counts.
bool Refused(const char* name, const runlistx* dst, int dsize, const runlistx* src, int ssize, int loc, int lastLoc) {
    if (!dst || !src) {
        ReportEngineMessage("Eeek. %s() invoked with NULL pointer!\n", name);
    } else if (dsize < 1 || ssize < 1 || loc < 0 || loc > lastLoc || ssize > INT_MAX / 2 - dsize) {
        ReportEngineMessage("%s(): position %d is outside a runlist of %d elements, or the source is empty.\n", name,
                            loc, dsize);
    } else {
        return false;
    }
    ntfs_error_code = NTFS_EINVAL;
    return true;
}

bool IsTerminator(const runlistx& run) { return run.length == 0; }

// A run that follows can be merged into the source's last run. The terminator never is: merging it
// would leave the array without an end.
bool MergesRight(const runlistx* dst, int dsize, const runlistx& last, int loc) {
    return loc + 1 < dsize && !IsTerminator(dst[loc + 1]) && ntfs_rl_are_mergeable_dry(&last, &dst[loc + 1]);
}

// An end that must follow the runs placed before it: a known end, or the terminator of any kind.
bool EndsTheList(const runlistx& run) { return run.lcn == LCN_ENOENT || IsTerminator(run); }

runlistx EndOf(const runlistx& run, int64_t lcn, int64_t length) { return {run.vcn + run.length, lcn, length}; }

}  // namespace

runlistx* ntfs_rl_append_dry(runlistx* dst, int dsize, const runlistx* src, int ssize, int loc) {
    if (Refused("ntfs_rl_append", dst, dsize, src, ssize, loc, dsize - 1)) return nullptr;
    std::vector<runlistx> s(src, src + ssize);
    const bool right = MergesRight(dst, dsize, s.back(), loc);
    if (right) ntfs_rl_merge_lengths_dry(&s.back(), &dst[loc + 1]);
    const int count = dsize + ssize - right;
    dst = ntfs_rl_resize_array_dry(dst, dsize, count);
    if (!dst) return nullptr;
    ntfs_rl_move_dry(dst, loc + ssize + 1, loc + 1 + right, dsize - (loc + 1 + right));
    ntfs_rl_copy_dry(dst, loc + 1, s.data(), 0, ssize);
    dst[loc].length = dst[loc + 1].vcn - dst[loc].vcn;
    const int after = loc + ssize + 1;
    if (after < count && EndsTheList(dst[after])) dst[after].vcn = dst[after - 1].vcn + dst[after - 1].length;
    return dst;
}

runlistx* ntfs_rl_insert_dry(runlistx* dst, int dsize, const runlistx* src, int ssize, int loc) {
    if (Refused("ntfs_rl_insert", dst, dsize, src, ssize, loc, dsize - 1)) return nullptr;
    bool left = false, disc = src[0].vcn > 0;
    if (loc > 0) {
        left = ntfs_rl_are_mergeable_dry(&dst[loc - 1], &src[0]);
        const int64_t reached = dst[loc - 1].vcn + dst[loc - 1].length + (left ? src[0].length : 0);
        disc = src[0].vcn > reached;
    }
    const int count = dsize + ssize - left + disc;
    dst = ntfs_rl_resize_array_dry(dst, dsize, count);
    if (!dst) return nullptr;
    if (left) ntfs_rl_merge_lengths_dry(&dst[loc - 1], &src[0]);
    const int marker = loc + ssize - left + disc;
    ntfs_rl_move_dry(dst, marker, loc, dsize - loc);
    ntfs_rl_copy_dry(dst, loc + disc, src, left, ssize - left);
    dst[marker].vcn = dst[marker - 1].vcn + dst[marker - 1].length;
    // A hole or unmapped run after the source now starts later; the terminator keeps its length 0.
    const bool stretchable = dst[marker].lcn == LCN_SPARSE_HOLE || dst[marker].lcn == LCN_NOT_MAPPED;
    if (stretchable && !IsTerminator(dst[marker]) && marker + 1 < count)
        dst[marker].length = dst[marker + 1].vcn - dst[marker].vcn;
    if (disc) {
        dst[loc] = loc == 0 ? runlistx{0, LCN_NOT_MAPPED, 0} : EndOf(dst[loc - 1], LCN_NOT_MAPPED, 0);
        dst[loc].length = dst[loc + 1].vcn - dst[loc].vcn;
    }
    return dst;
}

runlistx* ntfs_rl_replace_dry(runlistx* dst, int dsize, const runlistx* src, int ssize, int loc) {
    if (Refused("ntfs_rl_replace", dst, dsize, src, ssize, loc, dsize - 1)) return nullptr;
    std::vector<runlistx> s(src, src + ssize);
    const bool right = MergesRight(dst, dsize, s.back(), loc);
    const bool left = loc > 0 && ntfs_rl_are_mergeable_dry(&dst[loc - 1], &s[0]);
    const int grow = ssize - 1 - left - right;
    if (grow > 0) {
        dst = ntfs_rl_resize_array_dry(dst, dsize, dsize + grow);
        if (!dst) return nullptr;
    }
    if (right) ntfs_rl_merge_lengths_dry(&s.back(), &dst[loc + 1]);
    if (left) ntfs_rl_merge_lengths_dry(&dst[loc - 1], &s[0]);
    const int tail = loc + right + 1, marker = loc + ssize - left;
    ntfs_rl_move_dry(dst, marker, tail, dsize - tail);
    ntfs_rl_copy_dry(dst, loc, s.data(), left, ssize - left);
    if (dsize - tail > 0 && EndsTheList(dst[marker]))
        dst[marker].vcn = dst[marker - 1].vcn + dst[marker - 1].length;
    return dst;
}

runlistx* ntfs_rl_split_dry(runlistx* dst, int dsize, const runlistx* src, int ssize, int loc) {
    // Only a run with clusters can be split: the terminator has none.
    if (Refused("ntfs_rl_split", dst, dsize, src, ssize, loc, dsize - 2)) return nullptr;
    dst = ntfs_rl_resize_array_dry(dst, dsize, dsize + ssize + 1);
    if (!dst) return nullptr;
    ntfs_rl_move_dry(dst, loc + 1 + ssize, loc, dsize - loc);
    ntfs_rl_copy_dry(dst, loc + 1, src, 0, ssize);
    dst[loc].length = dst[loc + 1].vcn - dst[loc].vcn;
    // The rest of the split run resumes after the source, at the matching cluster when it has any.
    runlistx& rest = dst[loc + ssize + 1];
    const int64_t start = dst[loc + ssize].vcn + dst[loc + ssize].length;
    if (rest.lcn >= 0) rest.lcn += start - rest.vcn;
    rest.vcn = start;
    rest.length = dst[loc + ssize + 2].vcn - rest.vcn;
    return dst;
}

namespace {

// Without a destination the source is the runlist, from VCN 0 on: a source that starts later gets an
// unmapped run in front. None when it cannot grow (the source stays with its holder).
runlistx* MergeSourceFromVcnZero(runlistx* src) {
    if (src[0].vcn == 0) return src;
    const int count = ntfs_runlist_count_dry(src);
    runlistx* grown = ntfs_rl_resize_array_dry(src, count, count + 1);
    if (!grown) return nullptr;
    ntfs_rl_move_dry(grown, 1, 0, count);
    grown[0] = {0, LCN_NOT_MAPPED, grown[1].vcn};
    return grown;
}

int MergeEndIndex(const runlistx* rl, int from) {
    while (rl[from].length != 0) ++from;
    return from;
}

// A destination run with clusters of its own in the VCNs the source maps: laying the source over it
// would drop those clusters from the attribute.
bool MergeOverlapsClusters(const runlistx* dst, int from, int64_t firstVcn, int64_t endVcn) {
    for (int i = from; dst[i].length != 0 && dst[i].vcn < endVcn; ++i)
        if (dst[i].lcn >= 0 && dst[i].vcn + dst[i].length > firstVcn) return true;
    return false;
}

// The source's end was known (its end marker): the merged runlist ends there too. Should the array
// not grow, the runlist ends where it is, with an unmapped end, which lookups take for "not loaded".
runlistx* MergeCarryEndMarker(runlistx* rl, int64_t markerVcn) {
    const int end = MergeEndIndex(rl, 0);
    if (rl[end].vcn > markerVcn) return rl;
    if (rl[end].vcn == markerVcn) {
        ReportEngineMessage("Old marker = %lli, replacing with LCN_ENOENTx.\n", static_cast<long long>(rl[end].lcn));
        rl[end].lcn = LCN_ENOENT;
        return rl;
    }
    // An unmapped run reaches the marker: the one before a known end is stretched, else the end
    // element itself becomes it.
    const bool stretch = rl[end].lcn == LCN_ENOENT && end > 0 && rl[end - 1].lcn == LCN_NOT_MAPPED;
    const int gap = stretch ? end - 1 : end;
    runlistx* grown = ntfs_rl_resize_array_dry(rl, end + 1, gap + 2);
    if (!grown) {
        rl[end].lcn = LCN_NOT_MAPPED;
        return rl;
    }
    grown[gap] = {grown[gap].vcn, LCN_NOT_MAPPED, markerVcn - grown[gap].vcn};
    grown[gap + 1] = {markerVcn, LCN_ENOENT, 0};
    return grown;
}

}  // namespace

runlistx* ntfs_runlists_merge_dry(runlistx* dst, runlistx* src) {
    if (!src) return dst;
    if (!dst) return MergeSourceFromVcnZero(src);
    int first = 0;  // the source's first run that is not merely "not loaded"
    while (src[first].length != 0 && src[first].lcn < LCN_SPARSE_HOLE) ++first;
    if (src[first].length == 0) {
        ReportEngineMessage("Eeek! ntfs_runlists_merge() received entirely unmapped source runlistx.\n");
        ntfs_error_code = NTFS_EINVAL;
        return nullptr;
    }
    const int64_t firstVcn = src[first].vcn;
    int at = 0;  // the destination run the source starts in, or its end
    while (dst[at].length != 0 && dst[at].vcn + dst[at].length <= firstVcn) ++at;
    const int srcEnd = MergeEndIndex(src, first), dstEnd = MergeEndIndex(dst, at);
    int last = srcEnd;  // the source's last element that is not merely "not loaded"
    while (src[last].lcn < LCN_SPARSE_HOLE) --last;
    if (MergeOverlapsClusters(dst, at, firstVcn, src[last].vcn + src[last].length)) {
        ReportEngineMessage("Run lists overlap. Cannot merge!\n");
        ntfs_error_code = NTFS_ERANGE;
        return nullptr;
    }
    const bool marker = src[srcEnd].lcn == LCN_ENOENT;
    const runlistx& d = dst[at];
    const runlistx& srcLastRun = src[srcEnd - 1];
    const bool start = d.lcn < LCN_NOT_MAPPED || d.vcn == firstVcn;
    bool finish = d.lcn >= LCN_NOT_MAPPED && d.vcn + d.length <= srcLastRun.vcn + srcLastRun.length;
    int count = last - first + 1;
    if (finish && d.length == 0 && last < srcEnd) ++count;  // the source's end element comes along
    if (marker && d.vcn + d.length > srcLastRun.vcn) finish = false;
    runlistx* (*place)(runlistx*, int, const runlistx*, int, int) =
        start ? (finish ? ntfs_rl_replace_dry : ntfs_rl_insert_dry) : (finish ? ntfs_rl_append_dry : ntfs_rl_split_dry);
    runlistx* merged = place(dst, dstEnd + 1, src + first, count, at);
    if (!merged) {
        ReportEngineMessage("Merge run list failed.");
        return nullptr;
    }
    const int64_t markerVcn = src[srcEnd].vcn;
    ntfs_free(src);
    return marker ? MergeCarryEndMarker(merged, markerVcn) : merged;
}
