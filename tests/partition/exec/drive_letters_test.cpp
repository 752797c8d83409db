// Drive letters of new and changed volumes: the hand-over to the arrival handling (played here by
// a helper that does what the main window's handling does to the shared table), the 30-second wait
// on the test's clock, the fall-backs, assignment and removal, and the letter executors.
#include "table_fixture.h"

#include "disk/DiskScan.h"
#include "partition/exec/VolumePlace.h"

using namespace tabletest;
using testsupport::ScopedDisks;

namespace {

constexpr uint64_t kLetterDiskSectors = 204800;
constexpr uint64_t kFreeFat = 81920;      // a FAT16 volume no table entry points at yet
constexpr uint64_t kLogicalFat = 122943;  // another, 63 sectors behind a future EBR

// The main window's arrival handling on the shared table: each present volume is compared with the
// pending entries; a match moves the volume to its letter and removes the entry.
void PlayArrival() {
    bool matched = false;
    char drives[105] = {};
    GetLogicalDriveStringsA(104, drives);
    for (int i = 0; i < 26 && drives[4 * i]; ++i) {
        const char letter = drives[4 * i];
        VolumePlace place;
        if (!QueryVolumePlace(letter, GENERIC_READ | GENERIC_WRITE, false, &place)) continue;
        std::lock_guard lock(PendingLettersLock());
        for (int p = 0; p < kPendingLetterCount; ++p) {
            const PendingLetterEntry entry = g_PendingLetters[p];
            if (!entry.chLetter || entry.nDiskSlot < 0 || entry.nDiskSlot >= kDiskSlots) continue;
            const uint32_t bps = g_DiskGeometry[entry.nDiskSlot].bytesPerSector;
            if (!bps || place.deviceNumber != static_cast<DWORD>(entry.nDiskSlot)) continue;
            const uint64_t start = static_cast<uint64_t>(place.offset) / bps;
            if (start != entry.u64StartSector && start != entry.u64StartSector + 63) continue;
            matched = true;
            if (std::toupper(letter) != std::toupper(entry.chLetter)) {
                const char from[3] = {letter, ':', 0}, to[3] = {static_cast<char>(entry.chLetter), ':', 0};
                g_nArrivalResult = ChangeDriveLetter(from, to) ? 1 : -1;
            } else {
                g_nArrivalResult = 1;
            }
            RemovePendingLetterLocked(p);
        }
    }
    if (!matched) g_nArrivalResult = -1;
}

// Where a letter's volume starts (sector), or -1 when the letter has none.
int64_t StartOf(char letter) {
    VolumePlace place;
    return QueryVolumePlace(letter, GENERIC_READ, false, &place) ? place.offset / 512 : -1;
}

int PendingCount() {
    std::lock_guard lock(PendingLettersLock());
    int count = 0;
    for (const PendingLetterEntry& entry : g_PendingLetters) count += entry.chLetter != 0;
    return count;
}

class LetterTest : public TableTest {
protected:
    // VOLA at 2048 (C:) and VOLB at 40960 (D:) in the table; two more FAT16 volumes in free space.
    void Prepare(const std::string& typeOfB = "6") {
        path_ = MakeMbrImage(dir_, "letters.img", kLetterDiskSectors,
                             "label: dos\nlabel-id: 0x4b564c54\nstart=2048,size=32768,type=6\nstart=40960,size=32768,type=" +
                                 typeOfB + "\n");
        for (auto [start, label] : {std::pair<uint64_t, const char*>{2048, "VOLA"}, {40960, "VOLB"}, {kFreeFat, "VOLC"},
                                    {kLogicalFat, "VOLD"}})
            RunCommand("mkfs.fat -F 16 -n " + std::string(label) + " --offset " + std::to_string(start) + " " +
                       ShellQuote(path_) + " 16384 >/dev/null 2>&1");
        disks_.reset();  // the previous scope restores the environment first
        disks_ = std::make_unique<ScopedDisks>(path_);
        g_DiskGeometry[0] = DiskGeometryEntry{kLetterDiskSectors / (255 * 63), 255, 63, 512, kLetterDiskSectors};
        ASSERT_EQ(StartOf('C'), 2048);
        ASSERT_EQ(StartOf('D'), 40960);
    }
    int CreatePrimary(uint64_t start, const char* letter) {
        OpenDisk disk;
        return CreateMbrPartition(disk.get(), 0, letter, 1, 0, "FAT16", start, 32768, 512, kLetterDiskSectors);
    }
    std::string path_;
    std::unique_ptr<ScopedDisks> disks_;
};

}  // namespace

