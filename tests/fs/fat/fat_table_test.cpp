// The in-memory FAT: sizing, counts, allocation, entry tests, and the range errors that reach the
// caller instead of ending the process.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fat_test_util.h"

using namespace testsupport;
using namespace fattest;

namespace {

struct TableDeleter {
    void operator()(FatTable* t) const { fat_table_release(t); }
};
using TablePtr = std::unique_ptr<FatTable, TableDeleter>;

TEST(FatTable, CreationRoundsToWholeSectorsAndResets) {
    TablePtr table(fat_table_create(FAT_TYPE_FAT16, 100, 512));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->capacity, 256);
    EXPECT_EQ(table->byteSize, 512);
    EXPECT_EQ(table->clusterCount, 98);
    EXPECT_EQ(table->freeCount, 98);  // entries 0 and 1 are set but not clusters
    EXPECT_EQ(fat_table_get(table.get(), 0), 0xFFF8);
    EXPECT_EQ(fat_table_get(table.get(), 1), 0xFFFF);
    EXPECT_EQ(table->lastAllocated, 1);

    EXPECT_EQ(fat_table_create(FAT_TYPE_FAT16, 100, 0), nullptr);
    EXPECT_EQ(fat_table_create(FAT_TYPE_FAT32, 100, 1000), nullptr);
}

TEST(FatTable, OutOfRangeClustersAreErrorsNotExits) {
    ScopedExitTrap noExit;
    TablePtr table(fat_table_create(FAT_TYPE_FAT32, 100, 512));
    ClearEngineLog();
    EXPECT_EQ(fat_table_get(table.get(), 100), -1);  // cluster count + 2
    EXPECT_EQ(fat_table_get(table.get(), -5), -1);
    EXPECT_EQ(EngineLog(), "fat_table_get: cluster outside filesystem\r\nfat_table_get: cluster outside filesystem\r\n");
    EXPECT_EQ(fat_table_get(table.get(), 99), 0);

    ClearEngineLog();
    EXPECT_EQ(fat_table_set(table.get(), 4000000000LL, 5), 0);
    EXPECT_EQ(EngineLog(), "fat_table_set: cluster 4000000000 outside filesystem\r\n");
    // A cluster outside the table is neither free nor in use.
    EXPECT_EQ(fat_cluster_is_free(table.get(), 100), 0);
    EXPECT_EQ(fat_cluster_in_use(table.get(), 100), 0);
}

TEST(FatTable, CountsFollowSetAndMarks) {
    TablePtr table(fat_table_create(FAT_TYPE_FAT16, 100, 512));
    FatTable* t = table.get();
    EXPECT_EQ(fat_table_mark_bad(t, 10), 1);
    EXPECT_EQ(t->badCount, 1);
    EXPECT_EQ(t->freeCount, 97);
    EXPECT_EQ(fat_table_mark_bad(t, 10), 1);  // already bad: counted once
    EXPECT_EQ(t->badCount, 1);
    EXPECT_EQ(fat_table_get(t, 10), 0xFFF7);
    EXPECT_EQ(fat_table_mark_free(t, 10), 1);
    EXPECT_EQ(t->badCount, 0);
    EXPECT_EQ(t->freeCount, 98);
    EXPECT_EQ(fat_table_set(t, 11, 0x12345), 1);  // stored in 16 bits
    EXPECT_EQ(fat_table_get(t, 11), 0x2345);
    EXPECT_EQ(t->freeCount, 97);
    EXPECT_EQ(fat_table_mark_end(t, 12), 1);
    EXPECT_EQ(fat_table_get(t, 12), 0xFFF8);
    EXPECT_EQ(fat_table_recount(t), 1);
    EXPECT_EQ(t->freeCount, 96);
}

TEST(FatTable, AllocationHandsOutEveryFreeClusterThenSaysNoneIsLeft) {
    TablePtr table(fat_table_create(FAT_TYPE_FAT32, 20, 512));
    FatTable* t = table.get();  // clusters 2..19, count 18
    EXPECT_EQ(fat_table_alloc_cluster(t), 2);
    for (int64_t c = 2; c < t->clusterCount; ++c) fat_table_mark_end(t, c);
    ClearEngineLog();
    // Clusters 18 and 19 (count and count + 1) are the last data clusters.
    EXPECT_EQ(fat_table_alloc_cluster(t), 18);
    fat_table_mark_end(t, 18);
    EXPECT_EQ(fat_table_alloc_cluster(t), 19);
    fat_table_mark_end(t, 19);
    EXPECT_EQ(EngineLog(), "");
    EXPECT_EQ(fat_table_alloc_cluster(t), 0);
    EXPECT_EQ(EngineLog(), "fat table alloc cluster: no free clusters\r\n");
    // The search goes round: a cluster freed below the last one handed out is found again.
    fat_table_mark_free(t, 3);
    EXPECT_EQ(fat_table_alloc_cluster(t), 3);
}

