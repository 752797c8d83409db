// Stop requests at the stop tests of the FAT resize and move, writing and write-free: each run ends
// at the test where the stop was raised, both runs end alike (result, status, log, progress), the
// write-free run leaves its image as it was, and after the writing run the old file system is whole
// at its old place (fsck.fat finds nothing, every file reads back) whatever had been written.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../fat/fat_test_util.h"
#include "fs/dryrun/fat/FatEngineDry.h"
#include "fs/dryrun/fat/FatLibDry.h"
#include "fs/fat/FatEngine.h"
#include "fs/ntfs/image_file_support.h"

using namespace testsupport;
using namespace fattest;

namespace {

// A stop request raised at the n-th stop test (0: none).
int g_stopAt = 0, g_stopTests = 0;
void StopProbe() {
    if (++g_stopTests == g_stopAt) g_bStopRequested = 1;
}

// Stop tests of the driver and of the resize before and after the cluster copy; the copy's own, one
// per transfer buffer, lie between them.
constexpr int kDriver = 4, kCoreBeforeCopy = 1, kCoreAfterCopy = 6;

// The fixtures' sizes differ from what their type suggests; the resize asks whether to go on.
int GoOnWithOtherSizes(const FatException* exception) {
    return std::string(exception->text).find("doesn't have expected sizes") != std::string::npos
               ? FAT_OPTION_IGNORE
               : FAT_OPTION_UNHANDLED;
}

struct Outcome {
    int result = -1;
    int32_t status = -1;
    std::string log;
    uint64_t step = 0, overall = 0;
    int stopRequested = -1, jobRunning = -1, stopTests = 0;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "result " << o.result << " status " << o.status << " step " << o.step << " overall " << o.overall
        << " stop " << o.stopRequested << " running " << o.jobRunning << " stop tests " << o.stopTests
        << "\nlog: " << o.log;
}

enum class Mode { Writing, WriteFree };

struct StopCase {
    const char* name;
    const char* fixture;
    int64_t startShift, lengthShift;
    int copyStopTests;  // the copy's: one per transfer buffer that holds clusters to copy
    bool driverStops;   // also the driver's stop tests
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

// Every stop test a run of the case passes, in order: the driver's, the resize's before the copy,
// the copy's and the resize's after it.
int AllStopTestsOf(const StopCase& c) { return kDriver + kCoreBeforeCopy + c.copyStopTests + kCoreAfterCopy; }

struct Run {
    Outcome outcome;
    bool imageUnchanged = false;
    uint64_t diskWrites = 0;
    bool finished = false;  // dry_run_finished after the run
};

// The resize of a case on a fresh copy of its fixture with a stop at the n-th stop test; after a
// writing run that changed the image, the old file system is checked at its old place.
Run ResizeWithStopAt(Mode mode, const StopCase& c, int n) {
    const Volume v = LoadVolume(c.fixture);
    TempDir dir;
    const std::string image = dir / "disk.img";
    imagefile::CopyImage(FixturePath(v.fixture + ".img"), image);
    const std::string before = imagefile::Fingerprint(image);
    Run run;
    const uint64_t writesBefore = fat_disk_write_count();
    {
        RawDisk disk(image, v.sectorSize, mode == Mode::WriteFree ? "ro" : "");
        std::unique_ptr<CFatEngine> engine =
            mode == Mode::Writing ? std::make_unique<CFatEngine>() : std::make_unique<CFatEngineDry>();
        fat_set_exception_handler(GoOnWithOtherSizes);
        ClearEngineLog();
        dry_run_finished = 0;
        g_stopAt = n;
        g_stopTests = 0;
        fat_set_resize_stop_probe(StopProbe);
        g_bStopRequested = 0;
        g_bJobRunning = 1;
        std::atomic<uint64_t> step{0}, overall{0};
        FatDevice* device = disk.device();
        const int64_t newStart = v.start + c.startShift, newLength = v.length + c.lengthShift;
        auto resize = mode == Mode::Writing ? fat_resize_partition : fat_resize_partition_dry;
        Outcome& o = run.outcome;
        o.result = resize(&device, disk.handle(), v.start, v.length, v.start + v.length - 1, newStart, newLength,
                          newStart + newLength - 1, v.sectorSize, &step, &overall, &o.status, nullptr);
        fat_set_resize_stop_probe(nullptr);
        fat_set_exception_handler(nullptr);
        o.log = EngineLog();
        o.step = step;
        o.overall = overall;
        o.stopRequested = g_bStopRequested.exchange(0);
        o.jobRunning = g_bJobRunning.exchange(0);
        o.stopTests = g_stopTests;
    }
    run.imageUnchanged = imagefile::Fingerprint(image) == before;
    run.diskWrites = fat_disk_write_count() - writesBefore;
    run.finished = dry_run_finished != 0;
    if (mode == Mode::Writing && n > 0 && !run.imageUnchanged) {
        std::string quiet;
        EXPECT_EQ(FsckAt(image, v.sectorSize, v.start, v.length, &quiet).status, 0) << quiet;
        EXPECT_EQ(VolumeFiles(image, v.start * v.sectorSize), ManifestFiles(v.fixture));
    }
    return run;
}

// A run without a stop (write-free, so nothing is written) passes every stop test of the case, no
// more and no fewer: a stop test lost or added shows here.
void ExpectAllStopTestsPassed(const StopCase& c) {
    const Run run = ResizeWithStopAt(Mode::WriteFree, c, 0);
    ASSERT_EQ(run.outcome.status, 1) << run.outcome.log;
    ASSERT_EQ(run.outcome.stopTests, AllStopTestsOf(c)) << "stop tests of the resize";
}

// Both runs stopped at the n-th stop test: alike, stopped there, nothing written by the write-free
// run. Stops of the driver (the first four) give status 0, those of the resize itself status 2.
void ExpectStoppedAlike(const StopCase& c, int n) {
    SCOPED_TRACE(std::string(c.name) + ", stop test " + std::to_string(n));
    const Run writing = ResizeWithStopAt(Mode::Writing, c, n);
    const Run dry = ResizeWithStopAt(Mode::WriteFree, c, n);
    EXPECT_EQ(dry.outcome, writing.outcome);
    EXPECT_TRUE(dry.imageUnchanged);
    EXPECT_EQ(dry.diskWrites, 0u);
    EXPECT_EQ(dry.finished, dry.outcome.status != 0);
    const Outcome& o = writing.outcome;
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.status, n <= kDriver ? 0 : 2);
    EXPECT_EQ(o.log, "");
    EXPECT_EQ(o.stopRequested, 0);
    EXPECT_EQ(o.jobRunning, 0);
    EXPECT_EQ(o.stopTests, n);
}

}  // namespace

