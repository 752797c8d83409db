// The small window and drive helpers: thousands dots, a window's opacity, waiting for the workers,
// and the current-volume record and status texts from a scan of the drives of a disk image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "controls/StatusBarHelpers.h"
#include "controls/WindowDriveHelpers.h"
#include "support/support.h"
#include "widget_host.h"

namespace {

TEST(WindowDriveHelpers, ThousandsDots) {
    struct Case {
        int64_t value;
        const char* text;
    };
    // The cases sit around the group borders. -123456 has a full leading group, where a dot could
    // slip in behind the sign, and INT64_MIN has no positive counterpart in 64 bits, so plain
    // negation would overflow.
    const Case cases[] = {{0, "0"},
                          {999, "999"},
                          {1000, "1.000"},
                          {123456, "123.456"},
                          {1234567, "1.234.567"},
                          {-7, "-7"},
                          {-123456, "-123.456"},
                          {-1000, "-1.000"},
                          {INT64_MAX, "9.223.372.036.854.775.807"},
                          {INT64_MIN, "-9.223.372.036.854.775.808"}};
    for (const Case& c : cases) {
        char buffer[kThousandsBufferSize];
        // Filling the buffer with letters makes a missing terminator show up as trailing z
        // characters.
        std::memset(buffer, 'z', sizeof buffer);
        EXPECT_STREQ(FormatWithThousandsDots(c.value, buffer), c.text);
    }
}

TEST(WindowDriveHelpers, WindowAlpha) {
    controltest::WidgetHost host;
    QWidget child(&host);
    // The child is passed but the host is checked: opacity belongs to the top-level window. 128 of
    // 255 is about 0.502, and the tolerance leaves room for rounding.
    EXPECT_EQ(SetWindowAlpha(&child, 128), TRUE);
    EXPECT_NEAR(host.windowOpacity(), 128 / 255.0, 0.01) << "the top-level window turns translucent";
    EXPECT_EQ(SetWindowAlpha(&host, 255), TRUE);
    EXPECT_DOUBLE_EQ(host.windowOpacity(), 1.0);
    EXPECT_EQ(SetWindowAlpha(nullptr, 10), TRUE);
}

// Has the signature that _beginthreadex asks for. The sleep keeps the thread alive for a while, so
// that its result is still missing when the wait begins.
unsigned __stdcall SetResultLater(void*) {
    Sleep(50);
    g_workerThreads.results[1] = 1;
    return 0;
}

TEST(WindowDriveHelpers, WaitsForBusyWordAndThreads) {
    EXPECT_EQ(WaitForWorkerThreads(), FALSE) << "nothing running, no result";

    // Set before either thread starts, so the wait is sure to find the word busy. It is cleared
    // after about 150 ms, while the worker needs about 50.
    g_workerThreads.busy = 1;
    std::thread clearer([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        g_workerThreads.busy = 0;
    });
    HANDLE worker = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, SetResultLater, nullptr, 0, nullptr));
    ASSERT_NE(worker, nullptr);
    g_workerThreads.threads[0] = worker;
    EXPECT_EQ(WaitForWorkerThreads(), TRUE);
    EXPECT_EQ(g_workerThreads.busy.load(), 0);
    EXPECT_EQ(g_workerThreads.results[1].load(), 1) << "the thread was waited for";
    clearer.join();
    // A handle from _beginthreadex stays open until the caller closes it. The slot and the result
    // are then reset because they are process-wide, and a later wait would find a closed handle or
    // an old result.
    CloseHandle(worker);
    g_workerThreads.threads[0] = nullptr;
    g_workerThreads.results[1] = 0;
}

TEST(WindowDriveHelpers, ScanReadsEachDriveAndKeepsTheCurrentOne) {
    controltest::WidgetHost host(QSize(400, 80));
    // The scan writes its texts to the process-wide status window, so the window has to exist
    // first.
    ASSERT_EQ(StatusBar_Create(&host), 1);
    testsupport::TempDir dir;
    testsupport::ScopedDisks disks(dir.CopyFixture("disk_mbr.img"));

    const DWORD mask = GetLogicalDrives();
    ASSERT_NE(mask, 0u) << "the image holds volumes";
    std::vector<BYTE> present;
    int last = -1;
    // Bit 0 of the mask is drive A. A mask of 0x0C, for example, gives the table {2, 3} and leaves
    // last at 3, so the root below is D:\.
    for (int number = 0; number < 26; ++number)
        if (mask & (1u << number)) present.push_back(BYTE(last = number));

    // Old values are planted before the scan: the drive number must survive it, while text1 and
    // the status text must be replaced.
    g_currentVolume.drive = 25;
    std::strcpy(g_currentVolume.text1, "old");
    StatusBar_SetText("busy", 1, 0);
    EXPECT_EQ(ScanLogicalDrives(), TRUE);
    EXPECT_EQ(g_currentVolume.drive, 25) << "the current drive number is kept";
    EXPECT_EQ(g_currentVolume.driveTable, present);
    EXPECT_EQ(g_currentVolume.device, nullptr);

    // The record holds the facts of the last drive read.
    const std::string root = std::string(1, char('A' + last)) + ":\\";
    char label[32] = {}, fileSystem[16] = {};
    // The expected facts come straight from the system calls for the last drive, since each drive
    // read overwrites the record of the one before.
    ASSERT_TRUE(GetVolumeInformationA(root.c_str(), label, sizeof label, nullptr, nullptr, nullptr, fileSystem,
                                      sizeof fileSystem));
    ULARGE_INTEGER total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceExA(root.c_str(), nullptr, &total, &free));
    EXPECT_STREQ(g_currentVolume.label, label);
    EXPECT_STREQ(g_currentVolume.fileSystem, fileSystem);
    EXPECT_EQ(g_currentVolume.totalBytes, total.QuadPart);
    EXPECT_EQ(g_currentVolume.freeBytes, free.QuadPart);
    EXPECT_EQ(g_currentVolume.usedBytes, total.QuadPart - free.QuadPart);
    EXPECT_GT(g_currentVolume.totalBytes, 0u);

    const char* const texts[] = {"0 dirs", "0 files", "0 fragmented", ""};
    // The texts count from part 1, hence part - 1 as the index; part 0 is not looked at.
    for (int part = 1; part <= 4; ++part) EXPECT_EQ(g_hStatusBar->GetText(part), texts[part - 1]) << part;
    EXPECT_STREQ(g_currentVolume.text1, "");
}

}  // namespace
