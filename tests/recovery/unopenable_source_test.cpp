// A scan source whose device does not open (its disk image is gone): every reader shows
// "Open device failed." once and answers a failure, the scan job ends failed, the process goes on
// and the results of the scan before stay.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ProcessServices.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/scan_harness.h"
#include "support/support.h"

using namespace testsupport;

namespace {

constexpr const char* kImageDisk = "\\\\.\\PHYSICALDRIVE0";
constexpr const char* kGoneDisk = "\\\\.\\PHYSICALDRIVE1";  // listed, but its image does not exist

// A small sparse volume made by the file-system's own tool; empty when the tool fails.
std::string MakeVolume(const TempDir& dir, const std::string& name, const std::string& size,
                       const std::string& make) {
    const std::string image = dir / name;
    int status = -1;
    RunCommand("truncate -s " + size + " " + ShellQuote(image) + " && " + make + " " + ShellQuote(image) +
                   " >/dev/null 2>&1",
               &status);
    return status == 0 ? image : "";
}

struct Disks {
    TempDir dir;
    std::string image;
    std::unique_ptr<ScopedDisks> scoped;
    explicit Disks(const std::string& volume) : image(volume) {
        scoped = std::make_unique<ScopedDisks>(image + ":" + dir / "gone.img");
    }
};

std::vector<std::string> FatNames(const CRecoveryEngine& engine) {
    std::vector<std::string> names;
    const FatNode* volume = engine.m_pFatRoot ? engine.m_pFatRoot->firstChild : nullptr;
    for (const FatNode* node = volume ? volume->firstChild : nullptr; node; node = node->next)
        names.push_back(node->name);
    return names;
}

void ExpectOneOpenFailureBox(const ScopedMessageBoxes& boxes) {
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, "Open device failed.");
    EXPECT_EQ(boxes.calls()[0].caption, "");
}

using BootReaders = std::vector<std::pair<const char*, std::function<int()>>>;

// Each boot-sector reader, pointed at the gone disk, says so once and answers the open failure
// without ending the process; `after` checks what must have stayed.
void ExpectReadersFailTheOpen(CRecoveryEngine& engine, const BootReaders& readers,
                              const std::function<void()>& after = {}) {
    for (const auto& [what, read] : readers) {
        SCOPED_TRACE(what);
        engine.SetSource(kGoneDisk, "", 0, 0);
        ScopedExitTrap exits;
        ScopedMessageBoxes boxes;
        int result = 0;
        EXPECT_NO_THROW(result = read()) << "the process was ended";
        EXPECT_EQ(result, CRecoveryEngine::kBootOpenFailed);
        ExpectOneOpenFailureBox(boxes);
        if (after) after();
    }
}

// A scan job started by `start` on a source that no longer opens: it says so once and ends
// failed, not done.
void ExpectWorkerEndsFailed(CRecoveryEngine& engine, const std::function<void()>& start) {
    ScopedExitTrap exits;  // an exit from the worker thread ends the test program
    ScopedMessageBoxes boxes;
    g_u64ScanDone = 0;
    g_bJobRunning = 1;
    g_bScanAborted = 0;
    start();
    engine.WaitForWorker();
    EXPECT_EQ(g_bScanAborted.load(), 1) << "a failed read reported as done";
    EXPECT_EQ(g_bJobRunning.load(), 0);
    ExpectOneOpenFailureBox(boxes);
}

