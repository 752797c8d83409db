#include "app/MutiTreeCtrl.h"

#include <QGuiApplication>

#include <string>
#include <vector>

#include "app/RecoveryWindowState.h"
#include "recovery/view/ResultTreeItems.h"

namespace {
// The wait cursor while a click reads the disk or walks a tree.
class WaitCursor {
public:
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};

constexpr UINT kHandledHits = TVHT_ONITEMICON | TVHT_ONITEMLABEL | TVHT_ONITEMBUTTON | TVHT_ONITEMSTATEICON;
}  // namespace

CMutiTreeCtrl::CMutiTreeCtrl(QWidget* parent) : CTreeCtrl(parent) {}

BOOL CMutiTreeCtrl::SetItemState(HTREEITEM item, UINT state, UINT mask, BOOL, BOOL) {
    return CTreeCtrl::SetItemState(item, state, mask);
}

int CMutiTreeCtrl::SetCheckAndPropagate(HTREEITEM item, UINT state, UINT) {
    SetDescendantStateImages(item, int((state & TVIS_STATEIMAGEMASK) >> 12));
    return 1;
}

int CMutiTreeCtrl::BuildItemPath(HTREEITEM item) {
    std::vector<std::string> path;
    for (HTREEITEM at = item; at; at = GetParentItem(at)) path.insert(path.begin(), GetItemText(at).toStdString());
    ReplacePathList(g_RecoveryEngine, path);
    return item ? 2 : 99;
}

int CMutiTreeCtrl::SetItemCheckByText(BYTE ticked, const QString& scope, const QString& text) {
    const UINT state = StateImageBits(ticked ? 3 : 1);
    if (scope == kRowMarkerItself) {
        if (g_hTreeClickItem && GetItemText(g_hTreeClickItem) == text)
            CTreeCtrl::SetItemState(g_hTreeClickItem, state, TVIS_STATEIMAGEMASK);
    } else if (scope == kRowMarkerChild && g_hTreeClickItem) {
        for (HTREEITEM child = GetChildItem(g_hTreeClickItem); child; child = GetNextSiblingItem(child))
            if (GetItemText(child) == text) CTreeCtrl::SetItemState(child, state, TVIS_STATEIMAGEMASK);
    }
    return 1;
}

// ---- Clicks -------------------------------------------------------------------------------------

void CMutiTreeCtrl::OnLButtonDown(UINT, CPoint point) {
    HTREEITEM item = HitTest(point, &m_uHitFlags);
    g_hTreeClickItem = item;
    if (!item || GetItemText(item).isEmpty()) return;  // not even the default processing
    if (m_uHitFlags & kHandledHits) HandleItemClick(item, m_uHitFlags);
    Default();
}

void CMutiTreeCtrl::OnKeyDown(UINT virtualKey, UINT, UINT) {
    if (virtualKey != VK_SPACE) {
        Default();
        return;
    }
    // The engine, the totals and the file list must follow the box, as for a click on it.
    HTREEITEM item = GetSelectedItem();
    if (!item || StateIndex(item) == 0) return;
    g_hTreeClickItem = item;
    HandleItemClick(item, TVHT_ONITEMSTATEICON);
}

LRESULT CMutiTreeCtrl::OnClickReflect() { return (m_uHitFlags & TVHT_ONITEMSTATEICON) ? 1 : 0; }

void CMutiTreeCtrl::HandleItemClick(HTREEITEM item, UINT hitFlags) {
    {
        WaitCursor wait;
        const int oldState = StateIndex(item);
        BuildItemPath(item);
        g_bTreeClicked = 1;
        g_nTreeClickKind = kTreeClickNone;
        // Loading first, so a tick on an unloaded folder reaches the children it gets.
        ExpandUnloaded(item, oldState);
        if (hitFlags & TVHT_ONITEMSTATEICON) {
            const int newState = oldState == 3 ? 1 : 3;
            CTreeCtrl::SetItemState(item, StateImageBits(newState), TVIS_STATEIMAGEMASK);
            PropagateToggle(item, newState == 3);
            g_nTreeClickKind = newState == 3 ? kTreeClickTicked : kTreeClickUnticked;
        } else {
            g_nTreeClickKind = kTreeClickItem;
        }
    }
    if (parentWidget()) parentWidget()->repaint();
}

void CMutiTreeCtrl::ExpandUnloaded(HTREEITEM item, int oldState) {
    CRecoveryEngine& engine = g_RecoveryEngine;
    const BYTE ticked = (oldState == 2 || oldState == 3) ? 1 : 0;
    int32_t kind = 0;
    switch (CurrentResultKind()) {
    case ResultKind::kQuickFat32:
    case ResultKind::kQuickFat16:
    case ResultKind::kLostFat:
        if (engine.FindFatNodeByPath(&kind) != 0 || kind != kNodeFolder || !DeletePlaceholderChild(item)) return;
        if (CurrentResultKind() == ResultKind::kQuickFat32) LoadFat32Children(item, ticked);
        else if (CurrentResultKind() == ResultKind::kQuickFat16) LoadFat16Children(item, ticked);
        else LoadLostFatChildren(item, ticked);
        return;
    case ResultKind::kQuickNtfs:
    case ResultKind::kLostNtfs:
        if (engine.FindVfsNodeByPath(&kind) != 0 || !DeletePlaceholderChild(item)) return;
        if (CurrentResultKind() == ResultKind::kQuickNtfs) LoadNtfsChildren(item, ticked);
        else LoadLostNtfsChildren(item, ticked);
        return;
    case ResultKind::kDeep:
        // A deep-scan folder holds finds only: its placeholder just goes.
        if (engine.FindCarveNodeByPath() == 0) DeletePlaceholderChild(item);
        return;
    case ResultKind::kNone: return;
    }
}

void CMutiTreeCtrl::PropagateToggle(HTREEITEM item, bool ticked) {
    CRecoveryEngine& engine = g_RecoveryEngine;
    int32_t kind = 0;
    switch (CurrentResultKind()) {
    case ResultKind::kQuickFat32:
    case ResultKind::kQuickFat16:
    case ResultKind::kLostFat:
        if (engine.FindFatNodeByPath(&kind) == 0) engine.PropagateFatCheck(ticked, &g_u64CheckedBytes, this, item);
        break;
    case ResultKind::kQuickNtfs:
    case ResultKind::kLostNtfs:
        if (engine.FindVfsNodeByPath(&kind) == 0) engine.PropagateVfsCheck(ticked, &g_u64CheckedBytes, this, item);
        break;
    case ResultKind::kDeep:
        if (engine.FindCarveNodeByPath() == 0) engine.PropagateCarveCheck(ticked, &g_u64CheckedBytes, this, item);
        break;
    case ResultKind::kNone: break;
    }
    if (item == GetRootItem() && !ticked) g_u64CheckedFileCount = g_u64CheckedBytes = 0;
}

void CMutiTreeCtrl::LoadOpenedFolder(HTREEITEM item) {
    if (!item || !HasPlaceholderChild(item)) return;
    {
        WaitCursor wait;
        BuildItemPath(item);
        ExpandUnloaded(item, StateIndex(item));
    }
    DeletePlaceholderChild(item);
}
