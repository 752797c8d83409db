// Ticks in the file list: a click records the row; on the next timer tick a changed check box is
// carried to the node the row was filled from, the check bytes of its folders, the folder tree's
// state images and the ticked totals.
#include <QSplitter>

#include "app/MutiTreeCtrl.h"
#include "app/RecoveryWindowState.h"
#include "app/SplitterWnd.h"
#include "app/ViewDaraRecoveryListTree.h"
#include "app/ViewDaraRecoveryTree.h"
#include "recovery/view/ResultTreeItems.h"

namespace {
constexpr UINT kStateImageMask = 0xF000;

template <class Node>
bool ChildrenMixed(const Node* folder) {
    bool ticked = false, clear = false;
    for (const Node* child = folder->firstChild; child; child = child->next) (child->checkState ? ticked : clear) = true;
    return ticked && clear;
}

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
    m_bPictureShown = FALSE;
    m_ptClick = m_listFiles.LastLButtonDownPoint();
    const int row = m_listFiles.HitTest(m_ptClick);
    m_nClickedRow = row;
    m_nSelectedRow = row;
    DeletePreviewCopies();
    // A click that previews nothing leaves no picture behind: its copy is gone.
    if (row >= 0 && !ClickInCheckBox(row)) ShowPreview(row);
    else ResetPreview();
    m_bCheckClickPending = 1;
}

// The list's own toggle rule, so that every click that changes the drawn tick is carried on.
bool CViewDaraRecoveryListTree::ClickInCheckBox(int row) const {
    return const_cast<CListCtrlEx&>(m_listFiles).PointInCheckBox(row, 0, m_ptClick);
}

// The list's own Space handling is left out: it would move the selection to the focus row, while
// the box belongs to the selected row. A disabled row keeps its box, as under a click.
void CViewDaraRecoveryListTree::OnSpaceInList() {
    const int row = m_listFiles.GetNextItem(-1, LVNI_SELECTED);
    if (row < 0 || !m_listFiles.IsItemEnabled(row, 0)) return;
    m_listFiles.SetCheck(row, 0, !m_listFiles.GetCheck(row, 0));
    m_nClickedRow = row;
    m_bCheckKeyPending = 1;
}

void CViewDaraRecoveryListTree::OnPendingCheckClick() {
    m_bCheckClickPending = 0;
    const int row = m_nClickedRow;
    if (row < 0 || row >= m_listFiles.GetItemCount() || !ClickInCheckBox(row)) return;
    CarryRowCheck(row);
}

void CViewDaraRecoveryListTree::OnPendingCheckKey() {
    m_bCheckKeyPending = 0;
    const int row = m_nClickedRow;
    if (row < 0 || row >= m_listFiles.GetItemCount()) return;
    CarryRowCheck(row);
}

void CViewDaraRecoveryListTree::CarryRowCheck(int row) {
    CMutiTreeCtrl* tree = FolderTreeControl();
    const bool ticked = m_listFiles.GetCheck(row, 0) != 0;
    const uint64_t countBefore = g_u64CheckedFileCount;
    switch (CurrentResultKind()) {
    case ResultKind::kQuickFat32:
    case ResultKind::kQuickFat16:
    case ResultKind::kLostFat:
        if (tree) tree->SetItemCheckByText(ticked, m_listFiles.GetItemText(row, 6), m_listFiles.GetItemText(row, 0));
        ApplyRowCheckFat(&m_listFiles, row, tree, g_hTreeClickItem);
        break;
    case ResultKind::kQuickNtfs:
    case ResultKind::kLostNtfs:
        if (tree) tree->SetItemCheckByText(ticked, m_listFiles.GetItemText(row, 6), m_listFiles.GetItemText(row, 0));
        ApplyRowCheckNtfs(&m_listFiles, row, tree, g_hTreeClickItem);
        break;
    case ResultKind::kDeep: ApplyRowCheckDeep(&m_listFiles, row, tree, g_hTreeClickItem); break;
    case ResultKind::kNone: return;
    }
    // Only a row whose node took the tick moves the totals (the placeholder row has no node).
    if (g_u64CheckedFileCount != countBefore) {
        const uint64_t size = m_listFiles.GetItemText(row, 1).toULongLong();
        if (g_u64CheckedFileCount == 0) g_u64CheckedBytes = 0;
        else if (ticked) g_u64CheckedBytes += size;
        else if (g_u64CheckedBytes >= size) g_u64CheckedBytes -= size;
    }
    m_strStatus = "Total recovered files size : " + FormatFileSize(g_u64CheckedBytes);
    update();
    for (int r = 0; r < m_listFiles.GetItemCount(); ++r)
        if (!m_listFiles.IsItemEnabled(r, 0)) m_listFiles.SetItemEnabled(r, 0, TRUE);
}

template <class Node>
int CViewDaraRecoveryListTree::ApplyRowCheck(CListCtrlEx* list, int row, CMutiTreeCtrl* tree, HTREEITEM item,
                                             Node* current) {
    if (list->GetItemCount() == 0 || row < 0 || row >= list->GetItemCount()) return 2;
    auto* node = reinterpret_cast<Node*>(list->GetItemData(row));
    // A row filled from the current folder's child, or from the current file item itself.
    if (!node || !current || (node != current && node->parent != current)) return 2;
    const uint8_t v = list->GetCheck(row, 0) ? 1 : 0;
    if (node->checkState == v) return 2;
    node->checkState = v;
    Node* folder = node->parent;
    if (node == current && tree && item) item = tree->GetParentItem(item);
    for (Node* level = folder; level && level->parent; level = level->parent)
        level->checkState = v ? 1 : (NoChildTicked(level) ? 0 : 1);
    int state = 1;
    for (Node* level = folder; level && level->parent && item; level = level->parent) {
        if (state != 2) state = ChildrenMixed(level) ? 2 : (v ? 3 : 1);
        if (tree) tree->SetItemState(item, INDEXTOSTATEIMAGEMASK(state), kStateImageMask);
        item = tree ? tree->GetParentItem(item) : nullptr;
    }
    if (v) ++g_u64CheckedFileCount;
    else if (g_u64CheckedFileCount > 0) --g_u64CheckedFileCount;
    return 2;
}

int CViewDaraRecoveryListTree::ApplyRowCheckNtfs(CListCtrlEx* list, int row, CMutiTreeCtrl* tree, HTREEITEM item) {
    return ApplyRowCheck(list, row, tree, item, g_RecoveryEngine.m_pVfsCurrent);
}

int CViewDaraRecoveryListTree::ApplyRowCheckFat(CListCtrlEx* list, int row, CMutiTreeCtrl* tree, HTREEITEM item) {
    return ApplyRowCheck(list, row, tree, item, g_RecoveryEngine.m_pFatCurrent);
}

int CViewDaraRecoveryListTree::ApplyRowCheckDeep(CListCtrlEx* list, int row, CMutiTreeCtrl* tree, HTREEITEM item) {
    return ApplyRowCheck(list, row, tree, item, g_RecoveryEngine.m_pCarveCurrent);
}