class FatDryStopAtEachTest : public ::testing::TestWithParam<StopCase> {};

// Every stop test outside the copy, where the resize keeps the old structures, copies clusters
// into space the old file system does not use, and writes the new FATs, root area, reserved sectors
// and boot sector over the old ones (a grow at the same start, a move over the old place, a
// conversion to FAT32). The driver's four come before anything the cases differ in: taken on the
// first case alone.
TEST_P(FatDryStopAtEachTest, EndsBothRunsAlike) {
    const StopCase& c = GetParam();
    if (c.driverStops)
        for (int n = 1; n <= kDriver; ++n) ExpectStoppedAlike(c, n);
    ASSERT_NO_FATAL_FAILURE(ExpectAllStopTestsPassed(c));
    const int total = AllStopTestsOf(c);
    ExpectStoppedAlike(c, kDriver + kCoreBeforeCopy);
    for (int n = total - kCoreAfterCopy + 1; n <= total; ++n) ExpectStoppedAlike(c, n);
}

INSTANTIATE_TEST_SUITE_P(Resize, FatDryStopAtEachTest,
                         ::testing::Values(StopCase{"Fat32Grow", "fatrs32", 0, 100000, 1, true},
                                           StopCase{"Fat16MoveOverTheOldPlace", "fatrs16", 30000, 0, 1, false},
                                           StopCase{"Fat16ToFat32", "fatrs16", 0, 245760, 1, false}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// The copy's stop test, once per transfer buffer: at the first, one between and the last, when
// buffers were already written to their new places.
TEST(FatDryStop, AStopAtTheCopysStopTestsEndsBothRunsAlike) {
    // About 34.5 MiB of clusters to copy, in transfer buffers of 512 KiB.
    const StopCase c{"Fat16FullMovedPastItsOldEnd", "fatrs16_full", 90000, 0, 69, false};
    ASSERT_NO_FATAL_FAILURE(ExpectAllStopTestsPassed(c));
    const int first = kDriver + kCoreBeforeCopy + 1, last = first + c.copyStopTests - 1;
    for (int n : {first, (first + last) / 2, last}) ExpectStoppedAlike(c, n);
}