TEST_F(LetterTest, ArrivalGivesTheNewVolumeItsLetter) {
    Prepare();
    ASSERT_EQ(CreatePrimary(kFreeFat, "R:"), 1);
    EXPECT_EQ(g_bWaitingForArrival, 1);
    EXPECT_EQ(PendingCount(), 1);
    int polls = 0;
    onPause_ = [&](DWORD ms) {
        if (ms == 30 && ++polls == 5) PlayArrival();
    };
    const uint64_t stepBefore = g_u64StepDone;
    int32_t result = 7;
    EXPECT_EQ(WaitForVolumeArrival(&result), 1);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(g_u64StepDone, stepBefore + 30);
    EXPECT_EQ(g_nProgressPhase, 0);
    EXPECT_EQ(g_nPhasePercent, 100);
    EXPECT_EQ(StartOf('R'), static_cast<int64_t>(kFreeFat));
    EXPECT_EQ(PendingCount(), 0);
}

TEST_F(LetterTest, ArrivalMatchesTheStartAndTheStartPlus63) {
    Prepare();
    struct Case {
        uint64_t recorded;
        char letter;
        char expectAt;  // where the volume of 40960 ends up
        int32_t result;
    };
    const Case cases[] = {
        {40960 - 63, 'S', 'S', 1},  // a logical partition behind its EBR
        {40960, 'T', 'T', 1},
        {40960, 'd', 'D', 1},       // already there, any case
        {12345, 'U', 'D', -1},      // nothing matches
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letter);
        Prepare();
        RecordPendingLetter(0, c.recorded, c.letter);
        PlayArrival();
        EXPECT_EQ(g_nArrivalResult, c.result);
        EXPECT_EQ(StartOf(c.expectAt), 40960);
    }
}

TEST_F(LetterTest, LogicalPartitionArrivesWithItsLetter) {
    Prepare();
    OpenDisk disk;
    ASSERT_EQ(CreateMbrPartition(disk.get(), 0, "L:", 0, 0, "FAT16", kLogicalFat, 32768, 512, kLetterDiskSectors), 1);
    PlayArrival();
    EXPECT_EQ(g_nArrivalResult, 1);
    EXPECT_EQ(StartOf('L'), static_cast<int64_t>(kLogicalFat));
}

TEST_F(LetterTest, FullTableRecordsNothingAndTheFallBackGivesTheLetter) {
    Prepare();
    for (int i = 0; i < kPendingLetterCount; ++i) ASSERT_EQ(RecordPendingLetter(5, 1000 + i, 'Z'), i);
    ASSERT_EQ(CreatePrimary(kFreeFat, "R:"), 1);
    EXPECT_EQ(g_bWaitingForArrival, 0);  // the executor goes straight to the fall-back
    EXPECT_EQ(PendingCount(), kPendingLetterCount);
    EXPECT_TRUE(EnsurePartitionLetter(0, kFreeFat, 'R'));
    EXPECT_EQ(StartOf('R'), static_cast<int64_t>(kFreeFat));
}

