/*
 * Defines the globals the recovery panes share and works out, from scan mode and file system,
 * which result tree they are showing.
 */
#include "app/RecoveryWindowState.h"

#include "base/ProcessServices.h"
#include "recovery/TimeTexts.h"
#include "recovery/carve/DeepScan.h"

CRecoveryEngine g_RecoveryEngine;
int g_nRangeDisk = 0;
int64_t g_i64ScanStartLba = 0;
std::string g_strRangePartitionName;

HTREEITEM g_hTreeClickItem = nullptr;
BYTE g_bTreeClicked = 0;
int g_nTreeClickKind = kTreeClickNone;

// The names compare exactly; a volume reported as "FAT" is a FAT16 one.
ResultKind CurrentResultKind() {
    const std::string mode = g_strScanMode.Get();
    // Decided before the file system is asked for, so its name cannot matter to a deep scan.
    if (mode == kScanModeDeepVolume || mode == kScanModeDeepDisk) return ResultKind::kDeep;
    const std::string fs = g_RecoveryEngine.GetFileSystemName();
    const bool fat16 = fs == "FAT16" || fs == "FAT";
    if (mode == kScanModeQuick) {
        if (fs == "FAT32") return ResultKind::kQuickFat32;
        if (fat16) return ResultKind::kQuickFat16;
        if (fs == "NTFS") return ResultKind::kQuickNtfs;
    } else if (mode == kScanModeLost) {
        // "FAT", "FAT16" and "FAT32" share one kind here, while quick mode keeps FAT32 apart.
        if (fs == "FAT32" || fat16) return ResultKind::kLostFat;
        if (fs == "NTFS") return ResultKind::kLostNtfs;
    }
    // Any other pairing, such as quick mode on "exFAT", ends here, and the folder tree then loads
    // no children.
    return ResultKind::kNone;
}

void ResetJobTexts() {
    g_bScanAborted = 0;
    g_strElapsed.Empty();
    g_strRemaining.Empty();
    g_strStepStatus.Empty();
    g_strScanStatus.Empty();
    g_u64FilesFound = 0;
}
