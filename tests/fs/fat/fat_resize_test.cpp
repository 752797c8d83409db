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

// ---- The fixture volumes --------------------------------------------------------------------------

std::vector<uint8_t> ReadSector(const std::string& image, int64_t sector, int sectorSize) {
    std::vector<uint8_t> bytes(static_cast<size_t>(sectorSize));
    int fd = ::open(image.c_str(), O_RDONLY);
    if (fd >= 0) {
        if (::pread(fd, bytes.data(), bytes.size(), sector * sectorSize) != sectorSize) bytes.clear();
        ::close(fd);
    }
    return bytes;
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
    fat_set_exception_handler(ScriptedHandler);
    const int64_t minimum = ResizeMinimumAt(image, v.sectorSize, v.start, v.length);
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
        g_answers.clear();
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
    // mkfs.fat sizes some FAT16 volumes otherwise than the engine would; the user goes on.
    g_answers.push_back({"doesn't have expected sizes", FAT_OPTION_IGNORE});
    if (op.answer) g_answers.push_back({"Would you like to use FAT32?", op.answer});
    int64_t newStart = v.start + op.startShift;
    int64_t newLength = op.lengthShift == kToMinimum ? EngineMinimum(image, v) : v.length + op.lengthShift;
    ASSERT_GT(newLength, 0);
    ResizeRun run = Resize(image, v, newStart, newLength);
    ASSERT_EQ(run.status, 1) << run.log << (g_questions.empty() ? "" : g_questions.back().text);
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
        Operation{"Fat16Sector4kMoveTowardsEnd", "fatrs16_4k", 30000, 0, "FAT16", 0},
        Operation{"Fat16Sector4kGrowAndMoveTowardsStart", "fatrs16_4k", -200, 20000, "FAT16", 0},
        Operation{"Fat16FullMoveTowardsEnd", "fatrs16_full", 20000, 0, "FAT16", 0},
        Operation{"Fat16FullShrinkToMinimum", "fatrs16_full", 0, kToMinimum, "FAT16", 0}),
    [](const ::testing::TestParamInfo<Operation>& info) { return std::string(info.param.name); });

// ---- Refusals and stops leave the image as it was ----------------------------------------------------
TEST_F(FatResizeTest, OneSectorBelowTheMinimumIsRefusedWithBothSizes) {
    Volume v = LoadVolume("fatrs16");
    std::string image = Copy(v);
    int64_t minimum = EngineMinimum(image, v);
    ASSERT_GT(minimum, 0);
    ASSERT_LT(minimum, v.length);
    std::string before = testsupport::ImageDigest(image);
    ResizeRun run = Resize(image, v, v.start, minimum - 1);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.result, 0);
    std::string newText, minText;
    fat_format_size_text(static_cast<double>(minimum - 1) * 512, &newText);
    fat_format_size_text(static_cast<double>(minimum) * 512, &minText);
    EXPECT_EQ(run.log, "The new size of the partition is too small.Please specify another one.The new size is :" +
                           newText + ".The minimum size is :" + minText + ".\r\n");
    EXPECT_EQ(testsupport::ImageDigest(image), before);
}

TEST_F(FatResizeTest, MinimumAgainstFatresize) {
    for (const char* fixture : {"fatrs16", "fatrs32", "fatrs16_full"}) {
        Volume v = LoadVolume(fixture);
        std::string image = Copy(v);
        TempDir dir;
        std::string volume = dir / "vol.img";
        ASSERT_TRUE(CopyImageRange(image, v.start * 512, v.length * 512, volume));
        int64_t theirs = FatresizeMinBytes(volume);
        int64_t ours = EngineMinimum(image, v) * v.sectorSize;
        ASSERT_GT(theirs, 0) << fixture;
        // Reported, not bounded tightly: the two size the new FAT and the directory copies differently.
        std::printf("%s: minimum %lld bytes, fatresize %lld bytes, ratio %.3f\n", fixture,
                    static_cast<long long>(ours), static_cast<long long>(theirs),
                    static_cast<double>(ours) / static_cast<double>(theirs));
        EXPECT_LE(ours, v.length * v.sectorSize) << fixture;
        EXPECT_LE(ours, theirs * 2) << fixture;
    }
}

