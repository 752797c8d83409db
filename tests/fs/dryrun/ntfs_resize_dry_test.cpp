// The write-free resize and move paired with the engine over the engine's own resize and move tables:
// the writing operation on a copy, the write-free one on an identical read-only copy. The write-free
// run leaves its image byte for byte as it was, sends no write to a disk and ends with the job state
// of the writing run (result, status, minimum, log, step text, preparing flag, progress counters).
// The measuring operations give the engine's answers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../ntfs/fragmented_mft_volume.h"
#include "../ntfs/mft_extents_volume.h"
#include "../ntfs/ntfs_resize_support.h"
#include "fs/dryrun/DryRun.h"
#include "fs/dryrun/WriteFreeRun.h"
#include "fs/dryrun/ntfs/NtfsResizeDry.h"
#include "fs/dryrun/ntfs/NtfsToolDry.h"
#include "fs/ntfs/NtfsTool.h"
#include "support/progress_pauses.h"

using namespace resizetest;

namespace {

constexpr int64_t kResizeDryLead = 1 << 20;
constexpr uint8_t kUnset = 7;  // dry_run_finished before a run, so a run that leaves it alone shows

// The job state an engine run leaves behind.
struct JobOutcome {
    int64_t ret = 0;
    int status = -1;
    uint32_t minimum = 0;
    int64_t outSize = 0;
    std::string log, stepText;
    int errorOccurred = 0, preparing = 0, stopRequested = 0, jobRunning = 0;
    uint64_t stepTotal = 0, overallTotal = 0, stepDone = 0, overallDone = 0;
    bool operator==(const JobOutcome&) const = default;
};

void PrintTo(const JobOutcome& o, std::ostream* os) {
    *os << "ret " << o.ret << " status " << o.status << " minimum " << o.minimum << " outSize " << o.outSize
        << " error " << o.errorOccurred << " preparing " << o.preparing << " stop " << o.stopRequested << " running "
        << o.jobRunning << " totals " << o.stepTotal << '/' << o.overallTotal << " done " << o.stepDone << '/'
        << o.overallDone << " step text '" << o.stepText << "'\nlog: " << o.log;
}

void ResetJob() {
    ResetJobState();
    g_u64StepTotal = g_u64OverallTotal = g_u64StepDone = g_u64OverallDone = 0;
    g_bStepPreparing = 0;
    if (g_pszStepStatus) g_pszStepStatus[0] = 0;
    dry_run_finished = kUnset;
}

void TakeJobState(JobOutcome* o) {
    o->log = g_strEngineLog.Get();
    o->stepText = g_pszStepStatus ? g_pszStepStatus : "";
    o->errorOccurred = g_bErrorOccurred;
    o->preparing = g_bStepPreparing;
    o->stopRequested = g_bStopRequested;
    o->jobRunning = g_bJobRunning;
    o->stepTotal = g_u64StepTotal;
    o->overallTotal = g_u64OverallTotal;
    o->stepDone = g_u64StepDone;
    o->overallDone = g_u64OverallDone;
}

// A stop request raised at the n-th stop test of a driver (0: none).
int g_stopAt = 0, g_stopTests = 0;
void StopProbe() {
    if (++g_stopTests == g_stopAt) g_bStopRequested = 1;
}
struct StopAt {
    explicit StopAt(int n) {
        g_stopAt = n;
        g_stopTests = 0;
        ntfs_set_driver_stop_probe(StopProbe);
    }
    ~StopAt() { ntfs_set_driver_stop_probe(nullptr); }
};

// One run of an operation on a disk of its own.
struct PairRun {
    JobOutcome job;
    bool diskUnchanged = false;
    uint64_t diskWrites = 0;
    int finished = kUnset;
};

enum class ResizeMode { kWriting, kWriteFree };
const ResizeMode kModes[] = {ResizeMode::kWriting, ResizeMode::kWriteFree};
const char* Name(ResizeMode mode) { return mode == ResizeMode::kWriting ? "writing" : "write-free"; }

// The disk of a run: the write-free run's copy is read-only, so a write that got through would fail.
struct DiskSpec {
    const char* fixture;
    uint32_t bytesPerSector;
    int64_t lead, tail;
    std::string options;  // failread ranges and the like
};

using Operation = std::function<void(ResizeMode, VolumeOnDisk&, JobOutcome*)>;

// One operation on an open disk, with the job state, writes and dry_run_finished it leaves.
PairRun RunOnOpen(ResizeMode mode, VolumeOnDisk& disk, const Operation& operation) {
    PairRun run;
    ResetJob();
    const uint64_t writesBefore = ntfs_disk_write_count();
    operation(mode, disk, &run.job);
    run.diskWrites = ntfs_disk_write_count() - writesBefore;
    TakeJobState(&run.job);
    run.finished = dry_run_finished;
    return run;
}

PairRun RunResizeOn(ResizeMode mode, const DiskSpec& spec, const Operation& operation) {
    VolumeOnDisk disk(spec.fixture, spec.bytesPerSector, spec.lead, spec.tail,
                      spec.options + (mode == ResizeMode::kWriteFree ? ",ro" : ""));
    const std::string before = disk.Snapshot();
    PairRun run = RunOnOpen(mode, disk, operation);
    disk.Close();
    run.diskUnchanged = disk.Unchanged(before);
    return run;
}

// An operation that only reads, in both modes on one read-only disk: {writing run, write-free run}.
std::array<PairRun, 2> RunReadingPair(const DiskSpec& spec, const Operation& operation) {
    VolumeOnDisk disk(spec.fixture, spec.bytesPerSector, spec.lead, spec.tail, spec.options + ",ro");
    const std::string before = disk.Snapshot();
    std::array<PairRun, 2> runs = {RunOnOpen(ResizeMode::kWriting, disk, operation),
                                   RunOnOpen(ResizeMode::kWriteFree, disk, operation)};
    disk.Close();
    runs[0].diskUnchanged = runs[1].diskUnchanged = disk.Unchanged(before);
    return runs;
}

// The resize as the executors call it: growing with the new size as the device size, shrinking with
// the current one; the write-free run inside its tool object.
Operation ResizeTo(int64_t newSectors, uint32_t sectorsPerCluster, int64_t offsetOverride = -1) {
    return [=](ResizeMode mode, VolumeOnDisk& disk, JobOutcome* o) {
        const int64_t current = disk.volumeSectors();
        const bool grow = newSectors > current;
        const int64_t offset = offsetOverride >= 0 ? offsetOverride : disk.offset();
        const auto call = mode == ResizeMode::kWriting ? ntfs_resize : ntfs_resize_dry;
        CNtfsTool tool;
        CNtfsToolDry toolDry;
        o->ret = call(disk.handle(), 0, offset, static_cast<int64_t>(disk.DiskSectors()), grow ? newSectors : current,
                      current, newSectors, sectorsPerCluster, disk.bytesPerSector(), grow ? 0 : 1, &o->minimum,
                      &o->outSize, nullptr, &g_u64StepDone, &g_u64OverallDone, &o->status);
    };
}

// oldShift places the old start that many bytes from the volume's start.
Operation MoveBy(int64_t moveBytes, uint32_t sectorsPerCluster, int64_t oldShift = 0) {
    return [=](ResizeMode mode, VolumeOnDisk& disk, JobOutcome* o) {
        const int64_t oldStart = (disk.offset() + oldShift) / disk.bytesPerSector();
        const int64_t newStart = (disk.offset() + oldShift + moveBytes) / disk.bytesPerSector();
        const auto call = mode == ResizeMode::kWriting ? ntfs_move : ntfs_move_dry;
        CNtfsTool tool;
        CNtfsToolDry toolDry;
        g_u64StepDone = 0;
        o->ret = call(disk.handle(), newStart, oldStart, disk.bytesPerSector(), sectorsPerCluster, &g_u64StepDone,
                      nullptr, &g_u64OverallDone, disk.volumeSectors());
    };
}

// The write-free run answers what the writing run answers and changes nothing.
void ExpectPaired(const PairRun& writing, const PairRun& dry, bool writes, int finished) {
    EXPECT_EQ(dry.job, writing.job);
    EXPECT_EQ(writing.diskUnchanged, !writes);
    EXPECT_TRUE(dry.diskUnchanged);
    EXPECT_EQ(dry.diskWrites, 0u);
    EXPECT_EQ(dry.finished, finished);
    EXPECT_EQ(writing.finished, kUnset);
}

struct ResizePair {
    const char* name;
    DiskSpec disk;
    uint32_t sectorsPerCluster;
    int64_t newBytes;  // 0: the volume's own size plus delta sectors
    int64_t deltaSectors;
    int status;
    const char* message;  // a line the log holds, or nullptr
    bool writes;          // whether the writing run changes its disk
};

PairRun RunResize(ResizeMode mode, const ResizePair& c) {
    return RunResizeOn(mode, c.disk, [&](ResizeMode m, VolumeOnDisk& disk, JobOutcome* o) {
        const int64_t newSectors =
            c.newBytes ? c.newBytes / c.disk.bytesPerSector : disk.volumeSectors() + c.deltaSectors;
        ResizeTo(newSectors, c.sectorsPerCluster)(m, disk, o);
    });
}

const DiskSpec k4k{"ntfs_resize4k", 512, kResizeDryLead, 16 << 20, ""};
const DiskSpec k64k{"ntfs_resize64k", 512, kResizeDryLead, 16 << 20, ""};
const DiskSpec kSectors4k{"ntfs_resize_s4k", 4096, kResizeDryLead, 16 << 20, ""};
const DiskSpec kFull{"ntfs_full", 512, kResizeDryLead, 1 << 20, ""};

DiskSpec FailingRead(int64_t firstSector, int64_t lastSector, int64_t tail = 0) {
    const int64_t base = kResizeDryLead / 512;
    return {"ntfs_resize4k", 512, kResizeDryLead, tail,
            ",failread=" + std::to_string(base + firstSector) + "-" + std::to_string(base + lastSector)};
}

}  // namespace

