// An NTFS volume whose boot sector counts more than its device or its partition holds: the resize,
// the move, the minimum size and the work estimates of the resize and the move, writing and
// write-free, refuse it with the check's words before they mount it, and the disk stays as it was.
// The line between a volume refused and one accepted lies where ntfsresize draws it: its whole
// clusters on the device, or in the partition; the check names the nearer of the two ends. The
// minimum size refuses what the resize refuses for the volume's size.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "../ntfs/ntfs_resize_support.h"
#include "fs/dryrun/WriteFreeRun.h"
#include "fs/dryrun/ntfs/NtfsResizeDry.h"
#include "fs/dryrun/ntfs/NtfsToolDry.h"

using namespace resizetest;

namespace {

constexpr int64_t kLead = 1 << 20;

// The check's line for a volume of `sectors` past the end of its "device" or its "partition".
std::string PastEndLine(uint64_t sectors, const std::string& bound) {
    return "Boot sector: the volume's " + std::to_string(sectors) + " sectors run past the end of the " + bound +
           ".\n";
}

// Shortens the disk to `deviceBytes` after the volume's start.
void CutDisk(VolumeOnDisk& disk, int64_t deviceBytes) {
    disk.Close();
    std::filesystem::resize_file(disk.disk(), static_cast<uintmax_t>(kLead + deviceBytes));
    disk.Open();
}

// Makes the boot sector count `sectors`.
void ClaimSectors(VolumeOnDisk& disk, uint64_t sectors) {
    disk.Close();
    std::vector<uint8_t> field(8);
    for (size_t i = 0; i < field.size(); ++i) field[i] = static_cast<uint8_t>(sectors >> (8 * i));
    disk.WriteDisk(kLead + 0x28, field);
    disk.Open();
}

// One operation on the volume at the disk's offset, in a partition of partitionSectors (the
// resize's current length, the move's partition, the minimum size's partition length), writing or
// write-free; true when it went through.
struct DeviceOperation {
    const char* name;
    std::function<bool(bool dry, VolumeOnDisk&, uint32_t sectorsPerCluster, int64_t partitionSectors)> run;
};

bool ResizeOnDevice(bool dry, VolumeOnDisk& d, uint32_t spc, int64_t current, int64_t newSectors) {
    const bool grow = newSectors > current;
    uint32_t minimum = 0;
    int64_t outSize = 0;
    int status = 0;
    const int ret = (dry ? ntfs_resize_dry : ntfs_resize)(
        d.handle(), 0, d.offset(), static_cast<int64_t>(d.DiskSectors()), grow ? newSectors : current, current,
        newSectors, spc, d.bytesPerSector(), grow ? 0 : 1, &minimum, &outSize, nullptr, &g_u64StepDone,
        &g_u64OverallDone, &status);
    return ret == 0 && status == 1;
}

// The minimum size has one form, which only reads: write-free it runs with the device layer so.
bool MinimumSize(bool dry, VolumeOnDisk& d, uint32_t spc, int64_t sectors) {
    std::optional<WriteFreeRun> writeFree;
    if (dry) writeFree.emplace();
    CNtfsToolDry tool;
    uint64_t minimum = 0;
    int64_t outSize = 0;
    int status = 0;
    return tool.GetMinimumSize(d.handle(), static_cast<int64_t>(d.DiskSectors()), sectors, sectors, 100, spc,
                               d.bytesPerSector(), 1, &minimum, &outSize, &status, d.offset()) != 0 &&
           status == 1;
}

bool MoveOnDevice(bool dry, VolumeOnDisk& d, uint32_t spc, int64_t partition) {
    const int64_t oldStart = d.offset() / d.bytesPerSector();
    return (dry ? ntfs_move_dry : ntfs_move)(d.handle(), oldStart / 2, oldStart, d.bytesPerSector(), spc,
                                             &g_u64StepDone, nullptr, &g_u64OverallDone, partition) == 1;
}

const DeviceOperation kOperations[] = {
    {"grow",
     [](bool dry, VolumeOnDisk& d, uint32_t spc, int64_t p) { return ResizeOnDevice(dry, d, spc, p, p + 8192); }},
    {"shrink",
     [](bool dry, VolumeOnDisk& d, uint32_t spc, int64_t p) { return ResizeOnDevice(dry, d, spc, p, p / 2); }},
    {"resize estimate",
     [](bool dry, VolumeOnDisk& d, uint32_t spc, int64_t p) {
         uint64_t work = 0, total = 0;
         int status = 0;
         const int ret = (dry ? ntfs_estimate_resize_work_dry : ntfs_estimate_resize_work)(
             d.handle(), d.offset(), p, p, p / 2, static_cast<int64_t>(d.DiskSectors()), spc, d.bytesPerSector(), 1,
             nullptr, nullptr, &work, &total, &status);
         return ret == 0 && status == 1;
     }},
    {"move", MoveOnDevice},
    {"move estimate",
     [](bool dry, VolumeOnDisk& d, uint32_t spc, int64_t p) {
         uint64_t work = 0, total = 0;
         const int64_t oldStart = d.offset() / d.bytesPerSector();
         return (dry ? ntfs_estimate_move_work_dry : ntfs_estimate_move_work)(
                    d.handle(), oldStart / 2, oldStart, d.bytesPerSector(), spc, &work, &total, p) == 1;
     }},
    {"minimum size", MinimumSize},
};

// Every operation, writing and write-free, on the volume in a partition of partitionSectors: each
// ends with the check's line alone for a volume counting claimedSectors past the end of `bound`,
// and nothing reaches the disk, which still holds the snapshot's bytes.
void ExpectEveryOperationRefuses(VolumeOnDisk& disk, uint32_t spc, int64_t partitionSectors, uint64_t claimedSectors,
                                 const std::string& bound, const std::string& before) {
    for (const DeviceOperation& op : kOperations) {
        for (const bool dry : {false, true}) {
            SCOPED_TRACE(std::string(op.name) + (dry ? ", write-free" : ", writing"));
            ResetJobState();
            const uint64_t writes = ntfs_disk_write_count();
            EXPECT_FALSE(op.run(dry, disk, spc, partitionSectors));
            EXPECT_EQ(g_strEngineLog.Get(), PastEndLine(claimedSectors, bound) + "\r\n");
            EXPECT_EQ(ntfs_disk_write_count(), writes);
            disk.Close();
            EXPECT_TRUE(disk.Unchanged(before));
            disk.Open();
        }
    }
}

struct PastCase {
    const char* name;
    const char* fixture;
    uint32_t bytesPerSector, sectorsPerCluster;
    std::function<void(VolumeOnDisk&)> damage;
    uint64_t claimedSectors;  // as the boot sector then counts them
};

}  // namespace

