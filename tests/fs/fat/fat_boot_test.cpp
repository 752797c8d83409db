// Opening byte-built volumes: each boot-sector field the checks refuse, the FAT12 boundary, the
// tolerated information sector, and FAT copies that differ.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "fat_test_util.h"
#include "fs/fat/FatEngine.h"

using namespace testsupport;
using namespace fattest;

namespace {

struct BootCase {
    const char* name;
    // Runs twice for each case, first with an empty head to change the description and then with
    // the built bytes. A case must therefore test for an empty head before it touches a byte,
    // which Byte() does for most of them.
    std::function<void(VolumeSpec&, std::vector<uint8_t>&)> breakIt;
    const char* message;  // nullptr: the volume opens
};

// Opens the volume from sector 0. A negative length stands for the whole disk, while a smaller one
// lets a test shorten the region without changing the image. The engine is given the last sector
// as well as the length, hence length - 1.
bool CanOpenImage(const std::string& path, int64_t length = -1) {
    RawDisk disk(path);
    CFatEngine engine;
    FatDevice* device = disk.device();
    if (length < 0) length = disk.sectors();
    return engine.CanOpen(&device, disk.handle(), 0, length, length - 1, 512);
}

std::string WriteBroken(const TempDir& dir, VolumeSpec spec, const BootCase& test) {
    std::vector<uint8_t> head;
    test.breakIt(spec, head);  // first call changes the volume description only
    // Built after the first call, so that changes to the description, such as four FATs, shape the
    // layout. Patches to single bytes then go on top and leave the rest of the volume consistent.
    head = BuildVolumeHead(spec);
    test.breakIt(spec, head);  // second call patches the built bytes
    // WriteVolume lays down the sound volume from the same description, and the patched head then
    // replaces its first bytes. The other order would undo the damage.
    std::string path = WriteVolume(dir, spec);
    PatchFile(path, 0, head);
    return path;
}

void Byte(std::vector<uint8_t>& head, size_t offset, uint8_t value) {
    if (!head.empty()) head[offset] = value;
}

// The messages are compared as a whole, so they must match the engine's wording to the letter; the
// first two differ by a single "s". Two-byte fields have the low byte first: 0xE8, 0x03 is 0x03E8
// = 1000, which is not a power of two. Four FATs are accepted and five refused, which marks the
// upper limit. In the media case the FAT keeps f8 while the boot sector gets f0.
const BootCase kFat16Cases[] = {
    {"NoBootSignature", [](VolumeSpec&, std::vector<uint8_t>& h) { Byte(h, 510, 0); },
     "File system has an invalid signature for a FAT file systems."},
    {"ZeroOemByte", [](VolumeSpec&, std::vector<uint8_t>& h) { Byte(h, 3, 0); },
     "File system has an invalid signature for a FAT file system."},
    {"ZeroSectorSize", [](VolumeSpec&, std::vector<uint8_t>& h) { Byte(h, 11, 0), Byte(h, 12, 0); },
     "File system has an invalid sector size for a FAT file system."},
    {"SectorSize1000", [](VolumeSpec&, std::vector<uint8_t>& h) { Byte(h, 11, 0xE8), Byte(h, 12, 0x03); },
     "File system has an invalid sector size for a FAT file system."},
    {"ZeroClusterSize", [](VolumeSpec&, std::vector<uint8_t>& h) { Byte(h, 13, 0); },
     "File system has an invalid cluster size for a FAT file system."},
    {"ZeroReserved", [](VolumeSpec&, std::vector<uint8_t>& h) { Byte(h, 14, 0); },
     "File system has an invalid number of reserved sectors for a FAT filesystem."},
    {"NoFats", [](VolumeSpec&, std::vector<uint8_t>& h) { Byte(h, 16, 0); }, "File system has an invalid number of FATS."},
    {"FiveFats", [](VolumeSpec&, std::vector<uint8_t>& h) { Byte(h, 16, 5); }, "File system has an invalid number of FATS."},
    {"FourFats", [](VolumeSpec& s, std::vector<uint8_t>&) { s.fatCount = 4; }, nullptr},
    {"MediaDiffersFromFat", [](VolumeSpec& s, std::vector<uint8_t>& h) { if (!h.empty()) h[21] = 0xF0; (void)s; },
     "FAT 1 media f8 doesn't match the boot sector's media f0.  You should probably run scandisk."},
    // A sector total that ends inside the root directory leaves no data clusters.
    {"TotalEndsBeforeTheData", [](VolumeSpec&, std::vector<uint8_t>& h) { Byte(h, 19, 60), Byte(h, 20, 0); },
     "FAT boot sector says the file system has no data clusters."},
};

class Fat16BootCheck : public ::testing::TestWithParam<BootCase> {};

TEST_P(Fat16BootCheck, RefusesWithItsMessage) {
    const BootCase& test = GetParam();
    TempDir dir;
    std::string path = WriteBroken(dir, Fat16Spec(8192), test);
    ClearEngineLog();
    bool opened = CanOpenImage(path);
    // Without a message the volume has to open, and the refusal checks below do not apply.
    if (!test.message) {
        EXPECT_TRUE(opened) << EngineLog();
        return;
    }
    EXPECT_FALSE(opened);
    EXPECT_EQ(EngineLog(), std::string(test.message) + "\r\n");
    EXPECT_EQ(g_bErrorOccurred.load(), 1);
}

// The case names become part of the test names, so they must be unique and hold no blanks or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Fields, Fat16BootCheck, ::testing::ValuesIn(kFat16Cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FatBoot, Fat12BoundaryIsDecidedByTheRegionLength) {
    // 1 reserved + 2 x 16 FAT sectors + 32 root sectors = 65 sectors before the data.
    TempDir dir;
    // The image and its boot sector describe 4152 sectors in both checks, and just the region
    // length passed in differs. 4151 - 65 = 4086 is still FAT12 and 4152 - 65 = 4087 is not.
    VolumeSpec spec = Fat16Spec(4152);
    // 16 sectors hold 16 * 512 / 2 = 4096 entries, enough for 4087 clusters and the two reserved
    // entries before them.
    spec.fatSectors = 16;
    std::string path = WriteVolume(dir, spec);
    ClearEngineLog();
    EXPECT_FALSE(CanOpenImage(path, 4151));  // 4,086 estimated clusters
    EXPECT_EQ(EngineLog(), "Filesystem is FAT12, which is unsupported.\r\n");
    EXPECT_TRUE(CanOpenImage(path, 4152)) << EngineLog();  // 4,087
}

