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
    // The window takes the focus back, as a window does when the modal windows over it end: after
    // the chooser, a wizard and its note, the window system may leave no window active, and the
    // window would wait for a click.
    if (window()->isVisible()) window()->activateWindow();
    g_MyPartition.DiscardAllOperations();
}
