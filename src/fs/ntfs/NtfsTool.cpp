#include "fs/ntfs/NtfsTool.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "util/BitMath.h"
#include "util/PageBuffer.h"
#include "base/DiskGeometry.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/NtfsResize.h"
#include "ondisk/NtfsBootSector.h"
#include "ondisk/NtfsMftRecord.h"
#include "ondisk/NtfsRunlist.h"
#include "ondisk/NtfsSystemRecords.h"

namespace {

constexpr int64_t kWindow = 409600;

// A read position must lie on the disk: by the disk model's geometry once the disk scan has filled
// it (a disk of 0 bytes per sector is not used), and by the handle's own length.
bool PositionOnDisk(HANDLE disk, int diskNumber, int64_t position) {
    if (diskNumber >= 0 && diskNumber < kDiskSlots) {
        const DiskGeometryEntry& geometry = g_DiskGeometry[diskNumber];
        if (geometry.bytesPerSector == 0) return false;
        if (geometry.totalSectors != 0 && static_cast<uint64_t>(position) / geometry.bytesPerSector > geometry.totalSectors)
            return false;
    }
    LARGE_INTEGER size{};
    return !(GetFileSizeEx(disk, &size) && position >= size.QuadPart);
}

// Reads at an absolute disk position; false when nothing came.
bool ReadAt(HANDLE disk, int64_t position, void* buffer, int64_t count) {
    return ntfs_read_raw(disk, position, count, buffer, 0) > 0;
}

struct BitmapRun {
    int64_t lcn;
    int64_t length;
};

// $Bitmap's own record is walked with few rules: an attribute needs a non-zero length inside the record.
constexpr ntfs::AttributeRules kBitmapRecordRules{1, false, false, false};

// Decodes the $DATA mapping pairs of $Bitmap's record (fix-ups applied) into runs; false when the
// record holds no usable $DATA.
bool BitmapRuns(const uint8_t* record, uint32_t recordSize, std::vector<BitmapRun>* runs) {
    ntfs::AttributeWalk walk(record, recordSize, kBitmapRecordRules);
    ntfs::Attribute a;
    while (walk.Next(&a)) {
        if (a.type != AT_DATA) continue;
        if (a.offset + 0x22 > recordSize || !a.nonResident) return false;
        ntfs::MappingPairReader pairs(record, a.offset + ntfs::MappingPairsOffset(record, a), recordSize);
        ntfs::MappingPair pair;
        int64_t lcn = 0;
        for (;;) {
            const ntfs::PairRead read = pairs.Next(&pair);
            if (read == ntfs::PairRead::kEnd) return true;
            // $Bitmap is never sparse: a hole is damage here.
            if (read != ntfs::PairRead::kPair || pair.IsHole()) return false;
            int64_t runLength = pair.SignedLength();
            if (__builtin_add_overflow(lcn, pair.lcnDelta, &lcn) || runLength <= 0 || lcn < 0) return false;
            runs->push_back({lcn, runLength});
        }
    }
    return false;
}

// Counts the zero bits of $Bitmap's runs for the volume's clusters only; -1 when a read fails.
int64_t CountFreeClusters(HANDLE disk, int diskNumber, int64_t partitionOffset, const std::vector<BitmapRun>& runs,
                          int64_t clusterBytes, int64_t clusterCount, uint8_t* window) {
    int64_t free = 0, seen = 0;
    for (const BitmapRun& run : runs) {
        if (run.lcn > (INT64_MAX - partitionOffset) / clusterBytes || run.length > INT64_MAX / clusterBytes) return -1;
        int64_t start = partitionOffset + run.lcn * clusterBytes;
        int64_t runBytes = run.length * clusterBytes;
        for (int64_t done = 0; done < runBytes; done += kWindow) {
            int64_t piece = std::min(kWindow, runBytes - done);
            if (!PositionOnDisk(disk, diskNumber, start + done)) return -2;
            if (!ReadAt(disk, start + done, window, piece)) return -1;
            for (int64_t i = 0; i < piece; ++i) {
                if (seen >= clusterCount) return free;
                int bits = static_cast<int>(std::min<int64_t>(8, clusterCount - seen));
                uint8_t byte = window[i];
                if (bits < 8) byte |= static_cast<uint8_t>(0xFF << bits);
                free += 8 - __builtin_popcount(byte);
                seen += 8;
            }
        }
    }
    return free;
}

// Whether $Bitmap and $BadClus:$Bad are long enough for the clusters the boot sector counts. Both
// were sized for the volume when it was made or last resized, $Bad to its whole length. Clusters a
// boot sector counts past $Bad's end are ones whose $Bitmap bits were set as lying past the volume,
// which the resize refuses as in use by no file. Reads $BadClus's record alone, whatever the
// volume's size.
bool SizedForItsClusters(NtfsVolumeRecord* vol, int64_t partitionOffset) {
    if (!vol->bitmapData || vol->bitmapData->dataSize < BitmapBytes(vol->clusterCount)) return false;
    NtfsInode* badClus = ntfs_open_inode(vol, ntfs::kBadClusRecord, partitionOffset);
    NtfsAttr* bad = badClus ? ntfs_open_attr(badClus, AT_DATA, NTFS_BAD, 4, partitionOffset) : nullptr;
    const bool sized = bad && vol->clusterSize > 0 && bad->allocatedSize / vol->clusterSize >= vol->clusterCount;
    ntfs_close_attr(bad);
    if (badClus) ntfs_close_inode(badClus, partitionOffset);
    return sized;
}

}  // namespace

