// The file list's filter and search: the current folder of a Fast or Full Scan rebuilt with the
// "Advanced filter" criteria, and Find Next over the rows' names.
#include <QApplication>

#include "app/RecoveryDialogs.h"
#include "app/RecoveryWindowState.h"
#include "app/ViewDaraRecoveryListTree.h"
#include "util/LetterCase.h"
#include "base/ProcessServices.h"

void CViewDaraRecoveryListTree::OnFilter() {
    const RecoveryDialogMakers& makers = RecoveryDialogs();
    if (!makers.runFilter) return;
    FilterSettings filter;
    if (makers.runFilter(this, &filter) != IDOK) return;
    const std::string mode = g_strScanMode.Get();
    if (mode != kScanModeQuick && mode != kScanModeLost) return;
    const std::string fileSystem = UpperText(g_RecoveryEngine.GetFileSystemName());
    const bool fat = fileSystem == "FAT32" || fileSystem == "FAT16" || fileSystem == "FAT";
    if (!fat && fileSystem != "NTFS") return;
    m_listFiles.DeleteAllItems();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (fat) RebuildFilteredFatList(filter);
    else RebuildFilteredNtfsList(filter);
    QApplication::restoreOverrideCursor();
    m_bListFiltered = filter.useFilter != 0;
    update();
}


void CViewDaraRecoveryListTree::OnFindNext() {
    const int rows = m_listFiles.GetItemCount();
    if (rows == 0) return;
    const QString key = m_editSearch.GetWindowText().toLower();
    const int start = m_nSelectedRow >= 0 && m_nSelectedRow < rows ? m_nSelectedRow : 0;
    for (int step = 0; step < rows; ++step) {
        const int row = (start + step) % rows;
        if (!m_listFiles.GetItemText(row, 0).toLower().contains(key)) continue;
        m_listFiles.SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
        // The preview shows the found row, as a click on it would: another file's content under
        // the highlight would be taken for this one's.
        m_bKeyPreviewPending = 0;
        PreviewClickedRow(row, false);
        m_nSelectedRow = row + 1 >= rows - 1 ? 0 : row + 1;
        return;
    }
}
