// The NTFS scan as a job on the ~20,000-file image: progress counters, Stop at any point, a new
// job after a Cancel, and damaged input (torn records, an unreadable tail of the $MFT).
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "base/ProcessServices.h"
#include "recovery/TimeTexts.h"
#include "recovery/scan_harness.h"
#include "support/support.h"

using namespace testsupport;
using namespace scanharness;

namespace {

std::string ManyFilesOrSkip() { return ManyFilesImage(); }

size_t CountFiles(const VfsNode* root) {
    size_t files = 0;
    for (const auto& [path, item] : TreeByPath(root)) files += item.node->kind == kNodeFile ? 1 : 0;
    return files;
}

// Waits for the worker and tells whether it ended by seeing the stop flag (exit code 0 of the
// builder; the reader's exit code is 0 either way, so its stop shows in the stop flag alone).
DWORD WorkerExitCode(CRecoveryEngine& engine) {
    DWORD code = STILL_ACTIVE;
    WaitForSingleObject(engine.m_hWorker, INFINITE);
    GetExitCodeThread(engine.m_hWorker, &code);
    engine.WaitForWorker();
    return code;
}

// What the job-progress dialog's Cancel does.
void Cancel() {
    g_bStopRequested = 1;
    g_bScanAborted = 1;
    g_bJobRunning = 0;
}

TEST(NtfsScanJob, CountersReachTheirTotals) {
    const std::string image = ManyFilesOrSkip();
    if (image.empty()) GTEST_SKIP() << "no 20,000-file image (fixture not built, no FUSE)";
    ScopedDisks disks(image);
    CRecoveryEngine engine;
    engine.Init();
    const ScanOutcome outcome = RunFastScan(engine, "\\\\.\\PHYSICALDRIVE0");
    ASSERT_EQ(outcome.bootResult, 0);
    ASSERT_FALSE(outcome.aborted);
    EXPECT_GT(outcome.readTotal, 20000u);
    EXPECT_EQ(outcome.readDone, outcome.readTotal);
    EXPECT_EQ(g_u64StepDone.load(), outcome.buildDone);
    EXPECT_GE(outcome.buildDone, outcome.buildTotal);
    EXPECT_EQ(g_bJobRunning.load(), 0);
    EXPECT_EQ(g_strScanStatus.Get(), " \t  Building virtual file system");
    EXPECT_FALSE(g_strElapsed.Get().empty());
    // The oracle's deleted files, all of them in the tree.
    size_t deletedFiles = 0;
    for (const auto& entry : ListWithFls(image, 0, true))
        deletedFiles += (!entry.directory && !entry.reallocated && entry.record > 26 &&
                         entry.path.rfind("$OrphanFiles/OrphanFile-", 0) != 0);
    EXPECT_EQ(CountFiles(engine.m_pVfsRoot), deletedFiles);
}

// Stop at once, a little later and much later, in both phases: the worker ends at its next test,
// reports the job as aborted (reader) and clears the busy and stop flags. A worker may still finish
// before a stop "at once" reaches it when the test thread loses the processor right after the
// start, so that case is tried a few times and must end stopped in one of them.
TEST(NtfsScanJob, StopEndsTheWorkerInEitherPhase) {
    const std::string image = ManyFilesOrSkip();
    if (image.empty()) GTEST_SKIP() << "no 20,000-file image";
    ScopedDisks disks(image);
    EnsureBlockBuffer();
    for (int delayMs : {0, 2, 20}) {
        bool readerStoppedOnce = false, builderStoppedOnce = false;
        for (int attempt = 0; attempt < (delayMs == 0 ? 8 : 1); ++attempt) {
            CRecoveryEngine engine;
            engine.Init();
            engine.SetSource("\\\\.\\PHYSICALDRIVE0", "", 0, 0);
            ASSERT_EQ(engine.ReadNtfsBootSector(), 0);
            g_u64ScanDone = 0;
            g_bJobRunning = 1;
            g_bScanAborted = 0;
            engine.StartReadMft(&g_u64ScanDone, &g_bJobRunning);
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            Cancel();
            const DWORD readerCode = WorkerExitCode(engine);
            EXPECT_EQ(readerCode, 0u);
            EXPECT_EQ(g_bJobRunning.load(), 0);
            const bool readerStopped = g_bStopRequested.load() == 0;  // it saw the flag and cleared it
            readerStoppedOnce |= readerStopped;
            if (readerStopped) {
                EXPECT_LT(g_u64ScanDone.load(), g_u64ScanTotal.load());
            }
            g_bStopRequested = 0;

            // The builder on a complete index, stopped the same way: a partial tree, the rest of the
            // index freed later, no leak.
            engine.ResetForNewScan();
            engine.SetSource("\\\\.\\PHYSICALDRIVE0", "", 0, 0);
            ASSERT_EQ(engine.ReadNtfsBootSector(), 0);
            g_u64ScanDone = 0;
            g_bJobRunning = 1;
            g_bScanAborted = 0;
            engine.StartReadMft(&g_u64ScanDone, &g_bJobRunning);
            engine.WaitForWorker();
            ASSERT_EQ(g_bScanAborted.load(), 0);
            g_bJobRunning = 1;
            engine.StartBuildVirtualFileSystem(&g_u64ScanDone, &g_bJobRunning);
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            Cancel();
            const DWORD builderCode = WorkerExitCode(engine);
            EXPECT_EQ(g_bJobRunning.load(), 0);
            builderStoppedOnce |= builderCode == 0;
            EXPECT_EQ(g_bStopRequested.load(), builderCode == 0 ? 0 : 1) << "exit code " << builderCode;
            g_bStopRequested = 0;
            if (readerStoppedOnce && builderStoppedOnce) break;
        }
        if (delayMs == 0) {
            EXPECT_TRUE(readerStoppedOnce);
            EXPECT_TRUE(builderStoppedOnce);
        }
    }
}

// A scan started right after a Cancel waits for the cancelled worker, then runs on its own: were
// both running, they would share the block buffer and the index and the counts would not hold.
TEST(NtfsScanJob, NewJobAfterCancelWaitsForTheOldWorker) {
    const std::string image = ManyFilesOrSkip();
    if (image.empty()) GTEST_SKIP() << "no 20,000-file image";
    ScopedDisks disks(image);
    CRecoveryEngine engine;
    engine.Init();
    const ScanOutcome reference = RunFastScan(engine, "\\\\.\\PHYSICALDRIVE0");
    ASSERT_FALSE(reference.aborted);
    const size_t expectedFiles = CountFiles(engine.m_pVfsRoot);
    for (int round = 0; round < 3; ++round) {
        g_u64ScanDone = 0;
        g_bJobRunning = 1;
        g_bScanAborted = 0;
        engine.StartReadMft(&g_u64ScanDone, &g_bJobRunning);
        Cancel();  // the dialog closes at once; the worker may still be running
        const ScanOutcome next = RunFastScan(engine, "\\\\.\\PHYSICALDRIVE0");
        ASSERT_FALSE(next.aborted) << "round " << round;
        EXPECT_EQ(next.readDone, next.readTotal);
        EXPECT_EQ(CountFiles(engine.m_pVfsRoot), expectedFiles) << "round " << round;
    }
}

// The $MFT cut short by the end of the medium: the records that could not be read yield nothing,
// and no record of an earlier block is filed twice.
TEST(NtfsScanJob, UnreadableMftTailYieldsNoRecords) {
    const std::string source = ManyFilesOrSkip();
    if (source.empty()) GTEST_SKIP() << "no 20,000-file image";
    TempDir dir;
    const std::string image = dir / "cut.img";
    RunCommand("cp --sparse=always " + ShellQuote(source) + " " + ShellQuote(image));
    ScopedDisks disks(image);
    CRecoveryEngine engine;
    engine.Init();
    engine.SetSource("\\\\.\\PHYSICALDRIVE0", "", 0, 0);
    ASSERT_EQ(engine.ReadNtfsBootSector(), 0);
    const uint64_t mftStart = engine.m_NtfsBoot.mftCluster * engine.m_NtfsBoot.BytesPerCluster();
    // Keep 10.5 blocks of records: the cut falls inside a block.
    const uint64_t keep = mftStart + 4200 * uint64_t{engine.m_NtfsBoot.bytesPerFileRecord};
    RunCommand("truncate -s " + std::to_string(keep) + " " + ShellQuote(image));
    win32::ResetLayer();
    const ScanOutcome outcome = RunFastScan(engine, "\\\\.\\PHYSICALDRIVE0");
    ASSERT_FALSE(outcome.aborted);
    EXPECT_EQ(outcome.readDone, outcome.readTotal);
    std::set<uint64_t> seen;
    for (const auto& [path, item] : TreeByPath(engine.m_pVfsRoot)) {
        if (item.node->kind != kNodeFile) continue;
        EXPECT_LT(item.node->recordNumber, 4200u) << path;
        EXPECT_TRUE(seen.insert(item.node->recordNumber).second) << "filed twice: " << path;
    }
    EXPECT_GT(seen.size(), 0u);
}

}  // namespace
