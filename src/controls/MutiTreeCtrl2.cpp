/*
 * Keeps the check marks of a tree consistent. A click on a mark or the space key leads to Toggle,
 * whose call to SetItemState changes the item, then its descendants, then its ancestors. The mark
 * is the state image index, held from bit 12 of the item state upward.
 */
#include "controls/MutiTreeCtrl2.h"

BOOL CMutiTreeCtrl2::SetItemState(HTREEITEM item, UINT state, UINT mask, BOOL propagateDown) {
    BOOL result = CTreeCtrl::SetItemState(item, state, mask);
    // No mask is applied, so state must carry nothing above the index: 3 << 12 gives 3.
    int index = int(state >> 12);
    if (index != 0) {
        if (propagateDown) SetChildrenState(item, index);
        UpdateParentState(item, index);
    }
    return result;
}

void CMutiTreeCtrl2::SetChildrenState(HTREEITEM item, int index) { SetDescendantStateImages(item, index); }

void CMutiTreeCtrl2::UpdateParentState(HTREEITEM item, int index) {
    while (HTREEITEM parent = GetParentItem(item)) {
        // The decision rests on the last sibling examined: following siblings first, and the
        // preceding ones only when the following ones all agreed.
        int s = index;
        for (HTREEITEM sibling = GetNextSiblingItem(item); sibling; sibling = GetNextSiblingItem(sibling)) {
            s = StateIndex(sibling);
            if (s != index && s != 0) break;
        }
        if (s == index) {
            for (HTREEITEM sibling = GetPrevSiblingItem(item); sibling; sibling = GetPrevSiblingItem(sibling)) {
                s = StateIndex(sibling);
                if (s != index && s != 0) break;
            }
        }
        if (s != index && s != 0) {
            // One mixed level means no level above can agree, so every marked ancestor becomes
            // partly ticked without further comparison.
            for (HTREEITEM ancestor = parent; ancestor; ancestor = GetParentItem(ancestor))
                if (StateIndex(ancestor) != 0) SetIndex(ancestor, 2);
            return;
        }
        if (StateIndex(parent) != 0) SetIndex(parent, index);
        item = parent;
    }
}

void CMutiTreeCtrl2::Toggle(HTREEITEM item) {
    int index = StateIndex(item) == 3 ? 1 : 3;
    SetItemState(item, UINT(index) << 12, TVIS_STATEIMAGEMASK, TRUE);
}

void CMutiTreeCtrl2::OnLButtonDown(UINT, CPoint point) {
    HTREEITEM item = HitTest(point, &m_uHitFlags);
    if ((m_uHitFlags & TVHT_ONITEMSTATEICON) && item) Toggle(item);
    Default();
}

void CMutiTreeCtrl2::OnKeyDown(UINT virtualKey, UINT, UINT) {
    if (virtualKey != VK_SPACE) {
        Default();
        return;
    }
    HTREEITEM item = GetSelectedItem();
    // Space does not reach Default, even when the item has no mark and nothing is toggled.
    if (item && StateIndex(item) != 0) Toggle(item);
}

LRESULT CMutiTreeCtrl2::OnClickReflect() { return (m_uHitFlags & TVHT_ONITEMSTATEICON) ? 1 : 0; }
