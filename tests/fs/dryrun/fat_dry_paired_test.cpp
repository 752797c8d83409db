// The FAT engine's operations run twice: writing on one copy of an image and write-free on another.
// The write-free run leaves its image byte for byte as it was and no write reaches a disk, while it
// answers what the writing run answers: result, out status, engine log, the questions asked and the
// progress reported, also where a step reads back what an earlier step of the run wrote.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../fat/fat_test_util.h"
#include "fs/dryrun/fat/FatEngineDry.h"
#include "fs/dryrun/fat/FatLibDry.h"
#include "fs/dryrun/fat/FatWriteFreeScope.h"
#include "fs/ntfs/image_file_support.h"

using namespace testsupport;
using namespace fattest;

namespace {

// ---- What a run answers ------------------------------------------------------------------------------
std::vector<std::string> g_questions;
std::vector<std::pair<std::string, int>> g_answers;

// Records every question and answers by a piece of its text, as a user would.
int ScriptedHandler(const FatException* exception) {
    g_questions.push_back(std::to_string(exception->type) + "/" + std::to_string(exception->options) + " " +
                          exception->text);
    for (const auto& [piece, answer] : g_answers)
        if (std::string(exception->text).find(piece) != std::string::npos) return answer;
    return FAT_OPTION_UNHANDLED;
}

struct FatOutcome {
    int64_t result = -1;
    int32_t status = -1;
    std::string log;
    std::vector<std::string> questions;
    uint64_t step = 0, overall = 0;
    int reports = 0;  // progress timer reports
    bool operator==(const FatOutcome&) const = default;
};

void PrintTo(const FatOutcome& o, std::ostream* os) {
    *os << "result " << o.result << " status " << o.status << " step " << o.step << " overall " << o.overall
        << " reports " << o.reports << "\nlog: " << o.log;
    for (const std::string& q : o.questions) *os << "\nasked: " << q.substr(0, 90);
}

struct Record {
    FatOutcome outcome;
    bool imageUnchanged = false;
    uint64_t diskWrites = 0;
    bool finishedFlag = false;  // dry_run_finished after the run
};

enum class FatMode { Writing, WriteFree };

// Runs `body` on a fresh copy of the image (the disk's options given), with the log, the questions
// and the flags cleared before, and records what it left.
Record RunFatOn(const std::string& source, int sectorSize, const std::function<void(RawDisk&, FatOutcome&)>& body,
             const std::string& options = "") {
    TempDir dir;
    std::string image = dir / "disk.img";
    imagefile::CopyImage(source, image);
    // The fixtures are large and mostly holes: their extents and a digest of their data show a write.
    const std::string before = imagefile::Fingerprint(image);
    Record run;
    const uint64_t writesBefore = fat_disk_write_count();
    {
        RawDisk disk(image, sectorSize, options);
        g_questions.clear();
        ClearEngineLog();
        dry_run_finished = 0;
        body(disk, run.outcome);
        run.outcome.log = EngineLog();
        run.outcome.questions = g_questions;
    }
    run.imageUnchanged = imagefile::Fingerprint(image) == before;
    run.diskWrites = fat_disk_write_count() - writesBefore;
    run.finishedFlag = dry_run_finished != 0;
    return run;
}

void ExpectWroteNothing(const Record& run) {
    EXPECT_TRUE(run.imageUnchanged);
    EXPECT_EQ(run.diskWrites, 0u);
}

// ---- Resize and move -----------------------------------------------------------------------------------
constexpr int64_t kToMinimum = INT64_MIN;
constexpr int64_t kBelowMinimum = INT64_MIN + 1;

int g_stopAtReport = 0;
int* g_reports = nullptr;
void CountReports(FatTimer*, uint32_t) {
    if (++*g_reports == g_stopAtReport) g_bStopRequested = 1;
}

// The smallest length the engine accepts for the volume (read only).
int64_t EngineMinimum(const std::string& image, const Volume& v) {
    RawDisk disk(image, v.sectorSize);
    CFatEngineDry engine;
    FatRegion region = disk.Region(v.start, v.length);
    FatFileSystem* fs = fat_open_region_dry(&region);
    int64_t minimum = -1;
    if (fs) {
        FatConstraint* constraint = fat_build_resize_constraint_dry(fs);
        if (constraint) minimum = constraint->minSize;
        fat_constraint_destroy_dry(constraint);
        fat_close_if_open_dry(fs);
    }
    return minimum;
}

struct ResizeCase {
    const char* name;
    const char* fixture;
    int64_t startShift, lengthShift;
    std::vector<std::pair<std::string, int>> answers;
    int stopAt;  // 0: none; -1: a stop requested before the call; n: at the n-th timer report
};

Record ResizeOn(const std::string& image, FatMode mode, const ResizeCase& c, const Volume& v, int64_t newStart,
                int64_t newLength, const std::string& options = "") {
    return RunFatOn(
        image, v.sectorSize,
        [&](RawDisk& disk, FatOutcome& o) {
            // The engine object resets the process-wide state; then the user's handler is installed.
            std::unique_ptr<CFatEngine> engine = mode == FatMode::Writing ? std::make_unique<CFatEngine>()
                                                                       : std::make_unique<CFatEngineDry>();
            fat_set_exception_handler(ScriptedHandler);
            g_answers = c.answers;
            std::atomic<uint64_t> step{0}, overall{0};
            FatTimer timer{};
            timer.callback = CountReports;
            g_reports = &o.reports;
            g_stopAtReport = c.stopAt;
            if (c.stopAt == -1) g_bStopRequested = 1;
            g_bJobRunning = 1;
            FatDevice* device = disk.device();
            auto resize = mode == FatMode::Writing ? fat_resize_partition : fat_resize_partition_dry;
            o.result = resize(&device, disk.handle(), v.start, v.length, v.start + v.length - 1, newStart, newLength,
                              newStart + newLength - 1, v.sectorSize, &step, &overall, &o.status, &timer);
            fat_set_exception_handler(nullptr);
            o.step = step;
            o.overall = overall;
            // A stop the resize left for its caller: part of the answer.
            o.result += 10 * g_bStopRequested.exchange(0);
            g_bJobRunning = 0;
        },
        options);
}

Record Resize(FatMode mode, const ResizeCase& c, const Volume& v, int64_t newStart, int64_t newLength,
              const std::string& options = "") {
    return ResizeOn(FixturePath(v.fixture + ".img"), mode, c, v, newStart, newLength, options);
}

class FatDryResize : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(FatDryResize, WriteFreeAnswersWhatTheWritingRunAnswers) {
    const ResizeCase& c = GetParam();
    Volume v = LoadVolume(c.fixture);
    const std::string fixture = FixturePath(v.fixture + ".img");
    int64_t newStart = v.start + c.startShift;
    int64_t newLength = v.length + c.lengthShift;
    if (c.lengthShift == kToMinimum) newLength = EngineMinimum(fixture, v);
    if (c.lengthShift == kBelowMinimum) newLength = EngineMinimum(fixture, v) - 1;
    const Record writing = Resize(FatMode::Writing, c, v, newStart, newLength);
    const Record dry = Resize(FatMode::WriteFree, c, v, newStart, newLength);
    // On a disk that refuses every write the write-free run answers the same.
    const Record dryReadOnly = Resize(FatMode::WriteFree, c, v, newStart, newLength, "ro");
    ExpectWroteNothing(dry);
    ExpectWroteNothing(dryReadOnly);
    EXPECT_EQ(dryReadOnly.outcome, dry.outcome);
    // A stop before the first step leaves the flag as it was; a finished or failed run sets it.
    EXPECT_EQ(dry.finishedFlag, dry.outcome.status != 0);
    EXPECT_EQ(dry.outcome, writing.outcome);
    // A stop after the copy began leaves copied clusters in space the old file system does not use.
    if (c.stopAt <= 1) {
        EXPECT_EQ(writing.imageUnchanged, writing.outcome.status != 1);
    }
}

const std::pair<std::string, int> kGoOnWithOtherSizes{"doesn't have expected sizes", FAT_OPTION_IGNORE};

INSTANTIATE_TEST_SUITE_P(
    Table, FatDryResize,
    ::testing::Values(
        ResizeCase{"Fat16Grow", "fatrs16", 0, 40960, {kGoOnWithOtherSizes}, 0},
        ResizeCase{"Fat16ShrinkToMinimum", "fatrs16", 0, kToMinimum, {kGoOnWithOtherSizes}, 0},
        ResizeCase{"Fat16MoveTowardsStart", "fatrs16", -1000, 0, {kGoOnWithOtherSizes}, 0},
        ResizeCase{"Fat16MoveTowardsEndOverlapping", "fatrs16", 30000, 0, {kGoOnWithOtherSizes}, 0},
        ResizeCase{"Fat16MoveFarAndGrow", "fatrs16", 200000, 20000, {kGoOnWithOtherSizes}, 0},
        ResizeCase{"Fat16ToFat32", "fatrs16", 0, 245760, {kGoOnWithOtherSizes}, 0},
        ResizeCase{"Fat32Grow", "fatrs32", 0, 100000, {kGoOnWithOtherSizes}, 0},
        ResizeCase{"Fat32ShrinkToMinimumBecomesFat16",
                   "fatrs32",
                   0,
                   kToMinimum,
                   {kGoOnWithOtherSizes},
                   0},
        ResizeCase{"Fat32MoveTowardsEndOverlapping", "fatrs32", 50000, 0, {kGoOnWithOtherSizes}, 0},
        ResizeCase{"Fat32MoveTowardsStartAndShrink", "fatrs32", -1500, -60000, {kGoOnWithOtherSizes}, 0},
        ResizeCase{"Fat32ToFat16",
                   "fatrs32",
                   0,
                   -98304,
                   {kGoOnWithOtherSizes, {"Would you like to use FAT32?", FAT_OPTION_NO}},
                   0},
        ResizeCase{"Fat32Sector4kShrinkToMinimum",
                   "fatrs32_4k",
                   0,
                   kToMinimum,
                   {kGoOnWithOtherSizes},
                   0},
        ResizeCase{"Fat32Sector4kMoveTowardsEnd", "fatrs32_4k", 40000, 0, {kGoOnWithOtherSizes}, 0},
        ResizeCase{"Fat16Sector4kMoveTowardsEnd", "fatrs16_4k", 30000, 0, {kGoOnWithOtherSizes}, 0},
        ResizeCase{
            "Fat16Sector4kGrowAndMoveTowardsStart", "fatrs16_4k", -200, 20000, {kGoOnWithOtherSizes}, 0},
        ResizeCase{"Fat16FullMoveTowardsEnd", "fatrs16_full", 20000, 0, {kGoOnWithOtherSizes}, 0},
        ResizeCase{"Fat16FullShrinkToMinimum", "fatrs16_full", 0, kToMinimum, {kGoOnWithOtherSizes}, 0},
        // Refusals and stops: nothing is written by either run.
        ResizeCase{"OneSectorBelowTheMinimum", "fatrs16", 0, kBelowMinimum, {}, 0},
        ResizeCase{"EndBeforeStart", "fatrs16", 0, -5000000, {}, 0},
        ResizeCase{"PastTheDisk", "fatrs16", 100000000, 0, {}, 0},
        ResizeCase{"BothTypesFitAndTheUserCancels",
                   "fatrs16",
                   0,
                   40960,
                   {kGoOnWithOtherSizes, {"Would you like to use FAT32?", FAT_OPTION_CANCEL}},
                   0},
        ResizeCase{"OnlyTheOtherTypeFitsAndTheUserCancels",
                   "fatrs16",
                   0,
                   245760,
                   {kGoOnWithOtherSizes, {"can only be resized", FAT_OPTION_CANCEL}},
                   0},
        ResizeCase{"Fat16SizedOtherwiseWithTheDefaultAnswer", "fatrs16_4k", 30000, 0, {}, 0},
        ResizeCase{"StopBeforeTheCall", "fatrs32", 50000, 0, {}, -1},
        ResizeCase{"StopBeforeTheFirstCopiedCluster", "fatrs16_full", 90000, 0, {}, 1},
        ResizeCase{"StopAfterTheCopyBegan", "fatrs16_full", 90000, 0, {}, 6}),
    [](const ::testing::TestParamInfo<ResizeCase>& info) { return std::string(info.param.name); });

// ---- Moves over a disk's old bytes ---------------------------------------------------------------------
// A FAT16 volume whose folder SMALL grew a cluster at a time between its files' data, on a disk whose
// bytes outside the volume's structures are old data. A move puts the folders at places that held
// other bytes, and then rewrites them from what it copied there.
constexpr int64_t kStaleStart = 8192, kStaleLength = 81920;

std::vector<uint8_t> OldBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

std::string Fat16OverOldBytes(const TempDir& dir) {
    const std::string image = dir / "stale.img";
    // Old bytes where the folders are and where the moves put them; holes elsewhere keep it quick.
    const std::vector<uint8_t> old = OldBytes(8 << 20, 1);
    const int fd = ::open(image.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    EXPECT_EQ(::ftruncate(fd, 96 << 20), 0);
    for (const off_t at : {off_t{0}, off_t{48} << 20})
        EXPECT_EQ(::pwrite(fd, old.data(), old.size(), at), static_cast<ssize_t>(old.size()));
    ::close(fd);
    RunCommand("mkfs.fat -F 16 -s 2 --offset " + std::to_string(kStaleStart) + " -h " + std::to_string(kStaleStart) +
               " -n STALE " + ShellQuote(image) + " " + std::to_string(kStaleLength / 2) + " >/dev/null 2>&1");
    const std::string volume = ShellQuote(image + "@@" + std::to_string(kStaleStart * 512));
    WriteWholeFile(dir / "BIG.BIN", OldBytes(300000, 2));
    std::string files;
    for (int i = 0; i < 150; ++i) {
        const std::string name = dir / ("F" + std::to_string(100 + i) + ".BIN");
        WriteWholeFile(name, OldBytes(1500, 10 + i));
        files += " " + ShellQuote(name);
    }
    RunCommand("mcopy -i " + volume + " " + ShellQuote(dir / "BIG.BIN") + " ::/ && mmd -i " + volume +
               " ::/SMALL && mcopy -i " + volume + files + " ::/SMALL/");
    return image;
}

TEST(FatDryPaired, MovesOverOldBytesAnswerWhatTheWritingMoveAnswers) {
    TempDir dir;
    const std::string image = Fat16OverOldBytes(dir);
    const Volume v{"", 512, kStaleStart, kStaleLength};
    const struct {
        const char* name;
        int64_t startShift;
    } cases[] = {{"down by an odd overlapping offset", -1001}, {"far towards the end", 90000}};
    for (const auto& m : cases) {
        SCOPED_TRACE(m.name);
        const ResizeCase c{m.name, "", m.startShift, 0, {kGoOnWithOtherSizes}, 0};
        const int64_t newStart = v.start + m.startShift;
        const Record writing = ResizeOn(image, FatMode::Writing, c, v, newStart, v.length);
        const Record dry = ResizeOn(image, FatMode::WriteFree, c, v, newStart, v.length, "ro");
        ExpectWroteNothing(dry);
        EXPECT_EQ(writing.outcome.status, 1) << writing.outcome.log;
        EXPECT_EQ(dry.outcome, writing.outcome);
    }
}

// ---- Create -------------------------------------------------------------------------------------------
struct CreateCase {
    const char* what;
    const char* name;
    int sectorSize;
    int64_t start, length;
    int32_t code;
    const char* label;
    bool stop;  // a stop requested before the call
};

// An empty sparse disk with room for the case's volume and a few sectors beyond it.
std::string BlankDiskFor(const TempDir& dir, const CreateCase& c) {
    const std::string blank = dir / "blank.img";
    imagefile::NewSparseFile(blank, (c.start + c.length + 8) * c.sectorSize);
    return blank;
}

FatCreateParams CreateParams(const CreateCase& c, RawDisk& disk, FatDevice** device, FatOutcome& o) {
    return FatCreateParams{device,   disk.handle(),
                           c.code,   c.start * c.sectorSize,
                           c.label,  c.start,
                           c.length, c.start + c.length - 1,
                           c.name,   0,
                           &o.step,  &o.overall};
}

Record Create(FatMode mode, const CreateCase& c, const std::string& blank) {
    return RunFatOn(blank, c.sectorSize, [&](RawDisk& disk, FatOutcome& o) {
        FatDevice* device = disk.device();
        CFatEngine writingEngine;
        CFatEngineDry dryEngine;
        if (c.stop) g_bStopRequested = 1;
        g_bJobRunning = 1;
        o.overall = 100;
        const FatCreateParams params = CreateParams(c, disk, &device, o);
        o.result = mode == FatMode::Writing ? writingEngine.CreateFileSystem(params) : dryEngine.CreateFileSystem(params);
        o.status = mode == FatMode::Writing ? writingEngine.CheckClusterSize(params) : dryEngine.CheckClusterSize(params);
        g_bStopRequested = 0;
        g_bJobRunning = 0;
    });
}

// The label of a create reads the new boot sector back. A write-free create leaves the image's old
// bytes there (here: none), so its label step finds no FAT boot sector and ends; the create's result
// does not depend on the label step, so both runs answer alike.
TEST(FatDryPaired, CreateAnswersWhatTheWritingCreateAnswers) {
    const CreateCase cases[] = {
        {"FAT16, automatic", "FAT16", 512, 0, 200000, 1, "", false},
        {"FAT16 by the short name, 8 KB clusters, label", "fat", 512, 2048, 1000000, 16, "DATA", false},
        {"FAT32, automatic, label", "FAT32", 512, 0, 600000, 1, "KORVALUNE01", false},
        {"FAT32, 4 KB clusters, long label", "fat32", 512, 2048, 2100000, 8, "ABCDEFGHIJKL", false},
        {"FAT16 on 4,096-byte sectors", "FAT16", 4096, 256, 90000, 1, "FOUR K", false},
        {"FAT32 on 4,096-byte sectors", "FAT32", 4096, 0, 300000, 2, "TWO", false},
        {"FAT32 too small for 64 KB clusters", "FAT32", 512, 0, 600000, 128, "LABEL", false},
        {"FAT16 too small for any cluster size", "FAT", 512, 0, 20000, 1, "LABEL", false},
        {"cluster size not a power of two", "FAT32", 512, 0, 600000, 3, "", false},
        {"type the engine does not create", "NTFS", 512, 0, 600000, 1, "", false},
        {"a stop before the layout", "FAT32", 512, 0, 600000, 1, "", true},
    };
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string blank = BlankDiskFor(dir, c);
        const Record writing = Create(FatMode::Writing, c, blank);
        const Record dry = Create(FatMode::WriteFree, c, blank);
        ExpectWroteNothing(dry);
        EXPECT_EQ(dry.outcome, writing.outcome);
        EXPECT_EQ(writing.imageUnchanged, writing.outcome.result != 1);
    }
}

// The create's flag form answers as the writing one and, on a write-free engine object, writes nothing.
TEST(FatDryPaired, CreateFlagFormOfTheWriteFreeObjectWritesNothing) {
    const CreateCase cases[] = {
        {"FAT32, automatic, label", "FAT32", 512, 0, 600000, 1, "FLAG", false},
        {"FAT16 too small for any cluster size", "FAT", 512, 0, 20000, 1, "", false},
    };
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string blank = BlankDiskFor(dir, c);
        auto flagOf = [&](FatMode mode) {
            return RunFatOn(blank, c.sectorSize, [&](RawDisk& disk, FatOutcome& o) {
                FatDevice* device = disk.device();
                CFatEngine writingEngine;
                CFatEngineDry dryEngine;
                g_bJobRunning = 1;
                const FatCreateParams params = CreateParams(c, disk, &device, o);
                o.result = mode == FatMode::Writing ? writingEngine.CreateFileSystemFlag(params)
                                                 : dryEngine.CreateFileSystemFlag(params);
                g_bJobRunning = 0;
            });
        };
        const Record writing = flagOf(FatMode::Writing);
        const Record dry = flagOf(FatMode::WriteFree);
        ExpectWroteNothing(dry);
        EXPECT_EQ(dry.outcome, writing.outcome);
        EXPECT_EQ(writing.imageUnchanged, writing.outcome.result != 1);
    }
}