TEST_F(FatResizeTest, StopBeforeTheCoreLeavesStatusZeroAndTheImage) {
    Volume v = LoadVolume("fatrs32");
    std::string image = Copy(v);
    std::string before = testsupport::ImageDigest(image);
    g_bStopRequested = 1;
    g_bJobRunning = 1;
    ResizeRun run = Resize(image, v, v.start + 50000, v.length);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(g_bStopRequested.load(), 0);
    EXPECT_EQ(g_bJobRunning.load(), 0);
    EXPECT_EQ(run.log, "");
    EXPECT_EQ(testsupport::ImageDigest(image), before);
}

// ---- The type question -------------------------------------------------------------------------------
TEST_F(FatResizeTest, BothTypesFitAsksWithTheTextsAndCancelWritesNothing) {
    Volume v = LoadVolume("fatrs16");
    std::string image = Copy(v);
    std::string before = testsupport::ImageDigest(image);
    g_answers.push_back({"Would you like to use FAT32?", FAT_OPTION_CANCEL});
    ResizeRun run = Resize(image, v, v.start, v.length + 40960);
    EXPECT_EQ(run.status, 2);
    const Question* asked = nullptr;
    for (const Question& q : g_questions)
        if (q.text.rfind("Would you like", 0) == 0) asked = &q;
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->type, FAT_EXCEPTION_INFORMATION);
    EXPECT_EQ(asked->options, FAT_OPTION_YES | FAT_OPTION_NO | FAT_OPTION_CANCEL);
    EXPECT_EQ(asked->text,
              "Would you like to use FAT32?  If leave your file system as FAT16, then you will have no problems.  If "
              "you convert to FAT32, and MS Windows is installed on this partition, then you must re-install the MS "
              "Windows boot loader.  If you want to do this, you should consult the Brennock manual (or your "
              "distribution's manual).  Also, converting to FAT32 will make the file system unreadable by MS DOS, MS "
              "Windows 95a, and MS Windows NT.");
    EXPECT_EQ(testsupport::ImageDigest(image), before);
}

TEST_F(FatResizeTest, OnlyTheOtherTypeFitsWarnsAndCancelWritesNothing) {
    Volume v = LoadVolume("fatrs16");
    std::string image = Copy(v);
    std::string before = testsupport::ImageDigest(image);
    g_answers.push_back({"can only be resized", FAT_OPTION_CANCEL});
    ResizeRun run = Resize(image, v, v.start, v.length + 245760);
    EXPECT_EQ(run.status, 2);
    ASSERT_FALSE(g_questions.empty());
    const Question& asked = g_questions.back();
    EXPECT_EQ(asked.type, FAT_EXCEPTION_WARNING);
    EXPECT_EQ(asked.options, FAT_OPTION_OK | FAT_OPTION_CANCEL);
    EXPECT_EQ(asked.text.rfind("The file system can only be resized to this size by converting to FAT32.  If you "
                               "convert to FAT32, and MS Windows",
                               0),
              0u)
        << asked.text;
    EXPECT_EQ(testsupport::ImageDigest(image), before);
}

TEST_F(FatResizeTest, AFat16SizedOtherwiseThanTheEngineWouldIsRefusedUnlessIgnored) {
    Volume v = LoadVolume("fatrs16_4k");
    std::string image = Copy(v);
    std::string before = testsupport::ImageDigest(image);
    ResizeRun run = Resize(image, v, v.start + 30000, v.length);
    EXPECT_EQ(run.status, 2);
    ASSERT_EQ(g_questions.size(), 1u);
    EXPECT_EQ(g_questions[0].type, FAT_EXCEPTION_WARNING);
    EXPECT_EQ(g_questions[0].options, FAT_OPTION_IGNORE_CANCEL);
    EXPECT_EQ(g_questions[0].text.rfind("File system doesn't have expected sizes for Windows to like it.  Cluster size "
                                        "is 8k (",
                                        0),
              0u)
        << g_questions[0].text;
    EXPECT_EQ(testsupport::ImageDigest(image), before);
}