TEST(FatBoot, SixteenBitTotalWinsOverThirtyTwoBit) {
    TempDir dir;
    VolumeSpec spec = Fat16Spec(8192);
    // The 16-bit total still says 8192, so the field under test shows in the sector count: using
    // this one would give 2000000.
    spec.total32 = 2000000;  // would reach far past the image
    std::string path = WriteVolume(dir, spec);
    RawDisk disk(path);
    FatRegion region = disk.Region();
    FatFileSystem* fs = fat_open_volume(&region);
    ASSERT_NE(fs, nullptr) << EngineLog();
    EXPECT_EQ(fs->volume->sectorCount, 8192);
    // What remains after the boot sector, two FATs and 32 sectors of root directory, at one sector
    // per cluster. The volume is empty, so all of these clusters are also free.
    EXPECT_EQ(fs->volume->clusterCount, 8192 - 1 - 2 * spec.fatSectors - 32);
    EXPECT_EQ(fs->volume->fat->freeCount, fs->volume->clusterCount);
    fat_close_volume(fs);
}

TEST(FatBoot, Fat32GeometryAndTolerantInformationSector) {
    TempDir dir;
    VolumeSpec spec = Fat32Spec(70000);
    std::string path = WriteVolume(dir, spec);
    // Both information sector signatures wrong: the open goes on with the sector as read.
    PatchFile(path, 512, {'x', 'x', 'x', 'x'});
    // The information sector is sector 1, at byte 512. It has one signature at its start and
    // another at offset 484, and both are overwritten here.
    PatchFile(path, 512 + 484, {'y', 'y', 'y', 'y'});
    RawDisk disk(path);
    FatRegion region = disk.Region();
    ClearEngineLog();
    FatFileSystem* fs = fat_open_volume(&region);
    ASSERT_NE(fs, nullptr) << EngineLog();
    EXPECT_EQ(EngineLog(), "");
    const FatVolume* v = fs->volume;
    EXPECT_EQ(v->type, FAT_TYPE_FAT32);
    EXPECT_STREQ(fs->type->name, "FAT32");
    EXPECT_EQ(v->fatOffset, 32);
    EXPECT_EQ(v->clusterOffset, 32 + 2 * int64_t{spec.fatSectors});
    EXPECT_EQ(v->clusterCount, 70000 - v->clusterOffset);
    EXPECT_EQ(v->rootCluster, 2);
    EXPECT_EQ(v->infoSectorNumber, 1);
    EXPECT_EQ(v->backupBootSector, 6);
    EXPECT_EQ(v->serialNumber, 0x12345678u);
    // The patched byte shows that the sector was kept as read and not replaced by a rebuilt one.
    EXPECT_EQ(v->infoSector[0], 'x');
    EXPECT_EQ(v->fat->freeCount, v->clusterCount - 1);  // the root directory's cluster
    fat_close_volume(fs);
}