// ---- Volume label ---------------------------------------------------------------------------------------
// The fixtures carry "KVRESIZE" in the root entry and the boot sector(s); a removal also writes the
// boot sector's "NO NAME", and on a volume without a label it finds nothing to write.
TEST(FatDryPaired, LabelAnswersWhatTheWritingLabelAnswers) {
    TempDir dir;
    const Volume fat32 = LoadVolume("fatrs32");
    const std::string unlabelled = imagefile::CopyOf(dir, "fatrs32.img", "unlabelled.img");
    {
        RawDisk disk(unlabelled, fat32.sectorSize);
        CFatEngine engine;
        ASSERT_EQ(engine.SetVolumeLabel(disk.handle(), fat32.start * fat32.sectorSize, "FAT32", "", fat32.sectorSize),
                  1);
    }
    const struct {
        const char* fixture;
        std::string image;  // empty: the fixture's
        const char* name;
        const char* label;
        int32_t sectorSize;  // 0: the volume's
        bool writes;
    } cases[] = {
        {"fatrs16", "", "FAT16", "NEW LABEL", 0, true},   {"fatrs16", "", "fat", "NEW LABEL", 0, true},
        {"fatrs32", "", "Fat32", "NEW LABEL", 0, true},   {"fatrs32_4k", "", "FAT32", "NEW LABEL", 0, true},
        {"fatrs16_4k", "", "FAT16", "NEW LABEL", 0, true}, {"fatrs16", "", "FAT16", "", 0, true},
        {"fatrs32_4k", "", "FAT32", "", 0, true},         {"fatrs32", unlabelled, "FAT32", "", 0, false},
        {"fatrs32", unlabelled, "FAT32", "NEW LABEL", 0, true},
        {"fatrs16", "", "NTFS", "NEW LABEL", 0, false},   {"fatrs16", "", "FAT32", "NEW LABEL", 0, false},
        {"fatrs16", "", "FAT16", "NEW LABEL", 1000, false}, {"fatrs16", "", "FAT16", "NEW LABEL", 65536, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + (c.image.empty() ? "" : " unlabelled") + " as " + c.name + ", label '" +
                     c.label + "'");
        Volume v = LoadVolume(c.fixture);
        auto label = [&](FatMode mode) {
            const std::string image = c.image.empty() ? FixturePath(v.fixture + ".img") : c.image;
            return RunFatOn(image, v.sectorSize, [&](RawDisk& disk, FatOutcome& o) {
                CFatEngine writingEngine;
                CFatEngineDry dryEngine;
                int32_t sectorSize = c.sectorSize ? c.sectorSize : v.sectorSize;
                int64_t offset = v.start * v.sectorSize;
                o.result = mode == FatMode::Writing
                               ? writingEngine.SetVolumeLabel(disk.handle(), offset, c.name, c.label, sectorSize)
                               : dryEngine.SetVolumeLabel(disk.handle(), offset, c.name, c.label, sectorSize);
            });
        };
        const Record writing = label(FatMode::Writing);
        const Record dry = label(FatMode::WriteFree);
        ExpectWroteNothing(dry);
        EXPECT_EQ(dry.outcome, writing.outcome);
        EXPECT_EQ(writing.imageUnchanged, !c.writes);
    }
}

