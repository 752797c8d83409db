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

// The engine's current nodes, put back when it goes out of scope.
class CurrentNodesKept {
public:
    explicit CurrentNodesKept(CRecoveryEngine& engine)
        : engine_(engine), fat_(engine.m_pFatCurrent), fatParent_(engine.m_pFatCurrentParent),
          vfs_(engine.m_pVfsCurrent), vfsParent_(engine.m_pVfsCurrentParent), carve_(engine.m_pCarveCurrent) {}
    ~CurrentNodesKept() {
        engine_.m_pFatCurrent = fat_;
        engine_.m_pFatCurrentParent = fatParent_;
        engine_.m_pVfsCurrent = vfs_;
        engine_.m_pVfsCurrentParent = vfsParent_;
        engine_.m_pCarveCurrent = carve_;
    }
    CurrentNodesKept(const CurrentNodesKept&) = delete;
    CurrentNodesKept& operator=(const CurrentNodesKept&) = delete;

private:
    CRecoveryEngine& engine_;
    FatNode* fat_;
    FatNode* fatParent_;
    VfsNode* vfs_;
    VfsNode* vfsParent_;
    CarveNode* carve_;
};

constexpr UINT kItemParts = TVHT_ONITEMICON | TVHT_ONITEMLABEL | TVHT_ONITEMSTATEICON;
constexpr UINT kHandledHits = kItemParts | TVHT_ONITEMBUTTON;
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

// A press beside an item's parts (its indent, right of its name) selects nothing, as it lists
// nothing: the selected item is always the folder the list shows.
void CMutiTreeCtrl::OnLButtonDown(UINT, CPoint point) {
    HTREEITEM item = HitTest(point, &m_uHitFlags);
    g_hTreeClickItem = item;
    if (!item || GetItemText(item).isEmpty()) return;  // not even the default processing
    if (!(m_uHitFlags & kHandledHits)) return;
    HandleItemClick(item, m_uHitFlags);
    Default();
}

// The control selects the item under a right click: one that moves the selection lists the item's
// folder as a click on its name does, its box left alone.
void CMutiTreeCtrl::OnRButtonDown(UINT, CPoint point) {
    UINT hitFlags = 0;
    HTREEITEM item = HitTest(point, &hitFlags);
    if (!item || GetItemText(item).isEmpty() || !(hitFlags & kItemParts)) return;
    if (item != GetSelectedItem()) {
        g_hTreeClickItem = item;
        HandleItemClick(item, TVHT_ONITEMLABEL);
    }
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

// The click is published once it is handled: a message box of the loader runs a message loop, and
// the list's timer must not take up a click whose kind is not known yet.
void CMutiTreeCtrl::HandleItemClick(HTREEITEM item, UINT hitFlags) {
    {
        WaitCursor wait;
        const int oldState = StateIndex(item);
        BuildItemPath(item);
        g_bTreeClicked = 0;
        // Loading first, so a tick on an unloaded folder reaches the children it gets.
        ExpandUnloaded(item, oldState);
        int kind = kTreeClickItem;
        if (hitFlags & TVHT_ONITEMSTATEICON) {
            const int newState = oldState == 3 ? 1 : 3;
            CTreeCtrl::SetItemState(item, StateImageBits(newState), TVIS_STATEIMAGEMASK);
            PropagateToggle(item, newState == 3);
            kind = newState == 3 ? kTreeClickTicked : kTreeClickUnticked;
        }
        g_nTreeClickKind = kind;
        g_bTreeClicked = 1;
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
        // The lookup makes the opened folder the engine's current node; the list's commands (the
        // filter) go on working on the folder the list shows.
        CurrentNodesKept kept(g_RecoveryEngine);
        BuildItemPath(item);
        ExpandUnloaded(item, StateIndex(item));
    }
    DeletePlaceholderChild(item);
}