TEST_F(FatResizeTest, AVolumeWhoseSectorsDifferFromTheDisksIsRefused) {
    Volume v = LoadVolume("fatrs16");
    std::string image = Copy(v);
    // 1,024-byte logical sectors with half the reserved sectors: the FATs still start where they are.
    std::vector<uint8_t> fields(2);
    fat_put16(fields.data(), 0, 1024);
    PatchFile(image, v.start * 512 + 11, fields);
    fat_put16(fields.data(), 0, 2);
    PatchFile(image, v.start * 512 + 14, fields);
    std::string before = testsupport::ImageDigest(image);
    ResizeRun run = Resize(image, v, v.start + 30000, v.length);
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(run.log.empty());

    EXPECT_EQ(testsupport::ImageDigest(image), before);
}

// A FAT32 boot sector claiming 0xFFFFFFF0 sectors, far more than its partition: the resize and the move
// refuse it before reading a cluster past the partition's end, and write nothing.
TEST_F(FatResizeTest, AVolumeLargerThanItsPartitionIsRefused) {
    const Volume v = LoadVolume("fatrs32");
    const std::string image = Copy(v);
    std::vector<uint8_t> total(4);
    fat_put32(total.data(), 0, 0xFFFFFFF0u);
    PatchFile(image, v.start * 512 + 32, total);
    const std::string before = testsupport::ImageDigest(image);
    const struct {
        const char* what;
        int64_t newStart, newLength;
    } cases[] = {{"grow", v.start, v.length + 8192}, {"shrink", v.start, v.length - 8192},
                 {"move", v.start + 8192, v.length}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ResizeRun run = Resize(image, v, c.newStart, c.newLength);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.log.find("The size of the file system is bigger than that in the partition table.Please click "
                               "MENU 'Partition - Check file system' to fix the problem and try again."),
                  std::string::npos)
            << run.log;
        EXPECT_EQ(testsupport::ImageDigest(image), before);
    }
}

TEST_F(FatResizeTest, Fat32RootTooLargeForAFat16RootAreaIsRefusedBeforeAnyWrite) {
    Volume v = LoadVolume("fatrs32");
    std::string image = Copy(v);
    // 300 files with long names: 900 root entries, more than a FAT16 root area's 512.
    TempDir files;
    RunCommand("cd " + ShellQuote(files.path()) +
               " && for i in $(seq 100 399); do echo $i > \"a longer file name $i.txt\"; done");
    int status = -1;
    RunCommand("MTOOLS_SKIP_CHECK=1 mcopy -i " + MtoolsImage(image, v.start * 512) + " " + ShellQuote(files.path()) +
                   "/* ::/",
               &status);
    ASSERT_EQ(status, 0);
    std::string before = testsupport::ImageDigest(image);
    g_answers.push_back({"Would you like to use FAT32?", FAT_OPTION_NO});
    ResizeRun run = Resize(image, v, v.start, v.length - 98304);
    EXPECT_EQ(run.status, 2);
    ASSERT_FALSE(g_questions.empty());
    EXPECT_EQ(g_questions.back().text,
              "There's not enough room in the root directory, for all of the files.  Either cancel, or ignore to lose "
              "the files.");
    EXPECT_EQ(g_questions.back().options, FAT_OPTION_IGNORE_CANCEL);
    EXPECT_EQ(testsupport::ImageDigest(image), before);
}

// ---- Failures at chosen sectors --------------------------------------------------------------------------
struct Layout {
    int64_t fatStart, fatSectors, rootStart, dataStart, clusterSectors, rootCluster, backupBoot;
    bool fat32;
};