// A disk cut one cluster short of the volume (the device's end nearer than the partition's), and
// boot sectors that claim 300 GiB on a 34 MiB disk whose end is the partition's (a claim the
// cluster bitmap would have been sized by and granted). Every operation, in both modes, ends with
// the check's line naming the device alone and writes nothing.
TEST(NtfsVolumePastDevice, EveryOperationRefusesItUntouched) {
    constexpr uint64_t k300GiB = 300ull << 30;
    const PastCase cases[] = {
        {"cut one cluster short", "ntfs_resize4k", 512, 8,
         [](VolumeOnDisk& d) { CutDisk(d, (d.volumeSectors() / 8 - 2) * 4096); }, 65535},
        {"claims 300 GiB", "ntfs_resize4k", 512, 8, [](VolumeOnDisk& d) { ClaimSectors(d, k300GiB / 512); },
         k300GiB / 512},
        {"claims 300 GiB, 4 KiB sectors", "ntfs_resize_s4k", 4096, 1,
         [](VolumeOnDisk& d) { ClaimSectors(d, k300GiB / 4096); }, k300GiB / 4096},
    };
    for (const PastCase& c : cases) {
        SCOPED_TRACE(c.name);
        VolumeOnDisk disk(c.fixture, c.bytesPerSector, kLead, 0);
        c.damage(disk);
        ASSERT_EQ(disk.BootTotalSectors(kLead), c.claimedSectors);
        ExpectEveryOperationRefuses(disk, c.sectorsPerCluster, disk.volumeSectors(), c.claimedSectors, "device",
                                    disk.Snapshot());
    }
}

// Cuts around the end of the volume's last whole cluster: ntfsresize and the engine take the same
// side of the line (the volume's last sectors, short of a cluster, and the backup boot sector after
// them need not be on the device), and a refusal names the end that was crossed.
TEST(NtfsVolumePastDevice, TheLineLiesWhereNtfsresizeDrawsIt) {
    const struct {
        const char* name;
        int64_t beyondWholeClusters;
        bool accepted;
    } cuts[] = {
        {"the whole fixture", 4096, true},
        {"the whole clusters alone", 0, true},
        {"a sector short", -512, false},
        {"a cluster short", -4096, false},
    };
    // The end is the disk's (cut there) or the partition's (the disk going on past it).
    for (const bool partitionEnd : {false, true}) {
        for (const auto& cut : cuts) {
            SCOPED_TRACE(std::string(cut.name) + (partitionEnd ? ", partition's end" : ", disk's end"));
            VolumeOnDisk disk("ntfs_resize4k", 512, kLead, partitionEnd ? 1 << 20 : 0);
            const int64_t wholeClusters = static_cast<int64_t>(disk.BootTotalSectors(kLead)) / 8 * 4096;
            const int64_t deviceBytes = wholeClusters + cut.beyondWholeClusters;
            if (!partitionEnd) CutDisk(disk, deviceBytes);
            const int64_t partition = partitionEnd ? deviceBytes / 512 : disk.volumeSectors();
            disk.Close();
            int status = 0;
            const std::string info = RunCommand(
                "ntfsresize --info -f " + ShellQuote(disk.Extract(kLead, deviceBytes)) + " 2>&1", &status);
            EXPECT_EQ(status == 0, cut.accepted) << info;
            disk.Open();
            for (const bool dry : {false, true}) {
                ResetJobState();
                EXPECT_EQ(MinimumSize(dry, disk, 8, partition), cut.accepted) << g_strEngineLog.Get();
                const std::string refusal =
                    PastEndLine(disk.BootTotalSectors(kLead), partitionEnd ? "partition" : "device");
                EXPECT_EQ(g_strEngineLog.Get(), cut.accepted ? "" : refusal + "\r\n");
            }
        }
    }
}

