// The two deep scans: the signature scan over a chosen volume (Volume Deep Scan) or over a chosen
// range of a disk (Disk Deep Scan), for the file types of the type dialog, on a worker under the
// job dialog; the finds fill the tree by type.
#include <string>

#include "app/RecoveryDialogs.h"
#include "app/RecoveryWindowState.h"
#include "app/ViewDaraRecoveryAssist.h"
#include "app/ViewDaraRecoveryListTree.h"
#include "app/ViewDaraRecoveryTopButton.h"
#include "base/DiskPath.h"
#include "util/LetterCase.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "recovery/carve/DeepScan.h"
#include "recovery/carve/DeepScanTypes.h"

namespace {
constexpr int kUiTextVolumeUnsupported = 184;

bool RunFileTypeDialog(QWidget* parent) {
    const RecoveryDialogMakers& makers = RecoveryDialogs();
    return makers.runDeepFileType && makers.runDeepFileType(parent) == IDOK;
}
}  // namespace

void CViewDaraRecoveryTopButton::OnVolumeDeepScan() {
    RunScanCommand(IDC_VOLUME_DEEP_SCAN, kScanModeDeepVolume, FALSE, true, false,
                   [this](const ScanDialogs& d) { VolumeDeepScanOnChosenVolume(d.chooser, d.job); });
}

void CViewDaraRecoveryTopButton::VolumeDeepScanOnChosenVolume(CVolumeChooserDialog* chooser, CJobProgressDialog* job) {
    FillVolumeTable();
    ClearNoticeRequests();
    chooser->DoModal();
    char drive[3] = {};
    chooser->GetSelectedDrive(drive);
    if (!drive[0]) return;
    RequestLoadDrivesNotice();
    const std::string device = std::string("\\\\.\\") + drive[0] + drive[1];
    const std::string root = std::string(1, drive[0]) + drive[1] + "\\";
    char fileSystem[520] = {};
    GetVolumeInformationA(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem, sizeof fileSystem);
    const std::string name = UpperText(fileSystem);
    ULARGE_INTEGER total{};
    GetDiskFreeSpaceExA(root.c_str(), nullptr, &total, nullptr);
    if (name != "NTFS" && name != "FAT32" && name != "FAT16" && name != "FAT") {
        g_bJobRunning = 0;
        ViewMessage(UiTextOrEmpty(kUiTextVolumeUnsupported), UiTextOrEmpty(kUiTextErrorCaption),
                    MB_ICONEXCLAMATION | MB_OK);
        return;
    }
    ClearNoticeRequests();
    if (!RunFileTypeDialog(this)) return;
    RequestLoadDrivesNotice();
    const uint64_t sectors = total.QuadPart / 512;
    g_RecoveryEngine.ClearSource();
    g_RecoveryEngine.SetSource(device.c_str(), "", 0, sectors);
    g_strScanMode = std::string(kScanModeDeepVolume);
    ResetPanesForChoice(&CViewDaraRecoveryAssist::LayoutDeepScanLinks);
    ClearNoticeRequests();
    RunDeepScan(job, 0, sectors, drive, -1);
}

void CViewDaraRecoveryTopButton::OnDiskDeepScan() {
    RunScanCommand(IDC_DISK_DEEP_SCAN, kScanModeDeepDisk, FALSE, false, true, [this](const ScanDialogs& d) {
        ClearNoticeRequests();
        d.range->ShowSearchFilter(0);
        ShowWaitCursor();
        if (d.range->DoModal() != IDOK) return;
        ClearNoticeRequests();
        if (RunFileTypeDialog(this)) DiskDeepScanOnChosenRange(d.job);
    });
}

void CViewDaraRecoveryTopButton::DiskDeepScanOnChosenRange(CJobProgressDialog* job) {
    RequestSyncNotice();
    g_strScanMode = std::string(kScanModeDeepDisk);
    ResetPanesForChoice(&CViewDaraRecoveryAssist::LayoutDeepScanLinks);
    ClearNoticeRequests();
    const int disk = g_nRangeDisk;
    const std::string device = PhysicalDrivePath(disk);
    const uint64_t sectorBytes = RangeDiskBytesPerSector(disk);
    const uint64_t firstSector = uint64_t(g_i64ScanStartLba), sectors = g_u64ScanTotal.load();
    g_RecoveryEngine.ClearSource();
    g_RecoveryEngine.SetSource(device.c_str(), "", firstSector * sectorBytes, sectors);
    // The signature scan counts 512-byte sectors: a range of a disk with larger sectors is handed
    // over in those units, so it covers the bytes the user chose.
    const uint64_t scale = sectorBytes / kCarveSector;
    RunDeepScan(job, firstSector * scale, sectors * scale, "", disk);
}

void CViewDaraRecoveryTopButton::RunDeepScan(CJobProgressDialog* job, uint64_t startSector, uint64_t sectors,
                                             const char* driveLetter, int disk) {
    g_bJobRunning = 1;
    g_u64ScanDone = 0;
    g_u64ScanTotal = sectors;
    // A stopped scan leaves the flag alone: cleared here, a Cancel shows the finds made so far
    // whatever an earlier scan left.
    g_bDeepScanFailed = 0;
    g_RecoveryEngine.StartDeepScan(startSector, sectors, &g_u64ScanDone, &g_bJobRunning, &g_bDeepScanFailed);
    RunJobDialog(job, 6, driveLetter, disk);
    CTreeCtrl* tree = FolderTreeCtrl();
    if (!g_bDeepScanFailed && tree) g_RecoveryEngine.FillCarveTreeRoot(tree);
    if (tree) tree->show();
    EnableRecover();
}
