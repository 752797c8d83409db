// The four placements of a source runlist into a destination array, done in place on the array with
// the engine's element helpers. They touch memory only, so no write-free scope is needed.
#include <climits>
#include <vector>

#include "base/ProcessServices.h"
#include "fs/dryrun/ntfs/NtfsEngineDry.h"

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
    return loc + 1 < dsize && !IsTerminator(dst[loc + 1]) && ntfs_rl_are_mergeable(&last, &dst[loc + 1]);
}

// An end that must follow the runs placed before it: a known end, or the terminator of any kind.
bool EndsTheList(const runlistx& run) { return run.lcn == LCN_ENOENT || IsTerminator(run); }

runlistx EndOf(const runlistx& run, int64_t lcn, int64_t length) { return {run.vcn + run.length, lcn, length}; }

}  // namespace

runlistx* ntfs_rl_append_dry(runlistx* dst, int dsize, const runlistx* src, int ssize, int loc) {
    if (Refused("ntfs_rl_append", dst, dsize, src, ssize, loc, dsize - 1)) return nullptr;
    std::vector<runlistx> s(src, src + ssize);
    const bool right = MergesRight(dst, dsize, s.back(), loc);
    if (right) s.back().length += dst[loc + 1].length;
    const int count = dsize + ssize - right;
    dst = ntfs_rl_realloc(dst, dsize, count);
    if (!dst) return nullptr;
    ntfs_rl_move_elements(dst, loc + ssize + 1, loc + 1 + right, dsize - (loc + 1 + right));
    ntfs_rl_copy_elements(dst, loc + 1, s.data(), 0, ssize);
    dst[loc].length = dst[loc + 1].vcn - dst[loc].vcn;
    const int after = loc + ssize + 1;
    if (after < count && EndsTheList(dst[after])) dst[after].vcn = dst[after - 1].vcn + dst[after - 1].length;
    return dst;
}

runlistx* ntfs_rl_insert_dry(runlistx* dst, int dsize, const runlistx* src, int ssize, int loc) {
    if (Refused("ntfs_rl_insert", dst, dsize, src, ssize, loc, dsize - 1)) return nullptr;
    bool left = false, disc = src[0].vcn > 0;
    if (loc > 0) {
        left = ntfs_rl_are_mergeable(&dst[loc - 1], &src[0]);
        const int64_t reached = dst[loc - 1].vcn + dst[loc - 1].length + (left ? src[0].length : 0);
        disc = src[0].vcn > reached;
    }
    const int count = dsize + ssize - left + disc;
    dst = ntfs_rl_realloc(dst, dsize, count);
    if (!dst) return nullptr;
    if (left) dst[loc - 1].length += src[0].length;
    const int marker = loc + ssize - left + disc;
    ntfs_rl_move_elements(dst, marker, loc, dsize - loc);
    ntfs_rl_copy_elements(dst, loc + disc, src, left, ssize - left);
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
    const bool left = loc > 0 && ntfs_rl_are_mergeable(&dst[loc - 1], &s[0]);
    const int grow = ssize - 1 - left - right;
    if (grow > 0) {
        dst = ntfs_rl_realloc(dst, dsize, dsize + grow);
        if (!dst) return nullptr;
    }
    if (right) s.back().length += dst[loc + 1].length;
    if (left) dst[loc - 1].length += s[0].length;
    const int tail = loc + right + 1, marker = loc + ssize - left;
    ntfs_rl_move_elements(dst, marker, tail, dsize - tail);
    ntfs_rl_copy_elements(dst, loc, s.data(), left, ssize - left);
    if (dsize - tail > 0 && EndsTheList(dst[marker]))
        dst[marker].vcn = dst[marker - 1].vcn + dst[marker - 1].length;
    return dst;
}

runlistx* ntfs_rl_split_dry(runlistx* dst, int dsize, const runlistx* src, int ssize, int loc) {
    // Only a run with clusters can be split: the terminator has none.
    if (Refused("ntfs_rl_split", dst, dsize, src, ssize, loc, dsize - 2)) return nullptr;
    dst = ntfs_rl_realloc(dst, dsize, dsize + ssize + 1);
    if (!dst) return nullptr;
    ntfs_rl_move_elements(dst, loc + 1 + ssize, loc, dsize - loc);
    ntfs_rl_copy_elements(dst, loc + 1, src, 0, ssize);
    dst[loc].length = dst[loc + 1].vcn - dst[loc].vcn;
    // The rest of the split run resumes after the source, at the matching cluster when it has any.
    runlistx& rest = dst[loc + ssize + 1];
    const int64_t start = dst[loc + ssize].vcn + dst[loc + ssize].length;
    if (rest.lcn >= 0) rest.lcn += start - rest.vcn;
    rest.vcn = start;
    rest.length = dst[loc + ssize + 2].vcn - rest.vcn;
    return dst;
}
