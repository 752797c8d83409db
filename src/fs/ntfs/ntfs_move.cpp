// Moving a whole NTFS volume to a new start on the same disk: its clusters in use are copied in
// blocks of up to 409,600 bytes, in the order that never overwrites a cluster not yet copied.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "util/BitMath.h"
#include "util/PageBuffer.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsResize.h"
#include "fs/ntfs/ntfs_report.h"

namespace {

constexpr int64_t kBlockBytes = 409600;

constexpr const char* kWriteFailed = "Write destination device failed in move ntfs volume.";
// Said when the blocks written over the old place, after a stop, a failed write or a failed read,
// could not all be copied back: the volume at its old place is then not whole. After a stop or a
// failed write it follows the write message; a failed read has said its own.
constexpr const char* kNotCopiedBack = "The blocks written over the old place could not be copied back.";

// Mounts the volume at the old place; null (after the message) on failure, also for a volume that
// runs past its partition's or the device's end, whose cluster count would size the scan's bitmap
// and whose copy would reach past the partition at the new place.
NtfsVolumeRecord* MountOld(HANDLE disk, int64_t oldOffset, int64_t partitionSectors, uint32_t bytesPerSector) {
    if (!ntfs_volume_within_device(disk, oldOffset, partitionSectors, bytesPerSector)) return nullptr;
    NtfsVolumeRecord* vol = ntfs_mount_volume(disk, oldOffset);
    if (!vol) ReportEngineMessage("Open device failed in move ntfs volume.");
    return vol;
}

// Scans the mounted volume's bitmap into check; false (after the message) on failure.
bool ScanAllocation(NtfsVolumeRecord* vol, int64_t oldOffset, NtfsAllocationCheck* check) {
    ntfs_report::SetStepText("Checking cluster allocation.");
    // The move copies what $Bitmap calls in use: a $Bitmap that disagrees with the records would leave
    // clusters of live files behind.
    if (ntfs_scan_cluster_allocation(vol, check, ntfs_bitmap_clusters, oldOffset, 0, 0) == 0 &&
        ntfs_verify_cluster_allocation(vol, oldOffset) == 0)
        return true;
    ntfs_bitmap_release(&check->bitmap);
    ReportEngineMessage("Check cluster allocation error. please click MENU 'Partition - Check file system' to fix "
                        "the problem and try again.");
    return false;
}

// Mounts and scans; null (after the message, the volume unmounted) on failure.
NtfsVolumeRecord* MountAndScan(HANDLE disk, int64_t oldOffset, int64_t partitionSectors, uint32_t bytesPerSector,
                               NtfsAllocationCheck* check) {
    NtfsVolumeRecord* vol = MountOld(disk, oldOffset, partitionSectors, bytesPerSector);
    if (vol && !ScanAllocation(vol, oldOffset, check)) {
        ntfs_unmount_volume(vol, oldOffset);
        return nullptr;
    }
    return vol;
}

constexpr size_t kHiddenSectorsAt = 0x1C;

// The boot sectors as they are before the move, one whole sector each.
struct KeptBootSectors {
    int64_t sectorBytes = 0;
    std::vector<uint8_t> boot;    // empty when it cannot be read
    std::vector<uint8_t> backup;  // as read at the old place, for a give-back; empty when it cannot be read
    int64_t backupAt = 0;         // the backup's position from the volume's start; 0: the volume has none
};

// Reads the boot sector and its backup at byteOffset. The backup lies one sector past the sectors the
// boot sector counts; past the partition (partitionBytes, 0: not known) or the device the volume has
// none, and the move writes nothing there.
KeptBootSectors KeepBootSectors(HANDLE disk, int64_t byteOffset, int64_t sectorBytes, int64_t partitionBytes) {
    KeptBootSectors kept;
    kept.sectorBytes = sectorBytes;
    kept.boot.assign(static_cast<size_t>(sectorBytes), 0);
    if (ntfs_read_raw(disk, byteOffset, sectorBytes, kept.boot.data(), 0) != sectorBytes) {
        kept.boot.clear();
        return kept;
    }
    const int64_t at = static_cast<int64_t>(le::U64(kept.boot.data() + 0x28) & 0x7FFFFFFFFFFFull) * sectorBytes;
    LARGE_INTEGER device{};
    if (at <= 0 || (partitionBytes > 0 && at + sectorBytes > partitionBytes) ||
        (GetFileSizeEx(disk, &device) && byteOffset + at + sectorBytes > device.QuadPart))
        return kept;
    kept.backupAt = at;
    kept.backup.assign(static_cast<size_t>(sectorBytes), 0);
    // An old backup that cannot be read is no failure (the new one is made from the boot sector), so
    // the read says nothing.
    if (ntfs_read_raw_unreported(disk, byteOffset + at, sectorBytes, kept.backup.data(), 0) != sectorBytes)
        kept.backup.clear();
    return kept;
}

// The boot sector counts the sectors before the volume, and a system volume is started from there:
// the moved volume's boot sector and its backup get the new start.
void SetHiddenSectors(uint8_t* boot, int64_t byteOffset, int64_t sectorBytes) {
    const uint64_t start = static_cast<uint64_t>(byteOffset / sectorBytes);
    if (start <= 0xFFFFFFFFull) le::Put32(boot + kHiddenSectorsAt, static_cast<uint32_t>(start));
}

// After the clusters: the boot sector at the new place (copied with cluster 0) gets its new start,
// and the backup read before the copy is written behind the volume with the same start (the kept
// backup stays as it was, for a give-back). An old backup that could not be read, or is no NTFS boot
// sector, is made anew from the boot sector, whose copy it is: the volume at the new place has both.
bool PlaceBootSectors(HANDLE disk, int64_t newOffset, const KeptBootSectors& kept) {
    const int64_t sectorBytes = kept.sectorBytes;
    std::vector<uint8_t> boot(static_cast<size_t>(sectorBytes));
    if (ntfs_read_raw(disk, newOffset, sectorBytes, boot.data(), 0) != sectorBytes) return false;
    SetHiddenSectors(boot.data(), newOffset, sectorBytes);
    if (ntfs_write_raw(disk, newOffset, sectorBytes, boot.data(), 0) != sectorBytes) return false;
    if (kept.backupAt == 0) return true;
    const bool backupValid = !kept.backup.empty() && std::memcmp(kept.backup.data() + 3, "NTFS", 4) == 0;
    std::vector<uint8_t> moved = backupValid ? kept.backup : boot;
    SetHiddenSectors(moved.data(), newOffset, sectorBytes);
    return ntfs_write_raw(disk, newOffset + kept.backupAt, sectorBytes, moved.data(), 0) == sectorBytes;
}

// The block in work, one buffer per thread, never cleared: the read fills every byte the write
// takes. After a refused write it still holds the block's source bytes as they were read.
uint8_t* BlockBuffer() {
    static thread_local PageBuffer buffer(kBlockBytes);
    return buffer.data();
}

// kNotRead: the source could not be read whole, and the read's message says why.
enum class BlockEnd { kCopied, kNotWritten, kNotRead, kWriteRefused };

// Reads count bytes (whole sectors) at source into buffer, up to the first sector that cannot be
// read. A disk with a bad sector inside the range may hand over the sectors before it: the rest is
// asked for from the sector where the read stopped, until a read gets no whole sector; that read's
// message names the failure, a read of the volume's data. The bytes read from the start.
int64_t ReadUpToUnreadable(HANDLE disk, int64_t source, int64_t count, uint8_t* buffer) {
    for (int64_t done = 0; done < count;) {
        uint32_t windowsError = 0;
        const int64_t got =
            ntfs_read_raw_unreported(disk, source + done, count - done, buffer + done, 0, &windowsError);
        const int64_t sectors = got - got % kRawSectorBytes;
        if (sectors <= 0) {
            ntfs_report_data_read_failure(windowsError);
            return done;
        }
        done += sectors;
    }
    return count;
}

// Reads count bytes (whole sectors) at source into buffer, whole or not at all.
bool ReadBlockWhole(HANDLE disk, int64_t source, int64_t count, uint8_t* buffer) {
    return ReadUpToUnreadable(disk, source, count, buffer) == count;
}

// Copies count bytes (whole sectors) at source back to destination through the block buffer, read
// as the forward copy reads them and written only where they differ. A sector that cannot be read
// costs only itself: the sectors before and after it still go back. False when a sector could not
// be read or written.
bool CopyBack(HANDLE disk, int64_t source, int64_t destination, int64_t count) {
    uint8_t* buffer = BlockBuffer();
    if (count > kBlockBytes) return false;
    bool whole = true;
    for (int64_t done = 0; done < count;) {
        const int64_t read = ReadUpToUnreadable(disk, source + done, count - done, buffer + done);
        if (read > 0)
            whole = ntfs_write_raw_where_changed(disk, destination + done, read, buffer + done, 0) && whole;
        done += read;
        if (done < count) {
            // The unreadable sector keeps what the destination holds.
            whole = false;
            done += kRawSectorBytes;
        }
    }
    return whole;
}

// One block of count bytes (whole 512-byte sectors) read whole at the source, then written at the
// destination. A block that cannot be read whole is not written: zeros in place of unread sectors
// would be copied over as if they were the volume's data.
BlockEnd CopyBlockAt(HANDLE disk, int64_t source, int64_t destination, int64_t count) {
    uint8_t* buffer = BlockBuffer();
    if (count > kBlockBytes || destination <= 0) return BlockEnd::kNotWritten;
    if (!ReadBlockWhole(disk, source, count, buffer)) return BlockEnd::kNotRead;
    g_dwLastError = 0;
    return ntfs_write_raw(disk, destination, count, buffer, 0) == count ? BlockEnd::kCopied : BlockEnd::kWriteRefused;
}

enum class WalkEnd { kDone, kStopped, kFailed };

// Walks the clusters in use in [lo, hi) up or down and hands them to onRun (first cluster, count) in
// runs of at most maxRun; onRun returns false to end the walk (kFailed). With stops, a stop test
// comes before each cluster. *walkedTo bounds the clusters handed over so far: [lo, *walkedTo)
// walking up, [*walkedTo, hi) walking down.
template <class OnRun>
WalkEnd WalkRuns(const uint8_t* inUse, int64_t maxRun, int64_t lo, int64_t hi, bool upward, bool stops,
                 int64_t* walkedTo, OnRun onRun) {
    int64_t runFirst = -1, runLength = 0;
    *walkedTo = upward ? lo : hi;
    auto flush = [&](int64_t walked) {
        if (runLength > 0 && !onRun(runFirst, runLength)) return false;
        runLength = 0;
        *walkedTo = walked;
        return true;
    };
    for (int64_t i = 0; i < hi - lo; ++i) {
        const int64_t c = upward ? lo + i : hi - 1 - i;
        if (stops && ntfs_driver_stop_test()) return WalkEnd::kStopped;
        const int64_t walked = upward ? c : c + 1;  // the clusters walked before this one
        if (!ntfs_bit_test(inUse, c)) {
            if (!flush(walked)) return WalkEnd::kFailed;
            continue;
        }
        if (runLength == maxRun && !flush(walked)) return WalkEnd::kFailed;
        // Downward the run grows at its low end, so its first cluster moves with each addition.
        runFirst = runLength == 0 || !upward ? c : runFirst;
        ++runLength;
    }
    return flush(upward ? hi : lo) ? WalkEnd::kDone : WalkEnd::kFailed;
}

// Where a move reads and writes its clusters, which of them are in use and the longest run of a block.
struct MoveCopy {
    HANDLE disk;
    const uint8_t* inUse;
    int64_t clusterSize, maxRun;
    int64_t from, to;  // byte offsets of the volume's source and destination
};

// How the copy walk ended: copiedTo bounds the clusters copied ([0, copiedTo) walking up,
// [copiedTo, clusters) walking down); a block whose write the device refused is named by its first
// cluster and bytes, its source bytes left in the block buffer; sourceUnread: the walk ended at a
// block that could not be read (its read reported why).
struct CopyWalk {
    WalkEnd end = WalkEnd::kDone;
    int64_t copiedTo = 0;
    int64_t refusedFirst = 0, refusedBytes = 0;
    bool sourceUnread = false;
};

// After a stop or a failed write: when the two places overlap, the blocks written so far went over
// clusters (and perhaps the boot sectors) of the volume at its old place. What went over it is put
// back, so the volume stays whole where the partition table still has it: first the refused block's
// own source, from the block buffer, where its write got before the device refused it; then the
// blocks copied, copied back walking the other way as a move in the opposite direction must; then
// the boot sector and its backup as they were. Only bytes that differ are written, and the give-back
// goes on past a block it cannot put back. False when something could not be put back.
bool RestoreOldPlace(const MoveCopy& m, int64_t clusters, bool upward, const CopyWalk& walk,
                     const KeptBootSectors& kept) {
    const int64_t sectorBytes = kept.sectorBytes;
    const int64_t oldEnd = m.from + std::max(clusters * m.clusterSize, kept.backupAt + sectorBytes);
    const bool overlap = m.to < oldEnd && m.from < m.to + clusters * m.clusterSize;
    if (!overlap || m.from == m.to) return true;
    bool whole = true;
    // The block buffer is taken by the copy-back next.
    if (walk.refusedBytes > 0)
        whole = ntfs_write_raw_where_changed(m.disk, m.from + walk.refusedFirst * m.clusterSize,
                                             RoundUp(walk.refusedBytes, 512), BlockBuffer(), 0);
    const int64_t lo = upward ? 0 : walk.copiedTo, hi = upward ? walk.copiedTo : clusters;
    int64_t ignored = 0;
    WalkRuns(m.inUse, m.maxRun, lo, hi, !upward, false, &ignored, [&](int64_t first, int64_t count) {
        const int64_t bytes = RoundUp(count * m.clusterSize, 512);
        whole = CopyBack(m.disk, m.to + first * m.clusterSize, m.from + first * m.clusterSize, bytes) && whole;
        return true;
    });
    if (!kept.boot.empty())
        whole = ntfs_write_raw_where_changed(m.disk, m.from, sectorBytes, kept.boot.data(), 0) && whole;
    // A backup that could not be read is not known, so not put back.
    if (kept.backupAt != 0 && !kept.backup.empty())
        whole = ntfs_write_raw_where_changed(m.disk, m.from + kept.backupAt, sectorBytes, kept.backup.data(), 0) && whole;
    return whole;
}

}  // namespace

