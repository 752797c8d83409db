// Cluster sizing rules: first sizes, the fallbacks of the search, the layout limits, the alignment
// of a resized file system and the minimum-size search's end cases.
#include <gtest/gtest.h>

#include "fat_test_util.h"

using namespace fattest;

namespace {

TEST(FatSizing, FirstFat32ClusterSizeGrowsWithTheVolume) {
    EXPECT_EQ(fat_cluster_first_sectors(FAT_TYPE_FAT32, 3999999), 1);
    EXPECT_EQ(fat_cluster_first_sectors(FAT_TYPE_FAT32, 4000001), 2);
    EXPECT_EQ(fat_cluster_first_sectors(FAT_TYPE_FAT32, 6000000), 4);
    EXPECT_EQ(fat_cluster_first_sectors(FAT_TYPE_FAT32, 100), 1);
    EXPECT_EQ(fat_cluster_first_sectors(FAT_TYPE_FAT16, 6000000), 2);
}

// Every layout that fits keeps the type's cluster limits and a FAT big enough for its clusters.
TEST(FatSizing, LayoutsThatFitAreConsistent) {
    struct Case {
        FatType type;
        int64_t size;
    } cases[] = {{FAT_TYPE_FAT16, 40000}, {FAT_TYPE_FAT16, 131072}, {FAT_TYPE_FAT16, 2000000},
                 {FAT_TYPE_FAT32, 70000}, {FAT_TYPE_FAT32, 300000},  {FAT_TYPE_FAT32, 67108864}};
    for (const auto& c : cases) {
        int64_t sectors = 0, count = 0, fat = 0;
        ASSERT_EQ(fat_choose_cluster_size(c.size, 0, c.type, 32, &sectors, &count, &fat, 512), 1) << c.size;
        EXPECT_GE(count, fat_cluster_count_min(c.type));
        EXPECT_LE(count, fat_cluster_count_max(c.type));
        EXPECT_GE(fat * fat_entries_per_sector(c.type, 512), count + 2);
        int64_t root = c.type == FAT_TYPE_FAT16 ? 32 : 0;
        EXPECT_LE(fat_reserved_min_sectors(c.type) + 2 * fat + root + count * sectors, c.size) << c.size;
    }
}

TEST(FatSizing, SearchFallsBackToSmallClusters) {
    int64_t sectors = 0, count = 0, fat = 0;
    // FAT16 starts at 2 sectors and grows; 40,000 sectors only fit 1-sector clusters, tried last.
    ASSERT_EQ(fat_choose_cluster_size(40000, 0, FAT_TYPE_FAT16, 32, &sectors, &count, &fat, 512), 1);
    EXPECT_EQ(sectors, 1);
    // Too small for any FAT32 layout.
    EXPECT_EQ(fat_choose_cluster_size(20000, 0, FAT_TYPE_FAT32, 0, &sectors, &count, &fat, 512), 0);
    // The count limits are the type's: 65,521 FAT16 clusters do not fit.
    EXPECT_EQ(fat_layout_for_cluster_size(1 + 32 + 2 * 256 + 65521, 0, FAT_TYPE_FAT16, 32, 1, 512, &count, &fat), 0);
    EXPECT_EQ(fat_layout_for_cluster_size(1 + 32 + 2 * 256 + 65520, 0, FAT_TYPE_FAT16, 32, 1, 512, &count, &fat), 1);
    EXPECT_EQ(count, 65520);
}

TEST(FatSizing, ShrinkingLayoutRefusesBadSectorSizes) {
    FatDevice device{};
    device.bytesPerSector = 512;
    device.length = 1000000;
    FatRegion region{};
    ASSERT_EQ(fat_region_make(&region, &device, 0, 300000), 1);
    int64_t sectors = 0, count = 0, fat = 0;
    EXPECT_EQ(fat_layout_shrinking_clusters(&region, 0, FAT_TYPE_FAT32, 0, 8, &sectors, &count, &fat, 1000), 0);
    EXPECT_EQ(fat_layout_shrinking_clusters(&region, 0, FAT_TYPE_FAT32, 0, 8, &sectors, &count, &fat, 512), 1);
    EXPECT_EQ(sectors, 4);  // 8-sector clusters give fewer than 65,520
    EXPECT_EQ(fat_layout_shrinking_clusters(&region, 0, FAT_TYPE_FAT16, 0, 1, &sectors, &count, &fat, 512), 0);
}

TEST(FatSizing, AlignmentKeepsClustersOnTheOldPositions) {
    FatDevice device{};
    device.bytesPerSector = 512;
    device.length = 10000000;
    FatRegion oldRegion{}, newRegion{};
    ASSERT_EQ(fat_region_make(&oldRegion, &device, 2048, 500000), 1);
    FatVolume oldVolume{}, newVolume{};
    oldVolume.clusterOffset = 1000;  // old data start: disk sector 3048
    FatFileSystem oldFs{nullptr, &oldRegion, 0, &oldVolume};
    newVolume.type = FAT_TYPE_FAT32;
    newVolume.clusterSectors = 8;
    newVolume.fatSectors = 484;  // metadata 32 + 968 = 1000
    newVolume.clusterCount = 50000;
    ASSERT_EQ(fat_region_make(&newRegion, &device, 2048, 1000 + 50000 * 8 + 7), 1);
    FatFileSystem newFs{nullptr, &newRegion, 0, &newVolume};
    EXPECT_EQ(fat_alignment_sectors(&newFs, &oldFs), 0);  // spare room below one cluster

    newRegion.start = 2051;  // three sectors later: five more to the next old cluster boundary
    EXPECT_EQ(fat_alignment_sectors(&newFs, &oldFs), 5);
    newRegion.start = 2048;
    newRegion.length += 16;  // two whole spare clusters join the alignment
    EXPECT_EQ(fat_alignment_sectors(&newFs, &oldFs), 16);
}

TEST(FatSizing, MinimumSearchAddsItsSlack) {
    FatDevice device{};
    device.bytesPerSector = 512;
    device.length = 200000;
    // Nothing below the length passes: the answer is the length plus 64.
    EXPECT_EQ(fat_min_size_search(&device, 0, 50000, 1, 0, 100, 1, 512), 50064);
    // A FAT16 layout of 2-sector clusters fits from about 65.8k sectors on.
    int64_t found = fat_min_size_search(&device, 0, 200000, 4, 32, 256, 100, 512);
    EXPECT_EQ(fat_min_size_fits(&device, 0, found - 64, 4, 32, 256, 100, 512), 1);
    EXPECT_EQ(fat_min_size_fits(&device, 0, found - 65, 4, 32, 256, 100, 512), 0);
}

}  // namespace
