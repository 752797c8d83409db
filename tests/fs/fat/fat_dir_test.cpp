// Directory entries, the usage map of a resize's open and the pieces of the resize that a whole
// run does not single out: entry classes by attribute, short names, reserved FAT32 bits, the
// usage share of a last cluster, the start-delta rule and a fragment without a place.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>

#include "base/ProcessServices.h"
#include "fat_test_util.h"
#include "fs/fat/FatEngine.h"

using namespace testsupport;
using namespace fattest;

namespace {

std::array<uint8_t, 32> Entry(const char* name11, uint8_t attr, uint16_t cluster = 5) {
    std::array<uint8_t, 32> entry{};
    std::memcpy(entry.data(), name11, 11);
    entry[11] = attr;
    fat_put16(entry.data(), 26, cluster);
    return entry;
}

struct ClassCase {
    const char* name;
    uint8_t attr;
    bool file, subdir;
};

TEST(FatDirEntry, FilesAndFoldersAreToldApartByTheirAttributesAlone) {
    const ClassCase cases[] = {
        {"README  TXT", 0x20, true, false},  {"NOEXT      ", 0x20, true, false},  // no extension
        {"ATTRZERO   ", 0x00, true, false},  {"READONLYBIN", 0x01, true, false},
        {"SUBDIR     ", 0x10, false, true},  {"MY      FOL", 0x10, false, true},  // a folder with an extension
        {"LABEL      ", 0x08, false, false}, {"\x41" "LONGNAME  ", 0x0F, false, false},
        {"\xE5" "ELETED TXT", 0x20, false, false}, {"\xE5" "ELDIR     ", 0x10, false, false},
    };
    for (const ClassCase& c : cases) {
        auto entry = Entry(c.name, c.attr);
        EXPECT_EQ(fat_dirent_is_file(entry.data()) != 0, c.file) << c.name;
        EXPECT_EQ(fat_dirent_is_subdir(entry.data()) != 0, c.subdir) << c.name;
    }
}

TEST(FatDirEntry, ShortNamesAndStartClustersOfBothTypes) {
    char name[16];
    auto withExtension = Entry("NAME    TXT", 0x20);
    fat_dirent_short_name(withExtension.data(), name);
    EXPECT_STREQ(name, "NAME.TXT");
    auto blankExtension = Entry("NOEXT      ", 0x20);
    fat_dirent_short_name(blankExtension.data(), name);
    EXPECT_STREQ(name, "NOEXT");

    auto entry = Entry("FILE    BIN", 0x20, 0);
    fat_dirent_set_start_cluster(entry.data(), FAT_TYPE_FAT32, 0x12345678);
    EXPECT_EQ(fat_dirent_start_cluster(entry.data(), FAT_TYPE_FAT32), 0x12345678);
    EXPECT_EQ(fat_dirent_start_cluster(entry.data(), FAT_TYPE_FAT16), 0x5678);  // FAT16 has no high word
}

TEST(FatTableReservedBits, Fat32EntriesAreReadWithoutAndWrittenWithTheTopFourBits) {
    std::unique_ptr<FatTable, void (*)(FatTable*)> table(fat_table_create(FAT_TYPE_FAT32, 100, 512),
                                                         fat_table_release);
    FatTable* t = table.get();
    fat_put32(t->entries, 10 * 4, 0xF0000011);  // cluster 10 links to 17, with reserved bits set
    fat_put32(t->entries, 17 * 4, 0xAFFFFFFF);  // end of chain, with reserved bits set
    EXPECT_EQ(fat_table_get(t, 10), 0x11);
    EXPECT_TRUE(fat_entry_is_end(t, fat_table_get(t, 17)));
    ASSERT_EQ(fat_table_set(t, 10, 0x22), 1);
    EXPECT_EQ(fat_get32(t->entries, 10 * 4), 0xF0000022u);
}

// ---- On a real volume -----------------------------------------------------------------------------------
struct Opened {
    std::unique_ptr<RawDisk> disk;
    FatFileSystem* fs = nullptr;
    ~Opened() { fat_close_volume(fs); }
};

int64_t Start(const std::string& fixture) {
    std::ifstream info(FixturePath(fixture + ".info"));
    for (std::string line; std::getline(info, line);)
        if (line.rfind("start=", 0) == 0) return std::stoll(line.substr(6));
    return -1;
}

// The first cluster of an entry of the root directory or one folder below it.
int64_t FirstCluster(FatFileSystem* fs, const char* folder, const char* name) {
    FatDirWalk* walk = fat_dir_walk_open(fs, fs->volume->type == FAT_TYPE_FAT16 ? 0 : fs->volume->rootCluster, "\\",
                                         512);
    int64_t found = 0;
    for (uint8_t* entry; walk && (entry = fat_dir_walk_next(walk)) && !found;) {
        char short_name[16];
        fat_dirent_short_name(entry, short_name);
        if (folder && std::strcmp(short_name, folder) == 0 && fat_dirent_is_subdir(entry)) {
            FatDirWalk* child = fat_dir_walk_open_child(walk, entry, 512);
            for (uint8_t* inner; child && (inner = fat_dir_walk_next(child)) && !found;) {
                fat_dirent_short_name(inner, short_name);
                if (std::strcmp(short_name, name) == 0) found = fat_dirent_start_cluster(inner, fs->volume->type);
            }
            fat_dir_walk_discard(child);
        } else if (!folder && std::strcmp(short_name, name) == 0) {
            found = fat_dirent_start_cluster(entry, fs->volume->type);
        }
    }
    fat_dir_walk_discard(walk);
    return found;
}

class FatUsageMap : public ::testing::Test {
protected:
    void Open(const std::string& fixture) {
        image_ = dir_.CopyFixture(fixture + ".img", "disk.img");
        opened_.disk = std::make_unique<RawDisk>(image_);
        int64_t start = Start(fixture);
        FatRegion region = opened_.disk->Region(start, opened_.disk->sectors() - start);
        CFatEngine engine;
        ClearEngineLog();
        opened_.fs = fat_open_with_usage(&region);
        ASSERT_NE(opened_.fs, nullptr) << EngineLog();
    }
    TempDir dir_;
    std::string image_;
    Opened opened_;
};

TEST_F(FatUsageMap, ClassesAndSharesOfFilesFoldersAndAttributeZero) {
    Open("fatrs16");  // 4-sector clusters
    FatFileSystem* fs = opened_.fs;
    // MY.FOLDER\PLAIN holds 33 bytes: one sector of four, a share of 16/64.
    int64_t plain = FirstCluster(fs, "MY~1.FOL", "PLAIN");
    ASSERT_GE(plain, 2);
    EXPECT_EQ(fat_cluster_usage(fs, plain), FAT_USAGE_FILE);
    EXPECT_EQ(fs->volume->usageMap[plain] & 0x3F, 16u);
    EXPECT_EQ(fat_cluster_used_sectors(fs, plain), 1);
    // The folder with a dotted name and the file without an extension and with attribute 0 own
    // their clusters like any other.
    EXPECT_EQ(fat_cluster_usage(fs, FirstCluster(fs, nullptr, "MY~1.FOL")), FAT_USAGE_DIRECTORY);
    EXPECT_EQ(fat_cluster_usage(fs, FirstCluster(fs, nullptr, "NOEXT")), FAT_USAGE_FILE);
    EXPECT_EQ(fat_cluster_usage(fs, FirstCluster(fs, nullptr, "ATTR0.DAT")), FAT_USAGE_FILE);
    // Only the used quarter of PLAIN's cluster carries the file flag in one-sector fragments.
    ASSERT_EQ(fat_set_fragment_geometry(fs, 1, 512), 1);
    int64_t first = fat_fragment_of_cluster(fs, plain);
    EXPECT_EQ(fat_fragment_flag(fs, first), FAT_USAGE_FILE);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(fat_fragment_flag(fs, first + i), FAT_USAGE_UNUSED) << i;
}

// The usage walk counts each directory entry it takes in the consistency checks' progress: the
// same count on every pass over the same tree.
TEST_F(FatUsageMap, WalkAdvancesTheCheckProgressByTheEntriesTaken) {
    g_u64CheckDone = 0;
    Open("fatrs16");
    const uint64_t once = g_u64CheckDone;
    EXPECT_GT(once, 5u);
    fat_close_volume(opened_.fs);
    opened_.fs = nullptr;
    Open("fatrs16");
    EXPECT_EQ(g_u64CheckDone.load(), 2 * once);
}

TEST_F(FatUsageMap, CrossLinkedChainFailsTheOpen) {
    image_ = dir_.CopyFixture("fatrs16.img", "disk.img");
    int64_t start = Start("fatrs16");
    int64_t noext = 0, readme = 0;
    {
        RawDisk disk(image_);
        FatRegion region = disk.Region(start, disk.sectors() - start);
        FatFileSystem* fs = fat_open_with_usage(&region);
        ASSERT_NE(fs, nullptr);
        noext = FirstCluster(fs, nullptr, "NOEXT");
        readme = FirstCluster(fs, nullptr, "README.TXT");
        fat_close_volume(fs);
    }
    // README.TXT's single cluster now links into NOEXT's chain, in the first FAT.
    std::vector<uint8_t> link(2);
    fat_put16(link.data(), 0, static_cast<uint64_t>(noext));
    PatchFile(image_, (start + 4) * 512 + readme * 2, link);  // mkfs.fat reserves 4 sectors
    RawDisk disk(image_);
    FatRegion region = disk.Region(start, disk.sectors() - start);
    ClearEngineLog();
    EXPECT_EQ(fat_open_with_usage(&region), nullptr);
    EXPECT_NE(EngineLog().find("is cross-linked for \\"), std::string::npos) << EngineLog();
}

TEST(FatResizeContextRules, StartDeltaMustBeWholeNewClusters) {
    FatDevice device{};
    device.length = 1000000;
    device.bytesPerSector = 512;
    FatRegion oldRegion{&device, nullptr, 2048, 100000, 102047};
    FatRegion newRegion{&device, nullptr, 3000, 100000, 102999};
    FatVolume oldVolume{}, newVolume{};
    oldVolume.clusterOffset = 200;
    oldVolume.clusterSectors = 8;
    newVolume.clusterOffset = 100;
    newVolume.clusterSectors = 4;
    FatFileSystem oldFs{nullptr, &oldRegion, 0, &oldVolume}, newFs{nullptr, &newRegion, 0, &newVolume};
    FatResizeContext context{};
    context.oldFs = &oldFs;
    context.newFs = &newFs;
    context.fragmentSectors = 4;
    // 2248 against 3100: 852 sectors, 213 new clusters.
    ClearEngineLog();
    ASSERT_EQ(fat_calc_start_delta(&context), 1);
    EXPECT_EQ(context.startMovesBack, 0);
    EXPECT_EQ(context.startDelta, 213);
    newRegion.start = 3006;  // 6 sectors more: not whole clusters
    EXPECT_EQ(fat_calc_start_delta(&context), 0);
    EXPECT_EQ(EngineLog(), "Cluster start delta is not a multiple of the cluster size.\r\n");
}

TEST(FatResizeContextRules, AFragmentWithoutAPlaceFailsTheNewFat) {
    TempDir dir;
    std::string image = dir.CopyFixture("fatrs16.img", "disk.img");
    int64_t start = Start("fatrs16");
    RawDisk disk(image);
    CFatEngine engine;
    FatRegion region = disk.Region(start, 163840);
    FatFileSystem* fs = fat_open_with_usage(&region);
    ASSERT_NE(fs, nullptr);
    FatRegion target = disk.Region(start + 200000, 163840);
    FatResizeContext* context = fat_prepare_resize(fs, &target);
    ASSERT_NE(context, nullptr) << EngineLog();
    ASSERT_EQ(fat_copy_clusters(context, 512, nullptr, nullptr, nullptr, nullptr), 1);
    int64_t noext = FirstCluster(fs, nullptr, "NOEXT");
    context->fragmentMap[fat_fragment_of_cluster(fs, noext)] = -1;
    ClearEngineLog();
    EXPECT_EQ(fat_build_new_fat(context), 0);
    EXPECT_EQ(EngineLog(), "Cluster " + std::to_string(noext) + " has no place in the new file system.\r\n");
    fat_resize_context_discard(context);
    fat_close_volume(fs);
}

// The sector of a cluster of an open file system, counted on the disk.
int64_t ClusterSector(const FatFileSystem* fs, int64_t cluster) {
    return fs->region->start + fat_cluster_first_sector(fs, cluster);
}

TEST(FatResizeDirectories, EntriesAfterTheFirstBlankOneComeOutZeroed) {
    TempDir dir;
    std::string image = dir.CopyFixture("fatrs16.img", "disk.img");
    int64_t start = Start("fatrs16"), length = 163840, newStart = start + 200000;
    int64_t folderSector = 0;
    {
        RawDisk disk(image);
        FatRegion region = disk.Region(start, length);
        FatFileSystem* fs = fat_open_with_usage(&region);
        ASSERT_NE(fs, nullptr);
        folderSector = ClusterSector(fs, FirstCluster(fs, nullptr, "MY~1.FOL"));
        fat_close_volume(fs);
    }
    // A stale entry at index 40 of MY.FOLDER, behind the blank entry that ends its list; its cluster
    // number is nonsense, which the open must not follow.
    auto stale = Entry("STALE   TXT", 0x20, 0xFFF0);
    PatchFile(image, folderSector * 512 + 40 * 32, std::vector<uint8_t>(stale.begin(), stale.end()));

    RawDisk disk(image);
    CFatEngine engine;
    ClearEngineLog();
    int32_t status = -1;
    FatDevice* device = disk.device();
    fat_resize_partition(&device, disk.handle(), start, length, start + length - 1, newStart, length,
                         newStart + length - 1, 512, nullptr, nullptr, &status, nullptr);
    ASSERT_EQ(status, 1) << EngineLog();
    FatRegion region = disk.Region(newStart, length);
    FatFileSystem* fs = fat_open_with_usage(&region);
    ASSERT_NE(fs, nullptr) << EngineLog();
    int64_t moved = FirstCluster(fs, nullptr, "MY~1.FOL");
    std::vector<uint8_t> cluster(static_cast<size_t>(fs->volume->clusterSectors * 512));
    ASSERT_EQ(fat_load_cluster(fs, cluster.data(), moved), 1);
    EXPECT_TRUE(fat_dirent_is_blank(cluster.data() + 40 * 32));
    EXPECT_NE(FirstCluster(fs, "MY~1.FOL", "INNER.BIN"), 0);  // the live entries before the blank one stay
    fat_close_volume(fs);
}

}  // namespace
