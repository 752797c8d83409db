// The minimum-size check: on a volume past 2 TiB the minimum in sectors is reported whole, not cut
// to what 32 bits hold; and it reads what costs the same on any volume, never the file records or
// $Bitmap, which the resize walks itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/ProcessServices.h"
#include "disk/DiskModel.h"
#include "fs/ntfs/NtfsTool.h"
#include "ntfs_resize_support.h"
#include "support/support.h"

using namespace testsupport;

namespace {

// The disk's sectors holding bytes [from, to) of an attribute's data, as failread options.
std::string FailReadsOf(const resizetest::VolumeOnDisk& disk, NtfsVolumeRecord* vol, NtfsAttr* na, int64_t from,
                        int64_t to) {
    EXPECT_EQ(ntfs_attr_map_whole_runlist(na, disk.offset()), 0);
    const int64_t sector = disk.bytesPerSector();
    std::string options;
    for (const RunlistElement* run = na->runlist; run && run->length != 0; ++run) {
        const int64_t first = std::max(from, run->vcn * vol->clusterSize);
        const int64_t end = std::min(to, (run->vcn + run->length) * vol->clusterSize);
        if (run->lcn < 0 || first >= end) continue;
        const int64_t at = disk.offset() + run->lcn * vol->clusterSize - run->vcn * vol->clusterSize;
        options += ",failread=" + std::to_string((at + first) / sector) + "-" + std::to_string((at + end - 1) / sector);
    }
    return options;
}

struct Minimum {
    int64_t clusters = 0;
    uint64_t sectors = 0;
    int status = 0;
};

// The minimum of the volume in a partition of its own length, with 100 clusters in use.
Minimum MinimumOf(const resizetest::VolumeOnDisk& disk) {
    resizetest::ResetJobState();
    CNtfsTool tool;
    Minimum m;
    int64_t outSize = 0;
    const int64_t sectors = disk.volumeSectors();
    m.clusters = tool.GetMinimumSize(disk.handle(), static_cast<int64_t>(disk.DiskSectors()), sectors, sectors, 100,
                                     8, disk.bytesPerSector(), 1, &m.sectors, &outSize, &m.status, disk.offset());
    return m;
}

}  // namespace

// With $Bitmap's data and every MFT record past the system files' failing to read, the volume
// gets the same minimum as when it reads whole; the shrink, which walks the records against
// $Bitmap before it writes, refuses it and leaves the disk as it was.
TEST(NtfsMinimumSize, ReadsNeitherTheFileRecordsNorBitmap) {
    resizetest::VolumeOnDisk disk("ntfs_resize4k", 512, 1 << 20, 1 << 20);
    const Minimum whole = MinimumOf(disk);
    ASSERT_NE(whole.clusters, 0) << g_strEngineLog.Get();
    ASSERT_EQ(whole.status, 1);
    NtfsVolumeRecord* vol = ntfs_mount_volume(disk.handle(), disk.offset());
    ASSERT_NE(vol, nullptr);
    constexpr int64_t kSystemRecords = 16;
    const std::string unreadable =
        FailReadsOf(disk, vol, vol->bitmapData, 0, vol->bitmapData->allocatedSize) +
        FailReadsOf(disk, vol, vol->mftData, kSystemRecords * vol->mftRecordSize, vol->mftData->initializedSize);
    ntfs_unmount_volume(vol, disk.offset());
    disk.Open(unreadable);
    const std::string before = disk.Snapshot();

    const Minimum m = MinimumOf(disk);
    EXPECT_EQ(m.clusters, whole.clusters) << unreadable << "\n" << g_strEngineLog.Get();
    EXPECT_EQ(m.sectors, whole.sectors);
    EXPECT_EQ(m.status, 1);

    const resizetest::ResizeResult shrink = resizetest::Resize(disk, disk.volumeSectors() / 2, 8);
    EXPECT_EQ(shrink.status, 2) << shrink.log;
    EXPECT_NE(shrink.log.find("Check cluster allocation error."), std::string::npos) << shrink.log;
    disk.Close();
    EXPECT_TRUE(disk.Unchanged(before));
}