namespace {

// Each case written on a copy and write-free on another: the answers are alike.
void ExpectResizesPaired(std::initializer_list<ResizePair> cases) {
    for (const ResizePair& c : cases) {
        SCOPED_TRACE(c.name);
        const PairRun writing = RunResize(ResizeMode::kWriting, c);
        const PairRun dry = RunResize(ResizeMode::kWriteFree, c);
        ExpectPaired(writing, dry, c.writes, 1);
        EXPECT_EQ(writing.job.status, c.status) << writing.job.log;
        EXPECT_EQ(writing.job.ret, c.status == 1 ? 0 : -1);
        if (c.message) {
            EXPECT_NE(writing.job.log.find(c.message), std::string::npos) << writing.job.log;
        }
    }
}

}  // namespace

// Grows, refusals, nothing-to-do forms and read failures. An unreadable $Bitmap cluster fails the scan
// in both modes; it is never counted as free.
TEST(NtfsResizeDry, PairedWithTheEngineOnGrowsAndRefusals) {
    const testsupport::ProgressPausesSkipped skipped;
    ExpectResizesPaired({
        {"grow, 4 KiB clusters", k4k, 8, 40 << 20, 0, 1, nullptr, true},
        {"grow, 64 KiB clusters", k64k, 128, 72 << 20, 0, 1, nullptr, true},
        {"same size", k4k, 8, 0, 0, 1, "Nothing to do: NTFS volume size is already OK.", false},
        {"less than a cluster larger", k4k, 8, 0, 7, 1, "Nothing to do: NTFS volume size is already OK.", false},
        {"one cluster larger", k4k, 8, 0, 8, 1, nullptr, true},
        {"full volume", kFull, 8, 0, -800, 2, "Volume is full.  To shrink it, delete unused files.", false},
        {"below the data", k4k, 8, 0, -50000, 2, "check resize constraints error.", false},
        {"no cluster size", k4k, 0, 18 << 20, 0, 2, "Invalid arguments passed.\n", false},
        {"$Bitmap unreadable", FailingRead(1031 * 8, 1031 * 8), 8, 18 << 20, 0, 2,
         "Check cluster allocation error. please click MENU 'Partition - Check file system'", false},
        // $LogFile (clusters 4096..4607) is read whole before it is filled; only the dirty mark was
        // written when the read fails.
        {"$LogFile's last cluster unreadable", FailingRead(4607 * 8, 4607 * 8 + 7, 16 << 20), 8, 40 << 20, 0, 2,
         "Prepare volume fix up error.", true},
    });
}

