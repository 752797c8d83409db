// ntfs_resize on a volume whose $MFT data lies in three attribute records named by an attribute list,
// the higher extent record holding the lower VCNs: walked from the last record down, the backward
// passes meet $MFT's extents out of VCN order, so the VCN they look for moves from record to record
// and a second sweep takes the extent the first one passed over. After each shrink ntfsresize and
// ntfsfix accept the volume, every file keeps its digest and no run of $MFT lies past the new end.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fs/ntfs/NtfsResize.h"
#include "mft_extents_volume.h"
#include "ntfs_resize_support.h"

using namespace resizetest;
using namespace mftextents;

namespace {

constexpr int64_t kExtentsLead = 1 << 20;

// The digests of the fixture's files, worked out once.
const std::map<std::string, std::string>& FixtureHashes() {
    static const std::map<std::string, std::string> hashes = FileHashes(FixturePath(std::string(kFixture) + ".img"));
    return hashes;
}

// The checks after a shrink to newSectors: the boot sector's size, the tools' checks, every digest.
void ExpectShrunkTo(VolumeOnDisk& disk, int64_t newSectors) {
    const int64_t newClusters = newSectors / kSectorsPerCluster - 1;
    EXPECT_EQ(disk.BootTotalSectors(disk.offset()), static_cast<uint64_t>(newClusters * kSectorsPerCluster));
    const std::string volume = disk.Extract(disk.offset(), newSectors * 512);
    EXPECT_TRUE(VolumeIsConsistent(volume));
    EXPECT_EQ(FileHashes(volume), FixtureHashes());
}

}  // namespace

// Shrinks to half the volume and then, on a fresh copy, to the smallest size the first shrink
// reported (at most ntfsresize's): every extent, each with runs in the upper half, moves below the
// new end, in its own record with its own VCNs.
TEST(NtfsResizeMftExtents, ShrinkMovesEveryExtentBelowTheNewEnd) {
    int64_t newSectors = (16 << 20) / 512;
    for (const char* size : {"half", "smallest"}) {
        SCOPED_TRACE(size);
        VolumeOnDisk disk(kFixture, 512, kExtentsLead, 0);
        const std::vector<MftExtent> before = MftExtentsOf(disk.handle(), disk.offset());
        // The fixture as it is meant: three extents joining up, the second in a higher record than
        // the third.
        ASSERT_EQ(before.size(), 3u);
        EXPECT_EQ(before[0].record, 0u);
        EXPECT_GT(before[1].record, before[2].record);
        for (size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(before[i].lowest, i == 0 ? 0 : before[i - 1].highest + 1);
            EXPECT_TRUE(ReachesPast(before[i], (16 << 20) / (512 * kSectorsPerCluster))) << i;
        }
        const ResizeResult r = Resize(disk, newSectors, kSectorsPerCluster);
        ASSERT_EQ(r.status, 1) << r.log;
        EXPECT_EQ(r.ret, 0);
        const std::vector<MftExtent> after = MftExtentsOf(disk.handle(), disk.offset());
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(after[i].record, before[i].record);
            EXPECT_EQ(after[i].lowest, before[i].lowest);
            EXPECT_EQ(after[i].highest, before[i].highest);
            EXPECT_FALSE(ReachesPast(after[i], newSectors / kSectorsPerCluster - 1));
        }
        disk.Close();
        ExpectShrunkTo(disk, newSectors);
        newSectors = r.minimum;
    }
    const std::string theirs = RunCommand("ntfsresize --info -f " + ShellQuote(FixturePath(std::string(kFixture) + ".img")));
    const size_t at = theirs.find("resize at ");
    ASSERT_NE(at, std::string::npos) << theirs;
    EXPECT_LE(newSectors * 512, std::stoll(theirs.substr(at + 10)) + 4096);
}

// A leftover extent record naming $MFT as its base, for a VCN past $MFT's end that no extent ends
// below: the backward passes take it first and then find no extent ending where it starts. The
// resize fails with the sanity message once a sweep moves nothing; the volume stays whole at its old
// size, accepted by ntfsresize and ntfsfix, every file with its digest.
TEST(NtfsResizeMftExtents, ExtentsThatDoNotJoinFailTheSanityCheck) {
    TempDir dir;
    const std::string image = WithStrayMftExtent(dir, 2000);
    ASSERT_TRUE(VolumeIsConsistent(image)) << "the stray record passes the tools' checks";
    VolumeOnDisk disk(image, 512, kExtentsLead, 0);
    const ResizeResult r = Resize(disk, (16 << 20) / 512, kSectorsPerCluster);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.ret, -1);
    EXPECT_NE(r.log.find("Sanity check failed!  Highest_vcn = 1999. Please report! \r\nRelocating inodes error."),
              std::string::npos)
        << r.log;
    disk.Close();
    EXPECT_EQ(disk.BootTotalSectors(disk.offset()), static_cast<uint64_t>(disk.volumeSectors() - 1));
    const std::string volume = disk.Extract(disk.offset(), disk.volumeSectors() * 512);
    EXPECT_TRUE(VolumeIsConsistent(volume));
    EXPECT_EQ(FileHashes(volume), FixtureHashes());
}
