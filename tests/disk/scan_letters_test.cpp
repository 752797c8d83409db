// Drive-letter upkeep: stale letters removed and announced, a volume moved to another letter,
// and the shell notices and broadcasts of letter changes.
#include "disk/DriveChangeNotice.h"
#include "scan_support.h"

using namespace scantest;
using testsupport::ScopedDisks;

namespace {

// Checks letter changes from two sides: the notices recorded in the drivenotice log, and the
// letters Windows reports afterwards. The log is shared by the tests, so it is emptied after the
// base set-up and again before each broadcast case. A volume is recognised by its byte offset on
// the disk, which stays the same when its letter changes.
class LetterUpkeepTest : public ScanTest {
protected:
    void SetUp() override {
        ScanTest::SetUp();
        drivenotice::Clear();
    }
};

uint64_t VolumeOffset(char letter) {
    char path[8];
    std::snprintf(path, sizeof path, "\\\\.\\%c:", letter);
    HANDLE volume = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // The largest value stands for a letter that opens no volume, so a test can tell a vanished
    // letter from a real offset.
    if (volume == INVALID_HANDLE_VALUE) return UINT64_MAX;
    PARTITION_INFORMATION_EX info{};
    DWORD returned = 0;
    DeviceIoControl(volume, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &info, sizeof info, &returned, nullptr);
    CloseHandle(volume);
    return static_cast<uint64_t>(info.StartingOffset.QuadPart);
}

}  // namespace

TEST_F(LetterUpkeepTest, BroadcastsNotifyTheShellPerLetterAndSendTheUnitMask) {
    struct Case {
        uint32_t event;
        int index;
        uint32_t mask;
        std::vector<std::string> shellPaths;
        LONG shellEvent;
        std::vector<UINT> broadcastTimeouts;
        uint32_t broadcastMask;
    };
    // With a mask of 0 the index picks the drive: 4 gives 1 << 4 = 0x10, drive E. A nonzero mask
    // is used as it is, whatever the index: 0x6 has bits 1 and 2 set, drives B and C. The last
    // case sends a broadcast but tells the shell nothing.
    const Case cases[] = {
        {0x8000, 4, 0, {"E:\\"}, SHCNE_DRIVEADD, {1000, 200}, 0x10},
        {0x8004, 0, 0x6, {"B:\\", "C:\\"}, SHCNE_DRIVEREMOVED, {1000}, 0x6},
        {0x0007, 2, 0, {}, 0, {1000}, 0x4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        drivenotice::Clear();
        BroadcastDriveChange(c.event, c.index, c.mask);
        std::vector<std::string> paths;
        std::vector<UINT> timeouts;
        // Shell notices and broadcasts share one log. Sorting them into two lists checks the order
        // within each kind, but not how the kinds interleave.
        for (const auto& notice : drivenotice::Log()) {
            if (notice.shell) {
                paths.push_back(notice.path);
                EXPECT_EQ(notice.eventId, c.shellEvent);
            } else {
                timeouts.push_back(notice.timeout);
                EXPECT_EQ(notice.unitMask, c.broadcastMask);
                EXPECT_EQ(notice.eventId, static_cast<LONG>(c.event));
            }
        }
        EXPECT_EQ(paths, c.shellPaths);
        EXPECT_EQ(timeouts, c.broadcastTimeouts);
    }
}

TEST_F(LetterUpkeepTest, StaleLetterIsRemovedAndAnnouncedLiveOnesStay) {
    ScopedDisks disks(dir_.CopyFixture("disk_gpt.img"));
    // Q: is pointed at a device name directly, so the letter exists without a volume of the
    // configured disk behind it.
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "Q:", "\\Device\\HarddiskVolume99"));
    DWORD before = GetLogicalDrives();
    ASSERT_TRUE(before & (1u << ('Q' - 'A')));
    EXPECT_EQ(g_MyPartition.CleanUpStaleDriveLetters(), 0);
    DWORD after = GetLogicalDrives();
    EXPECT_FALSE(after & (1u << ('Q' - 'A')));
    // Comparing the whole mask shows that no other letter was lost or added; Q is bit 16.
    EXPECT_EQ(after, before & ~(1u << ('Q' - 'A')));
    auto log = drivenotice::Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].path, "Q:\\");
    EXPECT_EQ(log[0].eventId, SHCNE_DRIVEREMOVED);
}

TEST_F(LetterUpkeepTest, ChangeDriveLetterMovesTheVolume) {
    ScopedDisks disks(dir_.CopyFixture("disk_gpt.img"));
    uint64_t offset = VolumeOffset('D');
    ASSERT_NE(offset, UINT64_MAX);
    // The result is 1 for an ignored call as well as for a completed move, so only the offsets
    // show whether the volume moved.
    EXPECT_EQ(ChangeDriveLetter("D", "K:"), 1);  // no colon: nothing happens
    EXPECT_EQ(VolumeOffset('D'), offset);
    EXPECT_EQ(ChangeDriveLetter("D:", "K:"), 1);
    EXPECT_EQ(VolumeOffset('K'), offset);
    EXPECT_EQ(VolumeOffset('D'), UINT64_MAX);
}