TEST(FatTable, EntryValueTests) {
    TablePtr fat32(fat_table_create(FAT_TYPE_FAT32, 100, 512));
    TablePtr fat16(fat_table_create(FAT_TYPE_FAT16, 100, 512));
    EXPECT_TRUE(fat_entry_is_end(fat32.get(), 0xFFFFFFFF));  // upper bits not masked
    EXPECT_TRUE(fat_entry_is_end(fat32.get(), 0x0FFFFFF7));
    EXPECT_TRUE(fat_entry_is_bad(fat32.get(), 0x0FFFFFF7));
    EXPECT_FALSE(fat_entry_is_bad(fat32.get(), 0xFFFFFFF7));
    EXPECT_FALSE(fat_entry_is_end(fat32.get(), 0x0FFFFFF6));
    EXPECT_TRUE(fat_entry_is_link(fat16.get(), 5));
    EXPECT_FALSE(fat_entry_is_link(fat16.get(), 0xFFF7));
    EXPECT_FALSE(fat_entry_is_link(fat16.get(), -1));  // the error value of fat_table_get
    EXPECT_TRUE(fat_entry_is_unusable(fat16.get(), 0));
    EXPECT_FALSE(fat_entry_in_use(fat16.get(), 0xFFF7));
}

// The recount reads the entries as stored: FAT32's reserved top bits are no part of an entry, so
// 0xF0000000 is free and 0xFFFFFFF7 bad; entries past the cluster count are not counted.
TEST(FatTable, RecountReadsEveryEntryAsStored) {
    struct Case {
        FatType type;
        std::vector<std::pair<int64_t, uint32_t>> raw;  // cluster, stored value
        int64_t free, bad;
    };
    const int64_t kEntries = 10002;  // clusters 2..10001, some blocks of a few thousand
    const Case cases[] = {
        {FAT_TYPE_FAT16, {{2, 0xFFF7}, {4097, 5}, {4098, 0xFFF7}, {10001, 0xFFFF}}, 10000 - 4, 2},
        {FAT_TYPE_FAT32,
         {{2, 0xF0000000}, {3, 0xFFFFFFF7}, {4097, 0x0FFFFFF7}, {8194, 0x10000000 | 7}, {10001, 0x0FFFFFFF}},
         10000 - 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type == FAT_TYPE_FAT16 ? "FAT16" : "FAT32");
        TablePtr table(fat_table_create(c.type, kEntries + 100, 512));
        ASSERT_NE(table, nullptr);
        const int width = fat_entry_width(c.type);
        for (const auto& [cluster, value] : c.raw)
            for (int b = 0; b < width; ++b) table->entries[cluster * width + b] = static_cast<uint8_t>(value >> (8 * b));
        table->entries[kEntries * width] = 1;  // the first entry past the clusters
        ASSERT_EQ(fat_table_use_cluster_count(table.get(), kEntries - 2), 1);
        EXPECT_EQ(table->freeCount, c.free);
        EXPECT_EQ(table->badCount, c.bad);
    }
}

// One thread makes and releases tables again and again (each open of a volume, each copy that is
// compared): a new table never shows what a released one of the same size held.
TEST(FatTable, ANewTableNeverShowsAReleasedOnesEntries) {
    for (FatType type : {FAT_TYPE_FAT16, FAT_TYPE_FAT32}) {
        SCOPED_TRACE(type == FAT_TYPE_FAT16 ? "FAT16" : "FAT32");
        TablePtr used(fat_table_create(type, 1000, 512));
        ASSERT_NE(used, nullptr);
        const int32_t byteSize = used->byteSize;
        std::memset(used->entries, 0xF7, static_cast<size_t>(byteSize));
        ASSERT_EQ(fat_table_recount(used.get()), 1);
        fat_table_alloc_cluster(used.get());
        used.reset();

        TablePtr fresh(fat_table_create(type, 1000, 512));
        ASSERT_NE(fresh, nullptr);
        ASSERT_EQ(fresh->byteSize, byteSize);
        EXPECT_EQ(fresh->clusterCount, 998);
        EXPECT_EQ(fresh->freeCount, 998);
        EXPECT_EQ(fresh->badCount, 0);
        EXPECT_EQ(fresh->lastAllocated, 1);
        const int width = fat_entry_width(type);
        const std::vector<uint8_t> zeros(static_cast<size_t>(byteSize - 2 * width), 0);
        EXPECT_EQ(std::memcmp(fresh->entries + 2 * width, zeros.data(), zeros.size()), 0);
        EXPECT_EQ(fat_table_alloc_cluster(fresh.get()), 2);
    }
}

TEST(FatTable, StopRequestEndsTheRecount) {
    TablePtr table(fat_table_create(FAT_TYPE_FAT32, 1000, 512));
    g_bStopRequested = 1;
    g_bJobRunning = 1;
    EXPECT_EQ(fat_table_recount(table.get()), 0);
    EXPECT_EQ(g_bStopRequested.load(), 0);
    EXPECT_EQ(g_bJobRunning.load(), 0);
    EXPECT_EQ(fat_table_use_cluster_count(table.get(), 2000), 0);  // beyond the capacity
}

}  // namespace
