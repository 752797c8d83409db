// The consistency check of FAT16 and FAT32 volumes: the fixtures' engine layouts pass, and each
// kind of inconsistency fails with its own message, without a byte written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fat_test_util.h"
#include "fs/fat/FatEngine.h"

using namespace testsupport;
using namespace fattest;

namespace {

// ---- Consistency check -----------------------------------------------------------------------------
struct CheckRun {
    int result = -1;
    std::string log;
};

CheckRun Check(const std::string& image, const Volume& v) {
    RawDisk disk(image, v.sectorSize);
    CFatEngine engine;
    ClearEngineLog();
    FatRegion region = disk.Region(v.start, v.length);
    FatFileSystem* fs = fat_fs_alloc(&region);
    CheckRun run;
    run.result = fat_check_volume(fs, 0, region);
    run.log = EngineLog();
    return run;
}

TEST(FatCheck, EngineLayoutsPassAndCountTheirEntries) {
    for (const char* fixture : {"fatrs16", "fatrs32", "fatrs32_4k"}) {
        SCOPED_TRACE(fixture);
        Volume v = LoadVolume(fixture);
        TempDir dir;
        std::string image = dir.CopyFixture(v.fixture + ".img", "disk.img");
        std::string before = testsupport::ImageDigest(image);
        CheckRun run = Check(image, v);
        EXPECT_EQ(run.result, 1) << run.log;
        EXPECT_EQ(run.log, "");
        uint64_t clusters = g_u64CheckTotal;
        EXPECT_GT(clusters, 1000u);
        // The walk took at least the fixture's files and folders past the tenth it starts from.
        EXPECT_GT(g_u64CheckDone.load(), clusters / 10 + 10);
        EXPECT_EQ(testsupport::ImageDigest(image), before);  // the check writes nothing
    }
}

TEST(FatCheck, Fat16WithAnotherClusterSizeFailsWithTheThreePairs) {
    TempDir dir;
    std::string image = dir / "other.img";
    // 80 MiB with 8 KiB clusters, where the engine chooses 2 KiB.
    RunCommand("mkfs.fat -F 16 -s 16 -C " + ShellQuote(image) + " 81920 >/dev/null 2>&1");
    Volume v{"", 512, 0, 163840};
    CheckRun run = Check(image, v);
    EXPECT_EQ(run.result, 0);
    EXPECT_NE(run.log.find("File system doesn't have expected sizes for Windows to like it. Cluster size is 8k ("),
              std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("expected); number of clusters is "), std::string::npos) << run.log;
}

TEST(FatCheck, Fat32FreeCountOfTheInformationSectorMustMatchTheFat) {
    Volume v = LoadVolume("fatrs32");
    TempDir dir;
    std::string image = dir.CopyFixture(v.fixture + ".img", "disk.img");
    int64_t infoFree = (v.start + 1) * v.sectorSize + 488;
    uint32_t fatFree = fat_get32(ReadBytes(image, infoFree, 4).data(), 0);
    for (uint32_t stale : {fatFree - 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(stale);
        std::vector<uint8_t> bytes(4);
        fat_put32(bytes.data(), 0, stale);
        PatchFile(image, infoFree, bytes);
        CheckRun run = Check(image, v);
        EXPECT_EQ(run.result, 0);
        EXPECT_NE(run.log.find("File system is reporting the free space as " + std::to_string(static_cast<int>(stale)) +
                               " clusters, not " + std::to_string(fatFree) + " clusters."),
                  std::string::npos)
            << run.log;
    }
}

TEST(FatCheck, DifferingFatCopiesFail) {
    Volume v = LoadVolume("fatrs16");
    TempDir dir;
    std::string image = dir.CopyFixture(v.fixture + ".img", "disk.img");
    std::vector<uint8_t> boot = ReadBytes(image, v.start * 512, 512);
    int64_t secondFat = v.start + fat_get16(boot.data(), 14) + fat_get16(boot.data(), 22);
    // A free entry far out in the second copy only.
    PatchFile(image, secondFat * 512 + 2 * 30000, {0x34, 0x12});
    EXPECT_EQ(Check(image, v).result, 0);
}

TEST(FatCheck, AnUnreadableBootSectorFails) {
    TempDir dir;
    std::string image = dir / "blank.img";
    RunCommand("truncate -s 20M " + ShellQuote(image));
    Volume v{"", 512, 0, 40960};
    EXPECT_EQ(Check(image, v).result, 0);
}

}  // namespace