// Shrinks that relocate clusters and rewrite records, $BadClus, $Bitmap and the boot sector: no later
// step reads what an earlier one wrote in a way its answers show, so the two runs end alike. A source
// cluster that cannot be read fails both before either writes.
TEST(NtfsResizeDry, PairedWithTheEngineOnShrinks) {
    ExpectResizesPaired({
        {"shrink moves the tail", k4k, 8, 18 << 20, 0, 1, nullptr, true},
        {"shrink, 64 KiB clusters", k64k, 128, 24 << 20, 0, 1, nullptr, true},
        {"shrink, 4 KiB sectors", kSectors4k, 1, 18 << 20, 0, 1, nullptr, true},
        // Found before the first write: neither run changes its disk.
        {"relocation source unreadable", FailingRead(6420 * 8, 6420 * 8), 8, 18 << 20, 0, 2,
         "Relocating inodes error.", false},
    });
}

// The last cluster in use is the first cluster past the new end: both modes count it and move it,
// and the shrunk volume keeps every file (a scan limit one cluster above the relocation's would count
// nothing there and skip the relocation).
TEST(NtfsResizeDry, AClusterRightAtTheNewEndIsMoved) {
    int64_t last = -1;
    {
        VolumeOnDisk disk("ntfs_resize4k", 512, kResizeDryLead, 0);
        NtfsVolumeRecord* vol = ntfs_mount_volume_dry(disk.handle(), kResizeDryLead);
        ASSERT_NE(vol, nullptr);
        NtfsClusterScanDry scan;
        ASSERT_EQ(ntfs_scan_cluster_allocation_dry(vol, &scan, ntfs_bitmap_clusters, kResizeDryLead, 0, 0), 0);
        for (int64_t c = 0; c < vol->clusterCount; ++c)
            if (ntfs_test_bit_dry(scan.bitmap.bytes, c) == 1) last = c;
        ntfs_bitmap_release_dry(&scan.bitmap);
        ntfs_unmount_volume_dry(vol, kResizeDryLead);
    }
    ASSERT_GT(last, 0);
    const int64_t newSectors = (last + 1) * 8;
    const Operation shrink = [&](ResizeMode mode, VolumeOnDisk& disk, JobOutcome* o) {
        ResizeTo(newSectors, 8)(mode, disk, o);
        if (mode != ResizeMode::kWriting) return;
        const std::string volume = disk.Extract(disk.offset(), newSectors * 512);
        EXPECT_TRUE(VolumeIsConsistent(volume));
        EXPECT_EQ(FileHashes(volume), disk.hashes());
    };
    const PairRun writing = RunResizeOn(ResizeMode::kWriting, k4k, shrink);
    const PairRun dry = RunResizeOn(ResizeMode::kWriteFree, k4k, shrink);
    ExpectPaired(writing, dry, true, 1);
    EXPECT_EQ(writing.job.status, 1) << writing.job.log;
    EXPECT_EQ(writing.job.stepTotal, 8u) << "the one cluster to move, in sectors";
}

// $MFT's extents past the new end move in the backward passes: the write-free run reads the records
// back through $MFT's new runs from what it kept, and answers as the writing run.
TEST(NtfsResizeDry, AShrinkThatMovesMftExtentsAnswersAsTheWritingRun) {
    const std::string& image = fragmentedmft::FragmentedMftImage();
    ASSERT_FALSE(image.empty());
    const DiskSpec fragmented{image.c_str(), 512, kResizeDryLead, 0, ""};
    ExpectResizesPaired({{"below $MFT's tail", fragmented, fragmentedmft::kSectorsPerCluster, 8 << 20, 0, 1, nullptr,
                          true}});
}

