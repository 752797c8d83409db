// Ticks in the file list: a changed check box is carried at once to the node the row was filled
// from, the check bytes of its folders, the folder tree's check boxes and the ticked totals.
#include <QApplication>
#include <QSplitter>

#include "app/MutiTreeCtrl.h"
#include "app/RecoveryDialogs.h"
#include "app/RecoveryWindowState.h"
#include "app/SplitterWnd.h"
#include "app/ViewDaraRecoveryListTree.h"
#include "app/ViewDaraRecoveryTree.h"
#include "base/ProcessServices.h"
#include "recovery/view/ResultTreeItems.h"

namespace {
constexpr int kJobScanningFileSystem = 1;
// A read this short goes without the progress window.
constexpr int kQuietReadMs = 300;

template <class Node>
bool NoChildTicked(const Node* folder) {
    for (const Node* child = folder->firstChild; child; child = child->next)
        if (child->checkState) return false;
    return true;
}
}  // namespace

CMutiTreeCtrl* CViewDaraRecoveryListTree::FolderTreeControl() const {
    auto* inner = dynamic_cast<QSplitter*>(parentWidget());
    if (!inner) return nullptr;
    for (int i = 0; i < inner->count(); ++i)
        if (auto* pane = dynamic_cast<CViewDaraRecoveryTree*>(inner->widget(i))) return &pane->m_treeCtrl;
    return nullptr;
}

void CViewDaraRecoveryListTree::OnClickList() {
    m_bKeyPreviewPending = 0;
    const CPoint point = m_listFiles.LastLButtonDownPoint();
    const int row = m_listFiles.HitTest(point);
    m_nClickedRow = row;
    m_nSelectedRow = row;
    const bool inBox = row >= 0 && m_listFiles.PointInCheckBox(row, 0, point);
    PreviewClickedRow(row, inBox);
    // The list has toggled the box itself (by the same rule). The tick is carried on at once: a
    // click in the tree that follows is never handled before it.
    if (inBox) CarryRowCheck(row);
}

void CViewDaraRecoveryListTree::PreviewClickedRow(int row, bool inBox) {
    m_bPictureShown = FALSE;
    DeletePreviewCopies();
    // A click that previews nothing leaves no picture behind: its copy is gone.
    if (row >= 0 && !inBox) ShowPreview(row);
    else ResetPreview();
}

// A right click that moves the selection to another row shows that row as a left click does,
// without touching its box: the preview and View never belong to a row that is not selected.
void CViewDaraRecoveryListTree::OnRClickList(int row, CPoint point) {
    m_nSelectedRow = m_listFiles.GetNextItem(-1, LVNI_SELECTED);
    if (row < 0 || m_nSelectedRow != row || row == m_listFiles.SelectedBeforeRButtonDown()) return;
    m_bKeyPreviewPending = 0;
    PreviewClickedRow(row, m_listFiles.PointInCheckBox(row, 0, point));
}

// The list's own Space handling is left out: it would move the selection to the focus row, while
// the box belongs to the selected row. A disabled row keeps its box, as under a click.
void CViewDaraRecoveryListTree::OnSpaceInList() {
    const int row = m_listFiles.GetNextItem(-1, LVNI_SELECTED);
    if (row < 0 || !m_listFiles.IsItemEnabled(row, 0)) return;
    m_listFiles.SetCheck(row, 0, !m_listFiles.GetCheck(row, 0));
    m_nClickedRow = row;
    CarryRowCheck(row);
}

void CViewDaraRecoveryListTree::CarryRowCheck(int row) {
    if (row < 0 || row >= m_listFiles.GetItemCount()) return;
    CMutiTreeCtrl* tree = FolderTreeControl();
    const bool ticked = m_listFiles.GetCheck(row, 0) != 0;
    const uint64_t countBefore = g_u64CheckedFileCount;
    switch (CurrentResultKind()) {
    case ResultKind::kQuickFat32:
    case ResultKind::kQuickFat16:
    case ResultKind::kLostFat: ApplyRowCheckFat(&m_listFiles, row, tree, nullptr); break;
    case ResultKind::kQuickNtfs:
    case ResultKind::kLostNtfs: ApplyRowCheckNtfs(&m_listFiles, row, tree, nullptr); break;
    case ResultKind::kDeep: ApplyRowCheckDeep(&m_listFiles, row, tree, nullptr); break;
    case ResultKind::kNone: return;
    }
    // Only a row whose node took the tick moves the totals (the placeholder row has no node).
    if (g_u64CheckedFileCount != countBefore) {
        const uint64_t size = m_listFiles.GetItemText(row, 1).toULongLong();
        if (g_u64CheckedFileCount == 0) g_u64CheckedBytes = 0;
        else if (ticked) g_u64CheckedBytes += size;
        else if (g_u64CheckedBytes >= size) g_u64CheckedBytes -= size;
    }
    // The placeholder row, the only row with a disabled box, keeps it so: a tick there would reach
    // no file, and the list would show one that Save Files never writes.
    m_strStatus = "Total recovered files size : " + FormatFileSize(g_u64CheckedBytes);
    update();
}

