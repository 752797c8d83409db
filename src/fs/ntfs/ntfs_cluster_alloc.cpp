// The cluster bitmap on the write side: clusters allocated as runlists by a zone policy that keeps
// the area after $MFT for $MFT's own growth, runs of bits set and cleared in any bitmap attribute,
// clusters freed from a VCN on, runlists cut at a VCN, and two questions about runlists.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/ntfs_fail.h"
#include "fs/ntfs/ntfs_runlist_array.h"

namespace {

// Finds clear bits in the volume's cluster bitmap, sets them for new runlists and clears them
// again. ntfs_allocate_clusters sends ScanRange through one zone after another; ScanRange sets
// bits window by window and collects the clusters in a ClusterSearch, whose runs are freed again
// on failure. The zone bounds and cursors in NtfsVolumeRecord carry over from one call to the
// next. Both freeing functions end in ntfs_write_bitmap_run. Runlists are arrays ended by an
// element of length 0, and the walks here stop only there.
constexpr int64_t kClusterBitmapWindow = 8192;
constexpr int kMftZone = 1, kDataZone1 = 2, kDataZone2 = 4;

using ntfs_write::Fail;

// The allocator's search over one volume: the zone being scanned and the runs taken so far.
struct ClusterSearch {
    NtfsVolumeRecord* vol;
    int64_t partitionOffset;
    int64_t startVcn;
    int64_t wanted;
    std::vector<RunlistElement> runs;
    int64_t taken = 0;

    // A cluster that directly follows the last run lengthens it; any other starts a run at the
    // next VCN. With startVcn 10, taking LCNs 100, 101 and 200 gives {10, 100, 2} and {12, 200,
    // 1}.
    void Take(int64_t lcn) {
        if (!runs.empty() && runs.back().lcn + runs.back().length == lcn) {
            ++runs.back().length;
        } else {
            int64_t vcn = runs.empty() ? startVcn : runs.back().vcn + runs.back().length;
            runs.push_back({vcn, lcn, 1});
        }
        ++taken;
    }
    // -1 means nothing is taken yet, and UpdateCursor then leaves the cursors alone.
    int64_t EndOfLastRun() const { return runs.empty() ? -1 : runs.back().lcn + runs.back().length; }
};

// Cursor rule of the zone being left (or finished), T the end of the last run, I the zone's initial position.
void UpdateCursor(NtfsVolumeRecord* vol, int zone, int64_t t, int64_t initial) {
    if (t < 0) return;
    switch (zone) {
    case kMftZone:
        // At the zone's end the cursor wraps to mftLcn, or to 0 once the zone has been given up.
        // Otherwise it moves to t, but never backwards when the scan began before it: with
        // mftZonePos 500, a scan from 300 that ends at 350 leaves it at 500.
        if (t >= vol->mftZoneEnd)
            vol->mftZonePos = vol->mftZoneEnd == 0 ? 0 : vol->mftLcn;
        else if ((initial >= vol->mftZonePos || t > vol->mftZonePos) && t >= vol->mftLcn)
            vol->mftZonePos = t;
        break;
    case kDataZone1:
        if (t >= vol->clusterCount)
            vol->dataZone1Pos = vol->mftZoneEnd;
        else if ((initial >= vol->dataZone1Pos || t > vol->dataZone1Pos) && t >= vol->mftZoneEnd)
            vol->dataZone1Pos = t;
        break;
    default:
        if (t >= vol->mftZoneStart)
            vol->dataZone2Pos = 0;
        else if (initial >= vol->dataZone2Pos || t > vol->dataZone2Pos)
            vol->dataZone2Pos = t;
        break;
    }
}

// kZoneEnd means the range or the bitmap ran out with clusters still wanted; the runs taken so far
// stay in the search.
enum class PassResult { kDone, kZoneEnd, kError };

// Scans [from, end) of the cluster bitmap for clear bits, taking them until enough are taken.
PassResult ScanRange(ClusterSearch& search, int64_t from, int64_t end, uint8_t* window, int64_t* next) {
    NtfsVolumeRecord* vol = search.vol;
    int64_t position = from;
    while (position < end) {
        int64_t got = ntfs_read_attr(vol->bitmapData, position / 8, kClusterBitmapWindow, window, search.partitionOffset);
        if (got < 0) return PassResult::kError;
        if (got == 0) break;
        // The read began at the byte holding position, so bits are numbered from that byte's first
        // cluster: position 21 reads from byte 2, with base 16 and first tested bit 5.
        const int64_t base = position & ~int64_t{7};
        bool changed = false;
        bool done = false;
        for (int64_t bit = position & 7; bit < got * 8 && base + bit < end; ++bit) {
            uint8_t& byte = window[bit / 8];
            if (byte == 0xFF && bit % 8 == 0) {
                bit += 7;
                continue;
            }
            if (byte & (1u << (bit % 8))) continue;
            byte = static_cast<uint8_t>(byte | (1u << (bit % 8)));
            changed = true;
            search.Take(base + bit);
            if (search.taken == search.wanted) {
                *next = base + bit + 1;
                done = true;
                break;
            }
        }
        // The next read reuses the buffer, so taken bits are written back first, to the same
        // offset and for the same got bytes. A short write without an error of its own counts as
        // NTFS_EIO.
        if (changed) {
            int64_t wrote = ntfs_pwrite_attr(vol->bitmapData, position / 8, got, window, search.partitionOffset);
            if (wrote != got) {
                int32_t error = wrote < 0 ? ntfs_error_code : NTFS_EIO;
                ReportEngineMessage(done ? "Bitmap writeback failed in done code path with error code %i.\n"
                                         : "Bitmap writeback failed in read next buffer code path with error code %i.\n",
                                    error);
                ntfs_error_code = error;
                return PassResult::kError;
            }
        }
        if (done) return PassResult::kDone;
        position = base + got * 8;
    }
    return PassResult::kZoneEnd;
}

}  // namespace