// Within a write-free run the label's writes are read back: the boot sector and its backup hold
// the new label, also where boot and backup share one disk sector (a FAT32 of
// 512-byte sectors on a disk of 4,096-byte ones), so the backup's write keeps the boot sector's.
TEST(FatDryPaired, AWriteFreeLabelRunReadsBackBothBootLabels) {
    const struct {
        const char* what;
        std::string image;
        int diskSector;
        int64_t offset;
    } cases[] = {
        {"fatrs32", FixturePath("fatrs32.img"), 512, LoadVolume("fatrs32").start * 512},
        {"fatrs32_4k", FixturePath("fatrs32_4k.img"), 4096, LoadVolume("fatrs32_4k").start * 4096},
        {"512-byte sectors on a 4,096-byte disk", "", 4096, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string image = c.image;
        if (image.empty()) image = WriteVolume(dir, Fat32SpecFor4kDisk(80000));
        const std::string before = imagefile::Fingerprint(image);
        RawDisk disk(image, c.diskSector, "ro");
        FatWriteFreeScope run;
        CFatEngineDry engine;
        ASSERT_EQ(engine.SetVolumeLabel(disk.handle(), c.offset, "FAT32", "NEW LABEL", c.diskSector), 1);
        // What the run reads now, through the device layer that kept its writes.
        std::vector<uint8_t> head(64 * 1024);
        ASSERT_EQ(fat_handle_read_bytes(disk.handle(), c.offset, head.data(), head.size(), c.diskSector),
                  static_cast<int64_t>(head.size()));
        const int64_t bytesPerSector = fat_get16(head.data(), fatboot::kBytesPerSector);
        const int64_t backup = fat_get16(head.data(), fatboot::kFat32BackupBoot) * bytesPerSector;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(head.data()) + fatboot::kFat32Label, 11), "NEW LABEL  ");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(head.data()) + backup + fatboot::kFat32Label, 11),
                  "NEW LABEL  ");
        EXPECT_EQ(imagefile::Fingerprint(image), before);
    }
}

