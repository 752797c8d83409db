// The resize and the move on damaged volumes, each made from the filled ntfs_resize4k volume by
// changing a few bytes: $Bitmap calling live files' clusters free or free clusters used, a record
// whose attribute is longer than the record, a data run past the volume's end. Each operation, and
// its work estimate, refuses before its first write and leaves the disk byte-identical.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "fs/ntfs/NtfsResize.h"
#include "ntfs_damage.h"
#include "ntfs_resize_support.h"

using namespace resizetest;
using ntfsdamage::NtfsImage;

namespace {

constexpr int64_t kDamagedLead = 1 << 20;
constexpr const char* kCheckAllocationError =
    "Check cluster allocation error. please click MENU 'Partition - Check file system' to fix the problem and try "
    "again.";

struct Damage {
    const char* name;
    std::function<void(const NtfsImage&)> apply;
};

// Clusters of ntfs_resize4k (istat): fragmented.bin from 2409 (below an 18 MiB end, where a shrink
// relocates to), filler 01.bin 4608-4863, tail.bin (record 78) from 6401, 7168-7295 free.
const Damage kDamages[] = {
    {"BitmapHidesAFileBelowTheNewEnd", [](const NtfsImage& v) { v.SetBitmapBytes(2416, 248, false); }},
    {"BitmapHidesAWholeFile", [](const NtfsImage& v) { v.SetBitmapBytes(4608, 256, false); }},
    {"BitmapClaimsFreeClusters", [](const NtfsImage& v) { v.SetBitmapBytes(7168, 128, true); }},
    {"AttributeLongerThanItsRecord", [](const NtfsImage& v) { v.StretchFirstAttribute(67); }},
    {"DataRunPastTheVolumeEnd", [](const NtfsImage& v) { v.SendRunPastTheEnd(78); }},
};

struct Operation {
    const char* name;
    // Runs on the disk; true when the engine reported success.
    std::function<bool(VolumeOnDisk&)> run;
};

bool ResizeTo(VolumeOnDisk& disk, int64_t newSectors) {
    const bool grow = newSectors > disk.volumeSectors();
    uint32_t minimum = 0;
    int64_t outSize = 0;
    int status = -1;
    const int ret = ntfs_resize(disk.handle(), 0, disk.offset(), static_cast<int64_t>(disk.DiskSectors()),
                                grow ? newSectors : disk.volumeSectors(), disk.volumeSectors(), newSectors, 8, 512,
                                grow ? 0 : 1, &minimum, &outSize, nullptr, &g_u64StepDone, &g_u64OverallDone, &status);
    EXPECT_EQ(ret == 0, status == 1) << ret << " " << status;
    return status == 1;
}

const Operation kOperations[] = {
    {"Shrink", [](VolumeOnDisk& disk) { return ResizeTo(disk, 18 << 11); }},
    {"Grow", [](VolumeOnDisk& disk) { return ResizeTo(disk, 40 << 11); }},
    {"MoveUp", [](VolumeOnDisk& disk) {
         return ntfs_move(disk.handle(), (kDamagedLead + (1 << 20)) / 512, kDamagedLead / 512, 512, 8, &g_u64StepDone, nullptr,
                          &g_u64OverallDone) == 1;
     }},
    {"ShrinkEstimate", [](VolumeOnDisk& disk) {
         uint64_t work = 0, total = 0;
         int status = -1;
         ntfs_estimate_resize_work(disk.handle(), disk.offset(), disk.volumeSectors(), disk.volumeSectors(), 18 << 11,
                                   static_cast<int64_t>(disk.DiskSectors()), 8, 512, 1, nullptr, nullptr, &work,
                                   &total, &status);
         return status == 1;
     }},
    {"MoveEstimate", [](VolumeOnDisk& disk) {
         uint64_t work = 0, total = 0;
         return ntfs_estimate_move_work(disk.handle(), (kDamagedLead + (1 << 20)) / 512, kDamagedLead / 512, 512, 8, &work,
                                        &total) == 1;
     }},
};

TEST(NtfsDamagedVolume, ResizeAndMoveRefuseBeforeTheFirstWrite) {
    for (const Damage& damage : kDamages) {
        for (const Operation& op : kOperations) {
            SCOPED_TRACE(std::string(damage.name) + " / " + op.name);
            VolumeOnDisk disk("ntfs_resize4k", 512, kDamagedLead, 16 << 20);
            damage.apply(NtfsImage(disk.disk(), disk.offset()));
            const std::string before = disk.Snapshot();
            ResetJobState();
            EXPECT_FALSE(op.run(disk));
            EXPECT_NE(g_strEngineLog.Get().find(kCheckAllocationError), std::string::npos) << g_strEngineLog.Get();
            disk.Close();
            EXPECT_TRUE(disk.Unchanged(before));
        }
    }
}

}  // namespace

// The disk ends 6 MiB before the volume's boot sector says it does (tail.bin, from 25 MiB, is cut
// off): a shrink, which would relocate tail.bin, and a grow, whose new end is not there either, refuse
// before their first write, in the words of the check.
TEST(NtfsDamagedVolume, ResizeOfAVolumeCutShortRefusesBeforeTheFirstWrite) {
    for (const int64_t newSectors : {int64_t{18} << 11, int64_t{40} << 11}) {
        SCOPED_TRACE(newSectors);
        VolumeOnDisk disk("ntfs_resize4k", 512, kDamagedLead, 0);
        disk.Close();
        std::filesystem::resize_file(disk.disk(), kDamagedLead + (26 << 20));
        disk.Open();
        const std::string before = disk.Snapshot();
        ResetJobState();
        EXPECT_FALSE(ResizeTo(disk, newSectors));
        EXPECT_EQ(g_strEngineLog.Get(), "Boot sector: the volume's 65535 sectors run past the end of the device.\n\r\n");
        disk.Close();
        EXPECT_TRUE(disk.Unchanged(before));
    }
}
