// Creation of new FAT16 and FAT32 file systems: the results against fsck.fat, mtools and the
// engine's own consistency check, the milestones, and refusals that leave the image as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "fat_test_util.h"
#include "fs/fat/FatEngine.h"

using namespace testsupport;
using namespace fattest;

namespace {

// Each test formats a range of sectors in a scratch image with the engine and judges the outcome
// from outside. Create opens the image as a raw disk, runs one creation and returns its result,
// progress counters and log in a CreateRun. The volume tests then compare boot sector fields and
// pass the same bytes to fsck.fat, mtools and the engine's check through the helpers below. The
// refusal, size query and stop tests compare image digests from before and after. Engine log and
// stop flags are process-wide, so the helpers clear the log before each engine call they capture.
struct CreateRun {
    int result = -1;
    uint64_t step = 0, overall = 0;
    std::string log;
};

// Creates on sectors start..start+length-1 of the image, as the executors call it.
CreateRun Create(const std::string& image, int sectorSize, int64_t start, int64_t length, const char* name,
                 int32_t code, const char* label, const std::string& diskOptions = "") {
    // The parameters are positional. The start goes in twice, as a byte offset and as a sector
    // number, and the last sector is inclusive: start 2048 with length 1000000 ends at 1002047.
    // The overall counter begins at 100, so a creation that resets it instead of adding to it
    // shows up.
    RawDisk disk(image, sectorSize, diskOptions);
    disk.device()->heads = 255;
    disk.device()->sectorsPerTrack = 63;
    FatDevice* device = disk.device();
    CFatEngine engine;
    ClearEngineLog();
    CreateRun run;
    run.overall = 100;
    run.result = engine.CreateFileSystem(FatCreateParams{&device, disk.handle(), code, start * sectorSize, label, start,
                                                         length, start + length - 1, name, 0, &run.step,
                                                         &run.overall});
    run.log = EngineLog();
    return run;
}

// truncate makes a sparse file that reads as zeros, so images of more than a gigabyte take little
// time and disk space.
std::string MakeImage(const TempDir& dir, int64_t bytes, const std::string& name = "disk.img") {
    std::string image = dir / name;
    RunCommand("truncate -s " + std::to_string(bytes) + " " + ShellQuote(image));
    return image;
}

// The volume at start..start+length-1 copied out of the disk image, for fsck.fat.
std::string ExtractVolume(const TempDir& dir, const std::string& image, int sectorSize, int64_t start,
                          int64_t length) {
    if (start == 0) return image;  // the sectors after the volume do not disturb fsck.fat
    std::string volume = dir / "vol.img";
    EXPECT_TRUE(CopyImageRange(image, start * sectorSize, length * sectorSize, volume));
    return volume;
}

// The @@ suffix gives mtools the byte offset of the volume inside the image. Error output is
// merged into the returned text, so it shows in failure messages. args goes to the shell as it
// stands, so callers quote their own paths.
std::string Mtools(const std::string& command, const std::string& image, int64_t offset, const std::string& args) {
    return RunCommand("MTOOLS_SKIP_CHECK=1 " + command + " -i " + ShellQuote(image + "@@" + std::to_string(offset)) +
                      " " + args + " 2>&1");
}

// The log is cleared just before the check and copied right after it, so the caller sees the
// messages of this check alone.
int CheckVolume(const std::string& image, int sectorSize, int64_t start, int64_t length, std::string* log) {
    RawDisk disk(image, sectorSize);
    CFatEngine engine;
    ClearEngineLog();
    FatRegion region = disk.Region(start, length);
    int result = fat_check_volume(fat_fs_alloc(&region), 0, region);
    *log = EngineLog();
    return result;
}

// ---- Created volumes -------------------------------------------------------------------------------
struct CreateCase {
    const char* name;
    int sectorSize;
    int64_t start, length;
    int32_t code;
    const char* label;
    bool fat32;
    int64_t clusterBytes;  // 0: not fixed by the case
};

class FatCreateVolumes : public ::testing::TestWithParam<CreateCase> {};

TEST_P(FatCreateVolumes, ToolsAndTheCheckFindACleanVolume) {
    const CreateCase& c = GetParam();
    TempDir dir;
    // Eight spare sectors follow the volume, so its end is not the end of the disk.
    std::string image = MakeImage(dir, (c.start + c.length + 8) * c.sectorSize);
    CreateRun run = Create(image, c.sectorSize, c.start, c.length, c.name, c.code, c.label);
    ASSERT_EQ(run.result, 1) << run.log;
    EXPECT_EQ(run.log, "");
    EXPECT_EQ(run.step, 30u);
    EXPECT_EQ(run.overall, 129u);
    // Both nonzero starts in the table come to 1 MiB: 2048 * 512 and 256 * 4096 are each 1048576.
    int64_t offset = c.start * c.sectorSize;

    // Golden fields of the new boot sector.
    std::vector<uint8_t> boot = ReadBytes(image, offset, 512);
    ASSERT_EQ(boot.size(), 512u);
    EXPECT_EQ(fat_get16(boot.data(), 11), static_cast<uint32_t>(c.sectorSize));
    EXPECT_EQ(fat_get16(boot.data(), 510), 0xAA55u);
    // Byte 13 holds the sectors per cluster. The cases that fix a size expect their code times the
    // sector size: 16 * 512 = 8192, 8 * 512 = 4096 and 2 * 4096 = 8192.
    if (c.clusterBytes) { EXPECT_EQ(boot[13] * c.sectorSize, c.clusterBytes); }
    if (c.fat32) {
        EXPECT_EQ(fat_get32(boot.data(), 44), 2u);  // root in cluster 2
        // Field 50 names the sector of the backup boot sector, which must match the first 512
        // bytes of sector 0 exactly.
        EXPECT_EQ(fat_get16(boot.data(), 50), 6u);
        EXPECT_EQ(ReadBytes(image, offset + 6 * c.sectorSize, 512), boot);
        // The FSInfo sector follows the boot sector directly. Its three signatures keep their byte
        // offsets on 4096-byte sectors too, so reading 512 bytes is enough.
        std::vector<uint8_t> info = ReadBytes(image, offset + c.sectorSize, 512);
        EXPECT_EQ(fat_get32(info.data(), 0), 0x41615252u);
        EXPECT_EQ(fat_get32(info.data(), 484), 0x61417272u);
        EXPECT_EQ(fat_get16(info.data(), 510), 0xAA55u);
    } else {
        // 512 entries of 32 bytes give 16384 bytes, which is 32 sectors of 512 bytes or 4 sectors
        // of 4096.
        EXPECT_EQ(fat_get16(boot.data(), 17) * 32 / c.sectorSize, 16384 / c.sectorSize);  // 16 KiB root area
    }

    // fsck.fat finds nothing to mend and counts the root cluster alone as used on FAT32.
    TempDir out;
    FsckFacts facts = RunFsck(ExtractVolume(out, image, c.sectorSize, c.start, c.length));
    EXPECT_EQ(facts.status, 0) << facts.output;
    EXPECT_EQ(facts.output.find("\n\n"), std::string::npos) << facts.output;  // no finding block
    EXPECT_EQ(facts.totalSectors, c.length);
    EXPECT_EQ(facts.usedClusters, c.fat32 ? 1 : 0) << facts.output;

    // mtools writes a file into it and reads it back; the label is the root's label entry.
    std::string file = dir / "payload.bin";
    // 300000 bytes span many clusters, 37 of them at 8192 bytes each, so the copy also exercises
    // chain links. Random content makes a swapped or blank cluster change the hash.
    RunCommand("head -c 300000 /dev/urandom > " + ShellQuote(file));
    Mtools("mcopy", image, offset, ShellQuote(file) + " ::PAYLOAD.BIN");
    std::string back = dir / "back.bin";
    Mtools("mcopy", image, offset, "::PAYLOAD.BIN " + ShellQuote(back));
    EXPECT_EQ(Sha256OfFile(back), Sha256OfFile(file));
    std::string label = Mtools("mlabel", image, offset, "-s ::");
    // A FAT label holds 11 characters, so the 12-character ABCDEFGHIJKL is expected back as
    // ABCDEFGHIJK.
    if (*c.label) EXPECT_NE(label.find("Volume label is " + std::string(c.label).substr(0, 11)), std::string::npos) << label;
    else EXPECT_NE(label.find("has no label"), std::string::npos) << label;

    // The engine's own check passes, before and after the file.
    std::string log;
    EXPECT_EQ(CheckVolume(image, c.sectorSize, c.start, c.length, &log), 1) << log;
    // A volume that does not start at sector 0 must be extracted again, because mtools wrote to
    // the disk image and not to the earlier copy.
    facts = RunFsck(ExtractVolume(out, image, c.sectorSize, c.start, c.length));
    EXPECT_EQ(facts.status, 0) << facts.output;
}

// The table mixes both sector sizes, volumes at and away from sector 0, and type names in either
// letter case. The 4190000-sector FAT16 case is 2145280000 bytes, just under 2 GiB.
INSTANTIATE_TEST_SUITE_P(
    Table, FatCreateVolumes,
    ::testing::Values(CreateCase{"FAT16", 512, 0, 200000, 1, "", false, 0},
                      CreateCase{"fat", 512, 2048, 1000000, 16, "DATA", false, 8192},
                      CreateCase{"FAT16", 512, 0, 4190000, 1, "KORVALUNE01", false, 0},
                      CreateCase{"FAT32", 512, 0, 600000, 1, "KORVALUNE01", true, 0},
                      CreateCase{"fat32", 512, 2048, 2100000, 8, "ABCDEFGHIJKL", true, 4096},
                      CreateCase{"FAT16", 4096, 256, 90000, 1, "FOUR K", false, 0},
                      CreateCase{"FAT32", 4096, 256, 200000, 1, "", true, 0},
                      CreateCase{"FAT32", 4096, 0, 300000, 2, "TWO", true, 8192}));

// ---- Refusals ----------------------------------------------------------------------------------------
struct RefusalCase {
    const char* what;
    const char* name;
    int64_t length;
    int32_t code;
    const char* message;  // "" when none is expected
};

class FatCreateRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(FatCreateRefusals, LeaveTheImageUnchanged) {
    const RefusalCase& c = GetParam();
    TempDir dir;
    std::string image = MakeImage(dir, (c.length + 64) * 512);
    // The marker sits where the new boot sector would go. On an all-zero image, a write of zeros
    // there would leave the digest unchanged. Without conv=notrunc, dd would cut the image down to
    // these four bytes.
    RunCommand("printf 'KEEP' | dd of=" + ShellQuote(image) + " conv=notrunc status=none");
    std::string before = testsupport::ImageDigest(image);
    CreateRun run = Create(image, 512, 0, c.length, c.name, c.code, "LABEL");
    EXPECT_EQ(run.result, 0) << c.what;
    EXPECT_EQ(run.step, 0u);
    // An empty message skips the comparison, so those cases do not fix what the log holds.
    if (*c.message) { EXPECT_EQ(run.log, c.message) << c.what; }
    EXPECT_EQ(testsupport::ImageDigest(image), before) << c.what;
}

// With 128 sectors per cluster, 600000 sectors give at most 4687 clusters, far below the 65525
// that FAT32 needs. With 2 per cluster, 1000000 sectors give about 500000, far more than FAT16 can
// number.
INSTANTIATE_TEST_SUITE_P(
    Table, FatCreateRefusals,
    ::testing::Values(
        RefusalCase{"FAT32 too small for 64 KB clusters", "FAT32", 600000, 128,
                    "Partition too big/small for a FAT32 file system.Please try other cluster size.The current "
                    "cluster size is:64 KB\r\n"},
        RefusalCase{"FAT16 too big for 1 KB clusters", "FAT16", 1000000, 2,
                    "Partition too big/small for a FAT16 file system.Please try other cluster size.The current "
                    "cluster size is:1 KB\r\n"},
        RefusalCase{"FAT16 too small for any cluster size", "FAT", 20000, 1,
                    "Partition too big/small for a FAT16 file system.Please try other cluster size.The current "
                    "cluster size is:512 byte\r\n"},
        RefusalCase{"cluster size not a power of two", "FAT32", 600000, 3, ""},
        RefusalCase{"type the engine does not create", "NTFS", 600000, 1, ""}));

TEST(FatCreate, CheckClusterSizeAnswersWithoutWriting) {
    TempDir dir;
    std::string image = MakeImage(dir, 600064 * 512);
    std::string before = testsupport::ImageDigest(image);
    RawDisk disk(image, 512);
    FatDevice* device = disk.device();
    CFatEngine engine;
    // Only the code varies. The progress pointers are null, and the parameters hold the address of
    // the local device pointer, which must outlive each call.
    auto params = [&](int32_t code) {
        return FatCreateParams{&device, disk.handle(), code, 0, "", 0, 600000, 599999, "FAT32", 0, nullptr, nullptr};
    };
    EXPECT_EQ(engine.CheckClusterSize(params(1)), 1);
    // 600000 / 8 is 75000 clusters before overhead, still enough for FAT32.
    EXPECT_EQ(engine.CheckClusterSize(params(8)), 1);
    EXPECT_EQ(engine.CheckClusterSize(params(128)), 0);
    EXPECT_EQ(engine.CreateFileSystemFlag(params(128)), 0);
    EXPECT_EQ(testsupport::ImageDigest(image), before);
}

TEST(FatCreate, AStopBeforeTheLayoutEndsWithoutWriting) {
    TempDir dir;
    std::string image = MakeImage(dir, 600064 * 512);
    std::string before = testsupport::ImageDigest(image);
    // Both flags are globals that outlive the test. The engine has to take them back to 0 itself,
    // or the next creation in this process would begin with a stop pending.
    g_bStopRequested = 1;
    g_bJobRunning = 1;
    CreateRun run = Create(image, 512, 0, 600000, "FAT32", 1, "");
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.log, "");
    EXPECT_EQ(g_bStopRequested.load(), 0);
    EXPECT_EQ(g_bJobRunning.load(), 0);
    EXPECT_EQ(testsupport::ImageDigest(image), before);
}