TEST_F(LetterTest, ThirtySecondWaitEndsInTheFallBacks) {
    Prepare();
    ASSERT_EQ(CreatePrimary(kFreeFat, "R:"), 1);
    const uint64_t clockBefore = clockMs_, stepBefore = g_u64StepDone;
    int32_t result = 7;
    EXPECT_EQ(WaitForVolumeArrival(&result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(clockMs_ - clockBefore, 30000u);
    EXPECT_EQ(g_u64StepDone, stepBefore + 1000);
    // The fall-back finds the volume Windows mounted and moves it; the entry is forgotten, so a
    // later arrival cannot hand the letter out again.
    const char mountedAt = 'E';
    ASSERT_EQ(StartOf(mountedAt), static_cast<int64_t>(kFreeFat));
    EXPECT_TRUE(EnsurePartitionLetter(0, kFreeFat, 'R'));
    EXPECT_EQ(StartOf('R'), static_cast<int64_t>(kFreeFat));
    EXPECT_EQ(PendingCount(), 0);
    PlayArrival();
    EXPECT_EQ(g_nArrivalResult, -1);
    // Already at its letter: true without a change; a disk without sector size never matches.
    EXPECT_TRUE(EnsurePartitionLetter(0, kFreeFat, 'r'));
    g_DiskGeometry[0].bytesPerSector = 0;
    EXPECT_FALSE(EnsurePartitionLetter(0, kFreeFat, 'R'));
}

TEST_F(LetterTest, LettersOfOtherVolumesAreNeverTaken) {
    Prepare();
    ASSERT_EQ(CreatePrimary(kFreeFat, ""), 1);
    ASSERT_EQ(StartOf('E'), static_cast<int64_t>(kFreeFat));
    // The fall-backs refuse C:, which VOLA holds.
    EXPECT_FALSE(EnsurePartitionLetter(0, kFreeFat, 'C'));
    OpenDisk disk;
    EXPECT_EQ(AssignDriveLetter(disk.get(), 0, kFreeFat, 0, 512, 'C', false), 0);
    EXPECT_EQ(g_strErrorDescription.Get(), "The drive letter C: is in use.\r\n");
    EXPECT_EQ(g_strErrorCaption.Get(), "Assign drive letter failed!");
    EXPECT_EQ(StartOf('C'), 2048);
    EXPECT_EQ(StartOf('E'), static_cast<int64_t>(kFreeFat));
    // The change executor refuses too, and the volume keeps its letter.
    g_strErrorDescription.Empty();
    EXPECT_EQ(ExecuteChangeDriveLetter("E:", "D:"), 0);
    EXPECT_EQ(g_strErrorTitle.Get(), "Change volume letter error!\r\n Description: \r\n");
    EXPECT_EQ(g_strErrorDescription.Get(), "The drive letter D: is in use.\r\n");
    EXPECT_EQ(g_strErrorCaption.Get(), "Change partition letter error!");
    EXPECT_EQ(StartOf('D'), 40960);
    EXPECT_EQ(StartOf('E'), static_cast<int64_t>(kFreeFat));
}

TEST_F(LetterTest, AssignDriveLetterMovesTheVolume) {
    Prepare();
    OpenDisk disk;
    EXPECT_EQ(AssignDriveLetter(disk.get(), 0, 40960, 0, 512, 'T', true), 1);
    // The wait, the release of T, then the removal of the volume's letters: D and the temporary T.
    EXPECT_EQ(clockMs_, 2000u + 500u + 500u + 500u);
    EXPECT_EQ(StartOf('T'), 40960);
    EXPECT_EQ(StartOf('D'), -1);
    EXPECT_EQ(StartOf('C'), 2048);
    struct Case {
        int slot;
        uint64_t start;
        int style;
        int result;
        std::string description;
    };
    const Case cases[] = {
        {-1, 40960, 0, -1, "Invalid disk ID.\r\n"},
        {0, 12345, 0, 0, "Locate volume at offset: 12345 failed while assigning letter.\r\n"},
        {0, 40960, 5, 0, "Locate volume at offset: 40960 failed while assigning letter.\r\n"},
    };
    for (const Case& c : cases) {
        g_strErrorDescription.Empty();
        g_strErrorTitle = std::string("title");
        EXPECT_EQ(AssignDriveLetter(disk.get(), c.slot, c.start, c.style, 512, 'V', false), c.result);
        EXPECT_EQ(g_strErrorDescription.Get(), c.description);
        EXPECT_EQ(g_strErrorTitle.Get(), c.slot < 0 ? "Assign drive letter failed!\r\n Description: \r\n" : "title");
    }
    EXPECT_EQ(AssignDriveLetter(INVALID_HANDLE_VALUE, 0, 40960, 0, 512, 'V', false), 0);
    EXPECT_EQ(g_strErrorDescription.Get(), "Open device failed.\r\n");
    EXPECT_EQ(StartOf('V'), -1);
}

TEST_F(LetterTest, ChangeLetterExecutor) {
    Prepare();
    EXPECT_EQ(ExecuteChangeDriveLetter("D", "K:"), 1);  // no colon: nothing happens
    EXPECT_EQ(StartOf('D'), 40960);
    EXPECT_EQ(ExecuteChangeDriveLetter("D:", "K:"), 1);
    EXPECT_EQ(StartOf('K'), 40960);
    EXPECT_EQ(StartOf('D'), -1);
    EXPECT_EQ(ExecuteChangeDriveLetter("K:", "k:"), 1);
    EXPECT_EQ(StartOf('K'), 40960);
    EXPECT_FALSE(g_bErrorOccurred);
    // A letter without a volume cannot be moved: the failure is reported, no letter appears.
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "Q:", "\\Device\\HarddiskVolume99"));
    EXPECT_EQ(ExecuteChangeDriveLetter("Q:", "R:"), 0);
    EXPECT_EQ(g_strErrorDescription.Get(), "Set volume mount point error.\r\n");
    EXPECT_FALSE(GetLogicalDrives() & (1u << ('R' - 'A')));
}