// $Bitmap's data one byte shorter than the volume's clusters need: the shrink finds it short when it
// compares it with the records, and the minimum, which reads only $Bitmap's record, refuses it too.
TEST(NtfsMinimumSize, ABitmapShorterThanTheClustersIsRefused) {
    resizetest::VolumeOnDisk disk("ntfs_resize4k", 512, 1 << 20, 1 << 20);
    const uint64_t bitmapBytes = (disk.BootTotalSectors(disk.offset()) / 8 + 7) / 8;
    // $Bitmap's record (6) in $MFT, at the cluster the boot sector names; its $DATA's data size.
    const int64_t mftLcn = static_cast<int64_t>(imagefile::Le64In(disk.disk(), disk.offset() + 0x30));
    const int64_t record = disk.offset() + mftLcn * 4096 + 6 * 1024;
    const std::vector<uint8_t> bytes = disk.ReadDisk(record, 1024);
    uint32_t at = bytes[0x14];
    while (at + 8 < bytes.size() && bytes[at] != 0x80) at += bytes[at + 4] | bytes[at + 5] << 8;
    ASSERT_EQ(bytes[at], 0x80);
    ASSERT_EQ(imagefile::Le64In(disk.disk(), record + at + 0x30), bitmapBytes);
    disk.Close();
    const uint64_t shorter = bitmapBytes - 1;
    disk.WriteDisk(record + at + 0x30, {static_cast<uint8_t>(shorter), static_cast<uint8_t>(shorter >> 8)});
    disk.Open();

    const Minimum m = MinimumOf(disk);
    EXPECT_EQ(m.clusters, 0);
    EXPECT_EQ(m.status, 2);
    EXPECT_EQ(g_strEngineLog.Get(), "Check cluster allocation error. please click MENU 'Partition - Check file system' "
                                    "to fix the problem and try again.\r\n");
    const resizetest::ResizeResult shrink = resizetest::Resize(disk, disk.volumeSectors() / 2, 8);
    EXPECT_EQ(shrink.status, 2);
    EXPECT_NE(shrink.log.find("$Bitmap size is smaller than expected"), std::string::npos) << shrink.log;
}

TEST(NtfsMinimumSize, AMinimumPast32BitsOfSectorsIsReportedWhole) {
    if (!g_pszEngineMessage) InitSharedBuffers();
    TempDir dir;
    const std::string image = dir / "big.img";
    constexpr uint64_t kSectors = 2200ull << 21;  // 2,200 GiB
    constexpr uint32_t kSectorsPerCluster = 128;
    int status = 0;
    RunCommand("truncate -s " + std::to_string(kSectors * 512) + " " + ShellQuote(image) +
                   " && mkntfs -F -q -f -c 65536 -s 512 -p 0 -H 0 -S 0 " + ShellQuote(image) + " >/dev/null 2>&1",
               &status);
    ASSERT_EQ(status, 0);

    ScopedDisks disks(image + "@ro");
    HANDLE disk = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);
    g_DiskGeometry[0] = DiskGeometryEntry{0, 255, 63, 512, kSectors};
    // Nearly every cluster in use: the volume cannot shrink below about its own size.
    const uint64_t clusters = (kSectors - 1) / kSectorsPerCluster;
    const uint64_t usedClusters = clusters - 10;
    CNtfsTool tool;
    uint64_t minimum = 0;
    int64_t outSize = 0;
    status = 0;
    const int64_t kept = tool.GetMinimumSize(disk, static_cast<int64_t>(kSectors), static_cast<int64_t>(kSectors),
                                             static_cast<int64_t>(kSectors), usedClusters, kSectorsPerCluster, 512, 1,
                                             &minimum, &outSize, &status, 0);
    CloseHandle(disk);
    g_DiskGeometry[0] = {};
    ASSERT_EQ(kept, static_cast<int64_t>(usedClusters + 1)) << g_strEngineLog.Get();
    EXPECT_EQ(status, 1);
    EXPECT_GT(minimum, uint64_t{UINT32_MAX});
    EXPECT_EQ(minimum, (usedClusters + 1) * kSectorsPerCluster);
}
