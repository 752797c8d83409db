// The writers read ahead on one set of threads for the whole run: however many files are ticked,
// a run starts the read pool's threads at most once, and a run of files of one piece each starts
// none. The kernel is made to refuse in-kernel copies here, so the files go the read path.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <vector>

#include "base/ProcessServices.h"
#include "recovery/InKernelCopy.h"
#include "recovery/ReadPool.h"
#include "recovery/SearchFilter.h"
#include "recovery/scan_harness.h"
#include "recovery/writer_harness.h"
#include "support/support.h"

using namespace testsupport;
using namespace writerharness;

namespace {

const uint64_t kThreads = static_cast<uint64_t>(ReadPool::DefaultThreads());

ssize_t CopyRangeRefused(int, off_t*, int, off_t*, size_t, unsigned) {
    errno = EXDEV;
    return -1;
}

// Threads the pools started while `run` ran, the writers on their read path.
template <class Run>
uint64_t ThreadsStartedBy(Run run) {
    InKernelCopy::SetCopyRangeCall(CopyRangeRefused);
    const uint64_t before = ReadPool::ThreadsStarted();
    run();
    const uint64_t started = ReadPool::ThreadsStarted() - before;
    InKernelCopy::SetCopyRangeCall(nullptr);
    return started;
}

// The NTFS writer run twice over one full scan of ntfs_basic: every file ticked, then only those of
// one block or less. Each run's files written and threads started.
TEST(WriterThreads, NtfsRunStartsItsReadThreadsOnce) {
    if (!FileExists(FixturePath("ntfs_basic.img"))) GTEST_SKIP() << "fixture ntfs_basic is not built";
    TempDir work;
    const std::string disk = work / "disk.img";
    ASSERT_TRUE(scanharness::WrapInDisk(FixturePath("ntfs_basic.img"), disk, 2048));
    ScopedDisks disks(disk);
    ScopedMessageBoxes boxes;
    CRecoveryEngine engine;
    engine.Init();
    ResetSearchFilter();
    g_bSearchListedTypes = 0;
    ASSERT_EQ(scanharness::RunFullScan(engine, "\\\\.\\PHYSICALDRIVE0", 2048 * 512, "Partition 1").bootResult, 0);
    const auto recover = [&](const char* folder, auto want) {
        const uint64_t total = TickFiles(engine.m_pVfsRoot, [&](VfsNode& node) {
            node.checkState = 0;  // untick what the run before ticked
            return want(node);
        });
        const std::string destination = work / folder;
        EXPECT_EQ(::mkdir(destination.c_str(), 0755), 0);
        const uint64_t threads = ThreadsStartedBy([&] {
            RunWriter(engine, total, [&] {
                engine.StartRecoverLostNtfs((destination + "/").c_str(), &g_szCurrentItem, &g_u64ScanDone,
                                            &g_bJobRunning);
            });
        });
        EXPECT_EQ(g_u64RecoverFailedFiles.load(), 0u);
        return std::make_pair(FilesBelow(destination).size(), threads);
    };
    const auto every = recover("every", [](const VfsNode&) { return true; });
    EXPECT_GT(every.first, 3 * kThreads) << "enough files that threads per file would show";
    EXPECT_EQ(every.second, kThreads);
    // Fewer files, some of them in several pieces: the same threads at most.
    const auto small = recover("small", [](const VfsNode& node) { return node.size <= kBlockBufferSize; });
    EXPECT_GT(small.first, 3u);
    EXPECT_LT(small.first, every.first);
    EXPECT_LE(small.second, kThreads);
}

// A FAT tree of `large` files of 1 MiB and `small` files of 4 KiB, all read as deleted (contiguous
// clusters from cluster 2 of fat32_basic), written by the FAT32 writer.
uint64_t FatRunThreads(int large, int small) {
    const std::string image = FixturePath("fat32_basic.img");
    ScopedDisks disks(image);
    ScopedMessageBoxes boxes;
    CRecoveryEngine engine;
    engine.Init();
    engine.SetSource("\\\\.\\PHYSICALDRIVE0", "", 0, 0);
    uint8_t boot[512] = {};
    std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(boot), sizeof boot);
    ParseFatBootSector(&engine.m_FatBoot, boot);
    std::vector<std::unique_ptr<FatNode>> nodes;
    FatNode volume;
    volume.kind = kNodeFolder;
    volume.name = "Volume";
    uint64_t total = 0;
    for (int i = 0; i < large + small; ++i) {
        auto node = std::make_unique<FatNode>();
        node->name = "file" + std::to_string(i);
        node->kind = kNodeFile;
        node->firstCluster = 2;
        node->size = i < large ? 1u << 20 : 4096;
        node->deleted = 1;
        node->checkState = 1;
        node->parent = &volume;
        node->next = volume.firstChild;
        volume.firstChild = node.get();
        total += node->size;
        nodes.push_back(std::move(node));
    }
    engine.m_pFatRoot->firstChild = &volume;
    volume.parent = engine.m_pFatRoot;
    TempDir out;
    const uint64_t threads = ThreadsStartedBy([&] {
        RunWriter(engine, total, [&] {
            engine.StartRecoverFat32(out.path().c_str(), &g_szCurrentItem, &g_u64ScanDone, &g_bJobRunning);
        });
    });
    engine.m_pFatRoot->firstChild = nullptr;
    EXPECT_EQ(FilesBelow(out.path()).size(), static_cast<size_t>(large + small));
    EXPECT_EQ(g_u64ScanDone.load(), total);
    return threads;
}

TEST(WriterThreads, FatRunStartsItsReadThreadsOnce) {
    if (!FileExists(FixturePath("fat32_basic.img"))) GTEST_SKIP() << "fixture fat32_basic is not built";
    EXPECT_EQ(FatRunThreads(1, 0), kThreads);
    EXPECT_EQ(FatRunThreads(12, 20), kThreads) << "more files, no more threads";
    EXPECT_EQ(FatRunThreads(0, 20), 0u);
}

}  // namespace
