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

using GrowthRuns = std::vector<std::pair<int64_t, int64_t>>;  // (first cluster, length) of each run

GrowthRuns RunsOf(const NtfsAttr* na) {
    GrowthRuns runs;
    for (const RunlistElement* rl = na->runlist; rl && rl->length > 0; ++rl) runs.emplace_back(rl->lcn, rl->length);
    return runs;
}

// The runs a read-only mount of the image maps for one attribute of $MFT.
GrowthRuns RunsOnDisk(const std::string& image, NtfsAttr* NtfsVolumeRecord::*attr) {
    ScopedDisks disks(image + "@ro");
    HANDLE h = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    NtfsVolumeRecord* vol = ntfs_mount_volume(h, 0);
    GrowthRuns runs;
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
GrowthRuns FailGrowth(const std::string& image, const GrowthCase& c) {
    ScopedDisks disks(image);
    HANDLE h = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    NtfsVolumeRecord* vol = ntfs_mount_volume(h, 0);
    EXPECT_NE(vol, nullptr) << g_strEngineLog.Get();
    GrowthRuns runs;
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

// A copy of the filled volume, or of one whose $MFT data continues in extent record 30.
void CopyGrowthImage(const TempDir& dir, bool splitMft, std::string* image) {
    if (!splitMft) {
        *image = imagefile::CopyOf(dir, "ntfs_write.img");
        return;
    }
    ntfstest::SplitMft split;
    ASSERT_NO_FATAL_FAILURE(ntfstest::MakeSplitMft(dir, 30, &split));
    *image = split.image;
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
        ASSERT_NO_FATAL_FAILURE(CopyGrowthImage(dir, c.splitMft, &image));
        const std::string before = dir / "before.img";
        imagefile::CopyImage(image, before);
        const GrowthRuns runs = FailGrowth(image, c);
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

namespace {

// Byte positions of $MFT's record 0 and of its copy in $MFTMirr.
std::pair<int64_t, int64_t> MftRecordPositions(const std::string& image) {
    const std::vector<uint8_t> boot = imagefile::ReadAt(image, 0, 512);
    const int64_t cluster = int64_t{le::U16(boot.data() + 11)} * boot[13];
    return {ntfs_les64(boot.data() + 48) * cluster, ntfs_les64(boot.data() + 56) * cluster};
}

// Record 0 of the image's $MFT as stored, with its fixups undone (the fixtures' records are 1 KiB).
std::vector<uint8_t> StoredMftRecord(const std::string& image) {
    std::vector<uint8_t> record = imagefile::ReadAt(image, MftRecordPositions(image).first, 1024);
    EXPECT_EQ(record.size(), 1024u);
    if (record.size() == 1024) {
        EXPECT_EQ(ntfs_fixup_after_read(record.data(), 1024), 0);
    }
    return record;
}

// The four times and the file attribute flags at the start of $MFT's $STANDARD_INFORMATION value.
std::vector<uint8_t> StandardInformationOf(const std::vector<uint8_t>& record) {
    const uint8_t* si = ntfstest::SplitMftFindAttribute(record, AT_STANDARD_INFORMATION);
    if (!si) return {};
    const uint8_t* value = si + le::U16(si + 20);
    return {value, value + 36};
}

// Gives $MFT's four times distinct values with parts of a second (mkntfs leaves them all 0), in the
// record and in its mirror copy.
void StampMftTimes(const std::string& image) {
    std::vector<uint8_t> record = StoredMftRecord(image);
    const uint8_t* si = ntfstest::SplitMftFindAttribute(record, AT_STANDARD_INFORMATION);
    ASSERT_NE(si, nullptr);
    const size_t value = static_cast<size_t>(si - record.data()) + le::U16(si + 20);
    for (size_t i = 0; i < 4; ++i) ntfstest::Put64(record, value + 8 * i, 132000000000000000ull + 1234567ull * (i + 1));
    const auto [mft, mirror] = MftRecordPositions(image);
    imagefile::Fd fd(image, O_RDWR);
    ASSERT_NO_FATAL_FAILURE(ntfstest::SplitMftWrite(fd.get(), record, mft));
    ASSERT_NO_FATAL_FAILURE(ntfstest::SplitMftWrite(fd.get(), record, mirror));
}

// The allocated size the base record names for a non-resident attribute of $MFT, or -1.
int64_t AllocatedSizeOf(const std::vector<uint8_t>& record, uint32_t type) {
    const uint8_t* a = ntfstest::SplitMftFindAttribute(record, type);
    return a && a[8] ? ntfs_les64(a + 40) : -1;
}

}  // namespace

// A growth that succeeds writes $MFT's record back with its $STANDARD_INFORMATION refreshed from the
// inode: the flags mkntfs gave it (hidden, system) and its times, to the 100 ns, stay as they were.
TEST(NtfsMftGrowth, AGrownMftKeepsItsFileAttributesAndTimes) {
    if (!g_pszEngineMessage) InitSharedBuffers();
    struct Case {
        const char* name;
        bool splitMft;
        int (*grow)(NtfsVolumeRecord*, int64_t);
        uint32_t grownType;
    };
    const Case cases[] = {
        {"data", false, ntfs_extend_mft_data, AT_DATA},
        {"bitmap", false, ntfs_extend_mft_bitmap_allocation, AT_BITMAP},
        {"data continued in an extent record", true, ntfs_extend_mft_data, AT_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string image;
        ASSERT_NO_FATAL_FAILURE(CopyGrowthImage(dir, c.splitMft, &image));
        ASSERT_NO_FATAL_FAILURE(StampMftTimes(image));
        const std::vector<uint8_t> before = StoredMftRecord(image);
        const std::vector<uint8_t> info = StandardInformationOf(before);
        ASSERT_EQ(info.size(), 36u);
        ASSERT_EQ(le::U32(info.data() + 32), 0x06u);  // hidden | system
        {
            ScopedDisks disks(image);
            HANDLE h = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            NtfsVolumeRecord* vol = ntfs_mount_volume(h, 0);
            ASSERT_NE(vol, nullptr) << g_strEngineLog.Get();
            EXPECT_EQ(c.grow(vol, 0), 0) << g_strEngineLog.Get();
            ntfs_unmount_volume(vol, 0);
            CloseHandle(h);
        }
        const std::vector<uint8_t> after = StoredMftRecord(image);
        EXPECT_GT(AllocatedSizeOf(after, c.grownType), AllocatedSizeOf(before, c.grownType));
        EXPECT_EQ(StandardInformationOf(after), info);
        int fix = 0;
        const std::string fixOut = RunCommand("ntfsfix -n " + ShellQuote(image) + " 2>&1", &fix);
        EXPECT_EQ(fix, 0) << fixOut;
    }
}
