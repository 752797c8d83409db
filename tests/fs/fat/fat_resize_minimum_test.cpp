// The smallest size the FAT engine offers for a resize never exceeds the volume's own size: a
// volume full to its last clusters still moves and grows with every file intact, and FAT16
// volumes too small for the engine's layouts are refused for their layout, not for their size.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "fat_test_util.h"
#include "fs/fat/FatEngine.h"

using namespace testsupport;
using namespace fattest;

namespace resize_minimum {

constexpr int64_t kSector = 512;
constexpr int64_t kStart = 2048;
constexpr int64_t kRoomAfter = 8192;  // free disk sectors after the volume

std::vector<std::string> g_questions;

int RecordAndRefuse(const FatException* exception) {
    g_questions.push_back(exception->text);
    return FAT_OPTION_UNHANDLED;
}

std::string MtoolsTarget(const std::string& image, int64_t start) {
    return ShellQuote(image + "@@" + std::to_string(start * kSector));
}

// A disk holding one FAT16 volume made by mkfs.fat at kStart, free space after it.
struct Fat16Disk {
    int64_t volumeSectors;
    const char* mkfsOptions;  // beyond -F 16
    bool fill;                // filled by WriteFiles to all but a few clusters
};

// The files of a filled volume: a folder with two small files, and a filler of the given size.
void WriteFiles(const std::string& folder, int64_t fillerBytes) {
    RunCommand("mkdir -p " + ShellQuote(folder + "/sub.dir"));
    std::vector<uint8_t> bytes(static_cast<size_t>(fillerBytes));
    uint32_t state = 0x9e3779b9u;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    WriteWholeFile(folder + "/FILLER.BIN", bytes);
    WriteWholeFile(folder + "/sub.dir/small.txt", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 700));
    WriteWholeFile(folder + "/sub.dir/NOEXT", std::vector<uint8_t>(bytes.end() - 5000, bytes.end()));
}

int64_t FreeBytes(const std::string& target) {
    std::string dir = RunCommand("MTOOLS_SKIP_CHECK=1 mdir -i " + target + " :: 2>&1 | grep 'bytes free' | tr -d ' '");
    return std::atoll(dir.c_str());
}

bool MakeDisk(const Fat16Disk& d, const std::string& image, const std::string& files) {
    int status = -1;
    RunCommand("truncate -s " + std::to_string((kStart + d.volumeSectors + kRoomAfter) * kSector) + " " +
                   ShellQuote(image) + " && mkfs.fat -F 16 " + d.mkfsOptions + " --offset " + std::to_string(kStart) +
                   " -h " + std::to_string(kStart) + " " + ShellQuote(image) + " " +
                   std::to_string(d.volumeSectors / 2) + " >/dev/null 2>&1",
               &status);
    if (status != 0 || !d.fill) return status == 0;
    std::string target = MtoolsTarget(image, kStart);
    // The folder and the small files take seven clusters of 1 KiB out of the 16 KiB spared; nine stay free.
    int64_t freeBytes = FreeBytes(target);
    if (freeBytes < 64 * 1024) return false;
    WriteFiles(files, freeBytes - 16 * 1024);
    RunCommand("MTOOLS_SKIP_CHECK=1 mcopy -s -i " + target + " " + ShellQuote(files) + "/* :: 2>&1", &status);
    return status == 0;
}

// Copies every file and folder of the volume at `start` into the new folder `out`.
bool CopyOutFiles(const std::string& image, int64_t start, const std::string& out) {
    int status = -1;
    RunCommand("mkdir " + ShellQuote(out) + " && MTOOLS_SKIP_CHECK=1 mcopy -s -n -i " + MtoolsTarget(image, start) +
                   " '::*' " + ShellQuote(out) + " 2>&1",
               &status);
    return status == 0;
}

// A copy of the disk in `dir` (made once per build tree); empty when it cannot be made.
std::string CopyOfDisk(const TempDir& dir, const Fat16Disk& d) {
    std::string recipe = "fat16 resize minimum v1: " + std::to_string(d.volumeSectors) + " " + d.mkfsOptions +
                         (d.fill ? " filled" : "");
    std::string made = ImageMadeOnce(recipe, [&](const std::string& path) {
        TempDir files;
        return MakeDisk(d, path, files.path());
    });
    std::string image = dir / "disk.img";
    uint64_t bytes = static_cast<uint64_t>((kStart + d.volumeSectors + kRoomAfter) * kSector);
    return !made.empty() && CopyImageRange(made, 0, bytes, image) ? image : "";
}

int64_t EngineMinimum(const std::string& image, int64_t length) {
    return ResizeMinimumAt(image, kSector, kStart, length);
}

struct ResizeOutcome {
    int32_t status = -1;
    std::string log;
};