// $MFT's data in three attribute records that the backward passes meet out of VCN order: a shrink
// that takes two sweeps, and one that fails the sanity check on a leftover extent record once the
// forward pass has moved data (the writing run then gives $Bitmap's bits and $MFTMirr's place back),
// answer in both modes alike.
TEST(NtfsResizeDry, ShrinksOverMftExtentRecordsAnswerAsTheWritingRun) {
    TempDir dir;
    const std::string stray = mftextents::WithStrayMftExtent(dir, 2000);
    const uint32_t spc = mftextents::kSectorsPerCluster;
    ExpectResizesPaired({
        {"two sweeps", {mftextents::kFixture, 512, kResizeDryLead, 0, ""}, spc, 16 << 20, 0, 1, nullptr, true},
        {"a leftover extent", {stray.c_str(), 512, kResizeDryLead, 0, ""}, spc, 16 << 20, 0, 2,
         "Sanity check failed!  Highest_vcn = 1999. Please report! ", true},
    });
}

// A stop request at each of the driver's 13 stop tests, on a shrink that moves file data, $MFT's
// extents and $MFTMirr, and on a grow: both runs return 0 with status 0, clear the stop and busy
// flags and end with the same job state; the write-free run changes nothing and clears
// dry_run_finished. A stop once the volume was changed leaves it whole, at its old size with the
// data moved below the new end (the last stop: at its new size); ntfsresize and ntfsfix accept it
// and every file reads as before.
TEST(NtfsResizeDry, AStopAtEachStopTestEndsBothRunsAlike) {
    const std::string& image = fragmentedmft::FragmentedMftImage();
    ASSERT_FALSE(image.empty());
    constexpr int kFirstAfterAWrite = 9, kAfterTheBootSector = 13;
    const struct {
        const char* name;
        DiskSpec disk;
        uint32_t sectorsPerCluster;
        int64_t newSectors;
        bool movesData;  // the files' bytes are worth reading back
    } cases[] = {
        {"shrink below $MFT's tail", {image.c_str(), 512, kResizeDryLead, 0, ""}, fragmentedmft::kSectorsPerCluster, 8 << 11,
         true},
        {"grow", k4k, 8, 40 << 11, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Operation resize = ResizeTo(c.newSectors, c.sectorsPerCluster);
        int n = 1;
        for (;; ++n) {
            SCOPED_TRACE(n);
            PairRun writing, dry;
            {
                StopAt stop(n);
                writing = RunResizeOn(ResizeMode::kWriting, c.disk, [&](ResizeMode mode, VolumeOnDisk& disk, JobOutcome* o) {
                    resize(mode, disk, o);
                    if (g_stopTests < n || n < kFirstAfterAWrite) return;
                    const int64_t sectors = n >= kAfterTheBootSector ? c.newSectors : disk.volumeSectors();
                    // Marked for a check only once the resize is done, as after any resize.
                    NtfsVolumeRecord* vol = ntfs_mount_volume(disk.handle(), disk.offset());
                    ASSERT_NE(vol, nullptr);
                    EXPECT_EQ(vol->volumeFlags & 1, n >= kAfterTheBootSector ? 1u : 0u);
                    ntfs_unmount_volume(vol, disk.offset());
                    const std::string volume = disk.Extract(disk.offset(), sectors * 512);
                    EXPECT_TRUE(VolumeIsConsistent(volume));
                    if (c.movesData) {
                        EXPECT_EQ(FileHashes(volume), disk.hashes());
                    }
                });
                if (g_stopTests < n) break;
            }
            {
                StopAt stop(n);
                dry = RunResizeOn(ResizeMode::kWriteFree, c.disk, resize);
            }
            ExpectPaired(writing, dry, n >= kFirstAfterAWrite, 0);
            EXPECT_EQ(writing.job.ret, 0);
            EXPECT_EQ(writing.job.status, 0) << writing.job.log;
            EXPECT_EQ(writing.job.stopRequested, 0);
            EXPECT_EQ(writing.job.jobRunning, 0);
        }
        EXPECT_EQ(n - 1, 13) << "stop tests of the resize";
    }
}

namespace {

struct MovePair {
    const char* name;
    DiskSpec disk;
    uint32_t sectorsPerCluster;
    int64_t moveBytes;
    int64_t oldShift;  // the old start's distance from the volume's start
    int ret;
    const char* message;
    int finished;  // dry_run_finished after the write-free run
    bool writes = true;
};

}  // namespace

// The engine's move table and its failures: a move reads only the old place, so both runs end alike.
// A source cluster that cannot be read fails both, named by the read (the writing run has copied the
// blocks before it); an old backup boot sector that cannot be read fails neither and says nothing.
TEST(NtfsMoveDry, PairedWithTheEngine) {
    const MovePair cases[] = {
        {"towards the start", {"ntfs_resize4k", 512, 9 << 20, 40 << 20, ""}, 8, -(8 << 20), 0, 1, nullptr, 1},
        {"towards the end", {"ntfs_resize4k", 512, 1 << 20, 40 << 20, ""}, 8, 36 << 20, 0, 1, nullptr, 1},
        {"overlapping up", {"ntfs_resize4k", 512, 1 << 20, 40 << 20, ""}, 8, 4096 * 3, 0, 1, nullptr, 1},
        {"overlapping down", {"ntfs_resize4k", 512, 2 << 20, 40 << 20, ""}, 8, -4096 * 5, 0, 1, nullptr, 1},
        {"64 KiB clusters", {"ntfs_resize64k", 512, 1 << 20, 40 << 20, ""}, 128, 3 << 20, 0, 1, nullptr, 1},
        {"no volume at the old place", {"ntfs_resize4k", 512, 1 << 20, 8 << 20, ""}, 8, 4 << 20, -(512 << 10), 0,
         "Open device failed in move ntfs volume.", kUnset, false},
        {"a source cluster unreadable", FailingRead(6420 * 8, 6420 * 8), 8, -(512 << 10), 0, 0,
         "Read sector error.", kUnset},
        // The backup boot sector is read before the copy: both runs make the new one from the boot sector.
        {"the old backup boot sector unreadable", FailingRead(65535, 65535, 40 << 20), 8, 4096 * 3, 0, 1, nullptr, 1},
    };
    for (const MovePair& c : cases) {
        SCOPED_TRACE(c.name);
        const Operation move = MoveBy(c.moveBytes, c.sectorsPerCluster, c.oldShift);
        const PairRun writing = RunResizeOn(ResizeMode::kWriting, c.disk, move);
        const PairRun dry = RunResizeOn(ResizeMode::kWriteFree, c.disk, move);
        ExpectPaired(writing, dry, c.writes, c.finished);
        EXPECT_EQ(writing.job.ret, c.ret) << writing.job.log;
        if (c.message) {
            EXPECT_NE(writing.job.log.find(c.message), std::string::npos) << writing.job.log;
        }
        if (c.ret == 1) {
            EXPECT_EQ(writing.job.log, "");
            EXPECT_EQ(writing.job.errorOccurred, 0);
        }
        EXPECT_EQ(writing.job.log.find("Write destination device failed"), std::string::npos) << writing.job.log;
    }
}

// A stop request before the call is taken by the mount's own stop test (the mount fails); one at the
// move's stop test ends it before the first block. Neither run changes anything and the write-free
// run clears dry_run_finished.
TEST(NtfsMoveDry, AStopEndsBothRunsAlike) {
    const DiskSpec spec{"ntfs_resize4k", 512, 1 << 20, 8 << 20, ""};
    for (int stopAt : {-1, 1}) {
        SCOPED_TRACE(stopAt);
        const Operation move = [&](ResizeMode mode, VolumeOnDisk& disk, JobOutcome* o) {
            StopAt stop(stopAt);
            if (stopAt < 0) g_bStopRequested = 1;
            MoveBy(1 << 20, 8)(mode, disk, o);
            EXPECT_EQ(g_stopTests, stopAt < 0 ? 0 : 1);
        };
        const PairRun writing = RunResizeOn(ResizeMode::kWriting, spec, move);
        const PairRun dry = RunResizeOn(ResizeMode::kWriteFree, spec, move);
        ExpectPaired(writing, dry, false, 0);
        EXPECT_EQ(writing.job.ret, 0);
        EXPECT_EQ(writing.job.stopRequested, 0);
        EXPECT_EQ(writing.job.log.find("Open device failed in move ntfs volume.") != std::string::npos, stopAt < 0);
    }
}

namespace {

// After the mount, after the scan and one per cluster (the volume's last sector holds the backup boot
// sector, so 8,191 clusters).
constexpr int kMoveStopTests = 2 + (32 << 20) / 4096 - 1;

struct MoveStopCase {
    const char* name;
    int64_t lead, tail, moveBytes;
    std::vector<int> stopAt;
    bool checkOldPlace;  // where blocks went over the old place
};

class NtfsMoveDryStop : public ::testing::TestWithParam<MoveStopCase> {};

}  // namespace

// A stop request at stop tests from the first (after the mount) to the last (before the last
// cluster), when the old and new places overlap either way and when they lie apart. Both runs
// return 0 with no message and the stop and busy flags cleared, the write-free run changes nothing,
// and after the writing run the volume at its old place is whole with every file, also where blocks
// had already been written over it.
TEST_P(NtfsMoveDryStop, AStopAtStopTestsAcrossTheWalkEndsBothRunsAlike) {
    const MoveStopCase& c = GetParam();
    static const std::map<std::string, std::string> files = FileHashes(FixturePath("ntfs_resize4k.img"));
    for (const int n : c.stopAt) {
        SCOPED_TRACE("stop test " + std::to_string(n));
        int tests[2] = {0, 0};
        const Operation move = [&](ResizeMode mode, VolumeOnDisk& disk, JobOutcome* o) {
            {
                StopAt stop(n);
                MoveBy(c.moveBytes, 8)(mode, disk, o);
                tests[mode == ResizeMode::kWriteFree] = g_stopTests;
            }
            if (mode != ResizeMode::kWriting || !c.checkOldPlace || n < 1000) return;
            const std::string volume = disk.Extract(disk.offset(), disk.volumeSectors() * 512);
            EXPECT_TRUE(VolumeIsConsistent(volume));
            EXPECT_EQ(FileHashes(volume), files);
        };
        const DiskSpec spec{"ntfs_resize4k", 512, c.lead, c.tail, ""};
        const PairRun writing = RunResizeOn(ResizeMode::kWriting, spec, move);
        const PairRun dry = RunResizeOn(ResizeMode::kWriteFree, spec, move);
        EXPECT_EQ(dry.job, writing.job);
        EXPECT_TRUE(dry.diskUnchanged);
        EXPECT_EQ(dry.diskWrites, 0u);
        EXPECT_EQ(dry.finished, 0);
        if (n <= 2) {
            EXPECT_TRUE(writing.diskUnchanged);
        }
        EXPECT_EQ(writing.job.ret, 0);
        EXPECT_EQ(writing.job.log, "");
        EXPECT_EQ(writing.job.stopRequested, 0);
        EXPECT_EQ(writing.job.jobRunning, 0);
        EXPECT_EQ(tests[0], n);
        EXPECT_EQ(tests[1], n);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NtfsMoveDryStop,
    ::testing::Values(MoveStopCase{"OverlappingUp", 1 << 20, 1 << 20, 4096 * 3, {1, 2, 40, 4097, kMoveStopTests}, true},
                      MoveStopCase{"OverlappingDown", 1 << 20, 1 << 20, -4096 * 5, {1, 2, 40, 4097, kMoveStopTests},
                                   true},
                      MoveStopCase{"Apart", 1 << 20, 34 << 20, 33 << 20, {4097}, false}),
    [](const ::testing::TestParamInfo<MoveStopCase>& info) { return std::string(info.param.name); });

// The executors' move and resize, as one run: a growing one moves first and then resizes at the new
// place, where the write-free resize finds the volume the write-free move put there; a shrinking one
// resizes first and then moves the shrunk volume. Both answer as the writing run.
TEST(NtfsMoveDry, MoveAndResizeAnswersAsTheWritingRun) {
    const testsupport::ProgressPausesSkipped skipped;
    const DiskSpec spec{"ntfs_resize4k", 512, 1 << 20, 48 << 20, ""};
    const int64_t moveBytes = 36 << 20;
    const auto moveThenGrow = [&](ResizeMode mode, VolumeOnDisk& disk, JobOutcome* o) {
        std::optional<WriteFreeRun> run;
        if (mode == ResizeMode::kWriteFree) run.emplace();
        MoveBy(moveBytes, 8)(mode, disk, o);
        EXPECT_EQ(o->ret, 1) << Name(mode);
        g_u64StepDone = 0;
        ResizeTo(40 << 11, 8, disk.offset() + moveBytes)(mode, disk, o);
    };
    const PairRun writing = RunResizeOn(ResizeMode::kWriting, spec, moveThenGrow);
    const PairRun dry = RunResizeOn(ResizeMode::kWriteFree, spec, moveThenGrow);
    ExpectPaired(writing, dry, true, 1);
    EXPECT_EQ(writing.job.status, 1) << writing.job.log;

    const auto shrinkThenMove = [&](ResizeMode mode, VolumeOnDisk& disk, JobOutcome* o) {
        std::optional<WriteFreeRun> run;
        if (mode == ResizeMode::kWriteFree) run.emplace();
        ResizeTo(18 << 11, 8)(mode, disk, o);
        EXPECT_EQ(o->status, 1) << Name(mode) << ' ' << g_strEngineLog.Get();
        MoveBy(moveBytes, 8)(mode, disk, o);
    };
    const PairRun shrinkWriting = RunResizeOn(ResizeMode::kWriting, spec, shrinkThenMove);
    const PairRun shrinkDry = RunResizeOn(ResizeMode::kWriteFree, spec, shrinkThenMove);
    ExpectPaired(shrinkWriting, shrinkDry, true, 1);
    EXPECT_EQ(shrinkWriting.job.ret, 1) << shrinkWriting.job.log;
}

// A write the device would refuse never reaches it in a write-free run, which answers it as written:
// the writing run fails where the write-free run goes through.
TEST(NtfsResizeDry, AWriteTheDeviceWouldRefuseIsAnsweredAsWritten) {
    const int64_t volumeRecord = kResizeDryLead / 512 + 4 * 8 + 6;
    const DiskSpec spec{"ntfs_resize4k", 512, kResizeDryLead, 0,
                        ",failwrite=" + std::to_string(volumeRecord) + "-" + std::to_string(volumeRecord + 1)};
    const PairRun writing = RunResizeOn(ResizeMode::kWriting, spec, ResizeTo(18 << 11, 8));
    const PairRun dry = RunResizeOn(ResizeMode::kWriteFree, spec, ResizeTo(18 << 11, 8));
    EXPECT_EQ(writing.job.status, 2);
    EXPECT_NE(writing.job.log.find("Prepare volume fix up error."), std::string::npos) << writing.job.log;
    EXPECT_TRUE(writing.diskUnchanged);
    EXPECT_EQ(dry.job.status, 1) << dry.job.log;
    EXPECT_EQ(dry.job.log, "");
    EXPECT_TRUE(dry.diskUnchanged);
    EXPECT_EQ(dry.diskWrites, 0u);
}

// The work estimates of a shrink, a grow and a move.
TEST(NtfsResizeDry, EstimatesAnswerAsTheEngine) {
    struct Estimate {
        const char* name;
        std::function<int(ResizeMode, VolumeOnDisk&, uint64_t*, uint64_t*, int*)> call;
    } estimates[] = {
        {"shrink",
         [](ResizeMode mode, VolumeOnDisk& d, uint64_t* work, uint64_t* total, int* status) {
             const auto call = mode == ResizeMode::kWriting ? ntfs_estimate_resize_work : ntfs_estimate_resize_work_dry;
             return call(d.handle(), d.offset(), d.volumeSectors(), d.volumeSectors(), 18 << 11,
                         static_cast<int64_t>(d.DiskSectors()), 8, 512, 1, nullptr, nullptr, work, total, status);
         }},
        {"grow",
         [](ResizeMode mode, VolumeOnDisk& d, uint64_t* work, uint64_t* total, int* status) {
             const auto call = mode == ResizeMode::kWriting ? ntfs_estimate_resize_work : ntfs_estimate_resize_work_dry;
             return call(d.handle(), d.offset(), 40 << 11, d.volumeSectors(), 40 << 11,
                         static_cast<int64_t>(d.DiskSectors()), 8, 512, 0, nullptr, nullptr, work, total, status);
         }},
        {"move",
         [](ResizeMode mode, VolumeOnDisk& d, uint64_t* work, uint64_t* total, int*) {
             const auto call = mode == ResizeMode::kWriting ? ntfs_estimate_move_work : ntfs_estimate_move_work_dry;
             return call(d.handle(), 0, d.offset() / 512, 512, 8, work, total, d.volumeSectors());
         }},
    };
    for (const Estimate& e : estimates) {
        SCOPED_TRACE(e.name);
        const auto runs = RunReadingPair(k4k, [&](ResizeMode m, VolumeOnDisk& disk, JobOutcome* o) {
            uint64_t work = 0, total = 5;
            o->ret = e.call(m, disk, &work, &total, &o->status);
            o->outSize = static_cast<int64_t>(work);
            o->minimum = static_cast<uint32_t>(total - work);
        });
        ExpectPaired(runs[0], runs[1], false, kUnset);
        EXPECT_GT(runs[0].job.outSize, 0);
        EXPECT_EQ(runs[0].job.minimum, 5u);
    }
}

// The used size read straight from the disk: on NTFS volumes of each fixture, and on a place that
// holds no NTFS volume (the partition length comes back, the total is not written).
TEST(NtfsToolDry, ReadFileSystemSizeAnswersAsTheEngine) {
    const DiskSpec volumes[] = {k4k, k64k, kSectors4k, kFull};
    for (const DiskSpec& spec : volumes) {
        SCOPED_TRACE(spec.fixture);
        const auto runs = RunReadingPair(spec, [&](ResizeMode m, VolumeOnDisk& d, JobOutcome* o) {
            CNtfsTool tool;
            CNtfsToolDry toolDry;
            const auto measure = [&](int64_t offset, uint64_t* fsSectors) {
                const int64_t length = d.volumeSectors();
                return static_cast<int64_t>(
                    m == ResizeMode::kWriting
                        ? tool.ReadFileSystemSize(d.handle(), 0, offset, length, 0, d.bytesPerSector(), fsSectors)
                        : toolDry.ReadFileSystemSize(d.handle(), 0, offset, length, 0, d.bytesPerSector(), fsSectors));
            };
            uint64_t fsSectors = 0, untouched = 0;
            o->ret = measure(d.offset(), &fsSectors);
            o->outSize = static_cast<int64_t>(fsSectors);
            o->minimum = static_cast<uint32_t>(measure(d.offset() - kResizeDryLead / 2, &untouched));
            o->status = static_cast<int>(d.volumeSectors());
            EXPECT_EQ(untouched, 0u);
        });
        ExpectPaired(runs[0], runs[1], false, kUnset);
        EXPECT_LE(runs[1].job.ret, runs[1].job.outSize);
        EXPECT_GT(runs[1].job.ret, 0);
        EXPECT_EQ(static_cast<int>(runs[1].job.minimum), runs[1].job.status) << "no NTFS volume before it";
    }
}

namespace {

// A copy of ntfs_write whose $LogFile starts with the given bytes (written by the engine), mounted
// afresh for each question.
class Journal {
public:
    explicit Journal(const std::vector<uint8_t>& head) : path_(CopyOf(dir_, "ntfs_write.img")) {
        if (head.empty()) return;
        WithLogFile(ntfs_mount_volume, ntfs_unmount_volume, [&](NtfsVolumeRecord*, NtfsAttr* na) {
            EXPECT_EQ(ntfs_pwrite_attr(na, 0, static_cast<int64_t>(head.size()), head.data(), 0),
                      static_cast<int64_t>(head.size()));
        });
    }
    template <class Mount, class Unmount>
    void WithLogFile(Mount mount, Unmount unmount, const std::function<void(NtfsVolumeRecord*, NtfsAttr*)>& step) {
        ScopedDisks disks(path_);
        HANDLE h = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        NtfsVolumeRecord* vol = mount(h, 0);
        ASSERT_NE(vol, nullptr);
        NtfsInode* ni = ntfs_open_inode(vol, 2, 0);
        NtfsAttr* na = ntfs_open_attr(ni, AT_DATA, nullptr, 0, 0);
        step(vol, na);
        ntfs_close_attr(na);
        ntfs_close_inode(ni, 0);
        unmount(vol, 0);
        CloseHandle(h);
    }
    std::string Hash() const { return Fingerprint(path_); }

private:
    TempDir dir_;
    std::string path_;
};

std::vector<uint8_t> PageHead(const char* magic, uint8_t fill) {
    std::vector<uint8_t> head(4096, fill);
    std::memcpy(head.data(), magic, 4);
    return head;
}

}  // namespace

// The $LogFile check on the journal mkntfs leaves and on journals whose first page was overwritten;
// the restart-page scan of a journal too small to hold one.
TEST(NtfsLogFileDry, AnswersAsTheEngine) {
    const struct {
        const char* name;
        std::vector<uint8_t> head;
        int result;
    } journals[] = {
        {"as mkntfs leaves it", {}, 0},
        {"a log record page first", PageHead("RCRD", 0), -1},
        {"a zeroed page first", PageHead("\0\0\0\0", 0), -1},
        {"a restart page with a broken header", PageHead("RSTR", 0x33), -1},
    };
    for (const auto& j : journals) {
        SCOPED_TRACE(j.name);
        Journal journal(j.head);
        const std::string before = journal.Hash();
        std::vector<int64_t> answers[2];
        std::string logs[2];
        for (ResizeMode mode : kModes) {
            const bool dry = mode == ResizeMode::kWriteFree;
            const auto mount = dry ? ntfs_mount_volume_dry : ntfs_mount_volume;
            const auto unmount = dry ? ntfs_unmount_volume_dry : ntfs_unmount_volume;
            journal.WithLogFile(mount, unmount, [&](NtfsVolumeRecord* vol, NtfsAttr* na) {
                ResetJob();
                ntfs_error_code = 0;
                const int64_t dataSize = na->dataSize;
                const int checked =
                    dry ? ntfs_check_logfile_of_volume_dry(vol, 0) : ntfs_check_logfile_of_volume(vol, 0);
                answers[dry] = {checked, ntfs_error_code, vol->logFileEmpty};
                // Cut to below two pages and 48 log pages, the journal is refused as too small.
                vol->logFileEmpty = 0;
                na->dataSize = 200704;
                answers[dry].push_back(dry ? ntfs_scan_logfile_restart_pages_dry(na, nullptr, 0)
                                           : ntfs_logfile_check_restart_pages(na, nullptr, 0));
                na->dataSize = dataSize;
                logs[dry] = g_strEngineLog.Get();
            });
        }
        EXPECT_EQ(answers[1], answers[0]);
        EXPECT_EQ(logs[1], logs[0]);
        EXPECT_EQ(answers[0][0], j.result) << logs[0];
        EXPECT_NE(logs[0].find("$LogFile is too small.\n"), std::string::npos);
        EXPECT_EQ(journal.Hash(), before);
    }
}

// The accounting walk, its comparison with $Bitmap and the constraint walks of a shrink.
TEST(NtfsResizeDry, AllocationAndConstraintWalksAnswerAsTheEngine) {
    struct Answers {
        std::vector<int64_t> numbers;
        std::vector<uint8_t> bitmap;
        std::string log;
        bool operator==(const Answers&) const = default;
    } answers[2];
    const auto runs = RunReadingPair(k4k, [&](ResizeMode mode, VolumeOnDisk& disk, JobOutcome*) {
        const bool dry = mode == ResizeMode::kWriteFree;
        NtfsVolumeRecord* vol = (dry ? ntfs_mount_volume_dry : ntfs_mount_volume)(disk.handle(), kResizeDryLead);
        ASSERT_NE(vol, nullptr);
        Answers& a = answers[dry];
        NtfsClusterScanDry scan;
        a.numbers.push_back(dry ? ntfs_check_cluster_allocation_dry(vol, &scan, kResizeDryLead)
                                : ntfs_check_cluster_allocation(vol, &scan, kResizeDryLead));
        a.numbers.insert(a.numbers.end(), {scan.inUse, scan.multipleReferences, scan.outside});
        a.bitmap.assign(scan.bitmap.bytes, scan.bitmap.bytes + scan.bitmap.size);
        // A cluster of filler 01 left clear in the walk's map is a mismatch.
        ntfs_bit_assign(scan.bitmap.bytes, 4608, 0);
        a.numbers.push_back(dry ? ntfs_compare_bitmaps_dry(vol, &scan.bitmap, kResizeDryLead)
                                : ntfs_compare_cluster_bitmap(vol, &scan.bitmap, kResizeDryLead));
        ntfs_bitmap_release(&scan.bitmap);
        for (auto walk : {dry ? ntfs_walk_resize_constraints_dry : ntfs_resize_collect_constraints,
                          dry ? ntfs_mft0_resize_constraints_dry : ntfs_resize_mft_constraints}) {
            NtfsResizeContextDry ctx{};
            ctx.volume = vol;
            ctx.newSize = (18 << 8) - 1;
            ctx.shrink = 1;
            a.numbers.insert(a.numbers.end(),
                             {walk(&ctx, kResizeDryLead), static_cast<int64_t>(ctx.relocations), ctx.lastUnsupported});
        }
        a.log = g_strEngineLog.Get();
        (dry ? ntfs_unmount_volume_dry : ntfs_unmount_volume)(vol, kResizeDryLead);
    });
    for (const PairRun& run : runs) {
        EXPECT_TRUE(run.diskUnchanged);
        EXPECT_EQ(run.diskWrites, 0u);
    }
    EXPECT_EQ(answers[1], answers[0]);
    EXPECT_EQ(answers[0].numbers[0], 0);
    EXPECT_EQ(answers[0].numbers[4], -1);
    EXPECT_GT(answers[0].numbers[6], 600) << "clusters past 18 MiB to move";
}

// The small helpers of the cluster bitmap refuse a missing array and values other than 0 and 1.
TEST(NtfsResizeDry, BitHelpersRefuseWhatTheyCannotUse) {
    uint8_t bytes[2] = {0x01, 0x80};
    EXPECT_EQ(ntfs_test_bit_dry(nullptr, 3), -1);
    EXPECT_EQ(ntfs_test_bit_dry(bytes, 0), 1);
    EXPECT_EQ(ntfs_test_bit_dry(bytes, 15), 1);
    ntfs_store_bit_dry(nullptr, 3, 1);
    ntfs_store_bit_dry(bytes, 3, 2);
    EXPECT_EQ(bytes[0], 0x01);
    ntfs_store_bit_dry(bytes, 3, 1);
    ntfs_store_bit_dry(bytes, 15, 0);
    EXPECT_EQ(bytes[0], 0x09);
    EXPECT_EQ(bytes[1], 0x00);
    char text[256];
    ntfs_format_size_text_dry(1023, text);
    EXPECT_STREQ(text, "1023.00 bite");
    EXPECT_EQ(ntfs_byte_negate_dry(0), 256);
}
