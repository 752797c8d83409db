// A tree whose items carry a three-valued check mark (1 unticked, 2 partly ticked, 3 ticked; 0
// no mark). Ticking or clearing an item gives all its descendants the same mark and recomputes
// its ancestors: an ancestor is ticked or unticked when its level agrees, else partly ticked.
#pragma once

#include "platform/qt/TreeCtrl.h"

class CMutiTreeCtrl2 : public CTreeCtrl {
public:
    using CTreeCtrl::CTreeCtrl;
    using CTreeCtrl::SetItemState;

    // Sets the state and, when the state image index in state is not 0, propagates it: down
    // when propagateDown, and up in every case.
    BOOL SetItemState(HTREEITEM item, UINT state, UINT mask, BOOL propagateDown);
    void SetChildrenState(HTREEITEM item, int index);
    void UpdateParentState(HTREEITEM item, int index);
    // Unticked, partly ticked and unmarked items become ticked; ticked ones unticked.
    void Toggle(HTREEITEM item);
    UINT GetHitFlags() const { return m_uHitFlags; }

protected:
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnKeyDown(UINT virtualKey, UINT repeat, UINT flags) override;
    LRESULT OnClickReflect() override;

private:
    int StateIndex(HTREEITEM item) const { return int(GetItemState(item, TVIS_STATEIMAGEMASK) >> 12); }
    void SetIndex(HTREEITEM item, int index) { CTreeCtrl::SetItemState(item, UINT(index) << 12, TVIS_STATEIMAGEMASK); }

    UINT m_uHitFlags = 0;
};
