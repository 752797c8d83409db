// Boot sectors, information sectors and FATs written by the engine, checked by fsck.fat and mtools.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "fat_test_util.h"
#include "fs/fat/FatEngine.h"

using namespace testsupport;
using namespace fattest;

namespace {

// Runs the engine's FAT writers against image files and then judges the bytes they left with other
// means: fsck.fat for structure, mtype and sha256sum for file contents, and raw sector reads for
// single fields. Tests that hand the image to those tools first close the volume and let the
// RawDisk leave its scope, so the engine is done with the image by then. Refused writes are proved
// by comparing whole images, and one test fills a boot sector purely in memory.
std::vector<uint8_t> SectorOf(const std::string& image, int64_t sector) {
    std::vector<uint8_t> bytes(512);
    int fd = ::open(image.c_str(), O_RDONLY);
    if (fd >= 0) {
        // A short read empties the vector, while a failed open leaves the 512 zero bytes it
        // started with.
        if (::pread(fd, bytes.data(), 512, sector * 512) != 512) bytes.clear();
        ::close(fd);
    }
    return bytes;
}

// The tabs on both sides of the path keep a name from matching inside a longer one. The result is
// the last tab-separated field of that line, or an empty string when the path is not listed, which
// can never equal a real digest.
std::string ManifestSha(const std::string& fixture, const std::string& path) {
    std::string manifest = RunCommand("cat " + ShellQuote(FixturePath(fixture + ".manifest")));
    size_t at = manifest.find("\t" + path + "\t");
    if (at == std::string::npos) return "";
    size_t line = manifest.find('\n', at);
    size_t tab = manifest.rfind('\t', line);
    return manifest.substr(tab + 1, line - tab - 1);
}

// The path goes into the shell unquoted, so it must hold no special characters. cut drops the file
// name sha256sum adds but the newline stays, which is why callers append "\n" to the expected
// digest.
std::string FileShaInImage(const std::string& image, const std::string& path) {
    return RunCommand("MTOOLS_SKIP_CHECK=1 mtype -i " + ShellQuote(image) + " ::" + path + " | sha256sum | cut -c1-64");
}

struct AutoCreateCase {
    FatType type;
    int64_t sectors;
};

class FatCreateAuto : public ::testing::TestWithParam<AutoCreateCase> {};

TEST_P(FatCreateAuto, NewFileSystemPassesFsckAndOpens) {
    const AutoCreateCase& test = GetParam();
    TempDir dir;
    std::string image = dir / "new.img";
    RunCommand("truncate -s " + std::to_string(test.sectors * 512) + " " + ShellQuote(image));
    int64_t freeClusters = 0;
    {
        RawDisk disk(image);
        FatRegion region = disk.Region();
        ClearEngineLog();
        FatFileSystem* fs = fat_create_auto(&region, test.type);
        ASSERT_NE(fs, nullptr) << EngineLog();
        // Read while the volume is still open, to be held against the count fsck.fat works out by
        // itself from the FAT.
        freeClusters = fs->volume->fat->freeCount;
        fat_close_volume(fs);
        CFatEngine engine;
        FatDevice* device = disk.device();
        EXPECT_TRUE(engine.CanOpen(&device, disk.handle(), 0, test.sectors, test.sectors - 1, 512)) << EngineLog();
    }
    FsckFacts fsck = RunFsck(image);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    EXPECT_EQ(fsck.totalClusters - fsck.usedClusters, freeClusters) << fsck.output;

    auto boot = SectorOf(image, 0);
    // A short jump: the two instruction bytes plus 0x58 (88) lead to offset 90, where the boot
    // code begins.
    EXPECT_EQ(boot[0], 0xEB);
    EXPECT_EQ(boot[1], 0x58);
    EXPECT_EQ(0, std::memcmp(boot.data() + 3, "MSWIN4.1", 8));
    EXPECT_EQ(0, std::memcmp(boot.data() + 90 + 26, "This partition does not have", 28));  // on FAT16 too
    if (test.type == FAT_TYPE_FAT32) {
        EXPECT_EQ(SectorOf(image, 6), boot);  // backup boot sector
        auto info = SectorOf(image, 1);
        // Offset 488 of the information sector holds the free cluster count, which must agree with
        // the engine's own table.
        EXPECT_EQ(fat_get32(info.data(), 488), static_cast<uint32_t>(freeClusters));
        EXPECT_EQ(0, std::memcmp(boot.data() + 82, "FAT32   ", 8));
    } else {
        EXPECT_EQ(0, std::memcmp(boot.data() + 54, "FAT16   ", 8));
    }
}

INSTANTIATE_TEST_SUITE_P(Types, FatCreateAuto,
                         ::testing::Values(AutoCreateCase{FAT_TYPE_FAT16, 131072}, AutoCreateCase{FAT_TYPE_FAT32, 300000}),
                         [](const auto& info) { return info.param.type == FAT_TYPE_FAT16 ? "Fat16" : "Fat32"; });

// FAT32 needs at least 65,525 clusters, and 20,000 sectors cannot supply them even at one sector
// per cluster.
TEST(FatCreateAutoRefusal, RegionTooSmallForFat32WritesNothing) {
    TempDir dir;
    std::string image = dir / "small.img";
    RunCommand("truncate -s " + std::to_string(20000 * 512) + " " + ShellQuote(image));
    RawDisk disk(image);
    FatRegion region = disk.Region();
    ClearEngineLog();
    EXPECT_EQ(fat_create_fat32_auto(&region), nullptr);
    EXPECT_EQ(EngineLog(), "Partition too big/small for a FAT32 file system.Please try other cluster size.\r\n");
    // An untouched sparse file of the same size reads as zeros throughout, so a single non-zero
    // byte written before the refusal would show.
    const std::string zeros = dir / "zeros.img";
    RunCommand("truncate -s " + std::to_string(20000 * 512) + " " + ShellQuote(zeros));
    EXPECT_TRUE(testsupport::SameImageBytes(image, 0, zeros, 0, 20000 * 512));
}

class FatRewrite : public ::testing::TestWithParam<const char*> {};

// The engine regenerates the boot sector, the information sector and every FAT copy of a volume
// made by mkfs.fat and filled by mtools; the result still checks clean and reads the same files.
TEST_P(FatRewrite, RewrittenMetadataPassesFsck) {
    std::string fixture = GetParam();
    TempDir dir;
    std::string image = dir.CopyFixture(fixture + ".img");
    // The writer puts "NO NAME" into the boot sector; without a label in the root directory as
    // well, fsck.fat has nothing to reconcile.
    RunCommand("MTOOLS_SKIP_CHECK=1 mlabel -c -i " + ShellQuote(image) + " ::");
    {
        RawDisk disk(image);
        FatRegion region = disk.Region();
        FatFileSystem* fs = fat_open_volume(&region);
        ASSERT_NE(fs, nullptr) << EngineLog();
        FatVolume* volume = fs->volume;
        // Copied out first because the fill works in place on this same buffer; the jump bytes
        // must come through unchanged.
        std::vector<uint8_t> jump(volume->bootSector, volume->bootSector + 3);
        ASSERT_EQ(fat_fill_boot_sector(volume, fs), 1);
        EXPECT_EQ(std::vector<uint8_t>(volume->bootSector, volume->bootSector + 3), jump);
        EXPECT_EQ(fat_write_boot_sector(volume->bootSector, fs), 1);
        // Only FAT32 has an information sector, so the FAT16 fixtures skip this step.
        if (volume->type == FAT_TYPE_FAT32) {
            ASSERT_EQ(fat_fill_info_sector(volume->infoSector, fs), 1);
            EXPECT_EQ(fat_write_info_sector(volume->infoSector, fs), 1);
        }
        EXPECT_EQ(fat_write_fats(volume->fat, fs, 512), 1);
        fat_close_volume(fs);
    }
    FsckFacts fsck = RunFsck(image);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    EXPECT_EQ(FileShaInImage(image, "/big.bin"), ManifestSha(fixture, "big.bin") + "\n");
    EXPECT_EQ(FileShaInImage(image, "/DOCS/b.txt"), ManifestSha(fixture, "DOCS/b.txt") + "\n");
    auto boot = SectorOf(image, 0);
    // The longer FAT32 parameter block puts the 11-byte, space-padded label at 71 instead of 43;
    // the fixture's name tells which layout applies.
    size_t labelAt = fixture.find("fatsz32") == 0 ? 71 : 43;
    EXPECT_EQ(0, std::memcmp(boot.data() + labelAt, "NO NAME    ", 11));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FatRewrite, ::testing::Values("fatsz16_s4", "fatsz32_s8", "fatsz16_s1"));

TEST(FatWriters, FatCopyLargerThanTheTableIsNotWritten) {
    TempDir dir;
    std::string image = dir.CopyFixture("fatsz16_s4.img");
    // Taken before the volume is opened, so the final comparison also covers opening and closing
    // it.
    std::string before = testsupport::ImageDigest(image);
    RawDisk disk(image);
    FatRegion region = disk.Region();
    FatFileSystem* fs = fat_open_volume(&region);
    ASSERT_NE(fs, nullptr);
    // Too small to fill one FAT copy of this volume, so both the single-copy writer and the one
    // for all copies must return 0 and leave the disk alone.
    FatTable* small = fat_table_create(FAT_TYPE_FAT16, 1000, 512);
    EXPECT_EQ(fat_write_fat_copy(small, fs, 0, 512), 0);
    EXPECT_EQ(fat_write_fats(small, fs, 512), 0);
    fat_table_release(small);
    fat_close_volume(fs);
    EXPECT_EQ(testsupport::ImageDigest(image), before);
}

TEST(FatWriters, BootSectorFieldsFromTheVolume) {
    FatDevice device{};
    device.bytesPerSector = 512;
    device.length = 1 << 24;
    FatRegion region{};
    ASSERT_EQ(fat_region_make(&region, &device, 2048, 70000), 1);
    FatFileSystem fs{};
    FatVolume volume{};
    fs.region = &region;
    fs.volume = &volume;
    volume.bootSector[100] = 0x77;  // boot code is kept
    volume.logicalSectorFactor = 1;
    volume.type = FAT_TYPE_FAT16;
    volume.sectorCount = 70000;
    volume.clusterSectors = 4;
    volume.clusterSize = 2048;
    volume.fatOffset = 1;
    volume.fatCount = 2;
    // 70,000 sectors at 4 per cluster give about 17,500 clusters; at 2 bytes per entry that is
    // some 35,000 bytes, or 69 sectors of 512 after rounding up.
    volume.fatSectors = 69;
    volume.rootEntryCount = 512;
    volume.serialNumber = 0xCAFEF00D;
    ASSERT_EQ(fat_fill_boot_sector(&volume, &fs), 1);
    const uint8_t* b = volume.bootSector;
    EXPECT_EQ(fat_get16(b, 11), 512);
    EXPECT_EQ(b[13], 4);
    EXPECT_EQ(fat_get16(b, 19), 0);  // above 65,535: the 32-bit field holds the count
    EXPECT_EQ(fat_get32(b, 32), 70000u);
    EXPECT_EQ(fat_get32(b, 28), 2048u);  // hidden sectors: the region's start
    EXPECT_EQ(fat_get16(b, 22), 69);
    EXPECT_EQ(fat_get32(b, 39), 0xCAFEF00Du);
    EXPECT_EQ(b[100], 0x77);
    EXPECT_EQ(fat_get16(b, 510), 0xAA55);

    // The largest count the 16-bit field can hold. The same buffer is filled again, so the 32-bit
    // field must be reset to 0 and not keep the 70,000 from the first fill.
    volume.sectorCount = 65535;
    fat_fill_boot_sector(&volume, &fs);
    EXPECT_EQ(fat_get16(b, 19), 65535);
    EXPECT_EQ(fat_get32(b, 32), 0u);
}

}  // namespace