uint64_t CNtfsTool::ReadFileSystemSize(HANDLE disk, int diskNumber, int64_t partitionOffset, int64_t partitionLength, uint32_t,
                                       uint32_t bytesPerSector, uint64_t* fsSectors) {
    // One window per thread, kept: a fresh one per call cost more than the reads. Not zero-filled as
    // a whole: every read below zeroes what it did not deliver.
    thread_local PageBuffer window;
    if (!window) window = PageBuffer(kWindow, std::nothrow);
    if (!window) {
        ShowMessage("Run out of the memory.", MB_OK);
        return 0;
    }
    uint8_t* buf = window.data();
    std::memset(buf, 0, 1024);
    if (!PositionOnDisk(disk, diskNumber, partitionOffset)) return 0;
    if (!ReadAt(disk, partitionOffset, buf, 1024)) return static_cast<uint64_t>(partitionLength);
    // The window is read over below: the boot sector's fields are taken first.
    const ntfs::BootSector boot = ntfs::ReadBootSector(buf);
    if (std::memcmp(boot.oemId, "NTFS", 4) != 0) return static_cast<uint64_t>(partitionLength);
    auto totalSectors = static_cast<int64_t>(boot.totalSectors);
    if (fsSectors) *fsSectors = static_cast<uint64_t>(totalSectors);
    if (totalSectors > partitionLength) return static_cast<uint64_t>(partitionLength);
    uint32_t spc = boot.sectorsPerCluster;
    if (!boot.ClusterSizeIsSane()) return static_cast<uint64_t>(partitionLength);
    // The record size by the boot sector's own sector size; the cluster bytes below by the caller's.
    auto recordSize =
        static_cast<int64_t>(ntfs::RecordBytes(boot.RecordSizeCode(), boot.clustersPerRecord, boot.BytesPerCluster()));
    // Only record sizes NTFS uses are believed; a damaged byte must not steer the reads below.
    if (recordSize < 256 || recordSize > 4096 || !IsPowerOfTwo(recordSize)) return 0;
    if (totalSectors < 0 || bytesPerSector == 0) return static_cast<uint64_t>(std::max<int64_t>(totalSectors, 0));
    auto mftLcn = static_cast<int64_t>(boot.mftLcn);
    int64_t clusterBytes = static_cast<int64_t>(spc) * bytesPerSector;
    if (mftLcn < 0 || mftLcn > (INT64_MAX - partitionOffset) / clusterBytes) return static_cast<uint64_t>(totalSectors);
    if (!PositionOnDisk(disk, diskNumber, partitionOffset + mftLcn * clusterBytes)) return 0;
    int64_t got = ntfs_read_raw(disk, partitionOffset + mftLcn * clusterBytes, kWindow, buf, 0);
    if (got <= 0) return static_cast<uint64_t>(totalSectors);
    std::memset(buf + got, 0, static_cast<size_t>(kWindow - got));
    uint8_t* record = buf + 6 * recordSize;
    std::vector<BitmapRun> runs;
    if (std::memcmp(record, "FILE", 4) != 0 || (recordSize >= 512 && ntfs_fixup_after_read(record, recordSize) != 0) ||
        !BitmapRuns(record, static_cast<uint32_t>(recordSize), &runs))
        return static_cast<uint64_t>(totalSectors);
    int64_t free = CountFreeClusters(disk, diskNumber, partitionOffset, runs, clusterBytes, totalSectors / spc, buf);
    if (free == -2) return 0;
    if (free < 0) return static_cast<uint64_t>(totalSectors);
    int64_t freeSectors = free * spc;
    return static_cast<uint64_t>(totalSectors > freeSectors ? totalSectors - freeSectors : totalSectors);
}

