// Resize and move of FAT volumes inside disk images: every file reads back byte-exact through
// mtools, fsck.fat finds nothing at the new place, and refusals and failures leave the old volume.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "fat_test_util.h"
#include "fs/fat/FatEngine.h"

using namespace testsupport;
using namespace fattest;

namespace {

// ---- A scripted exception handler: answers by a piece of the text, records every question ----------
struct Question {
    FatExceptionType type;
    int options;
    std::string text;
};
std::vector<Question> g_questions;
std::vector<std::pair<std::string, int>> g_answers;

int ScriptedHandler(const FatException* exception) {
    g_questions.push_back({exception->type, exception->options, exception->text});
    for (const auto& [piece, answer] : g_answers)
        if (std::string(exception->text).find(piece) != std::string::npos) return answer;
    return FAT_OPTION_UNHANDLED;
}

// mkfs.fat sizes a FAT16 volume otherwise than the engine would, which the pre-resize check asks about.
const std::pair<std::string, int> kIgnoreSizes{"doesn't have expected sizes", FAT_OPTION_IGNORE};

// ---- The fixture volumes --------------------------------------------------------------------------
struct Volume {
    std::string fixture;
    int sectorSize = 512;
    int64_t start = 0, length = 0;
};

Volume LoadVolume(const std::string& fixture) {
    Volume volume{fixture};
    std::ifstream info(FixturePath(fixture + ".info"));
    for (std::string line; std::getline(info, line);) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "sector_size") volume.sectorSize = std::stoi(value);
        if (key == "start") volume.start = std::stoll(value);
        if (key == "length") volume.length = std::stoll(value);
    }
    return volume;
}

// Path -> sha256 of every live file of the manifest; folders with an empty hash.
std::map<std::string, std::string> ManifestFiles(const std::string& fixture) {
    std::map<std::string, std::string> files;
    std::ifstream manifest(FixturePath(fixture + ".manifest"));
    for (std::string line; std::getline(manifest, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        if (fields.size() < 5) continue;
        if (fields[1] == "live") files[fields[2]] = fields[4];
        if (fields[1] == "live-dir") files[fields[2]] = "";
    }
    return files;
}

std::string Mtools(const std::string& image, int64_t byteOffset) {
    return ShellQuote(image + "@@" + std::to_string(byteOffset));
}

// Every file and folder mtools finds at the offset, with the hash of each file's bytes.
std::map<std::string, std::string> VolumeFiles(const std::string& image, int64_t byteOffset) {
    TempDir out;
    RunCommand("MTOOLS_SKIP_CHECK=1 mcopy -s -n -i " + Mtools(image, byteOffset) + " '::*' " + ShellQuote(out.path()) +
               " 2>&1");
    std::string listing = RunCommand("cd " + ShellQuote(out.path()) +
                                     " && find . -mindepth 1 -type d -printf '%P\\t\\n' && find . -type f -exec "
                                     "sha256sum {} + | sed 's|^\\([0-9a-f]*\\)  \\./\\(.*\\)$|\\2\\t\\1|'");
    std::map<std::string, std::string> files;
    std::stringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        auto tab = line.find('\t');
        if (tab != std::string::npos) files[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return files;
}

std::vector<uint8_t> ReadSector(const std::string& image, int64_t sector, int sectorSize) {
    std::vector<uint8_t> bytes(static_cast<size_t>(sectorSize));
    int fd = ::open(image.c_str(), O_RDONLY);
    if (fd >= 0) {
        if (::pread(fd, bytes.data(), bytes.size(), sector * sectorSize) != sectorSize) bytes.clear();
        ::close(fd);
    }
    return bytes;
}

// fsck.fat -n of the volume at start..start+length-1, copied out of the disk image; *quiet gets
// the output of the run without -v.
FsckFacts FsckAt(const std::string& image, int sectorSize, int64_t start, int64_t length, std::string* quiet = nullptr) {
    TempDir dir;
    std::string volume = dir / "vol.img";
    RunCommand("dd if=" + ShellQuote(image) + " of=" + ShellQuote(volume) + " bs=" + std::to_string(sectorSize) +
               " skip=" + std::to_string(start) + " count=" + std::to_string(length) + " conv=sparse status=none");
    if (quiet) *quiet = RunCommand("fsck.fat -n " + ShellQuote(volume) + " 2>&1");
    return RunFsck(volume);
}

struct ResizeRun {
    int result = -1;
    int32_t status = -1;
    std::string log;
};

ResizeRun Resize(const std::string& image, const Volume& v, int64_t newStart, int64_t newLength,
           const std::string& diskOptions = "") {
    RawDisk disk(image, v.sectorSize, diskOptions);
    CFatEngine engine;
    fat_set_exception_handler(ScriptedHandler);
    ClearEngineLog();
    std::atomic<uint64_t> step{0}, overall{0};
    ResizeRun run;
    FatDevice* device = disk.device();
    run.result = fat_resize_partition(&device, disk.handle(), v.start, v.length, v.start + v.length - 1, newStart,
                                      newLength, newStart + newLength - 1, v.sectorSize, &step, &overall, &run.status,
                                      nullptr);
    fat_set_exception_handler(nullptr);
    run.log = EngineLog();
    return run;
}

// The smallest length the engine accepts for the volume.
int64_t EngineMinimum(const std::string& image, const Volume& v) {
    RawDisk disk(image, v.sectorSize);
    CFatEngine engine;
    fat_set_exception_handler(ScriptedHandler);
    FatRegion region = disk.Region(v.start, v.length);
    FatFileSystem* fs = fat_open_with_usage(&region);
    int64_t minimum = -1;
    if (fs) {
        FatConstraint* constraint = fat_get_resize_constraint(fs);
        if (constraint) minimum = constraint->minSize;
        fat_constraint_free(constraint);
        fat_close_volume(fs);
    }
    fat_set_exception_handler(nullptr);
    return minimum;
}

// What every successful resize must leave: a clean volume at the new place holding the same files.
void ExpectSoundVolume(const std::string& image, const Volume& v, int64_t start, int64_t length,
                       const std::string& wantedType) {
    SCOPED_TRACE("volume at " + std::to_string(start) + " length " + std::to_string(length));
    std::string quiet;
    FsckFacts fsck = FsckAt(image, v.sectorSize, start, length, &quiet);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    // fsck.fat -n prints its version, the volume line and nothing else on a clean volume.
    EXPECT_EQ(std::count(quiet.begin(), quiet.end(), '\n'), 2) << quiet;
    std::vector<uint8_t> boot = ReadSector(image, start, v.sectorSize);
    ASSERT_GE(boot.size(), 512u);
    EXPECT_EQ(fat_get32(boot.data(), 28), static_cast<uint32_t>(start));  // hidden sectors: the new start
    bool fat32 = fat_get16(boot.data(), 17) == 0;
    EXPECT_EQ(fat32 ? "FAT32" : "FAT16", wantedType);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(boot.data()) + (fat32 ? 71 : 43), 8), "KVRESIZE");
    if (fat32) {
        std::vector<uint8_t> backup = ReadSector(image, start + fat_get16(boot.data(), 50), v.sectorSize);
        EXPECT_EQ(0, std::memcmp(backup.data(), boot.data(), 512)) << "backup boot sector";
        std::vector<uint8_t> info = ReadSector(image, start + fat_get16(boot.data(), 48), v.sectorSize);
        EXPECT_EQ(fat_get32(info.data(), 0), 0x41615252u);
        EXPECT_EQ(static_cast<int64_t>(fat_get32(info.data(), 488)), fsck.totalClusters - fsck.usedClusters)
            << "free count of the information sector\n"
            << fsck.output;
    }
    EXPECT_EQ(VolumeFiles(image, start * v.sectorSize), ManifestFiles(v.fixture));
}

class FatResizeTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_questions.clear();
        g_answers = {kIgnoreSizes};
    }
    std::string Copy(const Volume& v) { return dir_.CopyFixture(v.fixture + ".img", "disk.img"); }
    TempDir dir_;
};

// ---- The table of operations ------------------------------------------------------------------------
struct Operation {
    const char* name;
    const char* fixture;
    int64_t startShift;   // sectors the start moves (negative: towards the disk start)
    int64_t lengthShift;  // sectors the length changes; kToMinimum: the engine's minimum
    const char* type;     // the type afterwards
    int answer;           // answer to the FAT16/FAT32 question when both fit
};
constexpr int64_t kToMinimum = INT64_MIN;

class FatResizeOperations : public FatResizeTest, public ::testing::WithParamInterface<Operation> {};

TEST_P(FatResizeOperations, FilesReadBackAndFsckIsClean) {
    const Operation& op = GetParam();
    Volume v = LoadVolume(op.fixture);
    std::string image = Copy(v);
    if (op.answer) g_answers.push_back({"Would you like to use FAT32?", op.answer});
    int64_t newStart = v.start + op.startShift;
    int64_t newLength = op.lengthShift == kToMinimum ? EngineMinimum(image, v) : v.length + op.lengthShift;
    ASSERT_GT(newLength, 0);
    ResizeRun run = Resize(image, v, newStart, newLength);
    ASSERT_EQ(run.status, 1) << run.log;
    EXPECT_EQ(run.result, 1);
    ExpectSoundVolume(image, v, newStart, newLength, op.type);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FatResizeOperations,
    ::testing::Values(
        Operation{"Fat16Grow", "fatrs16", 0, 40960, "FAT16", 0},
        Operation{"Fat16ShrinkToMinimum", "fatrs16", 0, kToMinimum, "FAT16", 0},
        Operation{"Fat16MoveTowardsStart", "fatrs16", -1000, 0, "FAT16", 0},
        Operation{"Fat16MoveTowardsEndOverlapping", "fatrs16", 30000, 0, "FAT16", 0},
        Operation{"Fat16MoveFarAndGrow", "fatrs16", 200000, 20000, "FAT16", 0},
        Operation{"Fat16ToFat32", "fatrs16", 0, 245760, "FAT32", 0},
        Operation{"Fat32Grow", "fatrs32", 0, 100000, "FAT32", 0},
        Operation{"Fat32ShrinkToMinimumBecomesFat16", "fatrs32", 0, kToMinimum, "FAT16", 0},
        Operation{"Fat32MoveTowardsEndOverlapping", "fatrs32", 50000, 0, "FAT32", 0},
        Operation{"Fat32MoveTowardsStartAndShrink", "fatrs32", -1500, -60000, "FAT32", 0},
        Operation{"Fat32ToFat16", "fatrs32", 0, -98304, "FAT16", FAT_OPTION_NO},
        Operation{"Fat32Sector4kShrinkToMinimum", "fatrs32_4k", 0, kToMinimum, "FAT32", 0},
        Operation{"Fat32Sector4kMoveTowardsEnd", "fatrs32_4k", 40000, 0, "FAT32", 0},
        Operation{"Fat16FullMoveTowardsEnd", "fatrs16_full", 20000, 0, "FAT16", 0},
        Operation{"Fat16FullShrinkToMinimum", "fatrs16_full", 0, kToMinimum, "FAT16", 0}),
    [](const ::testing::TestParamInfo<Operation>& info) { return std::string(info.param.name); });

}  // namespace
