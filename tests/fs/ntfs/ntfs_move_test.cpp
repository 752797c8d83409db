// ntfs_move on fixture volumes inside disk images: towards the start, towards the end, by less than
// one block (the areas overlap), with 64 KiB clusters. At the new place ntfsresize and ntfsfix accept
// the volume and every file keeps its SHA-256; bytes outside the two areas stay as they were. A write
// the disk refuses leaves the volume so at its old place; an old backup boot sector the disk will not
// read still leaves both boot sectors valid at the new one.
#include <gtest/gtest.h>

#include "fs/ntfs/NtfsResize.h"
#include "ntfs_resize_support.h"
#include "util/ByteOrder.h"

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

// After a move that says done (the disk closed): ntfsresize and ntfsfix accept the volume at its new
// start and every file keeps its digest; both boot sectors count the sectors before the new start,
// the backup holds the old backup's bytes and the boot sector's; nothing outside the two places
// changed.
void ExpectMovedWhole(const VolumeOnDisk& disk, const std::string& before, int64_t oldStart, int64_t newStart) {
    const int64_t bps = disk.bytesPerSector(), volumeBytes = disk.volumeSectors() * bps;
    const int64_t backupAt = static_cast<int64_t>(Le64In(before, oldStart * bps + 0x28)) * bps;
    const std::string moved = disk.Extract(newStart * bps, volumeBytes);
    EXPECT_TRUE(VolumeIsConsistent(moved));
    EXPECT_EQ(FileHashes(moved), disk.hashes());
    EXPECT_EQ(static_cast<uint32_t>(Le64In(moved, 0x1C)), static_cast<uint32_t>(newStart));
    const std::vector<uint8_t> backup = ReadAt(moved, backupAt, static_cast<size_t>(bps));
    EXPECT_EQ(backup, ReadAt(moved, 0, static_cast<size_t>(bps)));
    std::vector<uint8_t> oldBackup = ReadAt(before, oldStart * bps + backupAt, static_cast<size_t>(bps));
    le::Put32(oldBackup.data() + 0x1C, static_cast<uint32_t>(newStart));
    EXPECT_EQ(backup, oldBackup);
    const int64_t low = std::min(oldStart, newStart) * bps, high = std::max(oldStart, newStart) * bps + volumeBytes;
    EXPECT_TRUE(disk.Unchanged(before, low, high));
}