TEST(FatBoot, Fat32FatReachingPastTheRegionIsRefusedBeforeSizingATable) {
    TempDir dir;
    VolumeSpec spec = Fat32Spec(70000);
    std::string path = WriteVolume(dir, spec);
    // The total becomes 0xFFFFFFF0, large enough to contain the huge FAT below, so the refusal
    // comes from the region's limit and not from the total.
    PatchFile(path, 32, {0xF0, 0xFF, 0xFF, 0xFF});  // 32-bit total
    // The FAT starts at sector 32 and claims 0x10000000 = 268435456 sectors, so its last sector is
    // 32 + 268435456 - 1 = 268435487, the number in the message.
    PatchFile(path, 36, {0x00, 0x00, 0x00, 0x10});  // 2^28 sectors per FAT
    ClearEngineLog();
    EXPECT_FALSE(CanOpenImage(path));
    EXPECT_EQ(EngineLog(), "Attempt to read sectors 32-268435487 outside of partition on \\\\.\\PHYSICALDRIVE0\r\n");
}

TEST(FatBoot, FatCopiesThatDifferFailTheComparison) {
    TempDir dir;
    VolumeSpec spec = Fat16Spec(8192);
    std::string path = WriteVolume(dir, spec);
    // The second copy follows one reserved sector and the first FAT.
    int64_t secondFat = (1 + int64_t{spec.fatSectors}) * 512;
    RawDisk disk(path);
    FatRegion region = disk.Region();
    FatFileSystem* fs = fat_open_volume(&region);
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fat_compare_copies(fs, 512), 1);

    // A FAT16 entry has two bytes, so cluster 100 is at byte 200. The file is patched while the
    // volume is open, and the changed result shows that the comparison reads the copy from the
    // disk again.
    PatchFile(path, secondFat + 2 * 100, {0x34, 0x12});  // cluster 100 linked in copy 2 only
    ClearEngineLog();
    EXPECT_EQ(fat_compare_copies(fs, 512), 0);
    EXPECT_EQ(EngineLog(), "");  // reported as an engine exception, not to the error report

    // The first byte of a FAT repeats the media byte of the boot sector. This difference has its
    // own message, which numbers the copies from 1.
    PatchFile(path, secondFat, {0xF0});
    EXPECT_EQ(fat_compare_copies(fs, 512), 0);
    EXPECT_EQ(EngineLog(), "FAT 2 media f0 doesn't match the boot sector's media f8.  You should probably run scandisk.\r\n");
    fat_close_volume(fs);
}

