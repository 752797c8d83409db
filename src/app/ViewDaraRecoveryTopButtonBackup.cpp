// The "Backup Disk" command: the copy wizards plan copies that the recovery window never applies,
// so the queued operation is dropped as soon as the chooser closes.
#include "app/RecoveryDialogs.h"
#include "app/ViewDaraRecoveryTopButton.h"
#include "base/ProcessServices.h"
#include "disk/MapSelection.h"
#include "disk/MyPartition.h"
#include "recovery/TimeTexts.h"
#include "recovery/carve/DeepScan.h"

void CViewDaraRecoveryTopButton::OnBackupDisk() {
    g_nCurrentDisk = 0;
    g_MyPartition.BuildSummaryTable();
    g_strElapsed = std::string();
    g_strRemaining = std::string();
    g_strStepStatus = std::string();
    g_strScanStatus = std::string();
    g_u64FilesFound = 0;
    g_bScanAborted = 0;
    ShowWaitCursor();
    if (const auto run = RecoveryDialogs().runCopyWizard) run(this);
    g_MyPartition.DiscardAllOperations();
}