// Returns a terminated runlist of exactly count clusters from startVcn on, or null. zoneKind 0
// asks for MFT clusters and 1 for data, and startLcn -1 starts at a zone's cursor. The result may
// be scattered over several runs and zones.
RunlistElement* ntfs_allocate_clusters(NtfsVolumeRecord* vol, int64_t startVcn, int64_t count, int64_t startLcn,
                                       int zoneKind, int64_t partitionOffset) {
    if (!vol || count < 0 || startLcn < -1 || !vol->bitmapData || (zoneKind != 0 && zoneKind != 1)) {
        Fail(NTFS_EINVAL, UiTextOrEmpty(kUiTextInvalidArguments));
        return nullptr;
    }
    if (count == 0) {
        auto* rl = static_cast<RunlistElement*>(ntfs_malloc(ntfs_runlist_array::kStepBytes));
        if (!rl) {
            ntfs_error_code = NTFS_ENOMEM;
            return nullptr;
        }
        rl[0] = {startVcn, LCN_NOT_MAPPED, 0};
        return rl;
    }
    std::vector<uint8_t> window(kClusterBitmapWindow);
    ClusterSearch search{vol, partitionOffset, startVcn, count, {}};
    const bool mftRequest = zoneKind == 0;
    // Where the scan starts and which zone it is in (pass 2 scans the part of a zone before its start).
    int64_t zoneStart;
    // A hint counts only where the request may begin: a data hint inside the MFT zone moves to its
    // end, and an MFT hint outside the zone falls back to mftLcn. With a zone of [1000, 1800), a
    // data hint of 1200 starts at 1800.
    if (startLcn < 0)
        zoneStart = mftRequest ? vol->mftZonePos : vol->dataZone1Pos;
    else if (!mftRequest && startLcn >= vol->mftZoneStart && startLcn < vol->mftZoneEnd)
        zoneStart = vol->mftZoneEnd;
    else if (mftRequest && (startLcn < vol->mftZoneStart || startLcn >= vol->mftZoneEnd))
        zoneStart = vol->mftZoneEnd == 0 ? 0 : vol->mftLcn;
    else
        zoneStart = startLcn;
    int zone;
    int zonesDone = 0;
    if (mftRequest) {
        zone = kMftZone;
    } else {
        // Counting the MFT zone as done keeps a data request out of it; such a request gets those
        // clusters only after the zone shrinks and they fall to data zone 1.
        zonesDone = kMftZone;
        zone = zoneStart >= vol->mftZoneEnd ? kDataZone1 : kDataZone2;
    }
    auto zoneFirst = [&](int z) { return z == kMftZone ? vol->mftZoneStart : (z == kDataZone1 ? vol->mftZoneEnd : 0); };
    auto zoneLast = [&](int z) { return z == kMftZone ? vol->mftZoneEnd : (z == kDataZone1 ? vol->clusterCount : vol->mftZoneStart); };
    int64_t initial = zoneStart;
    int64_t next = 0;
    // The error comes in by value, so freeing the runs can't replace it before it is stored. The
    // copied list needs a terminator for ntfs_free_runlist_clusters to stop at; after a failed
    // NewArray the runs already have one, and the second is not reached.
    auto failed = [&](int32_t error) -> RunlistElement* {
        // Whatever was taken goes back to the bitmap.
        if (!search.runs.empty()) {
            std::vector<RunlistElement> all = search.runs;
            all.push_back({all.back().vcn + all.back().length, LCN_NOT_MAPPED, 0});
            ntfs_free_runlist_clusters(vol, all.data(), partitionOffset);
        }
        ntfs_error_code = error;
        return nullptr;
    };
    // Each zone is scanned from its start to its end, then from its first cluster to its start; at
    // most one zone switch per zone and one halving of the MFT zone per its bits, so the loop ends.
    for (int round = 0; round < 256; ++round) {
        bool zoneEmpty = zoneFirst(zone) >= zoneLast(zone);
        if (zoneEmpty) {
            ReportEngineMessage("Empty zone, going to done_zones_check.\n");
        } else {
            int64_t end = zoneLast(zone);
            PassResult r = ScanRange(search, std::max(zoneStart, zoneFirst(zone)), end, window.data(), &next);
            if (r == PassResult::kDone) break;
            if (r == PassResult::kError) return failed(ntfs_error_code);
            if (zoneStart > zoneFirst(zone)) {
                r = ScanRange(search, zoneFirst(zone), std::min(zoneStart, end), window.data(), &next);
                if (r == PassResult::kDone) break;
                if (r == PassResult::kError) return failed(ntfs_error_code);
            }
        }
        zonesDone |= zone;
        UpdateCursor(vol, zone, search.EndOfLastRun(), initial);
        if (zonesDone != (kMftZone | kDataZone1 | kDataZone2)) {
            if (zone == kMftZone || zone == kDataZone2) {
                zone = (zonesDone & kDataZone1) ? kDataZone2 : kDataZone1;
            } else {
                zone = (zonesDone & kDataZone2) ? kMftZone : kDataZone2;
            }
            if (zone == kDataZone1) {
                if (vol->dataZone1Pos >= vol->clusterCount) vol->dataZone1Pos = vol->mftZoneEnd;
                zoneStart = initial = vol->dataZone1Pos;
            } else if (zone == kDataZone2) {
                if (vol->dataZone2Pos >= vol->mftZoneStart) vol->dataZone2Pos = 0;
                zoneStart = initial = vol->dataZone2Pos;
            } else {
                zoneStart = initial = vol->mftZonePos;
            }
            continue;
        }
        // Every zone is done: a data request gives up half of the MFT zone and scans the part given up.
        if (mftRequest || vol->mftZoneEnd - vol->mftZoneStart <= 0) {
            ReportEngineMessage("No free clusters left, going to err_ret.\n");
            return failed(NTFS_ENOSPC);
        }
        // A zone of [1000, 1800) becomes [1000, 1400), and data zone 1 is scanned again from 1400.
        // At length 1 half is 0 and the zone disappears: its bounds become 0, data zone 1 spans
        // the whole volume, and if that isn't enough the next check ends in NTFS_ENOSPC. The new
        // bounds stay in vol for later requests.
        int64_t half = (vol->mftZoneEnd - vol->mftZoneStart) / 2;
        if (half > 0) {
            vol->mftZoneEnd = vol->mftZoneStart + half;
        } else {
            vol->mftZoneStart = vol->mftZoneEnd = vol->dataZone2Pos = 0;
        }
        if (vol->mftZonePos >= vol->mftZoneEnd) vol->mftZonePos = vol->mftZoneEnd == 0 ? 0 : vol->mftLcn;
        zoneStart = initial = vol->dataZone1Pos = vol->mftZoneEnd;
        zone = kDataZone1;
        zonesDone &= ~kDataZone1;
    }
    if (search.taken != count) return failed(NTFS_ENOSPC);
    UpdateCursor(vol, zone, next, initial);
    search.runs.push_back({search.runs.back().vcn + search.runs.back().length, LCN_NOT_MAPPED, 0});
    RunlistElement* rl = ntfs_runlist_array::NewArray(search.runs);
    if (!rl) return failed(NTFS_ENOMEM);
    return rl;
}