// ---- Consistency check ----------------------------------------------------------------------------------
TEST(FatDryPaired, CheckAnswersWhatTheWritingCheckAnswers) {
    TempDir dir;
    // An 80 MiB FAT16 with 8 KiB clusters, where the engine would choose 2 KiB.
    std::string otherSizes = dir / "other.img";
    RunCommand("mkfs.fat -F 16 -s 16 -C " + ShellQuote(otherSizes) + " 81920 >/dev/null 2>&1");
    // A FAT32 whose information sector's free count is stale.
    Volume fat32 = LoadVolume("fatrs32");
    std::string stale = imagefile::CopyOf(dir, "fatrs32.img", "stale.img");
    PatchFile(stale, (fat32.start + 1) * 512 + 488, {0x10, 0x00, 0x00, 0x00});
    const struct {
        const char* what;
        std::string image;
        Volume v;
    } cases[] = {
        {"fatrs16", FixturePath("fatrs16.img"), LoadVolume("fatrs16")},
        {"fatrs32", FixturePath("fatrs32.img"), fat32},
        {"fatrs32_4k", FixturePath("fatrs32_4k.img"), LoadVolume("fatrs32_4k")},
        {"fatrs16_full", FixturePath("fatrs16_full.img"), LoadVolume("fatrs16_full")},
        {"FAT16 of other sizes", otherSizes, Volume{"", 512, 0, 163840}},
        {"stale free count", stale, fat32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto check = [&](FatMode mode) {
            return RunFatOn(c.image, c.v.sectorSize, [&](RawDisk& disk, FatOutcome& o) {
                CFatEngineDry engine;
                FatRegion region = disk.Region(c.v.start, c.v.length);
                FatFileSystem* fs = fat_fs_alloc(&region);
                o.result = mode == FatMode::Writing ? fat_check_volume(fs, 0, region) : fat_check_dry(fs, 0, region);
                o.step = g_u64CheckDone;
                o.overall = g_u64CheckTotal;
            });
        };
        const Record writing = check(FatMode::Writing);
        const Record dry = check(FatMode::WriteFree);
        ExpectWroteNothing(dry);
        ExpectWroteNothing(writing);
        EXPECT_EQ(dry.outcome, writing.outcome);
    }
}

// ---- Open test and size measurements ------------------------------------------------------------------
TEST(FatDryPaired, OpenTestAndSizeMeasurementsAnswerAsTheEngine) {
    const struct {
        const char* fixture;
        bool opens;
    } fixtures[] = {{"fatrs16", true},     {"fatrs32", true},     {"fatrs32_4k", true},   {"fatrs16_4k", true},
                    {"fatrs16_full", true}, {"fatsz16_s1", true},  {"fatsz16_s4", true},   {"fatsz16_s32", true},
                    {"fatsz32_s1", true},  {"fatsz32_s8", true},  {"fatsz32_s16", true},  {"fat16_basic", true},
                    {"fat32_basic", true}, {"fat12", false},      {"fatsz12", false}};
    for (const auto& [fixture, opens] : fixtures) {
        SCOPED_TRACE(fixture);
        Volume v = LoadVolume(fixture);
        if (v.length == 0) {  // a volume image: the volume is the whole file
            struct stat st {};
            ASSERT_EQ(::stat(FixturePath(v.fixture + ".img").c_str(), &st), 0);
            v.length = st.st_size / v.sectorSize;
        }
        auto measure = [&](auto& engine) {
            return RunFatOn(FixturePath(v.fixture + ".img"), v.sectorSize, [&](RawDisk& disk, FatOutcome& o) {
                FatDevice* device = disk.device();
                int64_t offset = v.start * v.sectorSize;
                int64_t size = -1;
                bool opens = engine.CanOpen(&device, disk.handle(), v.start, v.length, v.start + v.length - 1, 0);
                bool beside =
                    engine.CanOpen(&device, disk.handle(), v.start + 1, v.length - 1, v.start + v.length - 1, 0);
                int64_t used = engine.ReadFileSystemSize(disk.handle(), 0, offset, v.sectorSize, &size);
                o.questions = {std::to_string(opens),
                               std::to_string(beside),
                               std::to_string(used),
                               std::to_string(size),
                               std::to_string(engine.CalcMinSizeFat32(device, disk.handle(), offset,
                                                                      used * v.sectorSize, v.start, v.length)),
                               std::to_string(engine.CalcMinSizeFat16(device, disk.handle(), offset,
                                                                      used * v.sectorSize, used, v.start, v.length))};
                o.result = opens;
            });
        };
        CFatEngine writingEngine;
        const Record writing = measure(writingEngine);
        CFatEngineDry dryEngine;
        const Record dry = measure(dryEngine);
        ExpectWroteNothing(dry);
        EXPECT_EQ(dry.outcome, writing.outcome);
        EXPECT_EQ(dry.outcome.result, opens ? 1 : 0);
    }
}

}  // namespace