TEST_F(LetterTest, AddLetterExecutorShowsAHiddenPartition) {
    Prepare("16");  // VOLB hidden (FAT16 0x16) and without a letter
    ASSERT_EQ(RemoveDriveLetter('D'), 1);
    ASSERT_EQ(StartOf('D'), -1);
    OperationRecord record{};
    record.nKind = 25;
    record.nSourceDisk = 0;
    record.u64Start = 40960;
    record.nBytesPerSector = 512;
    record.nSourceStyle = 0;
    std::strcpy(record.szTargetName, "M:");
    LayoutSnapshot snapshot{};
    snapshot.record = &record;
    OpenDisk disk;
    EXPECT_EQ(ExecuteAddDriveLetter(disk.get(), &snapshot), 1);
    EXPECT_EQ(SfdiskEntries(path_), (std::vector<std::string>{"2048 32768 6", "40960 32768 6"}));
    EXPECT_EQ(StartOf('M'), 40960);
    // A stop request ends it before anything is done.
    g_bStopRequested = 1;
    g_bJobRunning = 1;
    EXPECT_EQ(ExecuteAddDriveLetter(disk.get(), &snapshot), 0);
    EXPECT_EQ(g_bStopRequested, 0);
    EXPECT_EQ(g_bJobRunning, 0);
}