int ntfs_write_bitmap_run(NtfsAttr* bitmap, int64_t startBit, int64_t count, int value, int64_t partitionOffset) {
    if (!bitmap || startBit < 0 || count < 0) return Fail(NTFS_EINVAL);
    // Whole bytes are filled; a partial byte at either end is read, patched and written back with them.
    while (count > 0) {
        const int64_t firstByte = startBit / 8;
        // The cap of 65528 bits is one byte short of the window, because a start inside a byte
        // spills over: from bit 7, that many bits end at bit 65534 in byte 8191, which fills all
        // 8192 bytes.
        const int64_t lastBit = startBit + std::min<int64_t>(count, (kClusterBitmapWindow - 1) * 8) - 1;
        const int64_t lastByte = lastBit / 8;
        const int64_t bytes = lastByte - firstByte + 1;
        uint8_t window[kClusterBitmapWindow];
        std::memset(window, value ? 0xFF : 0x00, static_cast<size_t>(bytes));
        const bool partialHead = startBit % 8 != 0;
        const bool partialTail = (lastBit + 1) % 8 != 0;
        if (partialHead && ntfs_read_attr(bitmap, firstByte, 1, window, partitionOffset) != 1) return Fail(NTFS_EIO);
        // A single byte that is partial at both ends is read once, as the head. Bits 2 to 4 need
        // just that read; bits 5 to 14 read byte 0 as head and byte 1 as tail. Without the reads,
        // the fill would overwrite the neighbouring clusters' bits.
        if (partialTail && (lastByte != firstByte || !partialHead) &&
            ntfs_read_attr(bitmap, lastByte, 1, window + bytes - 1, partitionOffset) != 1) {
            return Fail(NTFS_EIO, "Eeek! Read of last byte failed. Leaving inconsistent metadata.\n");
        }
        for (int64_t bit = startBit; bit <= lastBit; ++bit) {
            uint8_t& byte = window[bit / 8 - firstByte];
            const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
            byte = static_cast<uint8_t>(value ? byte | mask : byte & ~mask);
        }
        if (const int64_t wrote = ntfs_pwrite_attr(bitmap, firstByte, bytes, window, partitionOffset); wrote != bytes) {
            Fail(NTFS_EIO, "Eeek! Failed to write buffer to bitmap. Leaving inconsistent metadata.\n");
            // A write that left the bitmap's record torn says so.
            return ntfs_failure_of(wrote);
        }
        count -= lastBit - startBit + 1;
        startBit = lastBit + 1;
    }
    return 0;
}