// A volume mkntfs made for 33 MiB, in a partition of 32 MiB with another partition after it (which
// holds the volume's last MiB and more): the disk holds the whole volume, its partition does not.
// Every operation, writing and write-free, refuses it with the check's line naming the partition,
// as ntfsresize refuses the partition, and the disk stays as it was, the next partition's bytes
// included. Given the volume's whole length as its partition, the same volume is accepted.
TEST(NtfsVolumePastDevice, AVolumeLargerThanItsPartitionIsRefusedUntouched) {
    TempDir dir;
    const std::string image = dir / "ntfs33.img";
    int status = 0;
    const std::string made = RunCommand("truncate -s 33M " + ShellQuote(image) +
                                            " && mkntfs -F -q -f -c 4096 -s 512 -p 2048 -H 255 -S 63 " +
                                            ShellQuote(image) + " 2>&1",
                                        &status);
    ASSERT_EQ(status, 0) << made;
    constexpr int64_t kPartition = (32 << 20) / 512;
    VolumeOnDisk disk(image, 512, kLead, 16 << 20);
    const uint64_t claimed = disk.BootTotalSectors(kLead);
    ASSERT_GT(static_cast<int64_t>(claimed / 8 * 8), kPartition);
    ASSERT_GE(static_cast<int64_t>(disk.DiskSectors()), kLead / 512 + static_cast<int64_t>(claimed) + 1);
    disk.Close();
    const std::string info =
        RunCommand("ntfsresize --info -f " + ShellQuote(disk.Extract(kLead, kPartition * 512)) + " 2>&1", &status);
    EXPECT_NE(status, 0) << info;
    disk.Open();
    ExpectEveryOperationRefuses(disk, 8, kPartition, claimed, "partition", disk.Snapshot());
    for (const bool dry : {false, true}) {
        ResetJobState();
        EXPECT_TRUE(MinimumSize(dry, disk, 8, disk.volumeSectors())) << g_strEngineLog.Get();
    }
}

// Claims a few sectors past the volume's in a partition of the fixture's length: one of the
// partition's length, and one and seven sectors more (the last a whole cluster past the fixture's
// claim), still inside the partition's whole clusters. The resize and the move find an extra cluster
// in $Bitmap and refuse them, as ntfsresize does; the minimum size, which walks neither the records
// nor $Bitmap, finds the clusters past the length $BadClus gives the volume and refuses them too.
// The fixture's own claim passes all of them.
TEST(NtfsVolumePastDevice, TheMinimumSizeRefusesWhatTheResizeRefuses) {
    constexpr int64_t kPartition = (32 << 20) / 512;
    const char* const allocationError = "Check cluster allocation error. please click MENU 'Partition - Check file "
                                        "system' to fix the problem and try again.";
    for (const int64_t claim : {kPartition - 1, kPartition, kPartition + 1, kPartition + 7}) {
        SCOPED_TRACE(claim);
        const bool sound = claim == kPartition - 1;
        int status = 0;
        {
            VolumeOnDisk disk("ntfs_resize4k", 512, kLead, 1 << 20);
            ClaimSectors(disk, static_cast<uint64_t>(claim));
            disk.Close();
            const std::string info =
                RunCommand("ntfsresize --info -f " + ShellQuote(disk.Extract(kLead, kPartition * 512)) + " 2>&1",
                           &status);
            EXPECT_EQ(status == 0, sound) << info;
        }
        const struct {
            const char* name;
            std::function<bool(VolumeOnDisk&)> run;
        } operations[] = {
            {"minimum size", [](VolumeOnDisk& d) { return MinimumSize(false, d, 8, kPartition); }},
            {"shrink", [](VolumeOnDisk& d) { return ResizeOnDevice(false, d, 8, kPartition, kPartition / 2); }},
            {"move", [](VolumeOnDisk& d) { return MoveOnDevice(false, d, 8, kPartition); }},
        };
        for (const auto& op : operations) {
            SCOPED_TRACE(op.name);
            VolumeOnDisk disk("ntfs_resize4k", 512, kLead, 1 << 20);
            ClaimSectors(disk, static_cast<uint64_t>(claim));
            const std::string before = disk.Snapshot();
            ResetJobState();
            EXPECT_EQ(op.run(disk), sound) << g_strEngineLog.Get();
            if (sound) continue;
            EXPECT_NE(g_strEngineLog.Get().find(allocationError), std::string::npos) << g_strEngineLog.Get();
            disk.Close();
            EXPECT_TRUE(disk.Unchanged(before));
        }
    }
}
