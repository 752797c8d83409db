// CNtfsTool::CheckVolume: clean on the fixture volumes (as ntfsresize finds them), the lines it
// writes for a broken update sequence, an attribute of length 0, a bitmap bit set for a record that
// is not in use, a cluster marked in use that no file uses and a zeroed backup boot sector, and the
// failure of a volume larger than its device.
#include <gtest/gtest.h>

#include <cstring>

#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/NtfsTool.h"
#include "ntfs_resize_support.h"
#include "support/progress_pauses.h"

using namespace resizetest;

namespace {

constexpr int64_t kCheckLead = 1 << 20;

struct CheckResult {
    int result = -1;
    int status = -1;
    std::string log;
};

CheckResult Check(VolumeOnDisk& disk) {
    ResetJobState();
    const testsupport::ProgressPausesSkipped skipped;
    CheckResult r;
    CNtfsTool tool;
    r.result = tool.CheckVolume(disk.handle(), kCheckLead, &r.status);
    r.log = g_strEngineLog.Get();
    return r;
}

class NtfsCheckClean : public ::testing::TestWithParam<const char*> {};

TEST_P(NtfsCheckClean, FindsNothingOnAVolumeNtfsresizeAccepts) {
    VolumeOnDisk disk(GetParam(), std::string(GetParam()) == "ntfs_resize_s4k" ? 4096 : 512, kCheckLead, 0);
    ASSERT_TRUE(VolumeIsConsistent(FixturePath(std::string(GetParam()) + ".img")));
    const CheckResult r = Check(disk);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.log, "");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NtfsCheckClean,
                         ::testing::Values("ntfs_resize4k", "ntfs_resize64k", "ntfs_resize_s4k", "ntfs_full"));

// Rewrites MFT record n of the 4 KiB-cluster fixture on the disk image (stored bytes, no fix-ups).
template <typename Edit>
void EditStoredRecord(VolumeOnDisk& disk, uint64_t n, Edit edit) {
    disk.Close();
    const int64_t at = kCheckLead + static_cast<int64_t>(Le64In(disk.disk(), kCheckLead + 0x30) * 4096 + n * 1024);
    std::vector<uint8_t> record = disk.ReadDisk(at, 1024);
    edit(record.data());
    disk.WriteDisk(at, record);
    disk.Open();
}

TEST(NtfsCheckFindings, ABrokenUpdateSequenceIsReported) {
    VolumeOnDisk disk("ntfs_resize4k", 512, kCheckLead, 0);
    EditStoredRecord(disk, 65, [](uint8_t* record) { record[1022] ^= 0x55; });
    const CheckResult r = Check(disk);
    EXPECT_EQ(r.result, 1);  // every record could be read
    EXPECT_NE(r.log.find("Assertion failed for '65:fixup'. should be 0x"), std::string::npos) << r.log;
    // ntfsresize refuses the same volume.
    disk.Close();
    EXPECT_FALSE(VolumeIsConsistent(disk.Extract(kCheckLead, disk.volumeSectors() * 512)));
}

TEST(NtfsCheckFindings, AnAttributeOfLengthZeroEndsTheRecordsWalk) {
    VolumeOnDisk disk("ntfs_resize4k", 512, kCheckLead, 0);
    EditStoredRecord(disk, 67, [](uint8_t* record) {
        const uint32_t first = le::U16(record + 20);
        le::Put32(record + first + le::U32(record + first + 4) + 4, 0);  // the second attribute
    });
    const CheckResult r = Check(disk);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.log.find("Attribute 67:0x30 Length too short (0)."), std::string::npos) << r.log;
}

TEST(NtfsCheckFindings, ABitmapBitForAFreeRecordChecksThatRecord) {
    VolumeOnDisk disk("ntfs_resize4k", 512, kCheckLead, 0);
    // $MFT's bitmap: its first cluster from istat; record 30 is free and gets zeroed.
    const std::string istat = RunCommand("istat " + ShellQuote(FixturePath("ntfs_resize4k.img")) + " 0");
    const size_t bitmapAt = istat.find("$BITMAP");
    ASSERT_NE(bitmapAt, std::string::npos);
    const int64_t bitmapCluster = std::stoll(istat.substr(istat.find('\n', istat.find("size:", bitmapAt)) + 1));
    EditStoredRecord(disk, 30, [](uint8_t* record) { std::memset(record, 0, 1024); });
    disk.Close();
    const int64_t bitmapByte = kCheckLead + bitmapCluster * 4096 + 30 / 8;
    std::vector<uint8_t> bits = disk.ReadDisk(bitmapByte, 1);
    bits[0] |= 1 << (30 % 8);
    disk.WriteDisk(bitmapByte, bits);
    disk.Open();
    const CheckResult r = Check(disk);
    EXPECT_NE(r.log.find("Assertion failed for '30:FILE record magic'. should be 0x454c4946, was 0x0."),
              std::string::npos)
        << r.log;
}

