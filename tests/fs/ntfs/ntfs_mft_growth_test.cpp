// $MFT's data and bitmap grown while the last step of the growth fails (storing the new size in the
// attribute's first extent), on copies of the filled ntfs_write volume and of a volume whose $MFT data
// continues in an extent record: the growth fails, and the records, the runlist, the sizes and the
// cluster bitmap are as they were before it, so that the volume is byte for byte the one before.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "fs/ntfs/image_file_support.h"
#include "fs/ntfs/ntfs_fail.h"
#include "ntfs_split_mft.h"
#include "support/support.h"

using namespace testsupport;

namespace {

using Runs = std::vector<std::pair<int64_t, int64_t>>;  // (first cluster, length) of each run

Runs RunsOf(const NtfsAttr* na) {
    Runs runs;
    for (const RunlistElement* rl = na->runlist; rl && rl->length > 0; ++rl) runs.emplace_back(rl->lcn, rl->length);
    return runs;
}

// The runs a read-only mount of the image maps for one attribute of $MFT.
Runs RunsOnDisk(const std::string& image, NtfsAttr* NtfsVolumeRecord::*attr) {
    ScopedDisks disks(image + "@ro");
    HANDLE h = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    NtfsVolumeRecord* vol = ntfs_mount_volume(h, 0);
    Runs runs;
    if (vol && ntfs_attr_map_whole_runlist(vol->*attr, 0) == 0) runs = RunsOf(vol->*attr);
    if (vol) ntfs_unmount_volume(vol, 0);
    CloseHandle(h);
    return runs;
}

// Fails the store of the new size in the first extent while it lives.
class FirstExtentFails {
public:
    FirstExtentFails() {
        ntfs_write::g_faultProbe = [](const char* step) { return std::strcmp(step, "mft first extent") == 0; };
    }
    ~FirstExtentFails() { ntfs_write::g_faultProbe = nullptr; }
};

struct GrowthCase {
    const char* name;
    bool splitMft;  // on a ntfs_c4k copy whose $MFT data continues in extent record 30, else ntfs_write
    int (*grow)(NtfsVolumeRecord*, int64_t);
    NtfsAttr* NtfsVolumeRecord::*attr;
};

// Mounts the image writable and grows the case's attribute while the first extent cannot be had:
// the growth fails with an I/O error and leaves the runlist and the size in memory as they were.
// Answers the runs from before.
Runs FailGrowth(const std::string& image, const GrowthCase& c) {
    ScopedDisks disks(image);
    HANDLE h = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    NtfsVolumeRecord* vol = ntfs_mount_volume(h, 0);
    EXPECT_NE(vol, nullptr) << g_strEngineLog.Get();
    Runs runs;
    if (!vol) return runs;
    NtfsAttr* na = vol->*c.attr;
    EXPECT_EQ(ntfs_attr_map_whole_runlist(na, 0), 0);
    runs = RunsOf(na);
    const int64_t allocated = na->allocatedSize;
    ntfs_error_code = 0;
    {
        FirstExtentFails failing;
        EXPECT_EQ(c.grow(vol, 0), -1);
    }
    EXPECT_EQ(ntfs_error_code, NTFS_EIO);
    EXPECT_EQ(RunsOf(na), runs);
    EXPECT_EQ(na->allocatedSize, allocated);
    ntfs_unmount_volume(vol, 0);
    CloseHandle(h);
    return runs;
}

}  // namespace

TEST(NtfsMftGrowth, AFailedGrowthLeavesRecordsRunsAndBitmapAsBefore) {
    if (!g_pszEngineMessage) InitSharedBuffers();
    const GrowthCase cases[] = {
        {"data", false, ntfs_extend_mft_data, &NtfsVolumeRecord::mftData},
        {"bitmap", false, ntfs_extend_mft_bitmap_allocation, &NtfsVolumeRecord::mftBitmap},
        {"data continued in an extent record", true, ntfs_extend_mft_data, &NtfsVolumeRecord::mftData},
    };
    for (const GrowthCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string image;
        if (c.splitMft) {
            ntfstest::SplitMft split;
            ASSERT_NO_FATAL_FAILURE(ntfstest::MakeSplitMft(dir, 30, &split));
            image = split.image;
        } else {
            image = imagefile::CopyOf(dir, "ntfs_write.img");
        }
        const std::string before = dir / "before.img";
        imagefile::CopyImage(image, before);
        const Runs runs = FailGrowth(image, c);
        ASSERT_FALSE(runs.empty());
        // The record names the runs it named before, and nothing else of the volume changed: not the
        // clusters the growth took and gave back, not a byte of any file.
        EXPECT_EQ(RunsOnDisk(image, c.attr), runs);
        EXPECT_TRUE(imagefile::SameContent(before, image));
        int resize = 0, fix = 0;
        const std::string resizeOut = RunCommand("ntfsresize --check -f " + ShellQuote(image) + " 2>&1", &resize);
        const std::string fixOut = RunCommand("ntfsfix -n " + ShellQuote(image) + " 2>&1", &fix);
        EXPECT_EQ(resize, 0) << resizeOut;
        EXPECT_EQ(fix, 0) << fixOut;
    }
}