TEST(UnopenableSource, FatBootSectorReadersEndTheScanAndKeepTheTree) {
    TempDir dir;
    const std::string volume = MakeVolume(dir, "fat32.img", "34M", "mkfs.fat -F 32");
    ASSERT_FALSE(volume.empty());
    int status = -1;
    RunCommand("mmd -i " + ShellQuote(volume) + " ::/KEEP ::/ALSO", &status);
    ASSERT_EQ(status, 0);
    Disks disks(volume);
    CRecoveryEngine engine;
    engine.Init();
    engine.SetSource(kImageDisk, "", 0, 0);
    engine.SetFileSystemName("FAT32");
    ASSERT_EQ(engine.ReadFat32BootSector(), 0);
    ASSERT_EQ(engine.BuildFat32Tree(), 2);
    const std::vector<std::string> before = FatNames(engine);
    ASSERT_EQ(before, (std::vector<std::string>{"KEEP", "ALSO"}));

    const BootReaders readers = {
        {"FAT32", [&] { return engine.ReadFat32BootSector(); }},
        {"lost FAT32", [&] { return engine.ReadLostFat32BootSector(); }},
        {"FAT16", [&] { return engine.ReadFat16BootSector(); }},
        {"lost FAT16", [&] { return engine.ReadLostFat16BootSector(); }},
    };
    ExpectReadersFailTheOpen(engine, readers, [&] { EXPECT_EQ(FatNames(engine), before); });

    // The device goes between the boot sector and the tree: the tree builders end the scan failed
    // and keep the tree, where an empty volume folder would read as "nothing deleted".
    const FatBootFields boot = engine.m_FatBoot;
    engine.SetSource(kGoneDisk, "", 0, 0);
    for (const bool fat16 : {false, true}) {
        SCOPED_TRACE(fat16 ? "FAT16 Fast Scan tree" : "FAT32 Fast Scan tree");
        engine.m_FatBoot = boot;
        ScopedExitTrap exits;
        ScopedMessageBoxes boxes;
        EXPECT_EQ(fat16 ? engine.BuildFat16Tree() : engine.BuildFat32Tree(), CRecoveryEngine::kBootOpenFailed);
        ExpectOneOpenFailureBox(boxes);
        EXPECT_EQ(FatNames(engine), before);
    }
    for (const bool fat16 : {false, true}) {
        SCOPED_TRACE(fat16 ? "FAT16 Full Scan tree" : "FAT32 Full Scan tree");
        engine.m_FatBoot = boot;
        ExpectWorkerEndsFailed(engine, [&] {
            if (fat16) engine.StartBuildLostFat16Tree(&g_u64ScanDone, &g_bJobRunning);
            else engine.StartBuildLostFat32Tree(&g_u64ScanDone, &g_bJobRunning);
        });
        EXPECT_EQ(FatNames(engine), before);
    }
}

TEST(UnopenableSource, NtfsReadersEndTheScanFailedAndKeepTheTree) {
    TempDir dir;
    const std::string volume = MakeVolume(dir, "ntfs.img", "8M", "mkntfs -Q -F");
    ASSERT_FALSE(volume.empty());
    Disks disks(volume);
    CRecoveryEngine engine;
    engine.Init();
    const scanharness::ScanOutcome scanned = scanharness::RunFastScan(engine, kImageDisk);
    ASSERT_EQ(scanned.bootResult, 0);
    ASSERT_FALSE(scanned.aborted);
    const VfsNode* volumeNode = engine.m_pVfsRoot->firstChild;
    ASSERT_NE(volumeNode, nullptr);
    const std::string title = volumeNode->name;

    // The boot-sector readers, on the user-interface thread.
    const BootReaders readers = {
        {"NTFS", [&] { return engine.ReadNtfsBootSector(); }},
        {"lost NTFS", [&] { return engine.ReadLostNtfsBootSector(); }},
    };
    const NtfsBootFields boot = engine.m_NtfsBoot;
    ExpectReadersFailTheOpen(engine, readers);

    // The device goes between the boot sector and the table: the reader job ends failed.
    engine.m_NtfsBoot = boot;
    for (const bool fullScan : {false, true}) {
        SCOPED_TRACE(fullScan ? "Full Scan reader" : "Fast Scan reader");
        ExpectWorkerEndsFailed(engine, [&] {
            if (fullScan) engine.StartReadMft2(&g_u64ScanDone, &g_bJobRunning);
            else engine.StartReadMft(&g_u64ScanDone, &g_bJobRunning);
        });
    }
    ASSERT_EQ(engine.m_pVfsRoot->firstChild, volumeNode);
    EXPECT_EQ(volumeNode->name, title);

    // The single-file readers used by recovery.
    ScopedExitTrap exits;
    ScopedMessageBoxes boxes;
    MftExtent runs{};
    uint8_t nonResident = 0;
    uint32_t dataOffset = 0;
    EXPECT_EQ(NtfsReadFileRuns(kGoneDisk, &runs, 30, &nonResident, engine.m_pMftExtents, boot, &dataOffset), 0);
    EXPECT_EQ(NtfsIsIndexLost(4096, kGoneDisk), 1);
    ASSERT_EQ(boxes.calls().size(), 2u);
    for (const MessageBoxCall& call : boxes.calls()) EXPECT_EQ(call.text, "Open device failed.");
}

}  // namespace
