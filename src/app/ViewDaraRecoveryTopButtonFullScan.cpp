// The Full Scan: a disk range chosen in the disk-range dialog, the boot sector at its start (or,
// where that one is damaged, its copy) read to pick the file system, and the tree of all files of
// the partition that starts there built on a worker under the job dialog, also where the partition
// table no longer lists it. Where no volume opens there, Partition Recovery's own search of the
// range says where one lies.
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QTimer>

#include "app/RecoveryDialogs.h"
#include "app/RecoveryWindowState.h"
#include "app/ViewDaraRecoveryAssist.h"
#include "app/ViewDaraRecoveryListTree.h"
#include "app/ViewDaraRecoveryTopButton.h"
#include "base/DiskGeometry.h"
#include "base/DiskPath.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "disk/PartitionSearch.h"
#include "recovery/RawDeviceReader.h"
#include "recovery/TimeTexts.h"

namespace {
constexpr int kUiTextNoKnownSignature = 183;
constexpr const char* kBootCopyText = "The boot sector of this volume is damaged. It was read through its copy.";
// An NTFS volume starts at the range's start, by what is left of its boot sector or by its own MFT
// records, but its copy is not in the range: the range may be shorter than the volume, or the copy
// gone too.
constexpr const char* kBootDamagedText =
    "The boot sector at the start of these sectors is damaged or missing, and its copy is not in them. Partition "
    "Recovery finds the volume and where it ends: a Full Scan of the sectors it lists reads the volume through its "
    "copy.";
// No volume opens at the range's start, and Partition Recovery lists one that starts further in.
constexpr const char* kVolumeFurtherInText =
    "No file system is read at the start of these sectors. Partition Recovery finds a volume at sector %" PRIu64
    " and where it ends: a Full Scan of the sectors it lists reads the volume.";
// The user stopped that search: nothing is known of where a volume lies.
constexpr const char* kSearchStoppedText =
    "The search for a volume in these sectors was stopped before it ended. A Full Scan of the same sectors runs "
    "it again.";
// The job dialog's "Partition Recovering".
constexpr int kJobPartitionSearch = 7;
// How often the job's progress and time texts follow the search.
constexpr int kSearchPaceMs = 100;

// The search counts only the blocks it reads, and leaps over the rest of a volume it finds: how far
// it is into its sectors (the first sector of the block it counted last) is its progress. That is
// the job's and its one step's, and the time left is reckoned from it as the scans reckon theirs.
class SearchPace {
public:
    SearchPace(uint64_t first, const std::atomic<uint64_t>* counted, const std::atomic<uint64_t>* currentLba)
        : first_(first), counted_(counted), currentLba_(currentLba) {
        g_u64ScanDone = 0;
        g_u64StepDone = 0;
        g_u64StepTotal = g_u64ScanTotal.load();
        QObject::connect(&timer_, &QTimer::timeout, [this] { Follow(); });
        timer_.start(kSearchPaceMs);
    }

private:
    void Follow() {
        const uint64_t lba = currentLba_->load();
        const uint64_t reached = std::max(counted_->load(), lba > first_ ? lba - first_ : 0);
        g_u64ScanDone = reached;
        g_u64StepDone = reached;
        RefreshScanTimeTexts(&rate_);
    }