TEST(FatCreate, AFailedWriteOfEachStepIsAFailure) {
    // Root cluster / boot sector / FATs of a FAT32 volume of 600,000 sectors with the automatic layout.
    for (const char* failing : {"0-0", "32-40", "4000-4010"}) {
        SCOPED_TRACE(failing);
        TempDir dir;
        std::string image = MakeImage(dir, 600064 * 512);
        // Each range gets a fresh image, so no run sees what an earlier one wrote. Only the result
        // is tested, since other writes may have succeeded before the failing one.
        CreateRun run = Create(image, 512, 0, 600000, "FAT32", 1, "", std::string("failwrite=") + failing);
        EXPECT_EQ(run.result, 0) << run.log;
    }
}

TEST(FatCreate, SerialNumbersOfCreatesInDifferentSecondsDiffer) {
    TempDir dir;
    std::string image = MakeImage(dir, 200064 * 512);
    ASSERT_EQ(Create(image, 512, 0, 200000, "FAT16", 1, "").result, 1);
    // Offset 39 is the serial number of a FAT16 boot sector, and the volume starts at byte 0 of
    // the image. It is read now because the second creation overwrites it.
    std::vector<uint8_t> first = ReadBytes(image, 39, 4);
    sleep(1);
    ASSERT_EQ(Create(image, 512, 0, 200000, "FAT16", 1, "").result, 1);
    EXPECT_NE(ReadBytes(image, 39, 4), first);
}

}  // namespace
