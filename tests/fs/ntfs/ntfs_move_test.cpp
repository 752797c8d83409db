// ntfs_move on fixture volumes inside disk images: towards the start, towards the end, by less than
// one block (the areas overlap), with 64 KiB clusters. At the new place ntfsresize and ntfsfix accept
// the volume and every file keeps its SHA-256; bytes outside the two areas stay as they were.
#include <gtest/gtest.h>

#include "fs/ntfs/NtfsResize.h"
#include "ntfs_resize_support.h"

using namespace resizetest;

namespace {

struct MoveCase {
    const char* name;
    const char* fixture;
    uint32_t bytesPerSector;
    uint32_t sectorsPerCluster;
    int64_t lead;       // bytes before the volume
    int64_t moveBytes;  // signed distance
};

class NtfsMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(NtfsMove, CopiesTheVolumeToItsNewStart) {
    const MoveCase& c = GetParam();
    const uint32_t bps = c.bytesPerSector;
    VolumeOnDisk disk(c.fixture, bps, c.lead, 40 << 20);
    const std::string before = disk.Snapshot();
    const int64_t volumeBytes = disk.volumeSectors() * bps;
    const int64_t oldStart = c.lead / bps, newStart = (c.lead + c.moveBytes) / bps;
    const int64_t backupAt = static_cast<int64_t>(disk.BootTotalSectors(c.lead)) * bps;
    ResetJobState();
    g_u64StepDone = 0;
    EXPECT_EQ(ntfs_move(disk.handle(), newStart, oldStart, bps, c.sectorsPerCluster, &g_u64StepDone, nullptr,
                        &g_u64OverallDone),
              1)
        << g_strEngineLog.Get();
    EXPECT_EQ(g_u64StepDone.load(), g_u64StepTotal.load());
    disk.Close();
    const std::string moved = disk.Extract(newStart * bps, volumeBytes);
    EXPECT_TRUE(VolumeIsConsistent(moved));
    EXPECT_EQ(FileHashes(moved), disk.hashes());
    // Both boot sectors count the sectors before the volume at its new start; the backup moved whole.
    EXPECT_EQ(static_cast<uint32_t>(Le64In(moved, 0x1C)), static_cast<uint32_t>(newStart));
    EXPECT_EQ(static_cast<uint32_t>(Le64In(moved, backupAt + 0x1C)), static_cast<uint32_t>(newStart));
    std::vector<uint8_t> backup = ReadAt(moved, backupAt, bps), oldBackup = ReadAt(before, c.lead + backupAt, bps);
    std::fill_n(backup.begin() + 0x1C, 4, 0);
    std::fill_n(oldBackup.begin() + 0x1C, 4, 0);
    EXPECT_EQ(backup, oldBackup);
    const int64_t low = std::min(oldStart, newStart) * bps, high = std::max(oldStart, newStart) * bps + volumeBytes;
    EXPECT_TRUE(disk.Unchanged(before, low, high));
}

INSTANTIATE_TEST_SUITE_P(
    Table, NtfsMove,
    ::testing::Values(MoveCase{"TowardsTheStart", "ntfs_resize4k", 512, 8, 9 << 20, -(8 << 20)},
                      MoveCase{"TowardsTheEnd", "ntfs_resize4k", 512, 8, 1 << 20, 36 << 20},
                      MoveCase{"OverlappingUp", "ntfs_resize4k", 512, 8, 1 << 20, 4096 * 3},
                      MoveCase{"OverlappingDown", "ntfs_resize4k", 512, 8, 2 << 20, -4096 * 5},
                      MoveCase{"Clusters64k", "ntfs_resize64k", 512, 128, 1 << 20, 3 << 20},
                      MoveCase{"Sectors4k", "ntfs_resize_s4k", 4096, 1, 1 << 20, 3 << 20}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NtfsMoveFailures, AWriteFailureEndsTheMoveWithItsMessage) {
    const int64_t newStart = (40 << 20) / 512;
    VolumeOnDisk disk("ntfs_resize4k", 512, 1 << 20, 40 << 20,
                      ",failwrite=" + std::to_string(newStart + 4 * 8) + "-" + std::to_string(newStart + 4 * 8));
    ResetJobState();
    EXPECT_EQ(ntfs_move(disk.handle(), newStart, (1 << 20) / 512, 512, 8, &g_u64StepDone, nullptr,
                        &g_u64OverallDone),
              0);
    EXPECT_NE(g_strEngineLog.Get().find("Write destination device failed in move ntfs volume."), std::string::npos);
    // The source is untouched and still whole.
    disk.Close();
    EXPECT_TRUE(VolumeIsConsistent(disk.Extract(1 << 20, disk.volumeSectors() * 512)));
}

TEST(NtfsMoveFailures, AStopBeforeTheCopyWritesNothing) {
    VolumeOnDisk disk("ntfs_resize4k", 512, 1 << 20, 8 << 20);
    const std::string before = disk.Snapshot();
    ResetJobState();
    g_bStopRequested = 1;
    EXPECT_EQ(ntfs_move(disk.handle(), (2 << 20) / 512, (1 << 20) / 512, 512, 8, &g_u64StepDone, nullptr,
                        &g_u64OverallDone),
              0);
    EXPECT_EQ(g_bStopRequested, 0);
    disk.Close();
    EXPECT_TRUE(disk.Unchanged(before));
}

TEST(NtfsMoveFailures, EstimateIsTheUsedSectorsAndAFifth) {
    VolumeOnDisk disk("ntfs_resize4k", 512, 1 << 20, 0);
    ResetJobState();
    uint64_t work = 0, total = 5;
    ASSERT_EQ(ntfs_estimate_move_work(disk.handle(), 0, (1 << 20) / 512, 512, 8, &work, &total), 1);
    NtfsVolumeRecord* vol = ntfs_mount_volume(disk.handle(), 1 << 20);
    ASSERT_NE(vol, nullptr);
    const int64_t used = vol->clusterCount - ntfs_count_free_clusters(vol, 1 << 20);
    ntfs_unmount_volume(vol, 1 << 20);
    const uint64_t sectors = static_cast<uint64_t>(used) * 8;
    EXPECT_EQ(work, sectors + static_cast<uint64_t>(sectors * 0.2));
    EXPECT_EQ(total, work + 5);
}

}  // namespace