    uint64_t first_;
    const std::atomic<uint64_t>* counted_;
    const std::atomic<uint64_t>* currentLba_;
    int64_t rate_ = 0;
    QTimer timer_;
};

// Partition Recovery's Quick Scan of sectors [first, last] of `disk`, on a worker that `wait` (the
// job dialog, whose Cancel stops it) waits for. Only what the search finds is listed, no row of the
// partition table. The rows, ascending; none when the user stopped it (*stopped raised) or the
// worker did not start.
std::optional<std::vector<FoundPartitionRow>> SearchLikePartitionRecovery(int disk, uint32_t sectorBytes,
                                                                         uint64_t first, uint64_t last,
                                                                         const std::function<void()>& wait,
                                                                         bool* stopped) {
    *stopped = false;
    FoundPartitionList list;
    std::atomic<uint8_t> finished{0}, searching{0};
    std::atomic<uint64_t> counted{0}, currentLba{0};
    PartitionSearchParams params{&finished, disk,         &counted, &currentLba, first, last, &searching,
                                 &g_bJobRunning, int32_t(sectorBytes), nullptr,  &list,     false};
    g_u64ScanDone = 0;
    g_u64ScanTotal = last - first + 1;
    g_bScanAborted = 0;
    g_bStopRequested = 0;
    g_bJobRunning = 1;
    const uintptr_t worker = _beginthreadex(nullptr, 0, LostPartitionSearchThread3, &params, 0, nullptr);
    if (!worker) {
        g_bJobRunning = 0;
        return std::nullopt;
    }
    {
        const SearchPace pace(first, &counted, &currentLba);
        wait();
    }
    WaitForSingleObject(reinterpret_cast<HANDLE>(worker), INFINITE);
    CloseHandle(reinterpret_cast<HANDLE>(worker));
    // A Cancel just as the search ended would leave the stop request up for the next worker.
    g_bStopRequested = 0;
    g_bJobRunning = 0;
    if (g_bScanAborted.exchange(0)) {
        *stopped = true;
        return std::nullopt;
    }
    return list.Rows();
}

// What the search's rows say of the range [first, last].
struct RowsOfRange {
    std::optional<FoundPartitionRow> readable;  // the shortest row at its start that ends in it
    bool startListed = false;                   // a row starts at its start
    std::optional<uint64_t> furtherIn;          // the first sector of the first row that starts after it
};

RowsOfRange ReadRows(const std::vector<FoundPartitionRow>& rows, uint64_t first, uint64_t last) {
    RowsOfRange found;
    for (const FoundPartitionRow& row : rows) {
        if (row.first == first) {
            found.startListed = true;
            if (row.last <= last && !found.readable) found.readable = row;
        } else if (row.first > first && row.first <= last && !found.furtherIn) {
            found.furtherIn = row.first;
        }
    }
    return found;
}
}  // namespace

uint32_t CViewDaraRecoveryTopButton::RangeDiskBytesPerSector(int disk) {
    if (disk < 0 || disk >= kDiskSlots) return 512;
    const uint32_t bytes = g_DiskGeometry[disk].bytesPerSector;
    return bytes != 0 && bytes % 512 == 0 ? bytes : 512;
}

void CViewDaraRecoveryTopButton::OnFullScan() { FullScanCommand(nullptr); }

void CViewDaraRecoveryTopButton::FullScanCommand(const SearchFilter* searchFilter) {
    RunScanCommand(IDC_FULL_SCAN, kScanModeLost, TRUE, false, true, [this, searchFilter](const ScanDialogs& d) {
        ClearNoticeRequests();
        d.range->ShowSearchFilter(1);
        if (searchFilter) d.range->SetSearchFilter(*searchFilter);
        ShowWaitCursor();
        if (d.range->DoModal() != IDOK) return;
        // The filter the range dialog ends with is the one the scanners read, whatever the
        // engine's reset wrote meanwhile.
        m_lastFullScanFilter = d.range->GetSearchFilter();
        UseSearchFilter(m_lastFullScanFilter);
        FullScanOnChosenRange(d.job);
    });
}