int ntfs_set_bitmap_run(NtfsAttr* bitmap, int64_t startBit, int64_t count, int64_t partitionOffset) {
    return ntfs_write_bitmap_run(bitmap, startBit, count, 1, partitionOffset);
}

int ntfs_clear_bitmap_run(NtfsAttr* bitmap, int64_t startBit, int64_t count, int64_t partitionOffset) {
    return ntfs_write_bitmap_run(bitmap, startBit, count, 0, partitionOffset);
}

// A count of -1 frees up to the end of the runlist. The result is the number of clusters given
// back; holes use up count but add nothing, so 4 mapped and 6 sparse clusters with count 10 return
// 4.
int64_t ntfs_free_clusters(NtfsVolumeRecord* vol, NtfsAttr* na, int64_t startVcn, int64_t count,
                           int64_t partitionOffset) {
    if (!vol || !vol->bitmapData || !na || startVcn < 0 || count < -1) return Fail(NTFS_EINVAL);
    RunlistElement* run = ntfs_find_run_for_vcn(na, startVcn, partitionOffset);
    if (!run) return ntfs_error_code == NTFS_ENOENT ? 0 : -1;
    if (run->lcn < LCN_SPARSE_HOLE) return Fail(NTFS_EIO);
    // The start may fall inside a run: for {10, 500, 8} and startVcn 13, into is 3 and LCNs 503 to
    // 507 are freed, or just 503 and 504 with count 2.
    const int64_t into = startVcn - run->vcn;
    int64_t clusters = run->length - into;
    if (count != -1) clusters = std::min(clusters, count);
    int64_t freed = 0;
    if (run->lcn >= 0) {
        // The exact result goes up instead of a plain -1, because ntfs_write_bitmap_run uses it to
        // tell a torn record from other failures.
        if (const int cleared = ntfs_clear_bitmap_run(vol->bitmapData, run->lcn + into, clusters, partitionOffset);
            cleared != 0)
            return cleared;
        freed += clusters;
    }
    int64_t remaining = count == -1 ? -1 : count - clusters;
    for (++run; run->length != 0 && (count == -1 || remaining > 0); ++run) {
        if (run->lcn < LCN_SPARSE_HOLE) return Fail(NTFS_EIO);
        clusters = count == -1 ? run->length : std::min(run->length, remaining);
        if (run->lcn >= 0) {
            if (const int cleared = ntfs_clear_bitmap_run(vol->bitmapData, run->lcn, clusters, partitionOffset);
                cleared != 0) {
                // Kept across the message and put back after it, so that reporting can't replace
                // the cause the caller reads.
                int32_t keep = ntfs_error_code;
                ReportEngineMessage("Eeek!  bitmap clear run failed. Leaving inconsistent metadata!\n");
                Fail(keep);
                return cleared;
            }
            freed += clusters;
        }
        if (count != -1) remaining -= clusters;
    }
    if (count == -1 || remaining == 0) return freed;
    ReportEngineMessage("Eeek!  count still not zero (= %lli).  Leaving inconsistent metadata!\n",
                        static_cast<long long>(remaining));
    return Fail(NTFS_EIO);
}

