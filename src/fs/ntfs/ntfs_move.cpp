// Moving a whole NTFS volume to a new start on the same disk: its clusters in use are copied in
// blocks of up to 409,600 bytes, in the order that never overwrites a cluster not yet copied.
#include <algorithm>
#include <cstring>
#include <vector>

#include "util/BitMath.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsResize.h"
#include "fs/ntfs/ntfs_report.h"

namespace {

constexpr int64_t kBlockBytes = 409600;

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

// Reads the backup boot sector of the volume at byteOffset (one whole sector of sectorBytes) into
// backup; its position from the volume's start, or 0 when the volume has none.
int64_t ReadBackupBootSector(HANDLE disk, int64_t byteOffset, int64_t sectorBytes, uint8_t* backup) {
    uint8_t boot[512];
    if (ntfs_read_raw(disk, byteOffset, sizeof(boot), boot, 0) != static_cast<int64_t>(sizeof(boot))) return 0;
    const int64_t at = static_cast<int64_t>(le::U64(boot + 0x28) & 0x7FFFFFFFFFFFull) * sectorBytes;
    if (at <= 0 || ntfs_read_raw(disk, byteOffset + at, sectorBytes, backup, 0) != sectorBytes) return 0;
    return std::memcmp(backup + 3, "NTFS", 4) == 0 ? at : 0;
}

// The boot sector counts the sectors before the volume, and a system volume is started from there:
// the moved volume's boot sector and its backup get the new start.
void SetHiddenSectors(uint8_t* boot, int64_t byteOffset, int64_t sectorBytes) {
    const uint64_t start = static_cast<uint64_t>(byteOffset / sectorBytes);
    if (start <= 0xFFFFFFFFull) le::Put32(boot + kHiddenSectorsAt, static_cast<uint32_t>(start));
}

// After the clusters: the boot sector at the new place (copied with cluster 0) gets its new start,
// and the backup read before the copy is written behind the volume with the same start.
bool PlaceBootSectors(HANDLE disk, int64_t newOffset, int64_t sectorBytes, int64_t backupAt, uint8_t* backup) {
    std::vector<uint8_t> boot(static_cast<size_t>(sectorBytes));
    if (ntfs_read_raw(disk, newOffset, sectorBytes, boot.data(), 0) != sectorBytes) return false;
    SetHiddenSectors(boot.data(), newOffset, sectorBytes);
    if (ntfs_write_raw(disk, newOffset, sectorBytes, boot.data(), 0) != sectorBytes) return false;
    if (backupAt == 0) return true;
    SetHiddenSectors(backup, newOffset, sectorBytes);
    return ntfs_write_raw(disk, newOffset + backupAt, sectorBytes, backup, 0) == sectorBytes;
}

// Where a move reads and writes its clusters, which of them are in use and the longest run of a block.
struct MoveCopy {
    HANDLE disk;
    const uint8_t* inUse;
    int64_t clusterSize, maxRun;
    int64_t from, to;  // byte offsets of the volume's source and destination
};

enum class WalkEnd { kDone, kStopped, kFailed };

// Copies the clusters in use in [lo, hi) in blocks of at most maxRun clusters, walking up or down;
// with stops, a stop test comes before each cluster. *copiedTo bounds the clusters copied so far:
// [lo, *copiedTo) walking up, [*copiedTo, hi) walking down. onBlock gets each block's bytes.
template <class OnBlock>
WalkEnd CopyClusters(const MoveCopy& m, int64_t lo, int64_t hi, bool upward, bool stops, int64_t* copiedTo,
                     OnBlock onBlock) {
    int64_t runFirst = -1, runLength = 0;
    *copiedTo = upward ? lo : hi;
    auto flush = [&](int64_t walkedTo) {
        if (runLength > 0) {
            const int64_t bytes = runLength * m.clusterSize;
            if (ntfs_copy_block(m.disk, runFirst, m.clusterSize, bytes, m.from, m.to) == 0) return false;
            onBlock(bytes);
            runLength = 0;
        }
        *copiedTo = walkedTo;
        return true;
    };
    for (int64_t i = 0; i < hi - lo; ++i) {
        const int64_t c = upward ? lo + i : hi - 1 - i;
        if (stops && ntfs_driver_stop_test()) return WalkEnd::kStopped;
        const int64_t walkedTo = upward ? c : c + 1;  // the clusters walked before this one
        if (!ntfs_bit_test(m.inUse, c)) {
            if (!flush(walkedTo)) return WalkEnd::kFailed;
            continue;
        }
        if (runLength == m.maxRun && !flush(walkedTo)) return WalkEnd::kFailed;
        // Downward the run grows at its low end, so its first cluster moves with each addition.
        runFirst = runLength == 0 || !upward ? c : runFirst;
        ++runLength;
    }
    return flush(upward ? hi : lo) ? WalkEnd::kDone : WalkEnd::kFailed;
}

// After a stop halfway: when the two places overlap, the blocks written so far went over clusters
// (and perhaps the backup boot sector) of the volume at its old place. Those blocks are copied back,
// walking the other way as a move in the opposite direction must, so the volume stays whole where
// the partition table still has it. False when a block cannot be copied back.
bool RestoreOldPlace(const MoveCopy& m, int64_t clusters, bool upward, int64_t copiedTo, int64_t sectorBytes,
                     int64_t backupAt, const uint8_t* backup) {
    const int64_t oldEnd = m.from + std::max(clusters * m.clusterSize, backupAt + sectorBytes);
    const bool overlap = m.to < oldEnd && m.from < m.to + clusters * m.clusterSize;
    if (!overlap || m.from == m.to) return true;
    MoveCopy back = m;
    std::swap(back.from, back.to);
    int64_t ignored = 0;
    const int64_t lo = upward ? 0 : copiedTo, hi = upward ? copiedTo : clusters;
    if (CopyClusters(back, lo, hi, !upward, false, &ignored, [](int64_t) {}) != WalkEnd::kDone) return false;
    return backupAt == 0 || ntfs_write_raw(m.disk, m.from + backupAt, sectorBytes, backup, 0) == sectorBytes;
}

}  // namespace

