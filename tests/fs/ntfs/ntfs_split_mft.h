// $MFT whose own $DATA is split over an extent record through an attribute list, as on volumes with
// a fragmented MFT: made from a mkntfs volume by rewriting record 0 (and its mirror copy) and
// putting the second $DATA fragment into a free record.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fs/ntfs/image_file_support.h"
#include "ntfs_records.h"
#include "support/support.h"

namespace ntfstest {

constexpr int64_t kSplitMftCluster = 4096;

inline std::vector<uint8_t> SplitMftReadRecord(int fd, int64_t pos) {
    std::vector<uint8_t> record(1024);
    EXPECT_EQ(::pread(fd, record.data(), 1024, pos), 1024);
    EXPECT_EQ(ntfs_fixup_after_read(record.data(), 1024), 0);
    return record;
}

inline const uint8_t* SplitMftFindAttribute(const std::vector<uint8_t>& record, uint32_t type) {
    for (size_t at = le::U16(record.data() + 20); at + 8 <= record.size(); at += le::U32(record.data() + at + 4)) {
        if (le::U32(record.data() + at) == type) return record.data() + at;
        if (le::U32(record.data() + at) == AT_END || le::U32(record.data() + at + 4) == 0) break;
    }
    return nullptr;
}

inline void SplitMftWrite(int fd, std::vector<uint8_t> record, int64_t pos) {
    RecordBuilder protector;  // reuse its stride logic on a copy
    protector.bytes() = record;
    protector.Protect(5);
    ASSERT_EQ(::pwrite(fd, protector.bytes().data(), 1024, pos), 1024);
}

// Rewrites the copy so that $MFT's $DATA continues at VCN 10 in extent record extentRecord; returns
// the copy's path and the raw bytes of record 60 (VCN 15) for comparison.
struct SplitMft {
    std::string image;
    std::vector<uint8_t> record60;
    int64_t mftLcn = 0;
    int64_t freeClusters = 0;
};

inline void MakeSplitMft(const testsupport::TempDir& dir, uint64_t extentRecord, SplitMft* out) {
    std::string image = imagefile::CopyOf(dir, "ntfs_c4k.img");
    out->image = image;
    std::string info = testsupport::RunCommand("ntfsinfo -m " + testsupport::ShellQuote(image) + " 2>/dev/null");
    int fd = ::open(image.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    uint8_t boot[512];
    ASSERT_EQ(::pread(fd, boot, 512, 0), 512);
    int64_t mftLcn = ntfs_les64(boot + 48);
    const int64_t kMftPos = mftLcn * kSplitMftCluster, kMirrorPos = ntfs_les64(boot + 56) * kSplitMftCluster;
    auto original = SplitMftReadRecord(fd, kMftPos);
    const uint8_t* si = SplitMftFindAttribute(original, AT_STANDARD_INFORMATION);
    const uint8_t* fn = SplitMftFindAttribute(original, AT_FILE_NAME);
    const uint8_t* data = SplitMftFindAttribute(original, AT_DATA);
    const uint8_t* bitmap = SplitMftFindAttribute(original, AT_BITMAP);
    ASSERT_TRUE(si && fn && data && bitmap);
    // One run of n clusters at $MFT's LCN: split it into VCNs 0-9 and 10 to n-1.
    const uint8_t* pairs = data + le::U16(data + 32);
    ASSERT_EQ(pairs[0], 0x11);
    ASSERT_EQ(pairs[2], mftLcn);
    ASSERT_EQ(pairs[3], 0);
    int64_t clusters = pairs[1];
    ASSERT_GT(clusters, 16);
    ASSERT_LT(mftLcn + 10, 0x80);
    int64_t dataSize = ntfs_les64(data + 48);

    uint64_t self = uint64_t{1} << 48, extent = (uint64_t{1} << 48) | extentRecord;
    std::vector<uint8_t> list;
    for (const auto& e : {ListEntry(AT_STANDARD_INFORMATION, 0, self, le::U16(si + 14)),
                          ListEntry(AT_FILE_NAME, 0, self, le::U16(fn + 14)),
                          ListEntry(AT_DATA, 0, self, le::U16(data + 14)), ListEntry(AT_DATA, 10, extent, 0),
                          ListEntry(AT_BITMAP, 0, self, le::U16(bitmap + 14))})
        list.insert(list.end(), e.begin(), e.end());

    RecordBuilder base(1024, 1);
    base.Raw(si);
    base.Resident(AT_ATTRIBUTE_LIST, list, u"", 7);
    base.Raw(fn);
    base.NonResident(AT_DATA, 0, 9, {0x11, 0x0A, static_cast<uint8_t>(mftLcn), 0x00}, clusters * kSplitMftCluster,
                     dataSize, dataSize, u"", 0, 0, le::U16(data + 14));
    base.Raw(bitmap);
    RecordBuilder ext(1024, 1);
    Put64(ext.bytes(), 32, self);
    ext.NonResident(AT_DATA, 10, clusters - 1,
                    {0x11, static_cast<uint8_t>(clusters - 10), static_cast<uint8_t>(mftLcn + 10), 0x00}, 0, 0, 0,
                    u"", 0, 0, 0);
    SplitMftWrite(fd, base.bytes(), kMftPos);
    SplitMftWrite(fd, base.bytes(), kMirrorPos);
    if (extentRecord != 60) out->record60 = SplitMftReadRecord(fd, kMftPos + 60 * 1024);  // VCN 15: second fragment
    SplitMftWrite(fd, ext.bytes(), kMftPos + static_cast<int64_t>(extentRecord) * 1024);
    ::close(fd);
    if (extentRecord != 60) {  // the well-formed case reads with The Sleuth Kit too
        const std::string mft = testsupport::RunCommand("istat " + testsupport::ShellQuote(image) + " 0");
        ASSERT_NE(mft.find("$ATTRIBUTE_LIST"), std::string::npos);
    }
    out->mftLcn = mftLcn;
    out->freeClusters = std::stoll(info.substr(info.find("Free Clusters:") + 14));
}

}  // namespace ntfstest
