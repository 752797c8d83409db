// The "Backup Disk" command: the copy wizards plan copies that the recovery window never applies,
// so the queued operation is dropped as soon as the chooser closes.
#include "app/RecoveryDialogs.h"
#include "app/ViewDaraRecoveryTopButton.h"
#include "disk/MapSelection.h"
#include "disk/MyPartition.h"

void CViewDaraRecoveryTopButton::OnBackupDisk() {
    g_nCurrentDisk = 0;
    g_MyPartition.BuildSummaryTable();
    ClearJobTextsForWizard();
    if (const auto run = RecoveryDialogs().runCopyWizard) run(this);
    g_MyPartition.DiscardAllOperations();
}