int64_t ntfs_copy_block(HANDLE disk, int64_t lcn, int64_t clusterSize, int64_t byteCount, int64_t sourceOffset,
                        int64_t destinationOffset) {
    if (byteCount <= 0 || byteCount > kBlockBytes || lcn < 0 || clusterSize <= 0) return 0;
    // One buffer per thread, never cleared: the read fills every byte the write takes.
    static thread_local std::vector<uint8_t> buffer(kBlockBytes);
    const int64_t count = RoundUp(byteCount, 512);
    const int64_t source = lcn * clusterSize + sourceOffset;
    const int64_t destination = lcn * clusterSize + destinationOffset;
    // A block that cannot be read whole is not written: zeros in place of unread sectors would be
    // copied over as if they were the volume's data.
    if (ntfs_read_raw(disk, source, count, buffer.data(), 0) != count) return 0;
    if (destination <= 0) return 0;
    g_dwLastError = 0;
    const int64_t wrote = ntfs_write_raw(disk, destination, count, buffer.data(), 0);
    return wrote == count ? wrote : 0;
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
    // after the clusters, so it is never overwritten before being read. One past the partition's end
    // is left where it is, at both places: the move writes nothing past the partition.
    const int64_t sectorBytes = vol->sectorSize;
    std::vector<uint8_t> backup(static_cast<size_t>(sectorBytes));
    int64_t backupAt = ReadBackupBootSector(disk, oldOffset, sectorBytes, backup.data());
    if (partitionSectors > 0 && backupAt + sectorBytes > static_cast<__int128>(partitionSectors) * bytesPerSector)
        backupAt = 0;
    const MoveCopy move{disk, check.bitmap.bytes, clusterSize, std::max<int64_t>(kBlockBytes / clusterSize, 1),
                        oldOffset, newOffset};
    const bool upward = newStartSector <= oldStartSector;
    int64_t copiedTo = 0;
    const WalkEnd end = CopyClusters(move, 0, clusters, upward, true, &copiedTo, [&](int64_t bytes) {
        const uint64_t sectors = static_cast<uint64_t>(bytes / bytesPerSector);
        if (stepDone) *stepDone += sectors;
        if (overallDone) *overallDone += sectors;
    });
    if (end == WalkEnd::kStopped && RestoreOldPlace(move, clusters, upward, copiedTo, sectorBytes, backupAt,
                                                    backup.data()))
        return finish(0);
    if (end != WalkEnd::kDone || !PlaceBootSectors(disk, newOffset, sectorBytes, backupAt, backup.data())) {
        ReportEngineMessage("Write destination device failed in move ntfs volume.");
        return finish(0);
    }
    return finish(1);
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
