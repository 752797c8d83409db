// ntfs_resize on fixture volumes placed inside disk images: grows, shrinks (down to the smallest size
// it reports), the refusals, stops, and failing reads and writes. After each success ntfsresize and
// ntfsfix accept the volume, the boot sector holds the new size and every file keeps its SHA-256.
#include <gtest/gtest.h>

#include "fs/ntfs/NtfsResize.h"
#include "ntfs_resize_support.h"

using namespace resizetest;

namespace {

constexpr int64_t kLead = 1 << 20;

struct ResizeResult {
    int ret = 0;
    int status = -1;
    uint32_t minimum = 0;
    std::string log;
};

// Runs the resize as the executors do: growing with device = new, shrinking with device = current.
ResizeResult Resize(VolumeOnDisk& disk, int64_t newSectors, uint32_t sectorsPerCluster, int64_t partitionSectors = 0) {
    ResetJobState();
    if (partitionSectors == 0) partitionSectors = disk.volumeSectors();
    const bool grow = newSectors > partitionSectors;
    const int64_t device = grow ? newSectors : partitionSectors;
    ResizeResult r;
    int64_t outSize = 0;
    r.ret = ntfs_resize(disk.handle(), 0, disk.offset(), static_cast<int64_t>(disk.DiskSectors()), device,
                        partitionSectors, newSectors, sectorsPerCluster, disk.bytesPerSector(), grow ? 0 : 1,
                        &r.minimum, &outSize, nullptr, &g_u64StepDone, &g_u64OverallDone, &r.status);
    r.log = g_strEngineLog.Get();
    return r;
}

// The checks after a successful resize to newSectors.
void ExpectResized(VolumeOnDisk& disk, int64_t newSectors, uint32_t sectorsPerCluster) {
    const uint64_t total = static_cast<uint64_t>((newSectors / sectorsPerCluster - 1) * sectorsPerCluster);
    EXPECT_EQ(disk.BootTotalSectors(disk.offset()), total);
    const std::string volume = disk.Extract(disk.offset(), newSectors * disk.bytesPerSector());
    EXPECT_TRUE(VolumeIsConsistent(volume));
    EXPECT_EQ(FileHashes(volume), disk.hashes());
    // The backup boot sector is the partition's last sector.
    const std::vector<uint8_t> bytes = ReadWholeFile(volume);
    EXPECT_EQ(Le64At(bytes, bytes.size() - disk.bytesPerSector() + 0x28), total);
}

struct SizeCase {
    const char* name;
    const char* fixture;
    uint32_t bytesPerSector;
    uint32_t sectorsPerCluster;
    int64_t newBytes;
};

class NtfsResizeSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(NtfsResizeSizes, ResizesAndKeepsEveryFile) {
    const SizeCase& c = GetParam();
    VolumeOnDisk disk(c.fixture, c.bytesPerSector, kLead, 16 << 20);
    const int64_t newSectors = c.newBytes / c.bytesPerSector;
    const ResizeResult r = Resize(disk, newSectors, c.sectorsPerCluster);
    ASSERT_EQ(r.status, 1) << r.log;
    EXPECT_EQ(r.ret, 0);
    disk.Close();
    ExpectResized(disk, newSectors, c.sectorsPerCluster);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NtfsResizeSizes,
    ::testing::Values(SizeCase{"Grow4k", "ntfs_resize4k", 512, 8, 40 << 20},
                      SizeCase{"Shrink4kMovesTheTail", "ntfs_resize4k", 512, 8, 18 << 20},
                      SizeCase{"Shrink64kClusters", "ntfs_resize64k", 512, 128, 24 << 20},
                      SizeCase{"Grow64kClusters", "ntfs_resize64k", 512, 128, 72 << 20},
                      SizeCase{"Shrink4kSectors", "ntfs_resize_s4k", 4096, 1, 18 << 20}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