ResizeOutcome Resize(const std::string& image, int64_t length, int64_t newStart, int64_t newLength) {
    RawDisk disk(image, kSector);
    CFatEngine engine;
    g_questions.clear();
    fat_set_exception_handler(RecordAndRefuse);
    ClearEngineLog();
    std::atomic<uint64_t> step{0}, overall{0};
    ResizeOutcome run;
    FatDevice* device = disk.device();
    fat_resize_partition(&device, disk.handle(), kStart, length, kStart + length - 1, newStart, newLength,
                         newStart + newLength - 1, kSector, &step, &overall, &run.status, nullptr);
    fat_set_exception_handler(nullptr);
    run.log = EngineLog();
    return run;
}

// ---- Full volumes the engine lays out as its own: moved and grown, byte for byte ----------------

struct Move {
    const char* name;
    int64_t startShift;
    int64_t lengthShift;
};

void PrintTo(const Move& move, std::ostream* out) { *out << move.name; }

class FullFat16Moves : public ::testing::TestWithParam<Move> {};

TEST_P(FullFat16Moves, KeepEveryFileAndPassFsck) {
    const Move& move = GetParam();
    // 2-sector clusters on 34 MiB: mkfs.fat's layout is the one the engine would choose.
    Fat16Disk full{69632, "-s 2", true};
    TempDir dir;
    std::string image = CopyOfDisk(dir, full);
    ASSERT_FALSE(image.empty());
    std::string before = dir / "before";
    ASSERT_TRUE(CopyOutFiles(image, kStart, before));
    ASSERT_TRUE(FileExists(before + "/FILLER.BIN"));
    int64_t newStart = kStart + move.startShift, newLength = full.volumeSectors + move.lengthShift;
    ResizeOutcome run = Resize(image, full.volumeSectors, newStart, newLength);
    ASSERT_EQ(run.status, 1) << run.log << (g_questions.empty() ? "" : g_questions.back());

    std::string volume = dir / "vol.img";
    ASSERT_TRUE(CopyImageRange(image, newStart * kSector, newLength * kSector, volume));
    FsckFacts fsck = RunFsck(volume);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    std::string after = dir / "after";
    ASSERT_TRUE(CopyOutFiles(image, newStart, after));
    int status = -1;
    std::string differences = RunCommand("diff -r " + ShellQuote(before) + " " + ShellQuote(after) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << differences;
}

INSTANTIATE_TEST_SUITE_P(Table, FullFat16Moves,
                         ::testing::Values(Move{"TowardsEndOverlapping", 4096, 0},
                                           Move{"TowardsEndByOddSectors", 4097, 0}, Move{"GrowInPlace", 0, 4096},
                                           Move{"TowardsEndAndGrow", 6144, 2048}),
                         [](const ::testing::TestParamInfo<Move>& info) { return std::string(info.param.name); });

// ---- The minimum against the volume's size -----------------------------------------------------

struct Volume16 {
    const char* name;
    Fat16Disk disk;
    bool engineLayoutExists;  // whether the engine can lay FAT16 out on this many sectors
};

void PrintTo(const Volume16& volume, std::ostream* out) { *out << volume.name; }

class MinimumOfFat16 : public ::testing::TestWithParam<Volume16> {};

TEST_P(MinimumOfFat16, IsNeverAboveTheVolumeAndAMoveIsNotRefusedForSize) {
    const Volume16& v = GetParam();
    TempDir dir;
    std::string image = CopyOfDisk(dir, v.disk);
    ASSERT_FALSE(image.empty());
    int64_t length = v.disk.volumeSectors;
    int64_t minimum = EngineMinimum(image, length);
    EXPECT_GT(minimum, 0);
    EXPECT_LE(minimum, length);

    std::string before = ImageDigest(image);
    ResizeOutcome move = Resize(image, length, kStart + 2048, length);
    EXPECT_EQ(move.log.find("too small"), std::string::npos) << move.log;
    if (v.engineLayoutExists) {
        EXPECT_EQ(move.status, 1) << move.log;
        return;
    }
    // Below the engine's FAT16 cluster-count floor no new layout exists, so it leaves the volume.
    EXPECT_EQ(move.status, 2);
    ASSERT_EQ(g_questions.size(), 1u) << move.log;
    EXPECT_EQ(g_questions[0], "There are no possible configurations for this FAT type.");
    EXPECT_EQ(ImageDigest(image), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MinimumOfFat16,
    ::testing::Values(Volume16{"Small4MiB", {8192, "-s 1", false}, false},
                      Volume16{"Small16MiB", {32768, "", false}, false},
                      Volume16{"Small16MiBFull", {32768, "-s 2", true}, false},
                      Volume16{"Engine34MiBFull", {69632, "-s 2", true}, true}),
    [](const ::testing::TestParamInfo<Volume16>& info) { return std::string(info.param.name); });

}  // namespace resize_minimum