// The layout a resize gives, learnt from a run on another copy of the image.
Layout LayoutAfter(const std::string& image, int sectorSize, int64_t start) {
    std::vector<uint8_t> boot = ReadSector(image, start, sectorSize);
    Layout layout{};
    layout.fat32 = fat_get16(boot.data(), 17) == 0;
    layout.fatStart = start + fat_get16(boot.data(), 14);
    layout.fatSectors = layout.fat32 ? fat_get32(boot.data(), 36) : fat_get16(boot.data(), 22);
    layout.rootStart = layout.fatStart + 2 * layout.fatSectors;
    layout.dataStart = layout.rootStart + (layout.fat32 ? 0 : fat_get16(boot.data(), 17) * 32 / sectorSize);
    layout.clusterSectors = boot[13];
    layout.rootCluster = layout.fat32 ? fat_get32(boot.data(), 44) : 0;
    layout.backupBoot = layout.fat32 ? fat_get16(boot.data(), 50) : 0;
    return layout;
}

// What the new length is counted from.
enum class LengthFrom { Old, Minimum };

struct Fault {
    const char* name;
    const char* fixture;
    int64_t startShift;
    // The disk option, from the layout the same resize gives on a sound disk.
    std::string (*option)(const Layout& layout, const Volume& v, int64_t newStart);
    int64_t lengthShift = 0;
    LengthFrom from = LengthFrom::Old;
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

class FatResizeFaults : public FatResizeTest, public ::testing::WithParamInterface<Fault> {};

// A far move writes only outside the old volume; a shrink in place writes over the old reserved
// sectors, FATs and root area and must put them back. Either way the old volume is whole.
TEST_P(FatResizeFaults, FailsWithStatusTwoAndTheOldVolumeStaysSound) {
    const Fault& fault = GetParam();
    Volume v = LoadVolume(fault.fixture);
    int64_t newStart = v.start + fault.startShift;
    std::string sound = dir_.CopyFixture(v.fixture + ".img", "sound.img");
    int64_t newLength = (fault.from == LengthFrom::Minimum ? EngineMinimum(sound, v) : v.length) + fault.lengthShift;
    ASSERT_GT(newLength, 0);
    ASSERT_EQ(Resize(sound, v, newStart, newLength).status, 1);
    std::string option = fault.option(LayoutAfter(sound, v.sectorSize, newStart), v, newStart);
    std::remove(sound.c_str());

    std::string image = Copy(v);
    const Layout old = LayoutAfter(image, v.sectorSize, v.start);
    const size_t metadataBytes = static_cast<size_t>((old.dataStart - v.start) * v.sectorSize);
    const std::vector<uint8_t> metadata = ReadBytes(image, v.start * v.sectorSize, metadataBytes);
    ResizeRun run = Resize(image, v, newStart, newLength, option);
    EXPECT_EQ(run.status, 2) << option << "\n" << run.log;
    EXPECT_EQ(run.result, 0);
    EXPECT_FALSE(run.log.empty());
    // The refused sector still holds what was kept: putting it back is no failure of its own.
    EXPECT_EQ(GiveBackClosingProblem(run.log, "", true), "") << run.log;
    std::string quiet;
    FsckFacts fsck = FsckAt(image, v.sectorSize, v.start, v.length, &quiet);
    EXPECT_EQ(fsck.status, 0) << option << "\n" << quiet;
    EXPECT_EQ(VolumeFiles(image, v.start * v.sectorSize), ManifestFiles(v.fixture));
    // The old reserved sectors, FATs and root area byte for byte.
    EXPECT_TRUE(ReadBytes(image, v.start * v.sectorSize, metadataBytes) == metadata) << option;
}

std::string Range(int64_t first, int64_t last) {
    return std::to_string(first) + "-" + std::to_string(last);
}
std::string Sector(int64_t sector) { return Range(sector, sector); }

// The shrinks in place of the table: to the engine's minimum and this many sectors more.
constexpr int64_t kShrinkAboveMinimum = 2048;
// Grown in place by this much, a FAT16 becomes a FAT32.
constexpr int64_t kGrowToFat32 = 245760;

INSTANTIATE_TEST_SUITE_P(
    Points, FatResizeFaults,
    ::testing::Values(
        Fault{"Fat16ReadOfTheOldData", "fatrs16", 200000,
              [](const Layout&, const Volume& v, int64_t) {
                  // Inside "A long file name.data", whose clusters only the copy reads.
                  Layout old = LayoutAfter(FixturePath(v.fixture + ".img"), v.sectorSize, v.start);
                  return "failread=" + Range(old.dataStart + 100, old.dataStart + 150);
              }},
        Fault{"Fat16WriteOfTheCopy", "fatrs16", 200000,
              [](const Layout& l, const Volume&, int64_t newStart) {
                  return "failwrite=" + Range(l.dataStart, newStart + 163839);
              }},
        Fault{"Fat16WriteOfTheRootArea", "fatrs16", 200000,
              [](const Layout& l, const Volume&, int64_t) { return "failwrite=" + Range(l.rootStart, l.rootStart); }},
        Fault{"Fat16WriteOfTheFat", "fatrs16", 200000,
              [](const Layout& l, const Volume&, int64_t) {
                  return "failwrite=" + Range(l.fatStart + l.fatSectors, l.fatStart + l.fatSectors);
              }},
        Fault{"Fat16WriteOfTheBootSector", "fatrs16", 200000,
              [](const Layout&, const Volume&, int64_t newStart) { return "failwrite=" + Range(newStart, newStart); }},
        Fault{"Fat32WriteOfTheReservedSectors", "fatrs32", 250000,
              [](const Layout&, const Volume&, int64_t newStart) {
                  return "failwrite=" + Range(newStart + 2, newStart + 2);
              }},
        Fault{"Fat32WriteOfTheInformationSector", "fatrs32", 250000,
              [](const Layout&, const Volume&, int64_t newStart) {
                  return "failwrite=" + Range(newStart + 1, newStart + 1);
              }},
        Fault{"Fat32WriteOfTheBackupBootSector", "fatrs32", 250000,
              [](const Layout&, const Volume&, int64_t newStart) {
                  return "failwrite=" + Range(newStart + 6, newStart + 6);
              }},
        // Shrinks in place: the new structures go over the old ones.
        Fault{"Fat16ShrinkInPlaceSecondFat", "fatrs16", 0,
              [](const Layout& l, const Volume&, int64_t) { return "failwrite=" + Sector(l.fatStart + l.fatSectors); },
              kShrinkAboveMinimum, LengthFrom::Minimum},
        Fault{"Fat16ShrinkInPlaceLastFatSector", "fatrs16", 0,
              [](const Layout& l, const Volume&, int64_t) { return "failwrite=" + Sector(l.rootStart - 1); },
              kShrinkAboveMinimum, LengthFrom::Minimum},
        Fault{"Fat16ShrinkInPlaceRootArea", "fatrs16", 0,
              [](const Layout& l, const Volume&, int64_t) { return "failwrite=" + Sector(l.rootStart); },
              kShrinkAboveMinimum, LengthFrom::Minimum},
        Fault{"Fat16ShrinkInPlaceBootSector", "fatrs16", 0,
              [](const Layout&, const Volume&, int64_t newStart) { return "failwrite=" + Sector(newStart); },
              kShrinkAboveMinimum, LengthFrom::Minimum},
        Fault{"Fat32ShrinkInPlaceSecondFat", "fatrs32", 0,
              [](const Layout& l, const Volume&, int64_t) { return "failwrite=" + Sector(l.fatStart + l.fatSectors); },
              kShrinkAboveMinimum, LengthFrom::Minimum},
        Fault{"Fat32ShrinkInPlaceLastFatSector", "fatrs32", 0,
              [](const Layout& l, const Volume&, int64_t) { return "failwrite=" + Sector(l.rootStart - 1); },
              kShrinkAboveMinimum, LengthFrom::Minimum},
        Fault{"Fat32ShrinkInPlaceBootSector", "fatrs32", 0,
              [](const Layout&, const Volume&, int64_t newStart) { return "failwrite=" + Sector(newStart); },
              kShrinkAboveMinimum, LengthFrom::Minimum},
        Fault{"Fat32ShrinkInPlaceBackupBootSector", "fatrs32", 0,
              [](const Layout& l, const Volume&, int64_t newStart) {
                  return "failwrite=" + Sector(newStart + l.backupBoot);
              },
              kShrinkAboveMinimum, LengthFrom::Minimum},
        // FAT32 to FAT32 copies the reserved sectors first, so the refusal above comes there. A FAT16
        // becoming a FAT32 has none to copy: its new boot sector is written when the backup fails.
        Fault{"Fat16ToFat32InPlaceBackupBootSector", "fatrs16", 0,
              [](const Layout& l, const Volume&, int64_t newStart) {
                  return "failwrite=" + Sector(newStart + l.backupBoot);
              },
              kGrowToFat32}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

// A failure whose old structures cannot all be put back says so once, last, after its own message:
// a sector of the new root area going bad under use (it takes the new entries once and refuses the
// old FAT bytes kept for it), or old reserved sectors that could not be read to be kept (a FAT32
// becoming a FAT16 in place writes its FATs over them).
TEST_F(FatResizeTest, AGiveBackThatStaysIncompleteIsSaidLast) {
    const struct {
        const char* name;
        const char* fixture;
        int64_t lengthShift;
        LengthFrom from;
        int answerFat32;  // to "Would you like to use FAT32?"
        std::string (*option)(const Layout& layout, const Volume& v);
        const char* message;
    } cases[] = {
        {"root area going bad", "fatrs16", kShrinkAboveMinimum, LengthFrom::Minimum, FAT_OPTION_NO,
         [](const Layout& l, const Volume& v) {
             return "failrewrite=" + Sector(l.rootStart) + ",failwrite=" + Sector(v.start);
         },
         "Write boot sector failed."},
        {"reserved sectors unreadable", "fatrs32", -98304, LengthFrom::Old, FAT_OPTION_NO,
         [](const Layout& l, const Volume& v) {
             return "failread=" + Sector(v.start + 3) + ",failwrite=" + Sector(l.fatStart + l.fatSectors);
         },
         "Write FAT failed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Volume v = LoadVolume(c.fixture);
        std::string sound = dir_.CopyFixture(v.fixture + ".img", "sound.img");
        g_answers = {{"Would you like to use FAT32?", c.answerFat32}};
        const int64_t newLength = (c.from == LengthFrom::Minimum ? EngineMinimum(sound, v) : v.length) + c.lengthShift;
        ASSERT_EQ(Resize(sound, v, v.start, newLength).status, 1);
        const std::string option = c.option(LayoutAfter(sound, v.sectorSize, v.start), v);
        std::remove(sound.c_str());
        const std::string image = Copy(v);
        const ResizeRun run = Resize(image, v, v.start, newLength, option);
        EXPECT_EQ(run.status, 2) << option << "\n" << run.log;
        EXPECT_EQ(GiveBackClosingProblem(run.log, c.message, false), "") << option << "\n" << run.log;
    }
}

TEST_F(FatResizeTest, ClustersThatRefuseTheCopyAreReplaced) {
    Volume v = LoadVolume("fatrs16");
    int64_t newStart = v.start + 200000;
    std::string sound = dir_.CopyFixture(v.fixture + ".img", "sound.img");
    ASSERT_EQ(Resize(sound, v, newStart, v.length).status, 1);
    Layout layout = LayoutAfter(sound, v.sectorSize, newStart);
    std::remove(sound.c_str());
    std::string image = Copy(v);
    // A few clusters early in the new data area, where the copy puts the folders and moved files.
    int64_t first = layout.dataStart + 8;
    ResizeRun run = Resize(image, v, newStart, v.length,
                           "failwrite=" + Range(first, first + 3 * layout.clusterSectors));
    ASSERT_EQ(run.status, 1) << run.log;
    ExpectSoundVolume(image, v, newStart, v.length, "FAT16");
}

// ---- Stops inside the core --------------------------------------------------------------------------
// A timer callback asks for a stop at the n-th progress report of the copy.
int g_stopAtReport = 0;
int g_reports = 0;
void StopAtReport(FatTimer*, uint32_t) {
    if (++g_reports == g_stopAtReport) g_bStopRequested = 1;
}

ResizeRun ResizeWithTimer(const std::string& image, const Volume& v, int64_t newStart, int stopAt) {
    RawDisk disk(image, v.sectorSize);
    CFatEngine engine;
    FatTimer timer{};
    timer.callback = StopAtReport;
    g_stopAtReport = stopAt;
    g_reports = 0;
    ClearEngineLog();
    ResizeRun run;
    FatDevice* device = disk.device();
    run.result = fat_resize_partition(&device, disk.handle(), v.start, v.length, v.start + v.length - 1, newStart,
                                      v.length, newStart + v.length - 1, v.sectorSize, nullptr, nullptr, &run.status,
                                      &timer);
    run.log = EngineLog();
    return run;
}

TEST_F(FatResizeTest, StopBeforeTheFirstCopiedClusterFailsAndWritesNothing) {
    Volume v = LoadVolume("fatrs16_full");
    std::string image = Copy(v);
    std::string before = testsupport::ImageDigest(image);
    g_bJobRunning = 1;
    ResizeRun run = ResizeWithTimer(image, v, v.start + 90000, 1);  // the report of the timer's reset
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(g_bStopRequested.load(), 0);
    EXPECT_EQ(g_bJobRunning.load(), 0);
    EXPECT_EQ(run.log, "");
    EXPECT_EQ(testsupport::ImageDigest(image), before);
}

// The copies went to space the old file system does not use: it is whole at its old place.
TEST_F(FatResizeTest, StopAfterTheCopyBeganFailsAndLeavesTheOldVolumeWhole) {
    Volume v = LoadVolume("fatrs16_full");
    std::string image = Copy(v);
    g_bJobRunning = 1;
    ResizeRun run = ResizeWithTimer(image, v, v.start + 90000, 6);  // after some buffers were written
    EXPECT_EQ(g_reports, 6);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.log, "");
    EXPECT_EQ(g_bStopRequested.load(), 0);
    EXPECT_EQ(g_bJobRunning.load(), 0);
    std::string quiet;
    EXPECT_EQ(FsckAt(image, v.sectorSize, v.start, v.length, &quiet).status, 0) << quiet;
    EXPECT_EQ(VolumeFiles(image, v.start * v.sectorSize), ManifestFiles(v.fixture));
}

TEST_F(FatResizeTest, ShrinkInPlaceThatCannotWriteLeavesTheVolumeWhole) {
    Volume v = LoadVolume("fatrs16");
    std::string image = Copy(v);
    int64_t minimum = EngineMinimum(image, v);
    ResizeRun run = Resize(image, v, v.start, minimum, "failwrite=" + Range(v.start, v.start + v.length - 1));
    EXPECT_EQ(run.status, 2) << run.log;
    std::string quiet;
    FsckFacts fsck = FsckAt(image, v.sectorSize, v.start, v.length, &quiet);
    EXPECT_EQ(fsck.status, 0) << quiet;
    EXPECT_EQ(VolumeFiles(image, v.start * v.sectorSize), ManifestFiles(v.fixture));
}

}  // namespace
