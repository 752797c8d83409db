// What the recovery engine's result trees share with the tree controls that show them: the item
// images, the insertion of a folder item with its placeholder child, which folders are shown, the
// path list of an item, the children tests of the check propagation and the ticked totals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/qt/TreeCtrl.h"
#include "recovery/RecoveryEngine.h"

// Number and total size in bytes of the ticked files of the tree on screen. Kept by the check
// propagation and the file list's check handling on the user-interface thread; the scan commands
// reset them.
extern uint64_t g_u64CheckedFileCount;
extern uint64_t g_u64CheckedBytes;

// The tree's item images, in the order of its image list.
enum ResultTreeImage : int {
    kTreeImageDrive = 0,
    kTreeImageFolder = 1,
    kTreeImageDeletedFolder = 2,
    kTreeImageQuestionFolder = 3,
    kTreeImageOpenFolder = 4,
    kTreeImageOpenDeletedFolder = 5,
    kTreeImageDeletedFile = 6,
};

// Appends a folder item below parent (struck-through images when deleted) with a placeholder
// child; the item's data is the node it shows. stateIndex 1 to 3 sets its check box; any other
// value leaves the control's default.
HTREEITEM InsertResultFolderItem(CTreeCtrl* tree, HTREEITEM parent, const std::string& name, bool deleted,
                                 const void* node, int stateIndex = 0);
inline UINT StateImageBits(int index) { return UINT(index) << 12; }

// The item that shows the node (its item data), or null when no item does.
HTREEITEM FindItemOfNode(const CTreeCtrl* tree, const void* node);

// Whether the user can tick the node, in the folder tree or in the file list: only these weigh in
// the boxes above them, so a folder whose shown entries are all ticked looks ticked. An NTFS Fast
// Scan keeps the volume's live entries without showing them; they are not marked.
inline bool IsTickable(const VfsNode& node) {
    return node.marked && !(IsFolderKind(node.kind) ? node.indexLost : node.name.empty());
}
inline bool IsTickable(const FatNode& node) { return !(node.kind == kNodeFolder && node.invalidFolder); }
// Per-type folders without finds are not shown, and finds of no bytes are not listed.
inline bool IsTickable(const CarveNode& node) { return node.firstChild || node.size > 0; }

// What is ticked of the nodes below a node that `counts` accepts, depth first with a stack of its
// own: 1 nothing, 3 everything, 2 a mix, 0 when it accepts none (also for a node without children).
// A node it refuses is passed over with everything below it.
template <class Node, class Counts>
int CountedSubtreeState(const Node* top, Counts counts) {
    bool ticked = false, unticked = false;
    std::vector<const Node*> stack;
    if (top)
        for (const Node* child = top->firstChild; child; child = child->next) stack.push_back(child);
    while (!stack.empty() && !(ticked && unticked)) {
        const Node* node = stack.back();
        stack.pop_back();
        if (!counts(*node)) continue;
        (node->checkState ? ticked : unticked) = true;
        for (const Node* child = node->firstChild; child; child = child->next) stack.push_back(child);
    }
    if (ticked && unticked) return 2;
    return ticked ? 3 : unticked ? 1 : 0;
}

// What is ticked of the tickable nodes below a node (0 when nothing below can be ticked). A node
// that cannot be ticked holds none that can.
template <class Node>
int TickableSubtreeState(const Node* top) {
    return CountedSubtreeState(top, [](const Node& node) { return IsTickable(node); });
}

// What is ticked below a node, every node counted whether or not the user can tick it: 1 nothing
// (also for a node without children), 3 everything, 2 a mix. The engine's subtree getters answer by
// this; the boxes on screen weigh only what can be ticked (CheckBoxIndex).
template <class Node>
int SubtreeCheckState(const Node* top) {
    const int state = CountedSubtreeState(top, [](const Node&) { return true; });
    return state == 0 ? 1 : state;
}

// The check box of a node's item: a node with nothing tickable below shows its own tick (3 or 1),
// a folder what is ticked below it, so a folder never looks ticked while something the user can
// tick below it is not, nor partly ticked for entries the user never sees.
template <class Node>
int CheckBoxIndex(const Node* node) {
    const int state = TickableSubtreeState(node);
    if (state == 0) return node->checkState ? 3 : 1;
    return state;
}

// The item showing `node` and every item above it take the check boxes of their nodes. Each node
// below the item's top is looked at once: a level is mixed as soon as a tickable sibling's box
// differs.
template <class Node>
void ShowCheckBoxesAbove(CTreeCtrl* tree, HTREEITEM item, const Node* node) {
    int index = CheckBoxIndex(node);
    while (item && node) {
        tree->SetItemState(item, StateImageBits(index), TVIS_STATEIMAGEMASK);
        item = tree->GetParentItem(item);
        const Node* parent = node->parent;
        if (!parent) break;
        for (const Node* sibling = parent->firstChild; sibling && index != 2; sibling = sibling->next)
            if (sibling != node && IsTickable(*sibling) && CheckBoxIndex(sibling) != index) index = 2;
        node = parent;
    }
}

// Folders the tree shows: FAT folders that still begin with "." and ".."; NTFS folders (and "Lost
// Files") whose index was not lost, in a Fast Scan only those with a deleted file below them.
bool IsShownFatFolder(const FatNode& node);
bool IsShownVfsFolder(const VfsNode& node, bool deletedBelowOnly);

// Replaces the engine's path list by the texts given, top item first.
void ReplacePathList(CRecoveryEngine& engine, const std::vector<std::string>& topFirst);

// 1 when no child of the node is ticked (also for a node without children), else 0.
int FatSiblingsNoneChecked(CRecoveryEngine& engine, const FatNode* node);
int VfsSiblingsNoneChecked(CRecoveryEngine& engine, const VfsNode* node);
int CarveSiblingsNoneChecked(CRecoveryEngine& engine, const CarveNode* node);
