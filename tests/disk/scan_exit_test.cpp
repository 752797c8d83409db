// The scan's process-ending paths: each shows its text and ends through the exit handler with its
// exit code; a scan that ends this way never raises g_bScanFinished.
#include <fcntl.h>

#include "scan_support.h"

using namespace scantest;
using testsupport::ScopedDisks;

namespace {

class ScanExitTest : public ScanTest {
protected:
    void ExpectScanEnds(DWORD code, const std::string& text) {
        EXPECT_EQ(RunScan(), code);
        EXPECT_FALSE(g_bScanFinished);
        ASSERT_FALSE(boxes_.calls().empty());
        EXPECT_EQ(boxes_.calls().back().text, text);
        EXPECT_EQ(boxes_.calls().back().caption, "Error!");
    }
    // Runs a call on this thread and gives the exit code it ended with (-1 when it returned).
    template <class Call>
    int ExitCodeOf(Call call) {
        try {
            call();
        } catch (const win32::ProcessExit& exit) {
            return static_cast<int>(exit.code);
        }
        return -1;
    }
    // The description and layout stages on the configured disks, as the scan runs them first.
    void ReadStages() {
        g_MyPartition.FreeModel();
        g_MyPartition.Init();
        ReadAllDiskLayouts();
        int32_t result = 0;
        ReadDiskDescriptions(g_MyPartition.HeadSnapshot(), &result);
    }
};

}  // namespace

TEST_F(ScanExitTest, SectorSizeNotAMultipleOf512EndsWith99) {
    std::string image = MakeDisk(dir_, "odd.img", 40960, "label: dos\nstart=2048, size=4096, type=7\n");
    ScopedDisks disks(image + "@1000");
    ExpectScanEnds(99, "Get disk geometry(byte per sector) error.");
}

TEST_F(ScanExitTest, UnreadableLayoutEndsWith32) {
    std::string image = MakeDisk(dir_, "small.img", 40960, "label: dos\nstart=2048, size=4096, type=7\n");
    ScopedDisks disks(image + "@256");
    ExpectScanEnds(32, "Get drive layout error.");
}

TEST_F(ScanExitTest, DiskInUseEndsWith32) {
    std::string image = MakeDisk(dir_, "busy.img", 40960, "label: dos\nstart=2048, size=4096, type=7\n");
    ScopedDisks disks(dir_.CopyFixture("disk_gpt.img") + ":" + image);
    HANDLE holder = CreateFileA("\\\\.\\PHYSICALDRIVE1", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    ExpectScanEnds(32,
                   "The Process cannot access the Disk 1 because it is being used by another process. Please close "
                   "other disk manage program and try again.");
    CloseHandle(holder);
}

TEST_F(ScanExitTest, DamagedMbrAndUnreadableLayoutEndTheListBuildersWith99) {
    std::string image = MakeDisk(dir_, "mbr.img", 40960, "label: dos\nstart=2048, size=4096, type=7\n");
    ScopedDisks disks(image);
    ReadStages();
    PatchBytes(image, 510, {0, 0});
    int32_t counter = 0;
    EXPECT_EQ(ExitCodeOf([&] { BuildMbrPartitionList(0, g_MyPartition.HeadSnapshot(), &counter); }), 99);
    EXPECT_EQ(boxes_.calls().back().text, "The partition table has been damaged.");
}

// A scan thread that cannot start ends the program with 88 after saying why, by the system's error.
TEST_F(ScanExitTest, AScanThreadThatCannotStartEndsWith88) {
    ScopedDisks disks("");
    const struct {
        DWORD error;
        const char* text;
    } cases[] = {
        {ERROR_COMMITMENT_LIMIT,
         "The paging file is too small for this operation to complete.Please change the virtual memory size.'"},
        {ERROR_NOT_ENOUGH_MEMORY,
         "Not enough storage is available to process this command.Please close some programs to get more memory and "
         "try again.'"},
        {ERROR_ACCESS_DENIED, "Error happened,error code :5"},
    };
    for (const auto& c : cases) {
        g_MyPartition.FreeModel();
        g_MyPartition.Init();
        win32::FailThreadStarts(c.error);
        EXPECT_EQ(ExitCodeOf([] { g_MyPartition.StartDiskScan(); }), 88) << c.error;
        ASSERT_FALSE(boxes_.calls().empty());
        EXPECT_EQ(boxes_.calls().back().text, c.text);
    }
    win32::FailThreadStarts(0, 0);
    EXPECT_EQ(g_hScanThread, nullptr);
}

TEST_F(ScanExitTest, InvalidDiskIdIsReportedNotEnded) {
    ScopedDisks disks("");
    g_MyPartition.FreeModel();
    g_MyPartition.Init();
    int32_t counter = 0;
    EXPECT_EQ(BuildGptPartitionList(-1, g_MyPartition.HeadSnapshot(), &counter), -1);
    EXPECT_EQ(CheckExtendedChain(3), 1);  // no such disk: reported, scan goes on
    EXPECT_EQ(CheckPartitionBounds(-2, g_MyPartition.HeadSnapshot()), -1);
    ASSERT_EQ(boxes_.calls().size(), 3u);
    for (const auto& call : boxes_.calls()) EXPECT_EQ(call.text, "Invalid disk ID.");
}
