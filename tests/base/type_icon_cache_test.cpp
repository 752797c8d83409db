// The type icon cache: whole keys compared without case, one icon per type, keys too long for a
// slot and a full cache still answered with a fresh icon.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/TypeIconCache.h"

namespace {

TEST(TypeIconCache, OneIconPerWholeKey) {
    std::vector<uint8_t> cache(kTypeIconCacheBytes, 0xAB);
    ClearTypeIconCache(cache.data());
    int added = 0;
    auto add = [&] { return added++; };
    struct Step {
        const char* key;
        int image;
        int addedAfter;
    } steps[] = {
        {".htm", 0, 1}, {".h", 1, 2},        // a key that begins another one is another type
        {".HTM", 0, 2}, {".h", 1, 2},        // letter case does not matter
        {".longext", 2, 3}, {".longext", 3, 4},  // too long for a slot: a new icon each time
    };
    for (const Step& s : steps) {
        EXPECT_EQ(TypeIconIndex(cache.data(), s.key, add), s.image) << s.key;
        EXPECT_EQ(added, s.addedAfter) << s.key;
    }
    EXPECT_EQ(TypeIconIndex(cache.data(), ".none", [] { return -1; }), 0);
}

TEST(TypeIconCache, AFullCacheStillGivesIcons) {
    std::vector<uint8_t> cache(kTypeIconCacheBytes, 0);
    int added = 0;
    auto add = [&] { return added++; };
    for (size_t i = 0; i < kTypeIconSlots; ++i) TypeIconIndex(cache.data(), "." + std::to_string(i), add);
    EXPECT_EQ(TypeIconIndex(cache.data(), ".new", add), int(kTypeIconSlots));
    EXPECT_EQ(TypeIconIndex(cache.data(), ".new", add), int(kTypeIconSlots) + 1);
    EXPECT_EQ(TypeIconIndex(cache.data(), ".7", add), 7);
}

}  // namespace
