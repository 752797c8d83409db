// The resize's constraint walk over every record's runs, set against what the resize itself works out
// from $Bitmap and the boot sector; the engine's UTF-8 to UTF-16 conversions; the byte complement.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fs/ntfs/NtfsResize.h"
#include "fs/ntfs/NtfsTool.h"
#include "ntfs_resize_support.h"

using namespace resizetest;

namespace {

constexpr int64_t kConstraintLead = 1 << 20;

// A volume mounted for the walk, with the resize's own numbers for a shrink to newSectors: the last
// cluster of $MFT's data from the boot-sector precheck and the scan of $Bitmap.
struct Walked {
    VolumeOnDisk disk;
    NtfsVolumeRecord* vol = nullptr;
    NtfsResizeContext ctx{};
    int64_t lastMftCluster = 0;
    NtfsAllocationCheck check{};

    Walked(const char* fixture, uint32_t bytesPerSector, uint32_t sectorsPerCluster, int64_t newSectors)
        : disk(fixture, bytesPerSector, kConstraintLead, 0) {
        ResetJobState();
        lastMftCluster = ntfs_precheck_boot_sector(disk.handle(), kConstraintLead, static_cast<int64_t>(disk.DiskSectors()),
                                                   bytesPerSector, sectorsPerCluster);
        vol = ntfs_mount_volume(disk.handle(), kConstraintLead);
        if (!vol) return;
        ctx.volume = vol;
        ctx.newSize = newSectors / sectorsPerCluster - 1;
        ctx.shrink = ctx.newSize < vol->clusterCount;
        if (ntfs_scan_cluster_allocation(vol, &check, ntfs_bitmap_clusters, kConstraintLead, ctx.newSize - 1, lastMftCluster) !=
            0)
            check.bitmap = {};
    }
    ~Walked() {
        ntfs_bitmap_release(&check.bitmap);
        ntfs_unmount_volume(vol, kConstraintLead);
    }

