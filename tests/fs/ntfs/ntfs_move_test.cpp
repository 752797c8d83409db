// ntfs_move on fixture volumes inside disk images: towards the start, towards the end, by less than
// one block (the areas overlap), with 64 KiB clusters. At the new place ntfsresize and ntfsfix accept
// the volume and every file keeps its SHA-256; bytes outside the two areas stay as they were. A write
// the disk refuses leaves the volume so at its old place.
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

// A write the disk refuses during a move of ntfs_resize4k (4 KiB clusters; in use: 0-2, 4-26,
// 1027-1128, 2153-3019, 4095-4863, 5120-6769, 6987-6988): the sector refused is where one cluster's
// copy lands at the new place, so the block holding that cluster fails and the sectors of the block
// before it may have been written. Where the two places overlap, those writes and the blocks before
// went over the old volume. The move fails with its message and gives the old place back: the boot
// sectors as they were, ntfsresize and ntfsfix accept the volume there, every file keeps its digest,
// and nothing outside the two places changed.
struct MoveFailureCase {
    const char* name;
    int64_t lead;       // bytes before the volume
    int64_t moveBytes;  // signed distance
    int64_t refused;    // the sector refusing writes, counted from the new start
    int64_t unreadable; // a sector refusing reads, counted from the new start, or -1
    bool givenBack;     // the give-back can put everything back
};

class NtfsMoveFailures : public ::testing::TestWithParam<MoveFailureCase> {};

TEST_P(NtfsMoveFailures, AFailedWriteGivesTheOldPlaceBack) {
    const MoveFailureCase& c = GetParam();
    const int64_t oldStart = c.lead / 512, newStart = (c.lead + c.moveBytes) / 512;
    auto sector = [&](int64_t fromNewStart) {
        return std::to_string(newStart + fromNewStart) + "-" + std::to_string(newStart + fromNewStart);
    };
    std::string options = ",failwrite=" + sector(c.refused);
    if (c.unreadable >= 0) options += ",failread=" + sector(c.unreadable);
    VolumeOnDisk disk("ntfs_resize4k", 512, c.lead, 40 << 20, options);
    const std::string before = disk.Snapshot();
    const int64_t volumeBytes = disk.volumeSectors() * 512;
    ResetJobState();
    EXPECT_EQ(ntfs_move(disk.handle(), newStart, oldStart, 512, 8, &g_u64StepDone, nullptr, &g_u64OverallDone,
                        disk.volumeSectors()),
              0);
    const std::string log = g_strEngineLog.Get();
    EXPECT_NE(log.find("Write destination device failed in move ntfs volume."), std::string::npos) << log;
    EXPECT_EQ(log.find("The blocks written over the old place could not be copied back.") == std::string::npos,
              c.givenBack)
        << log;
    disk.Close();
    const int64_t low = std::min(oldStart, newStart) * 512, high = std::max(oldStart, newStart) * 512 + volumeBytes;
    EXPECT_TRUE(disk.Unchanged(before, low, high));
    if (!c.givenBack) return;
    const int64_t backupAt = static_cast<int64_t>(disk.BootTotalSectors(c.lead)) * 512;
    EXPECT_EQ(disk.ReadDisk(c.lead, 512), ReadAt(before, c.lead, 512));
    EXPECT_EQ(disk.ReadDisk(c.lead + backupAt, 512), ReadAt(before, c.lead + backupAt, 512));
    const std::string volume = disk.Extract(c.lead, volumeBytes);
    EXPECT_TRUE(VolumeIsConsistent(volume));
    EXPECT_EQ(FileHashes(volume), disk.hashes());
}

INSTANTIATE_TEST_SUITE_P(
    Table, NtfsMoveFailures,
    ::testing::Values(
        // Far away: nothing went over the old place.
        MoveFailureCase{"Apart", 1 << 20, 39 << 20, 4 * 8, -1, true},
        // Cluster 3000's block (2953-3019) went partly over its own source, the blocks before it over
        // the clusters below.
        MoveFailureCase{"TowardsTheStartBy5Clusters", 2 << 20, -4096 * 5, 3000 * 8, -1, true},
        // Walking down: cluster 4700's block (4664-4763) went partly over its own source, the blocks
        // after it over the clusters above (the Data folder's index among them).
        MoveFailureCase{"TowardsTheEndBy3Clusters", 1 << 20, 4096 * 3, 4700 * 8, -1, true},
        // Half the volume overlaps: the blocks up to cluster 6000's went over clusters 0-1823.
        MoveFailureCase{"HalfOverlapTowardsTheStart", 17 << 20, -(16 << 20), 6000 * 8, -1, true},
        // Every cluster copied, then the backup boot sector at the new place refused: the boot sector
        // written there (over cluster 3 of the old place) is given back too.
        MoveFailureCase{"NewBackupBootSectorRefused", 1 << 20, 4096 * 3, 65535, -1, true},
        // As the half overlap, but the copy of cluster 1050 at the new place cannot be read back, and
        // the old one had gone under cluster 5146's copy.
        MoveFailureCase{"CopyBackUnreadable", 17 << 20, -(16 << 20), 6000 * 8, 1050 * 8, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NtfsMoveFailures, AStopBeforeTheCopyWritesNothing) {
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

TEST_F(NtfsMoveFailures, EstimateIsTheUsedSectorsAndAFifth) {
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