// Volumes whose FATs have the same size, opened one after another on one thread: each open holds
// its own volume's FAT, byte for byte, and the comparison of the copies reads each copy whole.
TEST(FatBoot, EachOpenReadsItsOwnVolumesFat) {
    TempDir dir;
    const VolumeSpec spec = Fat16Spec(8192);
    const int64_t fatBytes = int64_t{spec.fatSectors} * 512;
    const std::string plain = WriteVolume(dir, spec, "plain.img");
    const std::string linked = WriteVolume(dir, spec, "linked.img");
    // Both copies get the same patches, so the comparison must still find them equal.
    for (int64_t copy = 0; copy < 2; ++copy) {
        const int64_t fat = 512 + copy * fatBytes;
        // Four bytes cover two entries: entry 100 becomes 0x0065 = 101, and entry 101 becomes
        // 0xFFFF, the end of the chain.
        PatchFile(linked, fat + 2 * 100, {0x65, 0x00, 0xFF, 0xFF});  // clusters 100 -> 101 -> end
        PatchFile(linked, fat + 2 * 200, {0xF7, 0xFF});               // cluster 200 bad
        // This entry belongs to no cluster, so the free and bad counts must ignore it, but the
        // byte comparison shows whether the table was read to its end.
        PatchFile(linked, fat + fatBytes - 2, {0x34, 0x12});          // past the last cluster
    }
    struct Open {
        const std::string& image;
        int64_t used, bad;
    };
    // The two images alternate, so a table left over from the previous open would give wrong
    // counts: the linked volume has two clusters in use and one bad, the plain one none of either.
    const Open opens[] = {{linked, 2, 1}, {plain, 0, 0}, {linked, 2, 1}, {plain, 0, 0}};
    for (const Open& open : opens) {
        SCOPED_TRACE(open.image);
        RawDisk disk(open.image);
        FatRegion region = disk.Region();
        FatFileSystem* fs = fat_open_volume(&region);
        ASSERT_NE(fs, nullptr) << EngineLog();
        const FatTable* table = fs->volume->fat;
        ASSERT_EQ(table->byteSize, fatBytes);
        EXPECT_EQ(std::vector<uint8_t>(table->entries, table->entries + fatBytes), ReadBytes(open.image, 512, fatBytes));
        EXPECT_EQ(table->freeCount, fs->volume->clusterCount - open.used - open.bad);
        EXPECT_EQ(table->badCount, open.bad);
        EXPECT_EQ(fat_compare_copies(fs, 512), 1) << EngineLog();
        fat_close_volume(fs);
    }
}

TEST(FatBoot, DetectAndEraseSignatures) {
    TempDir dir;
    std::string fat16 = WriteVolume(dir, Fat16Spec(8192), "a.img");
    {
        RawDisk disk(fat16);
        FatRegion region = disk.Region();
        // Starts as a type this volume does not have, so the check below proves that the detection
        // set it.
        FatType type = FAT_TYPE_FAT12;
        FatRegion* found = fat_detect(&region, &type);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(type, FAT_TYPE_FAT16);
        EXPECT_EQ(found->length, 8192);
        // The detection returns a region of its own, which the caller has to free.
        fat_region_free(found);
        EXPECT_EQ(fat_detect_fat32(&region), nullptr);
        // The registered type list is empty: nothing is erased.
        EXPECT_EQ(fat_erase_any_signature(&region), 1);
        // Unlike the call before it, this one goes straight to the FAT eraser. The bytes read back
        // below are its work.
        EXPECT_EQ(fat_erase_signatures(&region), 1);
    }
    auto bytes = ReadWholeFile(fat16);
    // The open check refuses a zero at byte 3 or a broken signature at 510, so the volume is no
    // longer taken for FAT.
    EXPECT_EQ(bytes[3], 0);
    EXPECT_EQ(bytes[510], 0);
    EXPECT_EQ(bytes[511], 0);
    EXPECT_EQ(bytes[54], 0);  // "FAT16" lost its F

    // A first sector that is no FAT boot sector is left as it is.
    std::string blank = dir / "blank.img";
    WriteWholeFile(blank, std::vector<uint8_t>(64 * 512, 0x5A));
    {
        RawDisk disk(blank);
        FatRegion region = disk.Region();
        // Finding nothing to erase counts as success, so the result is 1 here too; the file
        // contents below show that nothing was written.
        EXPECT_EQ(fat_erase_signatures(&region), 1);
    }
    EXPECT_EQ(ReadWholeFile(blank), std::vector<uint8_t>(64 * 512, 0x5A));
}

}  // namespace
