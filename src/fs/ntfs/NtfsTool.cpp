#include "fs/ntfs/NtfsTool.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/DiskGeometry.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"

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

int64_t SignedField(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    if (bytes < 8 && (p[bytes - 1] & 0x80)) v |= ~uint64_t{0} << (8 * bytes);
    return static_cast<int64_t>(v);
}

// Decodes the $DATA mapping pairs of $Bitmap's record (fix-ups applied) into runs; false when the
// record holds no usable $DATA.
bool BitmapRuns(const uint8_t* record, uint32_t recordSize, std::vector<BitmapRun>* runs) {
    uint32_t at = ntfs_le16(record + 0x14);
    while (at + 8 <= recordSize) {
        uint32_t type = ntfs_le32(record + at);
        uint32_t length = ntfs_le32(record + at + 4);
        if (type == AT_END || length == 0 || length > recordSize - at) return false;
        if (type == AT_DATA) {
            if (at + 0x22 > recordSize || !record[at + 8]) return false;
            uint32_t mp = at + ntfs_le16(record + at + 0x20);
            if (mp >= recordSize) return false;
            int64_t lcn = 0;
            while (mp < recordSize && record[mp] != 0) {
                int lengthBytes = record[mp] & 0x0F, deltaBytes = record[mp] >> 4;
                if (lengthBytes == 0 || lengthBytes > 8 || deltaBytes == 0 || deltaBytes > 8 ||
                    mp + 1 + lengthBytes + deltaBytes > recordSize)
                    return false;
                int64_t runLength = SignedField(record + mp + 1, lengthBytes);
                if (__builtin_add_overflow(lcn, SignedField(record + mp + 1 + lengthBytes, deltaBytes), &lcn) ||
                    runLength <= 0 || lcn < 0)
                    return false;
                runs->push_back({lcn, runLength});
                mp += 1 + lengthBytes + deltaBytes;
            }
            return mp < recordSize;
        }
        at += length;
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

}  // namespace

uint64_t CNtfsTool::ReadFileSystemSize(HANDLE disk, int diskNumber, int64_t partitionOffset, int64_t partitionLength, uint32_t,
                                       uint32_t bytesPerSector, uint64_t* fsSectors) {
    // One window per thread, kept: a fresh one per call cost more than the reads. Not zero-filled as
    // a whole: every read below zeroes what it did not deliver.
    thread_local std::unique_ptr<uint8_t[]> window;
    if (!window) window.reset(new (std::nothrow) uint8_t[kWindow]);
    if (!window) {
        ShowMessage("Run out of the memory.", MB_OK);
        return 0;
    }
    uint8_t* buf = window.get();
    std::memset(buf, 0, 1024);
    if (!PositionOnDisk(disk, diskNumber, partitionOffset)) return 0;
    if (!ReadAt(disk, partitionOffset, buf, 1024) || std::memcmp(buf + 3, "NTFS", 4) != 0)
        return static_cast<uint64_t>(partitionLength);
    int64_t totalSectors = ntfs_les64(buf + 0x28);
    if (fsSectors) *fsSectors = static_cast<uint64_t>(totalSectors);
    if (totalSectors > partitionLength) return static_cast<uint64_t>(partitionLength);
    uint32_t spc = buf[0x0D];
    if (spc == 0) return static_cast<uint64_t>(partitionLength);
    uint32_t bootSectorSize = ntfs_le16(buf + 0x0B);
    int8_t perRecord = static_cast<int8_t>(buf[0x40]);
    int64_t recordSize = perRecord < 0 ? (-perRecord < 31 ? int64_t{1} << -perRecord : 0)
                                       : static_cast<int64_t>(ntfs_le32(buf + 0x40)) * spc * bootSectorSize;
    // Only record sizes NTFS uses are believed; a damaged byte must not steer the reads below.
    if (recordSize < 256 || recordSize > 4096 || (recordSize & (recordSize - 1))) return 0;
    if (totalSectors < 0 || bytesPerSector == 0) return static_cast<uint64_t>(std::max<int64_t>(totalSectors, 0));
    int64_t mftLcn = ntfs_les64(buf + 0x30);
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

int64_t CNtfsTool::GetMinimumSize(HANDLE disk, int64_t diskTotalSectors, int64_t, int64_t newSize,
                                  uint64_t usedClusters, uint32_t sectorsPerCluster, uint32_t bytesPerSector, int,
                                  uint32_t* outMinimum, int64_t* outSize, int* status, int64_t partitionOffset) {
    if (sectorsPerCluster == 0 || bytesPerSector == 0) return 0;
    int lastMftCluster =
        ntfs_precheck_boot_sector(disk, partitionOffset, diskTotalSectors, bytesPerSector, sectorsPerCluster);
    if (lastMftCluster <= 0) return 0;
    if (!disk) {
        if (status) *status = 2;
        return 9;
    }
    NtfsVolumeRecord* vol = ntfs_mount_volume(disk, partitionOffset);
    if (!vol) {
        ReportEngineMessage("Couldn't open the volume.");
        if (status) *status = 2;
        return 0;
    }
    // No used clusters means none to keep, not 2^64 - 1 of them.
    int64_t lastUsed = usedClusters == 0 ? 0 : static_cast<int64_t>(std::min<uint64_t>(usedClusters - 1, INT64_MAX / 2));
    int64_t clusters = std::max<int64_t>(lastUsed, lastMftCluster) + 2;
    if (clusters > vol->clusterCount + 6) {
        ReportEngineMessage("Very rare, unsupported fragmentation type detected. \nTry to defragment your NTFS and retry the operation.");
        if (outSize) *outSize = newSize;
        ntfs_unmount_volume(vol, partitionOffset);
        if (status) *status = 2;
        return 0;
    }
    __int128 bytes = static_cast<__int128>(clusters) * vol->clusterSize;
    int64_t sectors = static_cast<int64_t>((bytes + bytesPerSector - 1) / bytesPerSector);
    if (outMinimum) *outMinimum = static_cast<uint32_t>(std::min<int64_t>(sectors, UINT32_MAX));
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
