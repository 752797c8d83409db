// Ticking and unticking in the folder tree: the engine nodes below and above the clicked node, the
// ticked totals and the items' check boxes are brought into agreement. A node's check byte says
// whether it, or something below it, is to be recovered; the partly-ticked look lives in the
// items only, taken from what is ticked below each of them.
#include <vector>

#include "recovery/view/ResultTreeItems.h"

namespace {

// One file changes its tick: the count never goes below 0, the size total never below 0, and an
// empty count empties the total (it may be behind after the totals were reset).
void CountFile(uint64_t size, uint8_t checked, uint64_t* totalBytes) {
    if (checked) ++g_u64CheckedFileCount;
    else if (g_u64CheckedFileCount > 0) --g_u64CheckedFileCount;
    if (g_u64CheckedFileCount == 0) {
        *totalBytes = 0;
    } else if (size > 0) {
        if (checked) *totalBytes += size;
        else if (*totalBytes >= size) *totalBytes -= size;
    }
}

template <class Node>
void SetTick(Node* node, uint8_t checked, uint64_t* totalBytes) {
    if (node->checkState == checked) return;
    if (node->kind == kNodeFile) CountFile(node->size, checked, totalBytes);
    node->checkState = checked;
}

template <class Node>
int Propagate(Node* current, uint8_t checked, uint64_t* totalBytes, CTreeCtrl* tree, HTREEITEM item) {
    if (!current) return 0;
    checked = checked ? 1 : 0;
    // The node itself: a file shown in the tree (the NTFS top level) counts like a file ticked in
    // the list, so ticking only such files still gives Recover something to do.
    SetTick(current, checked, totalBytes);
    if (IsFolderKind(current->kind)) {
        std::vector<Node*> stack;
        for (Node* child = current->firstChild; child; child = child->next) stack.push_back(child);
        while (!stack.empty()) {
            Node* node = stack.back();
            stack.pop_back();
            SetTick(node, checked, totalBytes);
            for (Node* child = node->firstChild; child; child = child->next) stack.push_back(child);
        }
    }
    // A folder above stays ticked while anything below it is.
    for (Node* node = current; node; node = node->parent) {
        uint8_t above = checked;
        if (!checked) {
            above = 0;
            for (const Node* child = node->firstChild; child && !above; child = child->next) above = child->checkState == 1;
        }
        node->checkState = node == current ? checked : above;
    }
    if (!tree || !item) return 2;
    tree->SetDescendantStateImages(item, checked ? 3 : 1);
    // The items above show what is ticked below them, not only whether something is.
    ShowCheckBoxesAbove(tree, item, static_cast<const Node*>(current));
    return 2;
}

}  // namespace

int CRecoveryEngine::PropagateFatCheck(uint8_t checked, uint64_t* totalBytes, CTreeCtrl* tree, HTREEITEM item) {
    return Propagate(m_pFatCurrent, checked, totalBytes, tree, item);
}

int CRecoveryEngine::PropagateVfsCheck(uint8_t checked, uint64_t* totalBytes, CTreeCtrl* tree, HTREEITEM item) {
    return Propagate(m_pVfsCurrent, checked, totalBytes, tree, item);
}

int CRecoveryEngine::PropagateCarveCheck(uint8_t checked, uint64_t* totalBytes, CTreeCtrl* tree, HTREEITEM item) {
    return Propagate(m_pCarveCurrent, checked, totalBytes, tree, item);
}