TEST_F(LetterTest, AddLetterClearsGptAttributes) {
    path_ = MakeGptImage(dir_, "gpt.img", kLetterDiskSectors, "-n 1:2048:34815 -t 1:0700 -A 1:set:62 -A 1:set:63");
    RunCommand("mkfs.fat -F 16 -n VOLG --offset 2048 " + ShellQuote(path_) + " 16384 >/dev/null 2>&1");
    disks_ = std::make_unique<ScopedDisks>(path_);
    ASSERT_EQ(RemoveDriveLetter('C'), 1);
    OpenDisk disk;
    EXPECT_EQ(RewritePartitionForLetter(disk.get(), 0, 2048, 1, 512), 1);
    std::string info = RunCommand("sgdisk -i 1 " + ShellQuote(path_) + " 2>/dev/null");
    EXPECT_NE(info.find("Attribute flags: 0000000000000000"), std::string::npos) << info;
    EXPECT_TRUE(SgdiskAccepts(path_));
    EXPECT_EQ(FindVolumeOfPartition(disk.get(), 0, 2048, 1, 512, 'G'), 1);
    EXPECT_EQ(StartOf('G'), 2048);
    // Sector sizes the rewrite refuses.
    for (int bps : {0, 520}) EXPECT_EQ(RewritePartitionForLetter(disk.get(), 0, 2048, 1, bps), 0);
    EXPECT_EQ(boxes_.calls().back().text, "Parameter byte per sector error.");
    EXPECT_EQ(RewritePartitionForLetter(disk.get(), 0, 2048, 1, 4096), 1);  // accepted; no entry starts there
}

TEST_F(LetterTest, StaleLettersAndDiskLettersAreRemoved) {
    Prepare();
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "Q:", "\\Device\\HarddiskVolume99"));
    EXPECT_EQ(RemoveStaleDriveLetters(), 0);
    EXPECT_FALSE(GetLogicalDrives() & (1u << ('Q' - 'A')));
    EXPECT_EQ(StartOf('C'), 2048);
    EXPECT_EQ(StartOf('D'), 40960);
    // The letters of a disk's partitions in a snapshot.
    PartitionNode head{}, named{}, unnamed{};
    head.next = &named;
    named.next = &unnamed;
    std::strcpy(named.name, "D: VOLB");
    std::strcpy(unnamed.name, "(*)");
    LayoutSnapshot snapshot{};
    snapshot.disks[0].listHead = &head;
    EXPECT_EQ(RemoveDiskLetters(&snapshot, 0), 1);
    EXPECT_EQ(StartOf('D'), -1);
    EXPECT_EQ(StartOf('C'), 2048);
    EXPECT_EQ(RemoveDiskLetters(&snapshot, -1), -1);
    EXPECT_EQ(boxes_.calls().back().text, "Invalid disk ID.");
}

TEST_F(LetterTest, SmallServices) {
    Prepare();
    EXPECT_EQ(EnableAutomount(), 1);
    EXPECT_EQ(VolumeExists('C'), 1);
    EXPECT_EQ(VolumeExists('W'), 0);
    EXPECT_EQ(DismountVolumeByLetter('C'), 1);
    EXPECT_EQ(DismountVolumeByLetter('W'), 1);
    EXPECT_EQ(StartOf('C'), 2048);
    EXPECT_EQ(KillChkdskProcesses(), 0);
    EXPECT_EQ(SetMountPointReparse("\\\\.\\C:", "\\\\?\\Volume{00000000-0000-4000-8000-000000000000}\\"), 0);
    EXPECT_EQ(SetMountPointReparse("\\\\.\\C:", nullptr), 0);
    EXPECT_EQ(SetMountPointReparse("\\\\.\\W:", nullptr), -1);
    struct NumberCase {
        uint32_t number;
        const char* text;
    };
    for (NumberCase c : {NumberCase{0, "0"}, {128, "128"}, {129, ""}, {0xFFFFFFFFu, ""}}) {
        std::string text = "x";
        PartitionNumberText(text, c.number);
        EXPECT_EQ(text, c.text);
    }
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
    BOOL enable = TRUE;
    EXPECT_EQ(EnablePrivilege(token, "SeShutdownPrivilege", &enable), 1);
    EXPECT_FALSE(enable);  // it was off before
    enable = FALSE;
    EXPECT_EQ(EnablePrivilege(token, "SeShutdownPrivilege", &enable), 1);
    EXPECT_TRUE(enable);  // it was on
    EXPECT_EQ(EnablePrivilege(token, "SeNoSuchPrivilege", &enable), 0);
    CloseHandle(token);
}