namespace {
template <class Node>
uint8_t RowNodeTick(CListCtrlEx& list, int row) {
    const auto* node = reinterpret_cast<const Node*>(list.GetItemData(row));
    return node ? node->checkState : 0;
}
}  // namespace

void CViewDaraRecoveryListTree::ShowNodeTicksInRows() {
    const ResultKind kind = CurrentResultKind();
    for (int row = 0; row < m_listFiles.GetItemCount(); ++row) {
        if (!m_listFiles.GetItemData(row)) continue;
        uint8_t tick = 0;
        switch (kind) {
        case ResultKind::kQuickFat32:
        case ResultKind::kQuickFat16:
        case ResultKind::kLostFat: tick = RowNodeTick<FatNode>(m_listFiles, row); break;
        case ResultKind::kQuickNtfs:
        case ResultKind::kLostNtfs: tick = RowNodeTick<VfsNode>(m_listFiles, row); break;
        case ResultKind::kDeep: tick = RowNodeTick<CarveNode>(m_listFiles, row); break;
        case ResultKind::kNone: return;
        }
        m_listFiles.SetCheck(row, 0, tick != 0);
    }
}

// The row's node takes the row's tick; its folders' check bytes follow, and the items showing the
// node or a folder above it take what is ticked below them. The items are found by the nodes they
// show, whatever was clicked in the tree since the list was filled.
template <class Node>
int CViewDaraRecoveryListTree::ApplyRowCheck(CListCtrlEx* list, int row, CMutiTreeCtrl* tree) {
    if (row < 0 || row >= list->GetItemCount()) return 2;
    auto* node = reinterpret_cast<Node*>(list->GetItemData(row));
    if (!node) return 2;
    const uint8_t v = list->GetCheck(row, 0) ? 1 : 0;
    if (node->checkState == v) return 2;
    node->checkState = v;
    for (Node* level = node->parent; level && level->parent; level = level->parent)
        level->checkState = v ? 1 : (NoChildTicked(level) ? 0 : 1);
    if (tree) {
        const Node* shown = node;
        HTREEITEM item = FindItemOfNode(tree, node);
        if (!item) item = FindItemOfNode(tree, shown = node->parent);
        if (item) ShowCheckBoxesAbove(tree, item, shown);
    }
    if (v) ++g_u64CheckedFileCount;
    else if (g_u64CheckedFileCount > 0) --g_u64CheckedFileCount;
    return 2;
}

int CViewDaraRecoveryListTree::ApplyRowCheckNtfs(CListCtrlEx* list, int row, CMutiTreeCtrl* tree, HTREEITEM) {
    return ApplyRowCheck<VfsNode>(list, row, tree);
}

int CViewDaraRecoveryListTree::ApplyRowCheckFat(CListCtrlEx* list, int row, CMutiTreeCtrl* tree, HTREEITEM) {
    return ApplyRowCheck<FatNode>(list, row, tree);
}

int CViewDaraRecoveryListTree::ApplyRowCheckDeep(CListCtrlEx* list, int row, CMutiTreeCtrl* tree, HTREEITEM) {
    return ApplyRowCheck<CarveNode>(list, row, tree);
}

// Save Files recovers a ticked FAT folder whole, with the files of folders never opened: they are
// read now, so the total is what Save Files writes. The read runs on the engine's worker while the
// window waits; one that takes a while shows the job's progress (folders read of folders found).
bool CViewDaraRecoveryListTree::ReadUnopenedTickedFolders(FatNode* top) {
    CRecoveryEngine& engine = g_RecoveryEngine;
    const uint64_t folders = engine.CountUnreadTickedFastFatFolders(top);
    if (folders == 0 || g_bJobRunning) return false;
    ResetJobTexts();
    g_u64ScanDone = 0;
    g_u64ScanTotal = folders;
    g_nJobKind = kJobScanningFileSystem;
    g_bJobRunning = 1;
    engine.StartLoadTickedFastFatFolders(top, &g_u64ScanDone, &g_u64ScanTotal, &g_bJobRunning);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (int waited = 0; g_bJobRunning && waited < kQuietReadMs; waited += 10) Sleep(10);
    CJobProgressDialog* job = g_bJobRunning && RecoveryDialogs().newJobProgress ? RecoveryDialogs().newJobProgress() : nullptr;
    if (job) {
        const char drive[] = {engine.m_szDevicePath[4], ':', 0};
        job->SetDriveLetter(drive);
        job->DoModal();
        delete job;
    }
    engine.WaitForWorker();
    QApplication::restoreOverrideCursor();
    g_bJobRunning = 0;
    g_u64CheckedFileCount += engine.m_FatTickedRead.files;
    g_u64CheckedBytes += engine.m_FatTickedRead.bytes;
    return engine.m_FatTickedRead.files > 0;
}