void CViewDaraRecoveryTopButton::FullScanOnChosenRange(CJobProgressDialog* job) {
    RequestSyncNotice();
    g_strScanMode = std::string(kScanModeLost);
    ResetPanesForChoice(&CViewDaraRecoveryAssist::LayoutFullScanLinks);

    const int disk = g_nRangeDisk;
    const std::string device = PhysicalDrivePath(disk);
    const uint32_t sectorBytes = RangeDiskBytesPerSector(disk);
    const uint64_t startByte = uint64_t(g_i64ScanStartLba) * sectorBytes;
    const std::string partitionName = g_strRangePartitionName;
    g_RecoveryEngine.ClearSource();
    g_RecoveryEngine.SetSource(device.c_str(), partitionName, startByte, g_u64ScanTotal.load(), sectorBytes);
    g_bJobRunning = 1;
    g_u64ScanDone = 0;

    // The disk is opened for reading only, as the engine's probe reads it: a Full Scan must never
    // open the disk it recovers from for writing.
    HANDLE handle = CreateFileA(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        g_bJobRunning = 0;
        ViewMessage("Open disk failed,please try again.", UiTextOrEmpty(kUiTextErrorCaption), MB_ICONINFORMATION | MB_OK);
        return;
    }
    const uint64_t diskSectors = DeviceLength(handle) / sectorBytes;
    CloseHandle(handle);
    const char deviceText[] = {partitionName.empty() ? '\0' : partitionName[0], '\0'};
    if (!FullScanAtRangeStart(job, deviceText)) FullScanWhereNothingOpened(job, deviceText, diskSectors);
}

bool CViewDaraRecoveryTopButton::FullScanAtRangeStart(CJobProgressDialog* job, const char* deviceText) {
    switch (g_RecoveryEngine.ProbeLostFileSystem()) {
    case CRecoveryEngine::kLostNtfs: return FullScanNtfs(job, deviceText);
    case CRecoveryEngine::kLostFat32: FullScanFat(job, deviceText, false); return true;
    case CRecoveryEngine::kLostFat16: FullScanFat(job, deviceText, true); return true;
    case CRecoveryEngine::kLostUnknown: break;
    }
    return false;
}

void CViewDaraRecoveryTopButton::FullScanWhereNothingOpened(CJobProgressDialog* job, const char* deviceText,
                                                            uint64_t diskSectors) {
    CRecoveryEngine& engine = g_RecoveryEngine;
    // The boot-sector read found an NTFS volume at the start (its signature with broken fields, or
    // its own MFT records) whose copy is not in the range.
    const bool startShowsVolume = engine.LostBootDamagedWithoutCopy() || engine.LostBootDamagedUnlisted();
    const char* const known =
        engine.LostBootDamagedWithoutCopy() ? kBootDamagedText : UiTextOrEmpty(kUiTextNoKnownSignature);
    const int disk = g_nRangeDisk;
    const uint32_t sectorBytes = RangeDiskBytesPerSector(disk);
    const uint64_t first = uint64_t(g_i64ScanStartLba), rangeSectors = g_u64ScanTotal;
    const auto endScan = [this](const char* text) {
        g_bJobRunning = 0;
        ClearNoticeRequests();
        ViewMessage(text, UiTextOrEmpty(kUiTextErrorCaption), MB_ICONINFORMATION | MB_OK);
    };
    if (rangeSectors == 0 || first >= diskSectors) return endScan(known);
    // The search reads every sector it covers: past the range, to the disk's end, only where a copy
    // there may lead back to a volume the start shows.
    const uint64_t rangeLast = first + std::min(rangeSectors - 1, diskSectors - 1 - first);
    const uint64_t searchLast = startShowsVolume ? diskSectors - 1 : rangeLast;
    // The job names the disk it searches, as every job on a disk's sectors does.
    bool stopped = false;
    const auto rows = SearchLikePartitionRecovery(
        disk, sectorBytes, first, searchLast, [&] { RunJobDialog(job, kJobPartitionSearch, deviceText, disk); },
        &stopped);
    g_u64ScanTotal = rangeSectors;
    if (!rows) return endScan(stopped ? kSearchStoppedText : known);
    const RowsOfRange found = ReadRows(*rows, first, rangeLast);
    if (found.readable) {
        // The volume as Partition Recovery lists it: the row reaches the copy it was found through.
        engine.ClearSource();
        engine.SetSource(PhysicalDrivePath(disk).c_str(), g_strRangePartitionName, first * sectorBytes,
                         found.readable->length, sectorBytes);
        // Runs past a lowered count are read within the range the user chose, not the row's length.
        engine.SetSourceReadSectors(rangeLast - first + 1);
        g_bJobRunning = 1;
        g_u64ScanDone = 0;
        if (FullScanAtRangeStart(job, deviceText)) return;
    }
    if (found.startListed) return endScan(kBootDamagedText);
    if (!found.furtherIn) return endScan(UiTextOrEmpty(kUiTextNoKnownSignature));
    char text[320];
    std::snprintf(text, sizeof text, kVolumeFurtherInText, *found.furtherIn);
    endScan(text);
}