int64_t ntfs_copy_block(HANDLE disk, int64_t lcn, int64_t clusterSize, int64_t byteCount, int64_t sourceOffset,
                        int64_t destinationOffset) {
    if (byteCount <= 0 || byteCount > kBlockBytes || lcn < 0 || clusterSize <= 0) return 0;
    const int64_t count = RoundUp(byteCount, 512);
    return CopyBlockAt(disk, lcn * clusterSize + sourceOffset, lcn * clusterSize + destinationOffset, count) ==
                   BlockEnd::kCopied
               ? count
               : 0;
}

int ntfs_move(HANDLE disk, int64_t newStartSector, int64_t oldStartSector, uint32_t bytesPerSector,
              uint32_t sectorsPerCluster, std::atomic<uint64_t>* stepDone, void*, std::atomic<uint64_t>* overallDone,
              int64_t partitionSectors) {
    g_bStepPreparing = 1;
    if (bytesPerSector == 0 || sectorsPerCluster == 0 || newStartSector < 0 || oldStartSector < 0) {
        ReportEngineMessage("Invalid arguments passed.\n");
        return 0;
    }
    const int64_t oldOffset = oldStartSector * bytesPerSector;
    const int64_t newOffset = newStartSector * bytesPerSector;
    NtfsVolumeRecord* vol = MountOld(disk, oldOffset, partitionSectors, bytesPerSector);
    if (!vol) return 0;
    NtfsAllocationCheck check{};
    auto finish = [&](int result) {
        ntfs_bitmap_release(&check.bitmap);
        ntfs_unmount_volume(vol, oldOffset);
        return result;
    };
    if (ntfs_driver_stop_test() || !ScanAllocation(vol, oldOffset, &check) || ntfs_driver_stop_test())
        return finish(0);
    const int64_t clusters = vol->clusterCount;
    const int64_t clusterSize = vol->clusterSize;
    uint64_t total = 0;
    for (int64_t c = 0; c < clusters; ++c)
        if (ntfs_bit_test(check.bitmap.bytes, c)) total += sectorsPerCluster;
    g_u64StepDone = 0;
    g_u64StepTotal = total;
    if (!ntfs_progress_in_list()) {
        g_u64OverallDone = 0;
        g_u64OverallTotal = total;
    }
    g_bStepPreparing = 0;
    ntfs_report::SetStepText("");
    // The backup boot sector lies past the last cluster, outside $Bitmap: it is read now and written
    // after the clusters, so it is never overwritten before being read. A partition too long to count
    // in bytes lies past any device, whose end then bounds the backup's place.
    const int64_t partitionBytes =
        partitionSectors > 0 && partitionSectors <= INT64_MAX / bytesPerSector ? partitionSectors * bytesPerSector : 0;
    const KeptBootSectors kept = KeepBootSectors(disk, oldOffset, vol->sectorSize, partitionBytes);
    const MoveCopy move{disk, check.bitmap.bytes, clusterSize, std::max<int64_t>(kBlockBytes / clusterSize, 1),
                        oldOffset, newOffset};
    const bool upward = newStartSector <= oldStartSector;
    CopyWalk walk;
    walk.end = WalkRuns(move.inUse, move.maxRun, 0, clusters, upward, true, &walk.copiedTo,
                        [&](int64_t first, int64_t count) {
                            const int64_t bytes = count * clusterSize;
                            const BlockEnd block = CopyBlockAt(disk, oldOffset + first * clusterSize,
                                                               newOffset + first * clusterSize, RoundUp(bytes, 512));
                            if (block == BlockEnd::kWriteRefused) {
                                walk.refusedFirst = first;
                                walk.refusedBytes = bytes;
                            }
                            walk.sourceUnread = block == BlockEnd::kNotRead;
                            if (block != BlockEnd::kCopied) return false;
                            const uint64_t sectors = static_cast<uint64_t>(bytes / bytesPerSector);
                            if (stepDone) *stepDone += sectors;
                            if (overallDone) *overallDone += sectors;
                            return true;
                        });
    if (walk.end == WalkEnd::kDone && PlaceBootSectors(disk, newOffset, kept)) return finish(1);
    // A stop, a failed write or a block that could not be read ends the move with the old place given
    // back. A failed write is reported; a stop is not, and a failed read was named by the read, with
    // nothing written in place of the block.
    const bool restored = RestoreOldPlace(move, clusters, upward, walk, kept);
    if (restored) {
        if (walk.end != WalkEnd::kStopped && !walk.sourceUnread) ReportEngineMessage("%s", kWriteFailed);
    } else if (walk.sourceUnread) {
        ReportEngineMessage("%s", kNotCopiedBack);
    } else {
        ReportEngineMessage("%s %s", kWriteFailed, kNotCopiedBack);
    }
    return finish(0);
}

int ntfs_estimate_move_work(HANDLE disk, int64_t, int64_t oldStartSector, uint32_t bytesPerSector,
                            uint32_t sectorsPerCluster, uint64_t* outWork, uint64_t* runningTotal,
                            int64_t partitionSectors) {
    NtfsAllocationCheck check;
    const int64_t oldOffset = oldStartSector * bytesPerSector;
    NtfsVolumeRecord* vol = MountAndScan(disk, oldOffset, partitionSectors, bytesPerSector, &check);
    if (!vol) return 0;
    uint64_t work = 0;
    for (int64_t c = 0; c < vol->clusterCount; ++c)
        if (ntfs_bit_test(check.bitmap.bytes, c)) work += sectorsPerCluster;
    ntfs_report::SetStepText("");
    work += static_cast<uint64_t>(static_cast<double>(work) * 0.2);
    if (outWork) *outWork = work;
    if (runningTotal) *runningTotal += work;
    ntfs_bitmap_release(&check.bitmap);
    ntfs_unmount_volume(vol, oldOffset);
    return 1;
}
