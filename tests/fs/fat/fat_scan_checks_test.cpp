// The disk-scan checks on volumes made by mkfs.fat and filled by mtools, compared with fsck.fat
// and fatresize on the same images; and the checks' edge cases on byte-built volumes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "fat_test_util.h"
#include "fs/fat/FatEngine.h"

using namespace testsupport;
using namespace fattest;

namespace {

struct SizedImage {
    const char* name;
    bool fat32;
};

const SizedImage kImages[] = {
    {"fatsz16_s1", false}, {"fatsz16_s4", false}, {"fatsz16_s32", false},
    {"fatsz32_s1", true},  {"fatsz32_s8", true},  {"fatsz32_s16", true},
    {"fat16_basic", false}, {"fat32_basic", true},
};

// Where fatresize can shrink a volume, the engine's minimum may differ from its answer by this many
// sectors (on these images they agree to the sector). Where fatresize cannot shrink it (it answers
// more than the volume), the engine answers at most the length plus the 64 sectors of its search.
constexpr int64_t kMinSizeMargin = 64;

class FatSizedImage : public ::testing::TestWithParam<SizedImage> {};

TEST_P(FatSizedImage, ChecksAgreeWithFsckAndFatresize) {
    const SizedImage& image = GetParam();
    std::string path = FixturePath(std::string(image.name) + ".img");
    ASSERT_TRUE(FileExists(path)) << path;
    FsckFacts fsck = RunFsck(path);
    ASSERT_EQ(fsck.status, 0) << fsck.output;
    ASSERT_GT(fsck.totalClusters, 0) << fsck.output;

    RawDisk disk(path);
    CFatEngine engine;
    FatDevice* device = disk.device();
    int64_t length = disk.sectors();
    EXPECT_TRUE(engine.CanOpen(&device, disk.handle(), 0, length, length - 1, 512)) << EngineLog();

    // The free count of the loaded FAT is fsck's.
    FatRegion region = disk.Region();
    FatFileSystem* fs = fat_open_volume(&region);
    ASSERT_NE(fs, nullptr) << EngineLog();
    int64_t freeClusters = fsck.totalClusters - fsck.usedClusters;
    EXPECT_EQ(fs->volume->clusterCount, fsck.totalClusters);
    EXPECT_EQ(fs->volume->fat->freeCount, freeClusters);
    EXPECT_EQ(fs->volume->type, image.fat32 ? FAT_TYPE_FAT32 : FAT_TYPE_FAT16);
    EXPECT_EQ(fat_compare_copies(fs, 512), 1);
    fat_close_volume(fs);

    // Used sectors: everything but the free clusters, the FATs and the reserved sectors.
    int64_t clusterSectors = fsck.clusterBytes / fsck.bytesPerSector;
    int64_t expectedUsed = fsck.totalSectors - freeClusters * clusterSectors - fsck.fatCount * fsck.fatSectors - fsck.reserved;
    int64_t size = -1;
    int64_t used = engine.ReadFileSystemSize(disk.handle(), 0, 0, 512, &size);
    EXPECT_EQ(size, fsck.totalSectors);
    EXPECT_EQ(used, expectedUsed);

    // The minimum as the disk scan takes it.
    int64_t minimum = 0;
    if (image.fat32) {
        int64_t calc = engine.CalcMinSizeFat32(device, disk.handle(), 0, 0, 0, length);
        EXPECT_TRUE(calc == 0 || calc > used - fsck.reserved) << calc;
        minimum = std::max(calc, used);
    } else {
        int64_t calc = engine.CalcMinSizeFat16(device, disk.handle(), 0, 0, used, 0, length);
        minimum = std::max(calc, used);
    }
    EXPECT_GE(minimum, used);
    int64_t reference = FatresizeMinBytes(path);
    ASSERT_GT(reference, 0);
    int64_t referenceSectors = reference / 512;
    std::printf("%s: used %lld, minimum %lld, fatresize %lld (sectors)\n", image.name, static_cast<long long>(used),
                static_cast<long long>(minimum), static_cast<long long>(referenceSectors));
    if (referenceSectors < length)
        EXPECT_LE(std::llabs(minimum - referenceSectors), kMinSizeMargin) << "fatresize " << referenceSectors;
    else
        EXPECT_LE(minimum, length + 64);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FatSizedImage, ::testing::ValuesIn(kImages),
                         [](const auto& info) { return std::string(info.param.name); });

class FatTwelve : public ::testing::TestWithParam<const char*> {};

TEST_P(FatTwelve, IsRefused) {
    std::string path = FixturePath(std::string(GetParam()) + ".img");
    RawDisk disk(path);
    CFatEngine engine;
    FatDevice* device = disk.device();
    ClearEngineLog();
    EXPECT_FALSE(engine.CanOpen(&device, disk.handle(), 0, disk.sectors(), disk.sectors() - 1, 512));
    EXPECT_NE(EngineLog().find("Filesystem is FAT12, which is unsupported.\r\n"), std::string::npos) << EngineLog();
    EXPECT_EQ(g_bErrorOccurred.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FatTwelve, ::testing::Values("fatsz12", "fat12"));

// Used sectors and minimum of a byte-built FAT32 volume whose information sector says `freeCount`.
struct ScanResult {
    int64_t size = -1, used = -1, minimum = -1;
};

ScanResult ScanFat32(const VolumeSpec& spec, int sectorSize = 512) {
    TempDir dir;
    std::string path = WriteVolume(dir, spec);
    RawDisk disk(path, sectorSize);
    CFatEngine engine;
    ScanResult result;
    result.used = engine.ReadFileSystemSize(disk.handle(), 0, 0, sectorSize, &result.size);
    result.minimum = engine.CalcMinSizeFat32(disk.device(), disk.handle(), 0, 0, 0, disk.sectors());
    return result;
}

TEST(FatScanChecks, StoredFreeCountIsTakenAsStored) {
    VolumeSpec spec = Fat32Spec(1000000);
    spec.reserved = 32;
    spec.fatSectors = 1000;
    spec.sectorsPerCluster = 8;
    spec.infoFreeCount = 100000;
    spec.imageSectors = 4096;
    ScanResult r = ScanFat32(spec);
    EXPECT_EQ(r.size, 1000000);
    EXPECT_EQ(r.used, 1000000 - (800000 + 2000 + 32));

    // A stale count that claims slightly more than the volume holds: all of it counts as used,
    // never a negative amount.
    spec.infoFreeCount = 124753;  // 124,753 x 8 + 2,032 = 1,000,056 sectors
    r = ScanFat32(spec);
    EXPECT_EQ(r.used, 1000000);
}

TEST(FatScanChecks, UnknownFreeCount) {
    VolumeSpec spec = Fat32Spec(70000);
    spec.infoFreeCount = 0xFFFFFFFF;
    ScanResult r = ScanFat32(spec);
    EXPECT_EQ(r.size, 70000);
    EXPECT_EQ(r.used, 70000);  // nothing known to be free
    EXPECT_EQ(r.minimum, 4 * int64_t{spec.fatSectors} + 32);
}

// A volume filled to its last clusters holds its data at its own size: the minimum the disk scan
// offers is never above it.
TEST(FatScanChecks, AFullVolumesMinimumIsAtMostItsSize) {
    for (uint32_t free : {0u, 5u, 40u}) {
        SCOPED_TRACE(free);
        VolumeSpec spec = Fat32Spec(70000);
        spec.infoFreeCount = free;
        ScanResult r = ScanFat32(spec);
        EXPECT_EQ(r.size, 70000);
        EXPECT_GT(r.minimum, 0);
        EXPECT_LE(r.minimum, r.size);
    }
}

TEST(FatScanChecks, MixedFreeCountBytesMakeTheFatBeScanned) {
    VolumeSpec spec = Fat32Spec(70000);
    spec.infoFreeCount = 0x00FFFFFF;
    ScanResult r = ScanFat32(spec);
    int64_t clusters = 70000 - 32 - 2 * int64_t{spec.fatSectors};
    // Every cluster but the root directory's is free.
    EXPECT_EQ(r.used, 70000 - ((clusters - 1) + 2 * int64_t{spec.fatSectors} + 32));
    EXPECT_EQ(r.used, 1);
}

TEST(FatScanChecks, FourKilobyteSectors) {
    VolumeSpec spec;
    spec.fat32 = true;
    spec.bytesPerSector = 4096;
    spec.reserved = 32;
    spec.rootEntries = 0;
    spec.total32 = 20000;
    spec.fatSectors = 20;
    spec.infoFreeCount = 19000;
    TempDir dir;
    std::string path = WriteVolume(dir, spec);
    RawDisk disk(path, 4096);
    CFatEngine engine;
    FatDevice* device = disk.device();
    EXPECT_TRUE(engine.CanOpen(&device, disk.handle(), 0, 20000, 19999, 4096)) << EngineLog();
    // The information sector is not at byte 512 of such a disk.
    EXPECT_EQ(engine.CalcMinSizeFat32(device, disk.handle(), 0, 0, 0, 20000), 0);
}

TEST(FatScanChecks, OtherFileSystemsReportTheirTotal) {
    RawDisk disk(FixturePath("fatsz12.img"));
    CFatEngine engine;
    int64_t size = -1;
    EXPECT_EQ(engine.ReadFileSystemSize(disk.handle(), 0, 0, 512, &size), 8192);
    EXPECT_EQ(size, 8192);
}

// The same volume as a partition that starts at sector 2048 of a larger disk gives the same answers.
TEST(FatScanChecks, VolumeInsideADisk) {
    std::string volume = FixturePath("fatsz16_s4.img");
    TempDir dir;
    std::string diskImage = dir / "disk.img";
    int64_t start = 2048, length = 204800;
    RunCommand("truncate -s " + std::to_string((start + length + 4096) * 512) + " " + ShellQuote(diskImage));
    ASSERT_TRUE(testsupport::PlaceImage(volume, diskImage, 1 << 20));

    auto answers = [](const std::string& image, int64_t first, int64_t sectors) {
        RawDisk disk(image);
        CFatEngine engine;
        FatDevice* device = disk.device();
        std::vector<int64_t> out;
        out.push_back(engine.CanOpen(&device, disk.handle(), first, sectors, first + sectors - 1, 512));
        int64_t size = 0;
        int64_t used = engine.ReadFileSystemSize(disk.handle(), 0, first * 512, 512, &size);
        out.push_back(size);
        out.push_back(used);
        out.push_back(engine.CalcMinSizeFat16(device, disk.handle(), first * 512, 0, used, first, sectors));
        return out;
    };
    auto alone = answers(volume, 0, length);
    EXPECT_EQ(alone[0], 1);
    EXPECT_EQ(answers(diskImage, start, length), alone);
}

TEST(FatExceptions, OnlySingleOptionsAreAnsweredAndQuietKeepsTheRecord) {
    CFatEngine engine;
    EXPECT_EQ(fat_throw_exception(FAT_EXCEPTION_INFORMATION, FAT_OPTION_IGNORE, "%s", "ignored"), FAT_OPTION_IGNORE);
    EXPECT_EQ(fat_throw_exception(FAT_EXCEPTION_ERROR, FAT_OPTION_IGNORE_CANCEL, "both"), FAT_OPTION_UNHANDLED);
    EXPECT_EQ(fat_current_exception(), nullptr);
    fat_quiet_begin();
    EXPECT_EQ(fat_throw_exception(FAT_EXCEPTION_WARNING, FAT_OPTION_OK, "kept %d", 7), FAT_OPTION_UNHANDLED);
    ASSERT_NE(fat_current_exception(), nullptr);
    EXPECT_STREQ(fat_current_exception()->text, "kept 7");
    fat_quiet_end();
    fat_quiet_end();  // never below zero
    fat_release_exception();
    EXPECT_EQ(fat_current_exception(), nullptr);
    EXPECT_STREQ(fat_exception_type_name(FAT_EXCEPTION_ERROR), "Error!");
    EXPECT_STREQ(fat_exception_type_name(FAT_EXCEPTION_NO_FEATURE), "No Implementation");
}

}  // namespace