void CViewDaraRecoveryTopButton::ShowBootCopyNotice() {
    if (g_RecoveryEngine.LostBootReadFromCopy())
        ViewMessage(kBootCopyText, UiTextOrEmpty(kUiTextInfoCaption), MB_ICONINFORMATION | MB_OK);
}

bool CViewDaraRecoveryTopButton::FullScanNtfs(CJobProgressDialog* job, const char* deviceText) {
    CRecoveryEngine& engine = g_RecoveryEngine;
    engine.SetFileSystemName("NTFS");
    engine.ClearBootFields();
    const int boot = engine.ReadLostNtfsBootSector();
    if (boot == CRecoveryEngine::kBootOpenFailed) {
        EndScanWithoutDevice();
        return true;
    }
    if (boot != 0) {
        // A volume whose boot sector is damaged and whose copy is not in the range: where the
        // search lists it is what is left to say.
        if (engine.LostBootDamagedWithoutCopy() || engine.LostBootDamagedUnlisted()) return false;
        ClearNoticeRequests();
        ViewMessage(UiTextOrEmpty(kUiTextBpbStructureError), UiTextOrEmpty(kUiTextErrorCaption), MB_OK);
        g_bJobRunning = 0;
        return true;
    }
    // Phase 1: the whole master file table of the found volume.
    ClearNoticeRequests();
    ShowBootCopyNotice();
    g_u64ScanDone = 0;
    g_bJobRunning = 1;
    g_bScanAborted = 0;
    engine.StartReadMft2(&g_u64ScanDone, &g_bJobRunning);
    RunJobDialog(job, 1, deviceText);
    EnableRecover();
    if (g_bScanAborted) {
        ShowPanelAfterUnreadableMft();
        return true;
    }
    // Phase 2: the tree of all its files.
    g_u64ScanDone = 0;
    g_u64ScanTotal = engine.CountMftEntries();
    g_u64StepDone = 0;
    g_u64StepTotal = g_u64ScanTotal.load();
    g_bJobRunning = 1;
    engine.StartBuildVirtualFileSystem2(&g_u64ScanDone, &g_bJobRunning);
    RunJobDialog(job, 3, deviceText);
    if (CTreeCtrl* tree = FolderTreeCtrl()) engine.FillLostVfsTreeRoot(tree);
    EnableRecover();
    return true;
}

void CViewDaraRecoveryTopButton::FullScanFat(CJobProgressDialog* job, const char* deviceText, bool fat16) {
    CRecoveryEngine& engine = g_RecoveryEngine;
    engine.SetFileSystemName(fat16 ? "FAT16" : "FAT32");
    engine.ClearBootFields();
    const int boot = fat16 ? engine.ReadLostFat16BootSector() : engine.ReadLostFat32BootSector();
    if (boot == CRecoveryEngine::kBootOpenFailed) return EndScanWithoutDevice();
    if (boot != 0) {
        ClearNoticeRequests();
        ViewMessage(UiTextOrEmpty(kUiTextReadBpbError), "", MB_OK);
    } else {
        ClearNoticeRequests();
        ShowBootCopyNotice();
        g_u64ScanDone = 0;
        g_bJobRunning = 1;
        if (fat16) engine.StartBuildLostFat16Tree(&g_u64ScanDone, &g_bJobRunning);
        else engine.StartBuildLostFat32Tree(&g_u64ScanDone, &g_bJobRunning);
        // The job dialog waits for the builder, so the tree is filled from a finished build, or
        // from what a stopped one had built.
        RunJobDialog(job, 1, deviceText);
        if (CTreeCtrl* tree = FolderTreeCtrl()) engine.FillLostFatTreeRoot(tree);
        EnableRecover();
    }
    g_bJobRunning = 0;
}