// Passes over every negative LCN, where ntfs_free_clusters refuses those below LCN_SPARSE_HOLE. It
// stops at the first failure, with the earlier runs already freed.
int ntfs_free_runlist_clusters(NtfsVolumeRecord* vol, const RunlistElement* rl, int64_t partitionOffset) {
    if (!vol || !rl) return Fail(NTFS_EINVAL);
    for (; rl->length != 0; ++rl) {
        if (rl->lcn < 0) continue;
        if (const int cleared = ntfs_clear_bitmap_run(vol->bitmapData, rl->lcn, rl->length, partitionOffset);
            cleared != 0) {
            int32_t keep = ntfs_error_code;
            ReportEngineMessage("Eeek! Deallocation of clusters failed.\n");
            Fail(keep);
            return cleared;
        }
    }
    return 0;
}

// Makes newEndVcn the first VCN past the runlist. With {0, 100, 4}, {4, 200, 6} and a terminator
// at 10, a cut at 7 shortens the second run to 3 and ends the list at 7. No bitmap bits are
// cleared, so clusters past the cut must be freed while the list still holds them.
int ntfs_truncate_runlist(NtfsAttr* na, int64_t newEndVcn) {
    if (!na || !na->runlist) return Fail(NTFS_EINVAL);
    RunlistElement* rl = na->runlist;
    if (newEndVcn < rl[0].vcn) return Fail(NTFS_EIO, "Eeek! start_vcn lies outside front of runlist! Aborting.\n");
    int i = 0;
    while (rl[i].length != 0 && newEndVcn >= rl[i + 1].vcn) ++i;
    // The search ran to the terminator: a cut exactly there only marks it LCN_ENOENT, and one
    // beyond it is refused.
    if (rl[i].length == 0) {
        if (newEndVcn == rl[i].vcn) {
            rl[i].lcn = LCN_ENOENT;
            return 0;
        }
        return Fail(NTFS_EIO, "Weird!  Asking to truncate already truncated runlist?!?  Abort.\n");
    }
    if (newEndVcn < rl[i].vcn) return Fail(NTFS_EIO, "Eeek!  start_vcn < rl->vcn!  Aborting.\n");
    int end = i;
    rl[i].length = newEndVcn - rl[i].vcn;
    if (rl[i].length != 0) end = i + 1;
    // Worked out before the next line overwrites the element it looks at.
    const bool wasTerminator = rl[end].length == 0 && end == ntfs_runlist_count(rl) - 1;
    rl[end] = {newEndVcn, LCN_ENOENT, 0};
    if (!wasTerminator) {
        const size_t bytes = ntfs_runlist_array::BytesFor(static_cast<size_t>(end) + 1);
        auto* smaller = static_cast<RunlistElement*>(ntfs_malloc(bytes));
        // Without the smaller array the old one stays in use, already cut at the right place. With
        // it the old array is freed, so pointers into the runlist must be fetched again.
        if (smaller) {
            std::memcpy(smaller, rl, (static_cast<size_t>(end) + 1) * sizeof(RunlistElement));
            ntfs_free(rl);
            na->runlist = smaller;
        }
    }
    return 0;
}

