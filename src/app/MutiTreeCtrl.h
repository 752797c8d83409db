// The folder tree of the recovery window: a tree of the current result tree's folders with a
// three-state check box before every item. A click rebuilds the engine's path list for the item,
// loads an unloaded folder, hands a check-box toggle to the engine's propagation and records the
// click for the file list, which polls it.
#pragma once

#include <QString>

#include "platform/qt/TreeCtrl.h"

struct FatNode;
struct VfsNode;

class CMutiTreeCtrl : public CTreeCtrl {
public:
    explicit CMutiTreeCtrl(QWidget* parent = nullptr);

    using CTreeCtrl::SetItemState;
    // The plain item-state setter; the two flags are accepted and ignored.
    BOOL SetItemState(HTREEITEM item, UINT state, UINT mask, BOOL, BOOL);
    // Every descendant of item takes the state image of state (bits 12-15); item keeps its own. 1.
    int SetCheckAndPropagate(HTREEITEM item, UINT state, UINT mask);
    // The engine's path list from the top item down to item. 2, or 99 for no item (empty list).
    int BuildItemPath(HTREEITEM item);
    // Mirrors a file-list tick onto the clicked item ("_a__") or its children of that text
    // ("_b__"), exactly as written; nothing is propagated. 1.
    int SetItemCheckByText(BYTE ticked, const QString& scope, const QString& text);

    // Loaders of an unloaded folder, the engine's current node of the kind being that folder: its
    // folders become items (with placeholders) after the folder's own children. The FAT ones of a
    // Fast Scan read the folder from the volume first; ticked gives the new nodes their check
    // byte. 2, or 0 when no buffer could be had.
    int LoadFat32Children(HTREEITEM item, BYTE ticked);
    int LoadFat16Children(HTREEITEM item, BYTE ticked);
    int LoadNtfsChildren(HTREEITEM item, BYTE);
    int LoadLostFatChildren(HTREEITEM item, BYTE);
    int LoadLostNtfsChildren(HTREEITEM item, BYTE);
    // A folder opened by any means (the mouse, the keyboard): loaded when it still holds its
    // placeholder, which goes in any case.
    void LoadOpenedFolder(HTREEITEM item);

    UINT GetHitFlags() const { return m_uHitFlags; }

protected:
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnRButtonDown(UINT flags, CPoint point) override;
    // Space acts as a click on the selected item's check box.
    void OnKeyDown(UINT virtualKey, UINT repeat, UINT flags) override;
    LRESULT OnClickReflect() override;

private:
    void HandleItemClick(HTREEITEM item, UINT hitFlags);
    // Loads the item by the scan mode when its lookup finds a folder and it is unloaded.
    void ExpandUnloaded(HTREEITEM item, int oldState);
    // Hands a check-box toggle to the engine; false when the mode or the lookup did not allow it.
    void PropagateToggle(HTREEITEM item, bool ticked);
    int LoadFastFatFolder(HTREEITEM item, BYTE ticked);
    void InsertFatFolders(HTREEITEM item, const FatNode* folder);
    void InsertVfsFolders(HTREEITEM item, const VfsNode* folder, bool deletedBelowOnly);
    int StateIndex(HTREEITEM item) const { return int(GetItemState(item, TVIS_STATEIMAGEMASK) >> 12); }

    UINT m_uHitFlags = 0;
};