// A volume whose boot sector counts more sectors than its device holds fails, as it does for
// ntfsresize: an image cut short, and a boot sector claiming 2^40 sectors.
TEST(NtfsCheckFindings, AVolumeLargerThanItsDeviceFails) {
    for (const bool cut : {true, false}) {
        SCOPED_TRACE(cut ? "image cut short" : "2^40 sectors");
        VolumeOnDisk disk("ntfs_resize4k", 512, kCheckLead, 0);
        disk.Close();
        const int64_t volumeBytes = disk.volumeSectors() * 512;
        if (cut) std::filesystem::resize_file(disk.disk(), static_cast<uintmax_t>(kCheckLead + volumeBytes - (1 << 20)));
        else disk.WriteDisk(kCheckLead + 0x28, {0, 0, 0, 0, 0, 1, 0, 0});
        const std::string volume = disk.Extract(kCheckLead, volumeBytes - (cut ? 1 << 20 : 0));
        EXPECT_FALSE(VolumeIsConsistent(volume));
        disk.Open();
        const CheckResult r = Check(disk);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.log.find(cut ? "Boot sector: the volume's 65535 sectors run past the end of the device."
                                 : "Boot sector: the volume's 1099511627776 sectors run past the end of the device."),
                  std::string::npos)
            << r.log;
    }
}

// Findings the walk reaches without failing the check: a $Bitmap bit set for a cluster no file
// uses, and a zeroed backup boot sector. The peer tools report both.
TEST(NtfsCheckFindings, AFreeClusterMarkedInUseAndAZeroedBackupAreReported) {
    VolumeOnDisk disk("ntfs_resize4k", 512, kCheckLead, 0);
    disk.Close();
    const std::string istat = RunCommand("istat " + ShellQuote(FixturePath("ntfs_resize4k.img")) + " 6");
    const size_t dataAt = istat.find("$DATA");
    ASSERT_NE(dataAt, std::string::npos) << istat;
    const int64_t bitmapCluster = std::stoll(istat.substr(istat.find('\n', istat.find("size:", dataAt)) + 1));
    const int64_t clusters = disk.volumeSectors() / 8 - 1;
    // The last free cluster, away from the middle of the volume.
    int64_t free = -1;
    for (int64_t c = clusters - 1; c > 0 && free < 0; --c) {
        const uint8_t byte = disk.ReadDisk(kCheckLead + bitmapCluster * 4096 + c / 8, 1)[0];
        if (!(byte & (1 << (c % 8))) && c != clusters / 2) free = c;
    }
    ASSERT_GT(free, 0);
    std::vector<uint8_t> byte = disk.ReadDisk(kCheckLead + bitmapCluster * 4096 + free / 8, 1);
    byte[0] |= static_cast<uint8_t>(1 << (free % 8));
    disk.WriteDisk(kCheckLead + bitmapCluster * 4096 + free / 8, byte);
    const int64_t backupAt = kCheckLead + static_cast<int64_t>(disk.BootTotalSectors(kCheckLead)) * 512;
    disk.WriteDisk(backupAt, std::vector<uint8_t>(512, 0));
    EXPECT_FALSE(VolumeIsConsistent(disk.Extract(kCheckLead, disk.volumeSectors() * 512)));
    disk.Open();
    const CheckResult r = Check(disk);
    EXPECT_EQ(r.status, 1);  // every record could be read
    EXPECT_NE(r.log.find("Boot sector: the backup boot sector does not match the boot sector."), std::string::npos)
        << r.log;
    EXPECT_NE(r.log.find("Filesystem check failed!  Total of 1 cluster accounting mismatches."), std::string::npos)
        << r.log;
}

TEST(NtfsCheckFindings, AVolumeThatDoesNotMountFails) {
    VolumeOnDisk disk("ntfs_resize4k", 512, kCheckLead, 0);
    ResetJobState();
    int status = -1;
    CNtfsTool tool;
    EXPECT_EQ(tool.CheckVolume(disk.handle(), kCheckLead + 512, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_NE(g_strEngineLog.Get().find("Error opening partition device"), std::string::npos);
}

}  // namespace
