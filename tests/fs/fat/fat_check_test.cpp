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
    // The check gives 0 or 1, so -1 cannot be mistaken for either.
    int result = -1;
    std::string log;
};

// Runs the check on the volume's region of the image. The log is emptied first and copied
// afterwards, so each run carries its own messages even when a test checks the same image several
// times.
CheckRun Check(const std::string& image, const Volume& v) {
    RawDisk disk(image, v.sectorSize);
    CFatEngine engine;
    ClearEngineLog();
    // Start and length count sectors of the volume's own size, which is also the size the disk is
    // opened with.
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
        // Taken before the check so that the digest afterwards reveals any write, wherever it
        // lands in the image.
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

// A FAT volume made by mkfs.fat over a sparse image of `sectors` 512-byte sectors, with two files.
std::string MkfsFatVolume(const TempDir& dir, const std::string& name, const std::string& options, int64_t sectors) {
    const std::string image = dir / name;
    int status = 0;
    // mkfs.fat -C creates the file itself and refuses one that exists, so a leftover from an
    // earlier case is removed first. Its size argument is in 1 KiB blocks, hence half the sectors:
    // 49152 becomes 24576.
    RunCommand("rm -f " + ShellQuote(image) + " && mkfs.fat " + options + " -C " + ShellQuote(image) + " " +
                   std::to_string(sectors / 2) + " >/dev/null 2>&1",
               &status);
    EXPECT_EQ(status, 0) << options;
    const std::string file = dir / "file.bin";
    // Two files of 300000 bytes give the check real chains and directory entries to follow.
    // MTOOLS_SKIP_CHECK keeps mcopy from refusing a geometry that it finds unusual.
    RunCommand("head -c 300000 /dev/urandom > " + ShellQuote(file) + " && MTOOLS_SKIP_CHECK=1 mcopy -i " +
                   ShellQuote(image) + " " + ShellQuote(file) + " ::ONE.BIN && MTOOLS_SKIP_CHECK=1 mcopy -i " +
                   ShellQuote(image) + " " + ShellQuote(file) + " ::TWO.BIN",
               &status);
    EXPECT_EQ(status, 0);
    return image;
}

// -n makes fsck.fat look without repairing, and exit status 0 means that it found no error.
bool FsckFatClean(const std::string& image) {
    int status = 0;
    RunCommand("fsck.fat -n " + ShellQuote(image) + " >/dev/null 2>&1", &status);
    return status == 0;
}

TEST(FatCheck, LayoutsOfOtherToolsPassWithANote) {
    struct Case {
        const char* what;
        const char* options;
        int64_t sectors;
        const char* note;
    };
    // The options choose the cluster size in 512-byte sectors, so -s 16 is 8 KiB and -s 2 is 1
    // KiB. Each volume is valid FAT16 but differs from what the engine would have laid out, in
    // cluster size, in cluster count or by having no engine layout at all.
    const Case cases[] = {
        {"mkfs.fat defaults", "-F 16", 49152, "Cluster size is 2k (0.5k expected); number of clusters is "},
        {"8 KiB clusters where 2 KiB are chosen", "-F 16 -s 16", 163840, "Cluster size is 8k (2k expected); "},
        {"1 KiB clusters, one more expected", "-F 16 -s 2", 131072,
         "Cluster size is 1k (1k expected); number of clusters is 65263 (65264 expected); "},
        {"a size the engine has no FAT16 layout for", "-F 16", 32768,
         "There are no possible configurations for this FAT type."},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = MkfsFatVolume(dir, "other.img", c.options, c.sectors);
        // An independent tool has to accept the volume first; otherwise a failing check would say
        // nothing about the engine.
        ASSERT_TRUE(FsckFatClean(image));
        const std::string before = testsupport::ImageDigest(image);
        g_bErrorOccurred = 0;
        CheckRun run = Check(image, Volume{"", 512, 0, c.sectors});
        EXPECT_EQ(run.result, 1) << run.log;
        // The remark about the layout goes into the log without raising the error flag, which is
        // what separates a note from a failure.
        EXPECT_EQ(g_bErrorOccurred.load(), 0);
        EXPECT_NE(run.log.find(c.note), std::string::npos) << run.log;
        // A cluster of 512 bytes has to be written as 0.5k; whole kilobytes would round it down to
        // 0k.
        EXPECT_EQ(run.log.find("(0k expected)"), std::string::npos) << run.log;
        EXPECT_EQ(testsupport::ImageDigest(image), before);
    }
}

TEST(FatCheck, Fat32FreeCountOfTheInformationSectorMustMatchTheFatOrBeUnknown) {
    Volume v = LoadVolume("fatrs32");
    TempDir dir;
    std::string image = dir.CopyFixture(v.fixture + ".img", "disk.img");
    // The information sector is the volume's second sector, and its free count is at byte 488. The
    // sector size comes from the volume, so the offset holds for sectors other than 512 bytes too.
    int64_t infoFree = (v.start + 1) * v.sectorSize + 488;
    uint32_t fatFree = fat_get32(ReadBytes(image, infoFree, 4).data(), 0);
    std::vector<uint8_t> bytes(4);
    // One cluster less than the FAT really has free, so even the smallest difference must be
    // reported.
    fat_put32(bytes.data(), 0, fatFree - 1);
    PatchFile(image, infoFree, bytes);
    CheckRun run = Check(image, v);
    EXPECT_EQ(run.result, 0);
    EXPECT_NE(run.log.find("File system is reporting the free space as " + std::to_string(fatFree - 1) +
                           " clusters, not " + std::to_string(fatFree) + " clusters."),
              std::string::npos)
        << run.log;
    // 0xFFFFFFFF leaves the count unknown, which is sound: noted, not failed.
    fat_put32(bytes.data(), 0, 0xFFFFFFFFu);
    PatchFile(image, infoFree, bytes);
    g_bErrorOccurred = 0;
    run = Check(image, v);
    EXPECT_EQ(run.result, 1) << run.log;
    EXPECT_EQ(g_bErrorOccurred.load(), 0);
    EXPECT_NE(run.log.find("File system is reporting the free space as unknown; the FAT counts " +
                           std::to_string(fatFree) + " free clusters."),
              std::string::npos)
        << run.log;
}

TEST(FatCheck, ALostClusterFailsOnFat16AndFat32) {
    struct Case {
        const char* what;
        const char* options;
        int entryBytes;
    };
    const Case cases[] = {{"FAT16", "-F 16", 2}, {"FAT32", "-F 32", 4}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        constexpr int64_t kSectors = 163840;
        const std::string image = MkfsFatVolume(dir, "lost.img", c.options, kSectors);
        const std::vector<uint8_t> boot = ReadBytes(image, 0, 512);
        // FAT16 keeps the sectors per FAT in 16 bits at offset 22, and FAT32 in 32 bits at offset
        // 36. The reserved sector count at offset 14, where the first FAT begins, is common to
        // both.
        const int64_t fatSectors = c.entryBytes == 2 ? fat_get16(boot.data(), 22) : fat_get32(boot.data(), 36);
        const int64_t firstFat = fat_get16(boot.data(), 14);
        // A free cluster far past the two files, marked end-of-chain in both FATs.
        constexpr int64_t kCluster = 20000;
        // All bits set is an end-of-chain mark at either entry size: 0xFFFF for FAT16 and, in the
        // 28 bits that count, 0xFFFFFFF for FAT32.
        const std::vector<uint8_t> endMark(c.entryBytes, 0xFF);
        // Both copies are changed alike, because a difference between them would fail the check
        // for another reason. Entry 20000 is at byte 40000 of a FAT16 table and at byte 80000 of a
        // FAT32 one.
        for (int64_t copy = 0; copy < 2; ++copy)
            PatchFile(image, (firstFat + copy * fatSectors) * 512 + kCluster * c.entryBytes, endMark);
        // The recorded free count would now be one too high and fail the check by itself. Marked
        // unknown, it passes, and the lost cluster is the remaining fault.
        if (c.entryBytes == 4) PatchFile(image, 512 + 488, {0xFF, 0xFF, 0xFF, 0xFF});  // free count unknown
        EXPECT_FALSE(FsckFatClean(image));
        CheckRun run = Check(image, Volume{"", 512, 0, kSectors});
        EXPECT_EQ(run.result, 0);
        EXPECT_NE(run.log.find("1 clusters are marked in use but belong to no file or folder."), std::string::npos)
            << run.log;
    }
}

TEST(FatCheck, DifferingFatCopiesFail) {
    Volume v = LoadVolume("fatrs16");
    TempDir dir;
    std::string image = dir.CopyFixture(v.fixture + ".img", "disk.img");
    std::vector<uint8_t> boot = ReadBytes(image, v.start * 512, 512);
    // The boot sector gives the reserved sectors at offset 14 and the sectors per FAT at offset
    // 22; the second copy begins after both.
    int64_t secondFat = v.start + fat_get16(boot.data(), 14) + fat_get16(boot.data(), 22);
    // A free entry far out in the second copy only.
    PatchFile(image, secondFat * 512 + 2 * 30000, {0x34, 0x12});
    EXPECT_EQ(Check(image, v).result, 0);
}

TEST(FatCheck, AnUnreadableBootSectorFails) {
    TempDir dir;
    std::string image = dir / "blank.img";
    // 20 MiB is 40960 sectors of 512 bytes, the length given below. They can all be read but hold
    // zeros, so the first sector has no boot signature.
    RunCommand("truncate -s 20M " + ShellQuote(image));
    Volume v{"", 512, 0, 40960};
    EXPECT_EQ(Check(image, v).result, 0);
}

}  // namespace
