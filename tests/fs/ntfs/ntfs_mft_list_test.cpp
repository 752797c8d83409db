// $MFT whose own $DATA is split over an extent record through an attribute list, as on volumes with
// a fragmented MFT: made from a mkntfs volume by rewriting record 0 (and its mirror copy) and
// putting the second $DATA fragment into the free record 30.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fs/ntfs/image_file_support.h"
#include "ntfs_records.h"
#include "support/support.h"

using namespace testsupport;
using namespace ntfstest;

namespace {

constexpr int64_t kCluster = 4096;

std::vector<uint8_t> ReadRecord(int fd, int64_t pos) {
    std::vector<uint8_t> record(1024);
    EXPECT_EQ(::pread(fd, record.data(), 1024, pos), 1024);
    EXPECT_EQ(ntfs_fixup_after_read(record.data(), 1024), 0);
    return record;
}

const uint8_t* FindAttribute(const std::vector<uint8_t>& record, uint32_t type) {
    for (size_t at = ntfs_le16(record.data() + 20); at + 8 <= record.size(); at += ntfs_le32(record.data() + at + 4)) {
        if (ntfs_le32(record.data() + at) == type) return record.data() + at;
        if (ntfs_le32(record.data() + at) == AT_END || ntfs_le32(record.data() + at + 4) == 0) break;
    }
    return nullptr;
}

void Write(int fd, std::vector<uint8_t> record, int64_t pos) {
    RecordBuilder protector;  // reuse its stride logic on a copy
    protector.bytes() = record;
    protector.Protect(5);
    ASSERT_EQ(::pwrite(fd, protector.bytes().data(), 1024, pos), 1024);
}

}  // namespace

namespace {

// Rewrites the copy so that $MFT's $DATA continues at VCN 10 in extent record extentRecord; returns
// the copy's path and the raw bytes of record 60 (VCN 15) for comparison.
struct SplitMft {
    std::string image;
    std::vector<uint8_t> record60;
    int64_t mftLcn = 0;
    int64_t freeClusters = 0;
};

void MakeSplitMft(const TempDir& dir, uint64_t extentRecord, SplitMft* out) {
    std::string image = imagefile::CopyOf(dir, "ntfs_c4k.img");
    out->image = image;
    std::string info = RunCommand("ntfsinfo -m " + ShellQuote(image) + " 2>/dev/null");
    int fd = ::open(image.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    uint8_t boot[512];
    ASSERT_EQ(::pread(fd, boot, 512, 0), 512);
    int64_t mftLcn = ntfs_les64(boot + 48);
    const int64_t kMftPos = mftLcn * kCluster, kMirrorPos = ntfs_les64(boot + 56) * kCluster;
    auto original = ReadRecord(fd, kMftPos);
    const uint8_t* si = FindAttribute(original, AT_STANDARD_INFORMATION);
    const uint8_t* fn = FindAttribute(original, AT_FILE_NAME);
    const uint8_t* data = FindAttribute(original, AT_DATA);
    const uint8_t* bitmap = FindAttribute(original, AT_BITMAP);
    ASSERT_TRUE(si && fn && data && bitmap);
    // One run of n clusters at $MFT's LCN: split it into VCNs 0-9 and 10 to n-1.
    const uint8_t* pairs = data + ntfs_le16(data + 32);
    ASSERT_EQ(pairs[0], 0x11);
    ASSERT_EQ(pairs[2], mftLcn);
    ASSERT_EQ(pairs[3], 0);
    int64_t clusters = pairs[1];
    ASSERT_GT(clusters, 16);
    ASSERT_LT(mftLcn + 10, 0x80);
    int64_t dataSize = ntfs_les64(data + 48);

    uint64_t self = uint64_t{1} << 48, extent = (uint64_t{1} << 48) | extentRecord;
    std::vector<uint8_t> list;
    for (const auto& e : {ListEntry(AT_STANDARD_INFORMATION, 0, self, ntfs_le16(si + 14)),
                          ListEntry(AT_FILE_NAME, 0, self, ntfs_le16(fn + 14)),
                          ListEntry(AT_DATA, 0, self, ntfs_le16(data + 14)), ListEntry(AT_DATA, 10, extent, 0),
                          ListEntry(AT_BITMAP, 0, self, ntfs_le16(bitmap + 14))})
        list.insert(list.end(), e.begin(), e.end());

    RecordBuilder base(1024, 1);
    base.Raw(si);
    base.Resident(AT_ATTRIBUTE_LIST, list, u"", 7);
    base.Raw(fn);
    base.NonResident(AT_DATA, 0, 9, {0x11, 0x0A, static_cast<uint8_t>(mftLcn), 0x00}, clusters * kCluster, dataSize,
                     dataSize, u"", 0, 0,
                     ntfs_le16(data + 14));
    base.Raw(bitmap);
    RecordBuilder ext(1024, 1);
    Put64(ext.bytes(), 32, self);
    ext.NonResident(AT_DATA, 10, clusters - 1,
                    {0x11, static_cast<uint8_t>(clusters - 10), static_cast<uint8_t>(mftLcn + 10), 0x00}, 0, 0, 0,
                    u"", 0, 0, 0);
    Write(fd, base.bytes(), kMftPos);
    Write(fd, base.bytes(), kMirrorPos);
    if (extentRecord != 60) out->record60 = ReadRecord(fd, kMftPos + 60 * 1024);  // VCN 15: second fragment
    Write(fd, ext.bytes(), kMftPos + static_cast<int64_t>(extentRecord) * 1024);
    ::close(fd);
    if (extentRecord != 60) {  // the well-formed case reads with The Sleuth Kit too
        ASSERT_NE(RunCommand("istat " + ShellQuote(image) + " 0").find("$ATTRIBUTE_LIST"), std::string::npos);
    }
    out->mftLcn = mftLcn;
    out->freeClusters = std::stoll(info.substr(info.find("Free Clusters:") + 14));
}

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
