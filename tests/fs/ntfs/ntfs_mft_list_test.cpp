// $MFT whose own $DATA is split over an extent record through an attribute list, as on volumes with
// a fragmented MFT: made from a mkntfs volume by rewriting record 0 (and its mirror copy) and
// putting the second $DATA fragment into the free record 30.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ntfs_records.h"
#include "ntfs_split_mft.h"
#include "support/support.h"

using namespace testsupport;
using namespace ntfstest;

namespace {

HANDLE OpenListedDrive() {
    return CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

}  // namespace

TEST(NtfsMftList, MountsWhenMftDataContinuesInAnExtentRecord) {
    if (!g_pszEngineMessage) InitSharedBuffers();
    TempDir dir;
    SplitMft split;
    ASSERT_NO_FATAL_FAILURE(MakeSplitMft(dir, 30, &split));
    std::string image = split.image;
    int64_t mftLcn = split.mftLcn;

    ScopedDisks disks(image + "@ro");
    HANDLE h = OpenListedDrive();
    NtfsVolumeRecord* vol = ntfs_mount_volume(h, 0);
    ASSERT_NE(vol, nullptr) << g_strEngineLog.Get();
    EXPECT_TRUE(vol->mftInode->state & NI_ATTR_LIST);
    EXPECT_EQ(ntfs_runlist_vcn_to_lcn(vol->mftData->runlist, 15), mftLcn + 15);
    std::vector<uint8_t> got(1024);
    ASSERT_EQ(ntfs_read_mft_record(vol, 60, got.data(), 0), 0);
    EXPECT_TRUE(got == split.record60);
    EXPECT_EQ(ntfs_count_free_clusters(vol, 0), split.freeClusters);
    ntfs_unmount_volume(vol, 0);
    CloseHandle(h);
}

// The fragment that maps VCN 15 is kept in record 60, which lies at VCN 15 itself: reading the
// record needs the fragment and the fragment needs the record. The mount must fail, not recurse.
TEST(NtfsMftList, ExtentRecordInsideItsOwnFragmentIsRefused) {
    if (!g_pszEngineMessage) InitSharedBuffers();
    TempDir dir;
    SplitMft split;
    ASSERT_NO_FATAL_FAILURE(MakeSplitMft(dir, 60, &split));
    ScopedDisks disks(split.image + "@ro");
    HANDLE h = OpenListedDrive();
    g_strEngineLog.Empty();
    EXPECT_EQ(ntfs_mount_volume(h, 0), nullptr);
    EXPECT_NE(g_strEngineLog.Get().find("Failed to load $MFT."), std::string::npos) << g_strEngineLog.Get();
    CloseHandle(h);
}
