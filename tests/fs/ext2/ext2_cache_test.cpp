// The ext2 block cache: hits cost no disk read, writes are deferred until flush, sync, eviction or a
// release with forget, and a cache whose buffers are all held fails instead of spinning.
#include <gtest/gtest.h>

#include <memory>

#include "base/ProcessServices.h"
#include "ext2_test_util.h"
#include "fs/ext2/Ext2Engine.h"

using namespace testsupport;
using namespace ext2test;

namespace {

constexpr uint32_t kUnit = 1024;
constexpr uint64_t kBase = 4096;  // the file system starts 4 KiB into the image

struct CacheDeleter {
    void operator()(Ext2BufferCache* cache) const { delete cache; }  // no sync: tests decide what is written
};

class Ext2CacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        image_ = MakeImage(dir_, 64 * 1024);
        for (uint8_t b = 0; b < 16; b++) WriteBytes(image_, kBase + b * kUnit, std::vector<uint8_t>(kUnit, b + 1));
        disk_ = std::make_unique<ImageDisk>(image_);
        ClearEngineLog();
    }
    std::unique_ptr<Ext2BufferCache, CacheDeleter> Make(int kib, int hashWidth = 2) {
        Ext2Position position{disk_->handle(), kBase, kUnit};
        return std::unique_ptr<Ext2BufferCache, CacheDeleter>(ext2_cache_create(position, 10, kib, hashWidth, nullptr));
    }
    uint8_t DiskByte(uint32_t block) { return ReadBytes(image_, kBase + block * kUnit, 1).at(0); }

    TempDir dir_;
    std::string image_;
    std::unique_ptr<ImageDisk> disk_;
};

TEST_F(Ext2CacheTest, RepeatedReadsHitTheCacheWithoutTouchingTheDisk) {
    auto cache = Make(8);
    Ext2Buffer* first = ext2_bread(cache.get(), 3);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->data[0], 4);
    // The disk changes underneath: a cached block is not read again.
    WriteBytes(image_, kBase + 3 * kUnit, std::vector<uint8_t>(kUnit, 0x77));
    Ext2Buffer* second = ext2_bread(cache.get(), 3);
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->refs, 2);
    EXPECT_EQ(second->data[0], 4);
    // Found again through its chain after other blocks (same chain with 4 chains: 3 and 7).
    Ext2Buffer* other = ext2_bread(cache.get(), 7);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(ext2_bread(cache.get(), 3), first);
    EXPECT_EQ(first->refs, 3);
    EXPECT_EQ(cache->allocated, 2);
}

TEST_F(Ext2CacheTest, WritesWaitForSyncOrForgetfulRelease) {
    auto cache = Make(8);
    Ext2Buffer* kept = ext2_getblk(cache.get(), 2);
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(kept->dirty);
    EXPECT_EQ(kept->data[0], 0);  // got for writing: zeroed, not read
    kept->data[0] = 0xAA;
    ASSERT_EQ(ext2_brelse(kept, false), 1);
    EXPECT_EQ(DiskByte(2), 3);  // still only in the cache

    Ext2Buffer* forgotten = ext2_getblk(cache.get(), 5);
    forgotten->data[0] = 0xBB;
    ASSERT_EQ(ext2_brelse(forgotten, true), 1);
    EXPECT_EQ(DiskByte(5), 0xBB);
    EXPECT_EQ(cache->allocated, 1);

    ASSERT_EQ(ext2_sync_cache(cache.get()), 1);
    EXPECT_EQ(DiskByte(2), 0xAA);
    EXPECT_FALSE(kept->dirty);
    EXPECT_TRUE(EngineLog().empty()) << EngineLog();
}

TEST_F(Ext2CacheTest, FlushRefusesAReferencedBufferAndWritesTheOthers) {
    auto cache = Make(8);
    Ext2Buffer* free = ext2_getblk(cache.get(), 1);
    free->data[0] = 0x11;
    ext2_brelse(free, false);
    Ext2Buffer* held = ext2_getblk(cache.get(), 2);
    held->data[0] = 0x22;
    EXPECT_EQ(ext2_bflush(cache.get(), 1, 4), 0);
    EXPECT_NE(EngineLog().find("Attempt to flush a buffer that's in use! [2,1]"), std::string::npos) << EngineLog();
    EXPECT_EQ(g_bErrorOccurred, 1);
    EXPECT_EQ(DiskByte(1), 0x11);
    EXPECT_EQ(DiskByte(2), 3);  // the referenced buffer is not written
    ext2_brelse(held, false);
    EXPECT_EQ(ext2_bflush(cache.get(), 1, 4), 1);
    EXPECT_EQ(DiskByte(2), 0x22);
    EXPECT_EQ(cache->allocated, 0);
}

TEST_F(Ext2CacheTest, EvictionPrefersCleanBuffersAndWritesDirtyOnes) {
    auto cache = Make(2);  // two buffers
    Ext2Buffer* dirty = ext2_getblk(cache.get(), 1);
    dirty->data[0] = 0x5A;
    ext2_brelse(dirty, false);
    ext2_brelse(ext2_bread(cache.get(), 2), false);
    // A third block evicts the clean block 2, not the dirty block 1.
    ASSERT_NE(ext2_bread(cache.get(), 3), nullptr);
    EXPECT_EQ(DiskByte(1), 2);
    ext2_brelse(ext2_bread(cache.get(), 3), false);
    ext2_brelse(ext2_bread(cache.get(), 3), false);
    // Only the dirty buffer is unreferenced now: it is written, then reused.
    ASSERT_NE(ext2_bread(cache.get(), 4), nullptr);
    EXPECT_EQ(DiskByte(1), 0x5A);
}

TEST_F(Ext2CacheTest, ACacheOfZeroOrHeldBuffersFailsInsteadOfLooping) {
    auto cache = Make(0, 0);  // the creation's reset values: still one buffer and one chain
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->count, 1);
    Ext2Buffer* held = ext2_bread(cache.get(), 1);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(ext2_bread(cache.get(), 2), nullptr);
    EXPECT_EQ(ext2_getblk(cache.get(), 2), nullptr);
    EXPECT_EQ(g_bErrorOccurred, 1);
    ext2_brelse(held, false);
    EXPECT_NE(ext2_bread(cache.get(), 2), nullptr);
}

TEST_F(Ext2CacheTest, FailedTransfersFailWithoutKeepingTheBlock) {
    disk_.reset();
    disk_ = std::make_unique<ImageDisk>(image_, "failread=20-21,failwrite=22-23");  // blocks 6 and 7
    auto cache = Make(8);
    EXPECT_EQ(ext2_bread(cache.get(), 6), nullptr);
    EXPECT_EQ(cache->allocated, 0);
    Ext2Buffer* buffer = ext2_getblk(cache.get(), 7);
    EXPECT_EQ(ext2_brelse(buffer, true), 0);
    EXPECT_TRUE(buffer->dirty);  // kept, so a later sync can still try
    EXPECT_EQ(ext2_sync_cache(cache.get()), 0);
}

}  // namespace
