// The write-free FAT device layer: a write is checked exactly like a real one (region bounds, device,
// buffer, sector size) and answered as written, and no byte of the disk changes.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "../fat/fat_test_util.h"
#include "fs/dryrun/fat/FatEngineDry.h"
#include "fs/dryrun/fat/FatLibDry.h"
#include "fs/dryrun/fat/FatWriteFreeScope.h"
#include "fs/ntfs/image_file_support.h"

using namespace testsupport;
using namespace fattest;

namespace {

// A blank 1 MiB image as disk 0, all of it a hole, so that any write shows in its extents; the region
// the cases write to is sectors 100..199.
class BlankDisk {
public:
    BlankDisk() : image_(Make(dir_)), before_(imagefile::Fingerprint(image_)), disk_(image_) {}
    RawDisk& disk() { return disk_; }
    bool Unchanged() const { return imagefile::Fingerprint(image_) == before_; }

private:
    static std::string Make(const TempDir& dir) {
        std::string image = dir / "blank.img";
        imagefile::NewSparseFile(image, 1 << 20);
        return image;
    }
    TempDir dir_;
    std::string image_;
    std::string before_;
    RawDisk disk_;
};

struct WriteCase {
    const char* what;
    int64_t first, count;
    bool region, buffer;
    int32_t sectorSize;  // the device's
    int64_t answer;      // bytes; 0 refused
    const char* message;
};

}  // namespace

TEST(FatDryDevice, SectorWritesAreCheckedLikeRealOnesAndAnsweredAsWritten) {
    const WriteCase cases[] = {
        {"three sectors", 0, 3, true, true, 512, 1536, ""},
        {"ending on the region's last sector", 97, 3, true, true, 512, 1536, ""},
        {"one sector past the region", 98, 3, true, true, 512, 0,
         "Attempt to write sectors 98-100 outside of partition on \\\\.\\PHYSICALDRIVE0\r\n"},
        {"far past the disk", 1000000, 2, true, true, 512, 0,
         "Attempt to write sectors 1000000-1000001 outside of partition on \\\\.\\PHYSICALDRIVE0\r\n"},
        {"count 0", 5, 0, true, true, 512, 0, ""},
        {"negative count", 5, -1, true, true, 512, 0, ""},
        {"negative offset", -1, 1, true, true, 512, 0, ""},
        {"no region", 0, 1, false, true, 512, 0, ""},
        {"no buffer", 0, 1, true, false, 512, 0, ""},
        {"sector size 0", 0, 1, true, true, 0, 0, ""},
        {"sector size not a multiple of 512", 0, 1, true, true, 1000, 0, ""},
        {"negative sector size", 0, 1, true, true, -512, 0, ""},
        {"4,096-byte sectors", 0, 2, true, true, 4096, 8192, ""},
    };
    const std::vector<uint8_t> data(16384, 0xA5);
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The real write on one blank disk, the write-free one on another: same answer, same report.
        std::string logs[2];
        int64_t answers[2];
        for (int dry = 0; dry < 2; ++dry) {
            BlankDisk blank;
            blank.disk().device()->bytesPerSector = c.sectorSize;
            FatRegion region = blank.disk().Region(100, 100);
            const uint64_t writesBefore = fat_disk_write_count();
            ClearEngineLog();
            const FatRegion* r = c.region ? &region : nullptr;
            const void* buffer = c.buffer ? data.data() : nullptr;
            answers[dry] = dry ? fat_write_sectors_dry(r, buffer, c.first, c.count)
                               : fat_write_sectors(r, buffer, c.first, c.count);
            logs[dry] = EngineLog();
            if (dry) {
                EXPECT_TRUE(blank.Unchanged());
                EXPECT_EQ(fat_disk_write_count(), writesBefore);
            }
        }
        EXPECT_EQ(answers[1], c.answer);
        EXPECT_EQ(logs[1], c.message);
        EXPECT_EQ(answers[0], c.answer);
        EXPECT_EQ(logs[0], logs[1]);
    }
}

TEST(FatDryDevice, DeviceAndChunkedWritesAnswerInWholeUnits) {
    BlankDisk blank;
    FatDevice* device = blank.disk().device();
    // As large as the largest write below: a write-free write keeps what it was given.
    const std::vector<uint8_t> data(size_t{8} << 20, 0x3C);
    const uint64_t writesBefore = fat_disk_write_count();
    EXPECT_EQ(fat_device_write_dry(device, data.data(), 10, 3, 512), 1536);
    EXPECT_EQ(fat_device_write_dry(device, data.data(), 1 << 30, 2, 512), 1024);  // positions are not bounded here
    EXPECT_EQ(fat_device_write_dry(device, data.data(), 10, 0, 512), 0);
    EXPECT_EQ(fat_device_write_dry(nullptr, data.data(), 10, 1, 512), 0);
    EXPECT_EQ(fat_device_write_dry(device, nullptr, 10, 1, 512), 0);
    EXPECT_EQ(fat_device_write_dry(device, data.data(), 10, 1, 768), 0);
    EXPECT_EQ(fat_device_write_dry(device, data.data(), 10, INT64_MAX / 2, 512), 0);  // bytes beyond 64 bits
    EXPECT_EQ(fat_device_write_dry(device, data.data(), 10, int64_t{1} << 14, 512), int64_t{1} << 23);

    const struct {
        int64_t length, chunk, answer;
    } chunked[] = {{1000, 512, 1024}, {1536, 512, 1536}, {0, 512, 0}, {1000, 0, 0},
                   {1000, 40961, 0},  {1000, 1000, 0},   {4096, 40960, 40960}};
    for (const auto& c : chunked) {
        SCOPED_TRACE(std::to_string(c.length) + " in chunks of " + std::to_string(c.chunk));
        EXPECT_EQ(fat_device_write_chunked_dry(blank.disk().handle(), 512, data.data(), c.length, c.chunk), c.answer);
    }
    EXPECT_EQ(fat_device_write_chunked_dry(blank.disk().handle(), 512, nullptr, 1024, 512), 0);
    EXPECT_TRUE(blank.Unchanged());
    EXPECT_EQ(fat_disk_write_count(), writesBefore);
}

