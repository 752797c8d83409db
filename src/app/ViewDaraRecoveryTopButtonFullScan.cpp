// The Full Scan: a disk range chosen in the disk-range dialog, the boot sector at its start (or,
// where that one is damaged, its copy) read to pick the file system, and the tree of all files of
// the partition that starts there built on a worker under the job dialog, also where the partition
// table no longer lists it.
#include <string>

#include "app/RecoveryDialogs.h"
#include "app/RecoveryWindowState.h"
#include "app/ViewDaraRecoveryAssist.h"
#include "app/ViewDaraRecoveryListTree.h"
#include "app/ViewDaraRecoveryTopButton.h"
#include "base/DiskGeometry.h"
#include "base/DiskPath.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"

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
    CloseHandle(handle);
    const char deviceText[] = {partitionName.empty() ? '\0' : partitionName[0], '\0'};
    switch (g_RecoveryEngine.ProbeLostFileSystem()) {
    case CRecoveryEngine::kLostNtfs: FullScanNtfs(job, deviceText); break;
    case CRecoveryEngine::kLostFat32: FullScanFat(job, deviceText, false); break;
    case CRecoveryEngine::kLostFat16: FullScanFat(job, deviceText, true); break;
    case CRecoveryEngine::kLostUnknown:
        g_bJobRunning = 0;
        ViewMessage(g_RecoveryEngine.LostBootDamagedWithoutCopy() ? kBootDamagedText
                                                                  : UiTextOrEmpty(kUiTextNoKnownSignature),
                    UiTextOrEmpty(kUiTextErrorCaption), MB_ICONINFORMATION | MB_OK);
        break;
    }
}

void CViewDaraRecoveryTopButton::ShowBootCopyNotice() {
    if (g_RecoveryEngine.LostBootReadFromCopy())
        ViewMessage(kBootCopyText, UiTextOrEmpty(kUiTextInfoCaption), MB_ICONINFORMATION | MB_OK);
}

void CViewDaraRecoveryTopButton::FullScanNtfs(CJobProgressDialog* job, const char* deviceText) {
    CRecoveryEngine& engine = g_RecoveryEngine;
    engine.SetFileSystemName("NTFS");
    engine.ClearBootFields();
    const int boot = engine.ReadLostNtfsBootSector();
    if (boot == CRecoveryEngine::kBootOpenFailed) return EndScanWithoutDevice();
    if (boot != 0) {
        ClearNoticeRequests();
        ViewMessage(engine.LostBootDamagedWithoutCopy()  ? kBootDamagedText
                    : engine.LostBootDamagedUnlisted() ? UiTextOrEmpty(kUiTextNoKnownSignature)
                                                       : UiTextOrEmpty(kUiTextBpbStructureError),
                    UiTextOrEmpty(kUiTextErrorCaption), MB_OK);
        g_bJobRunning = 0;
        return;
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
    if (g_bScanAborted) return ShowPanelAfterUnreadableMft();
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