TEST_P(NtfsMove, CopiesTheVolumeToItsNewStart) {
    const MoveCase& c = GetParam();
    const uint32_t bps = c.bytesPerSector;
    VolumeOnDisk disk(c.fixture, bps, c.lead, 40 << 20);
    const std::string before = disk.Snapshot();
    const int64_t oldStart = c.lead / bps, newStart = (c.lead + c.moveBytes) / bps;
    ResetJobState();
    g_u64StepDone = 0;
    EXPECT_EQ(ntfs_move(disk.handle(), newStart, oldStart, bps, c.sectorsPerCluster, &g_u64StepDone, nullptr,
                        &g_u64OverallDone),
              1)
        << g_strEngineLog.Get();
    EXPECT_EQ(g_u64StepDone.load(), g_u64StepTotal.load());
    disk.Close();
    ExpectMovedWhole(disk, before, oldStart, newStart);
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

// A sector the disk refuses during a move. A refused write, on ntfs_resize4k (4 KiB clusters; in use:
// 0-2, 4-26, 1027-1128, 2153-3019, 4095-4863, 5120-6769, 6987-6988): the sector refused is where one
// cluster's copy lands at the new place, so the block holding that cluster fails and the sectors of
// the block before it may have been written. Where the two places overlap, those writes and the
// blocks before went over the old volume. The move fails with its message and gives the old place
// back: the boot sectors as they were, ntfsresize and ntfsfix accept the volume there, every file
// keeps its digest, and nothing outside the two places changed. A source cluster that refuses reads,
// or where a read of its block stops short (a bad sector inside the block, whose read hands over the
// sectors before it), fails the move the same way, named by the read and never as a write: nothing
// is written in its place, and a copy-back that fails then says so without the write's words. An
// old backup boot sector that refuses reads alone fails nothing and says nothing: the move is done
// and the volume whole at its new place, with a backup boot sector made from the boot sector.
constexpr int64_t kOldBackup = -2;  // the sector refusing reads is the old backup boot sector

struct MoveFailureCase {
    const char* name;
    const char* fixture;
    uint32_t sectorsPerCluster;
    int64_t lead;        // bytes before the volume
    int64_t moveBytes;   // signed distance
    int64_t refused;     // the sector refusing writes, counted from the new start, or -1: none, the move is done
    int64_t unreadable;  // a sector refusing reads, counted from the new start, kOldBackup, or -1
    bool givenBack;      // the give-back can put everything back
    int64_t sourceUnreadable = -1;  // a sector of the old place refusing reads, counted from the old start
    int64_t sourceReadsShort = -1;  // a sector of the old place where reads stop short, counted from the old start
    int64_t copyReadsShort = -1;    // a sector of the new place where reads stop short, counted from the new start
};

class NtfsMoveFailures : public ::testing::TestWithParam<MoveFailureCase> {};

TEST_P(NtfsMoveFailures, ARefusedSectorLeavesOneWholeVolume) {
    const MoveFailureCase& c = GetParam();
    const int64_t oldStart = c.lead / 512, newStart = (c.lead + c.moveBytes) / 512;
    VolumeOnDisk disk(c.fixture, 512, c.lead, 40 << 20);
    const std::string before = disk.Snapshot();
    const int64_t volumeBytes = disk.volumeSectors() * 512;
    const int64_t backupAt = static_cast<int64_t>(disk.BootTotalSectors(c.lead)) * 512;
    auto sector = [&](int64_t fromNewStart) {
        return std::to_string(newStart + fromNewStart) + "-" + std::to_string(newStart + fromNewStart);
    };
    std::string options;
    if (c.refused >= 0) options += ",failwrite=" + sector(c.refused);
    if (c.unreadable == kOldBackup) options += ",failread=" + sector(oldStart - newStart + backupAt / 512);
    else if (c.unreadable >= 0) options += ",failread=" + sector(c.unreadable);
    if (c.sourceUnreadable >= 0) options += ",failread=" + sector(oldStart - newStart + c.sourceUnreadable);
    if (c.sourceReadsShort >= 0) options += ",shortread=" + sector(oldStart - newStart + c.sourceReadsShort);
    if (c.copyReadsShort >= 0) options += ",shortread=" + sector(c.copyReadsShort);
    const bool sourceRead = c.sourceUnreadable >= 0 || c.sourceReadsShort >= 0;
    disk.Open(options);
    ResetJobState();
    const int ret = ntfs_move(disk.handle(), newStart, oldStart, 512, c.sectorsPerCluster, &g_u64StepDone, nullptr,
                              &g_u64OverallDone, disk.volumeSectors());
    const std::string log = g_strEngineLog.Get();
    disk.Close();
    if (c.refused < 0 && !sourceRead) {
        EXPECT_EQ(ret, 1) << log;
        EXPECT_EQ(log, "");
        EXPECT_EQ(g_bErrorOccurred, 0);
        ExpectMovedWhole(disk, before, oldStart, newStart);
        return;
    }
    EXPECT_EQ(ret, 0);
    // A refused write is named as such; an unread block by its read, and never as a write.
    EXPECT_EQ(log.find("Write destination device failed in move ntfs volume.") != std::string::npos, c.refused >= 0)
        << log;
    if (sourceRead) {
        EXPECT_EQ(log.find("Read sector error."), 0u) << log;
        EXPECT_EQ(log.find("MFT"), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("The blocks written over the old place could not be copied back.") == std::string::npos,
              c.givenBack)
        << log;
    const int64_t low = std::min(oldStart, newStart) * 512, high = std::max(oldStart, newStart) * 512 + volumeBytes;
    EXPECT_TRUE(disk.Unchanged(before, low, high));
    if (c.copyReadsShort >= 0) {
        // The copy that cannot be read back in whole costs only its unreadable sector: the clusters
        // around it are back at the old place, which the copies of later clusters went over.
        const int64_t cluster = c.copyReadsShort / 8, from = c.lead + (cluster - 4) * 4096;
        std::vector<uint8_t> expected = ReadAt(before, from, 8 * 4096), now = disk.ReadDisk(from, 8 * 4096);
        const size_t unread = static_cast<size_t>(c.lead + c.copyReadsShort * 512 - from);
        std::fill_n(expected.begin() + unread, 512, 0);
        std::fill_n(now.begin() + unread, 512, 0);
        EXPECT_TRUE(now == expected);
    }
    if (!c.givenBack) return;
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
        MoveFailureCase{"Apart", "ntfs_resize4k", 8, 1 << 20, 39 << 20, 4 * 8, -1, true},
        // Cluster 3000's block (2953-3019) went partly over its own source, the blocks before it over
        // the clusters below.
        MoveFailureCase{"TowardsTheStartBy5Clusters", "ntfs_resize4k", 8, 2 << 20, -4096 * 5, 3000 * 8, -1, true},
        // Walking down: cluster 4700's block (4664-4763) went partly over its own source, the blocks
        // after it over the clusters above (the Data folder's index among them).
        MoveFailureCase{"TowardsTheEndBy3Clusters", "ntfs_resize4k", 8, 1 << 20, 4096 * 3, 4700 * 8, -1, true},
        // Half the volume overlaps: the blocks up to cluster 6000's went over clusters 0-1823.
        MoveFailureCase{"HalfOverlapTowardsTheStart", "ntfs_resize4k", 8, 17 << 20, -(16 << 20), 6000 * 8, -1, true},
        // Every cluster copied, then the backup boot sector at the new place refused: the boot sector
        // written there (over cluster 3 of the old place) is given back too.
        MoveFailureCase{"NewBackupBootSectorRefused", "ntfs_resize4k", 8, 1 << 20, 4096 * 3, 65535, -1, true},
        // As the half overlap, but the copy of cluster 1050 at the new place cannot be read back, and
        // the old one had gone under cluster 5146's copy.
        MoveFailureCase{"CopyBackUnreadable", "ntfs_resize4k", 8, 17 << 20, -(16 << 20), 6000 * 8, 1050 * 8, false},
        // The old backup boot sector unreadable, the places overlapping either way (up by 3 clusters
        // the new clusters go over it), apart, and with 8 KiB clusters.
        MoveFailureCase{"OldBackupUnreadableDownBy5Clusters", "ntfs_resize4k", 8, 2 << 20, -4096 * 5, -1, kOldBackup,
                        true},
        MoveFailureCase{"OldBackupUnreadableUpBy3Clusters", "ntfs_resize4k", 8, 1 << 20, 4096 * 3, -1, kOldBackup,
                        true},
        MoveFailureCase{"OldBackupUnreadableUpBy1MiB", "ntfs_resize4k", 8, 1 << 20, 1 << 20, -1, kOldBackup, true},
        MoveFailureCase{"OldBackupUnreadableDownBy16MiB", "ntfs_resize4k", 8, 17 << 20, -(16 << 20), -1, kOldBackup,
                        true},
        MoveFailureCase{"OldBackupUnreadableApart", "ntfs_resize4k", 8, 1 << 20, 40 << 20, -1, kOldBackup, true},
        MoveFailureCase{"OldBackupUnreadable8kClusters", "ntfs_resize8k", 16, 1 << 20, 8192, -1, kOldBackup, true},
        // A failed write after all: the old backup, never known, is not put back, and its sector keeps
        // what it held.
        MoveFailureCase{"OldBackupUnreadableThenAWriteRefused", "ntfs_resize4k", 8, 1 << 20, 4096 * 3, 4700 * 8,
                        kOldBackup, true},
        // Cluster 3000 unreadable at the old place, walking up and down over overlapping places: the
        // blocks copied before it go back.
        MoveFailureCase{.name = "SourceUnreadableTowardsTheStart",
                        .fixture = "ntfs_resize4k",
                        .sectorsPerCluster = 8,
                        .lead = 2 << 20,
                        .moveBytes = -4096 * 5,
                        .refused = -1,
                        .unreadable = -1,
                        .givenBack = true,
                        .sourceUnreadable = 3000 * 8},
        MoveFailureCase{.name = "SourceUnreadableTowardsTheEnd",
                        .fixture = "ntfs_resize4k",
                        .sectorsPerCluster = 8,
                        .lead = 1 << 20,
                        .moveBytes = 4096 * 3,
                        .refused = -1,
                        .unreadable = -1,
                        .givenBack = true,
                        .sourceUnreadable = 3000 * 8},
        // Reads of cluster 3000's block stop short at a sector inside it (the fourth of cluster 3000
        // walking up, its first walking down): named by the read of the rest, as a block that reads
        // nothing is.
        MoveFailureCase{.name = "SourceReadsShortTowardsTheStart",
                        .fixture = "ntfs_resize4k",
                        .sectorsPerCluster = 8,
                        .lead = 2 << 20,
                        .moveBytes = -4096 * 5,
                        .refused = -1,
                        .unreadable = -1,
                        .givenBack = true,
                        .sourceReadsShort = 3000 * 8 + 3},
        MoveFailureCase{.name = "SourceReadsShortTowardsTheEnd",
                        .fixture = "ntfs_resize4k",
                        .sectorsPerCluster = 8,
                        .lead = 1 << 20,
                        .moveBytes = 4096 * 3,
                        .refused = -1,
                        .unreadable = -1,
                        .givenBack = true,
                        .sourceReadsShort = 3000 * 8},
        // As the copy-back that cannot be read back, but its reads of cluster 1050's copy stop short
        // at the fourth sector: the rest of the cluster and its block still go back.
        MoveFailureCase{.name = "CopyBackReadsShort",
                        .fixture = "ntfs_resize4k",
                        .sectorsPerCluster = 8,
                        .lead = 17 << 20,
                        .moveBytes = -(16 << 20),
                        .refused = 6000 * 8,
                        .unreadable = -1,
                        .givenBack = false,
                        .copyReadsShort = 1050 * 8 + 3},
        // As the copy-back that cannot be read back, the walk ending at cluster 6000's block that
        // cannot be read: the closing text follows the read's message alone.
        MoveFailureCase{.name = "SourceUnreadableThenCopyBackUnreadable",
                        .fixture = "ntfs_resize4k",
                        .sectorsPerCluster = 8,
                        .lead = 17 << 20,
                        .moveBytes = -(16 << 20),
                        .refused = -1,
                        .unreadable = 1050 * 8,
                        .givenBack = false,
                        .sourceUnreadable = 6000 * 8}),
    [](const auto& info) { return std::string(info.param.name); });

// An old backup boot sector that reads but holds no boot sector (here zeros) is no backup to carry
// over: the moved volume gets one made from its boot sector, as when the old one cannot be read.
TEST_F(NtfsMoveFailures, AnOldBackupThatIsNoBootSectorIsMadeAnew) {
    const int64_t lead = 1 << 20, moveBytes = 4096 * 3;
    VolumeOnDisk disk("ntfs_resize4k", 512, lead, 8 << 20);
    const std::string before = disk.Snapshot();
    disk.WriteDisk(lead + static_cast<int64_t>(disk.BootTotalSectors(lead)) * 512, std::vector<uint8_t>(512, 0));
    ResetJobState();
    EXPECT_EQ(ntfs_move(disk.handle(), (lead + moveBytes) / 512, lead / 512, 512, 8, &g_u64StepDone, nullptr,
                        &g_u64OverallDone, disk.volumeSectors()),
              1)
        << g_strEngineLog.Get();
    disk.Close();
    ExpectMovedWhole(disk, before, lead / 512, (lead + moveBytes) / 512);
}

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