TEST(FatDryDevice, ReadsGoToTheDiskAndTheModeEndsWithTheEntry) {
    TempDir dir;
    std::string image = dir / "pattern.img";
    std::vector<uint8_t> bytes(65536);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 512);
    WriteWholeFile(image, bytes);
    RawDisk disk(image);
    FatRegion region = disk.Region(8, 64);
    std::vector<uint8_t> got(1024);
    ASSERT_EQ(fat_read_sectors_dry(&region, got.data(), 2, 2), 1);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + 10 * 512));
    DWORD error = 0;
    EXPECT_EQ(fat_device_read_chunked_dry(disk.handle(), 512, got.data(), 1024, &error, 512), 1024);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 1024, bytes.begin() + 512));

    // After a write-free entry the thread writes for real again, and an entry nested in another keeps
    // the mode on to its end.
    EXPECT_FALSE(fat_write_free());
    {
        FatWriteFreeScope outer;
        EXPECT_EQ(fat_write_sectors_dry(&region, got.data(), 0, 1), 512);
        EXPECT_TRUE(fat_write_free());
    }
    EXPECT_FALSE(fat_write_free());
    const std::vector<uint8_t> data(512, 0x77);
    EXPECT_EQ(fat_write_sectors(&region, data.data(), 0, 1), 512);
    EXPECT_EQ(ReadBytes(image, 8 * 512, 512), data);
}

TEST(FatDryDevice, ATableReadOutsideTheTableIsAnErrorNotAnExit) {
    ScopedExitTrap exits;
    FatTableDry* table = fat_table_create_dry(FAT_TYPE_FAT16, 1000, 512);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(fat_table_set_cluster_count_dry(table, 900), 1);
    ClearEngineLog();
    EXPECT_EQ(fat_table_get_dry(table, 5), 0);
    for (int64_t cluster : {int64_t{-1}, int64_t{902}, int64_t{1} << 40}) {
        SCOPED_TRACE(cluster);
        ClearEngineLog();
        EXPECT_EQ(fat_table_get_dry(table, cluster), -1);
        EXPECT_FALSE(EngineLog().empty());
    }
    fat_table_release_dry(table);
}

// The engine object's sizing helpers are the create's and the check's: exact codes, the automatic
// search, and the layout for one cluster size agree with one another.
TEST(FatDryEngine, SizingHelpersAgreeWithTheCreateAndTheCheck) {
    CFatEngineDry engine;
    int64_t clusterSectors = 0, clusterCount = 0, fatSectors = 0;
    ASSERT_EQ(engine.CalcClusterSize(600000, 8, 0, FAT_TYPE_FAT32, 0, &clusterSectors, &clusterCount, &fatSectors,
                                     512),
              1);
    EXPECT_EQ(clusterSectors, 8);
    int64_t count = 0, fat = 0;
    ASSERT_EQ(engine.CalcSizesForCreate(600000, 0, FAT_TYPE_FAT32, 0, 8, &count, &fat, 512), 1);
    EXPECT_EQ(count, clusterCount);
    EXPECT_EQ(fat, fatSectors);
    EXPECT_EQ(engine.CalcClusterSize(600000, 128, 0, FAT_TYPE_FAT32, 0, &clusterSectors, &clusterCount, &fatSectors,
                                     512),
              0);

    int64_t checkSectors = 0, checkCount = 0, checkFat = 0;
    ASSERT_EQ(engine.CalcClusterSize(200000, 1, 0, FAT_TYPE_FAT16, 32, &clusterSectors, &clusterCount, &fatSectors,
                                     512),
              1);
    ASSERT_EQ(engine.CalcClusterSizeForCheck(200000, 0, FAT_TYPE_FAT16, 32, &checkSectors, &checkCount, &checkFat, 512),
              1);
    EXPECT_EQ(std::vector<int64_t>({checkSectors, checkCount, checkFat}),
              std::vector<int64_t>({clusterSectors, clusterCount, fatSectors}));

    EXPECT_EQ(engine.TableEntriesForBytes(FAT_TYPE_FAT16, 512), 256);
    EXPECT_EQ(engine.TableEntriesForBytes(FAT_TYPE_FAT32, 512), 128);
    EXPECT_EQ(engine.TableEntriesForBytes(FAT_TYPE_FAT12, 512), 0);  // a type the engine never builds

    FatTableDry* table = fat_table_create_dry(FAT_TYPE_FAT32, 100, 512);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(engine.FindFreeCluster(table), 2);
    ASSERT_EQ(fat_table_set_end_dry(table, 3), 1);
    EXPECT_EQ(engine.FindFreeCluster(table), 4);  // after the last one handed out, past the taken one
    fat_table_release_dry(table);
}