    // Clusters in use at or past the new size that a relocation would move: $Bitmap's own data is
    // written anew instead.
    uint64_t ScannedRelocations() const {
        std::vector<bool> bitmapData(static_cast<size_t>(vol->clusterCount));
        for (const RunlistElement* r = vol->bitmapData->runlist; r && r->length != 0; ++r)
            for (int64_t c = r->lcn; r->lcn >= 0 && c < r->lcn + r->length; ++c) bitmapData[c] = true;
        uint64_t count = 0;
        for (int64_t c = ctx.newSize; c < vol->clusterCount; ++c)
            count += ntfs_bit_test(check.bitmap.bytes, c) && !bitmapData[c];
        return count;
    }
};

class NtfsResizeConstraintWalk : public ::testing::TestWithParam<SizeCase> {};

// On the resize fixtures the walk finds $MFT's data as the only run that must stay and counts
// exactly the clusters in use past the new end; a grow counts none.
TEST_P(NtfsResizeConstraintWalk, AgreesWithTheResizeOwnNumbers) {
    const SizeCase& c = GetParam();
    Walked w(c.fixture, c.bytesPerSector, c.sectorsPerCluster, c.newBytes / c.bytesPerSector);
    ASSERT_NE(w.vol, nullptr);
    ASSERT_NE(w.check.bitmap.bytes, nullptr) << g_strEngineLog.Get();
    ASSERT_GT(w.lastMftCluster, 0);
    ASSERT_EQ(ntfs_resize_collect_constraints(&w.ctx, kConstraintLead), 0) << g_strEngineLog.Get();
    EXPECT_EQ(w.ctx.lastUnsupported, w.lastMftCluster);
    EXPECT_EQ(w.ctx.relocations, w.ctx.shrink ? w.ScannedRelocations() : 0u);
    if (w.ctx.shrink) {
        EXPECT_GT(w.ctx.relocations, 0u);
        // The resize's scan counts the same clusters, $Bitmap's own among them.
        EXPECT_GE(ntfs_clusters_past_limit, w.ctx.relocations);
    }
    // Record 0 alone gives the same floor; $MFT's data lies below every new end here.
    NtfsResizeContext mft{};
    mft.volume = w.vol;
    mft.newSize = w.ctx.newSize;
    mft.shrink = w.ctx.shrink;
    ASSERT_EQ(ntfs_resize_mft_constraints(&mft, kConstraintLead), 0) << g_strEngineLog.Get();
    EXPECT_EQ(mft.lastUnsupported, w.lastMftCluster);
    EXPECT_EQ(mft.relocations, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, NtfsResizeConstraintWalk,
                         ::testing::Values(SizeCase{"Shrink4k", "ntfs_resize4k", 512, 8, 18 << 20},
                                           SizeCase{"Shrink64k", "ntfs_resize64k", 512, 128, 24 << 20},
                                           SizeCase{"Shrink4kSectors", "ntfs_resize_s4k", 4096, 1, 18 << 20},
                                           SizeCase{"Grow4k", "ntfs_resize4k", 512, 8, 40 << 20}),
                         [](const auto& info) { return std::string(info.param.name); });

// A shrink to no clusters at all is refused before anything is counted; so is a context without a
// volume.
TEST(NtfsResizeConstraintWalk, RefusesAnImpossibleContext) {
    Walked w("ntfs_resize4k", 512, 8, 18 << 20);
    ASSERT_NE(w.vol, nullptr);
    NtfsResizeContext empty{};
    empty.volume = w.vol;
    empty.newSize = 0;
    empty.shrink = 1;
    EXPECT_EQ(ntfs_resize_collect_constraints(&empty, kConstraintLead), -1);
    NtfsResizeContext none{};
    EXPECT_EQ(ntfs_resize_collect_constraints(&none, kConstraintLead), -1);
}

struct TextCase {
    const char* name;
    std::string text;
    std::vector<uint16_t> units;  // empty with result -1: the conversion fails
    int result;
    int error;
};

std::string Repeat(const char* piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

std::vector<TextCase> TextCases() {
    return {
        {"Ascii", "$Bad", {'$', 'B', 'a', 'd'}, 4, 0},
        {"Empty", "", {}, 0, 0},
        {"Latin", "Gr\xC3\xBC\xC3\x9F" "e", {'G', 'r', 0xFC, 0xDF, 'e'}, 5, 0},
        {"Euro", "\xE2\x82\xAC", {0x20AC}, 1, 0},
        {"SurrogatePair", "\xF0\x9D\x84\x9E", {0xD834, 0xDD1E}, 2, 0},
        {"Malformed", "a\xFF" "b", {}, -1, NTFS_EINVAL},
        {"CutSequence", "ab\xE2\x82", {}, -1, NTFS_EINVAL},
        {"Longest", std::string(255, 'n'), std::vector<uint16_t>(255, 'n'), 255, 0},
        {"OverLong", std::string(256, 'n'), {}, -1, NTFS_EOVERFLOW},
        {"LongestWide", Repeat("\xE2\x82\xAC", 255), std::vector<uint16_t>(255, 0x20AC), 255, 0},
        {"OverLongWide", Repeat("\xE2\x82\xAC", 256), {}, -1, NTFS_EOVERFLOW},
    };
}

TEST(NtfsUnicode, AttributeNamesTable) {
    for (const TextCase& c : TextCases()) {
        ntfs_error_code = 0;
        int length = -1;
        uint16_t* name = ntfs_attr_name_to_unicode(c.text.c_str(), &length);
        if (c.result < 0) {
            EXPECT_EQ(name, nullptr) << c.name;
            EXPECT_EQ(ntfs_error_code, c.error) << c.name;
            continue;
        }
        ASSERT_NE(name, nullptr) << c.name;
        EXPECT_EQ(length, c.result) << c.name;
        EXPECT_EQ(std::vector<uint16_t>(name, name + length), c.units) << c.name;
        EXPECT_EQ(name[length], 0) << c.name;
        ntfs_free(name);
    }
    int length = 7;
    EXPECT_EQ(ntfs_attr_name_to_unicode(nullptr, &length), NTFS_EMPTY_NAME);
    EXPECT_EQ(length, 0);
}

// A caller's buffer needs room for the zero unit too and is left alone when too small.
TEST(NtfsUnicode, CallerBufferAndArguments) {
    uint16_t units[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
    uint16_t* buffer = units;
    ntfs_error_code = 0;
    EXPECT_EQ(ntfs_mbs_to_unicode("$Bad", &buffer, 4), -1);
    EXPECT_EQ(ntfs_error_code, NTFS_EOVERFLOW);
    EXPECT_EQ(buffer, units);
    EXPECT_EQ(ntfs_mbs_to_unicode("\xC3\xBC" "b", &buffer, 0), -1);
    EXPECT_EQ(ntfs_error_code, NTFS_EOVERFLOW);
    EXPECT_EQ(ntfs_mbs_to_unicode("\xC3\xBC" "b", &buffer, 3), 2);
    EXPECT_EQ(units[0], 0xFC);
    EXPECT_EQ(units[1], 'b');
    EXPECT_EQ(units[2], 0);
    EXPECT_EQ(units[3], 0xAAAA);
    EXPECT_EQ(ntfs_mbs_to_unicode(nullptr, &buffer, 3), -1);
    EXPECT_EQ(ntfs_error_code, NTFS_EINVAL);
    EXPECT_EQ(ntfs_mbs_to_unicode("x", nullptr, 3), -1);

    CNtfsTool tool;
    uint16_t* out = nullptr;
    EXPECT_EQ(tool.ConvertToUnicode("NTFS \xE2\x82\xAC", &out), 6);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out[5], 0x20AC);
    EXPECT_EQ(out[6], 0);
    ntfs_free(out);
    errno = 0;
    out = nullptr;
    EXPECT_EQ(tool.ConvertToUnicode("\xFF", &out), -1);
    EXPECT_EQ(errno, NTFS_EINVAL);
    EXPECT_EQ(out, nullptr);
}

TEST(NtfsResize, ByteComplement) {
    const struct {
        uint8_t value;
        int complement;
    } rows[] = {{0, 256}, {1, 255}, {0x80, 0x80}, {0xFE, 2}, {0xFF, 1}};
    for (const auto& row : rows) EXPECT_EQ(ntfs_byte_complement(row.value), row.complement) << int(row.value);
}

}  // namespace