bool CNtfsTool::TestMount(HANDLE disk, int64_t, int64_t, uint64_t, uint32_t, uint32_t, int, uint32_t*, int64_t*,
                          int* status, int64_t partitionOffset) {
    if (!disk) {
        if (status) *status = 2;
        return false;
    }
    NtfsVolumeRecord* vol = ntfs_mount_volume(disk, partitionOffset);
    if (!vol) {
        if (status) *status = 2;
        return false;
    }
    ntfs_unmount_volume(vol, partitionOffset);
    if (status) *status = 1;
    return true;
}

int64_t CNtfsTool::GetMinimumSize(HANDLE disk, int64_t diskTotalSectors, int64_t partitionLength, int64_t newSize,
                                  uint64_t usedClusters, uint32_t sectorsPerCluster, uint32_t bytesPerSector, int,
                                  uint64_t* outMinimum, int64_t* outSize, int* status, int64_t partitionOffset) {
    if (sectorsPerCluster == 0 || bytesPerSector == 0) return 0;
    int64_t lastMftCluster =
        ntfs_precheck_boot_sector(disk, partitionOffset, diskTotalSectors, bytesPerSector, sectorsPerCluster);
    if (lastMftCluster <= 0) return 0;
    if (!disk) {
        if (status) *status = 2;
        return 9;
    }
    if (!ntfs_volume_within_device(disk, partitionOffset, partitionLength, bytesPerSector)) {
        if (status) *status = 2;
        return 0;
    }
    NtfsVolumeRecord* vol = ntfs_mount_volume(disk, partitionOffset);
    if (!vol) {
        ReportEngineMessage("Couldn't open the volume.");
        if (status) *status = 2;
        return 0;
    }
    // The resize's checks whose cost does not grow with the volume, so that the start-up scan stays
    // quick: a smallest size is offered only for a volume of the size the resize would take. The
    // resize and the move walk every record against $Bitmap themselves before they write. The
    // resize moves all of $MFT's data but its first run: that run's end is what must stay.
    const int64_t mftFloor = ntfs_resize_mft_floor(vol, partitionOffset);
    const bool sound = mftFloor >= 0 && ntfs_resize_count_bad_clusters(nullptr, vol, partitionOffset) >= 0 &&
                       SizedForItsClusters(vol, partitionOffset);
    if (!sound) {
        ReportEngineMessage("Check cluster allocation error. please click MENU 'Partition - Check file system' to fix "
                            "the problem and try again.");
        ntfs_unmount_volume(vol, partitionOffset);
        if (status) *status = 2;
        return 0;
    }
    // No used clusters means none to keep, not 2^64 - 1 of them.
    int64_t lastUsed = usedClusters == 0 ? 0 : static_cast<int64_t>(std::min<uint64_t>(usedClusters - 1, INT64_MAX / 2));
    int64_t clusters = std::max<int64_t>(lastUsed, mftFloor) + 2;
    if (clusters > vol->clusterCount + 6) {
        ReportEngineMessage("Very rare, unsupported fragmentation type detected. \nTry to defragment your NTFS and retry the operation.");
        if (outSize) *outSize = newSize;
        ntfs_unmount_volume(vol, partitionOffset);
        if (status) *status = 2;
        return 0;
    }
    // Below 2^64: the volume's bytes fit int64_t, and clusters is at most 6 past its cluster count.
    const uint64_t bytes = static_cast<uint64_t>(clusters) * vol->clusterSize;
    const auto sectors = static_cast<int64_t>(DivRoundUp(bytes, bytesPerSector));
    if (outMinimum) *outMinimum = static_cast<uint64_t>(sectors);
    ntfs_unmount_volume(vol, partitionOffset);
    if (status) *status = 1;
    return clusters;
}

uint32_t CNtfsTool::ReadRawBySectors(HANDLE disk, int64_t position, void* buffer, int64_t length) {
    return ntfs_read_raw_by_sectors(disk, position, buffer, length, nullptr);
}

uint32_t CNtfsTool::WriteRawBySectors(HANDLE disk, int64_t position, const void* data, int64_t length) {
    return ntfs_write_raw_by_sectors(disk, position, data, length);
}