// Holes take no space: runs of 4 mapped, 6 sparse and 2 mapped clusters of 4096 bytes give 24576.
int64_t ntfs_runlist_real_size(const NtfsVolumeRecord* vol, const RunlistElement* rl) {
    if (!rl || !vol) return Fail(NTFS_EINVAL, UiTextOrEmpty(kUiTextInvalidArguments));
    int64_t clusters = 0;
    for (; rl->length != 0; ++rl) {
        if (rl->lcn >= 0) clusters += rl->length;
        else if (rl->lcn != LCN_SPARSE_HOLE) return Fail(NTFS_EINVAL, "Received unmapped runlist.\n");
    }
    return clusters * vol->clusterSize;
}

// The first hole settles the answer as 1, so an unmapped run fails the call only when it comes
// before any hole; 0 means every run has clusters on the disk.
int ntfs_runlist_is_sparse(const RunlistElement* rl) {
    if (!rl) return Fail(NTFS_EINVAL, UiTextOrEmpty(kUiTextInvalidArguments));
    for (; rl->length != 0; ++rl) {
        if (rl->lcn >= 0) continue;
        if (rl->lcn == LCN_SPARSE_HOLE) return 1;
        return Fail(NTFS_EINVAL, "Received unmapped runlist.\n");
    }
    return 0;
}
