// Command 1504: the partition-recovery wizard. What it queues only shows the user the layout the
// found volumes would make; the command drops it again as soon as the wizard has closed.
#include "app/RecoveryDialogs.h"
#include "app/ViewDaraRecoveryTopButton.h"
#include "base/ProcessServices.h"
#include "disk/MyPartition.h"
#include "recovery/TimeTexts.h"
#include "recovery/carve/DeepScan.h"

void CViewDaraRecoveryTopButton::ClearJobTextsForWizard() {
    g_strElapsed = std::string();
    g_strRemaining = std::string();
    g_strStepStatus = std::string();
    g_strScanStatus = std::string();
    g_u64FilesFound = 0;
    g_bScanAborted = 0;
    ShowWaitCursor();
}

void CViewDaraRecoveryTopButton::OnPartitionRecovery() {
    ClearJobTextsForWizard();
    if (const auto run = RecoveryDialogs().runPartitionRecover) run(this);
    g_MyPartition.DiscardAllOperations();
}
