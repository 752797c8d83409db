/*
 * Links engine nodes and tree items in both directions. An inserted item carries its node's
 * address as item data, and the search by node compares that same address. The path list goes the
 * other way: item texts replace its records, which the lookups then match against node names. The
 * ticked totals defined here are shared by all trees.
 */
#include "recovery/view/ResultTreeItems.h"

uint64_t g_u64CheckedFileCount = 0;
uint64_t g_u64CheckedBytes = 0;

HTREEITEM InsertResultFolderItem(CTreeCtrl* tree, HTREEITEM parent, const std::string& name, bool deleted,
                                 const void* node, int stateIndex) {
    const int image = deleted ? kTreeImageDeletedFolder : kTreeImageFolder;
    const int selected = deleted ? kTreeImageOpenDeletedFolder : kTreeImageOpenFolder;
    HTREEITEM item = tree->InsertItem(QString::fromStdString(name), image, selected, parent, TVI_LAST);
    tree->SetItemData(item, reinterpret_cast<DWORD_PTR>(node));
    // The index sits in bits 12 and up, so 3 becomes 0x3000.
    if (stateIndex >= 1 && stateIndex <= 3) tree->SetItemState(item, StateImageBits(stateIndex), TVIS_STATEIMAGEMASK);
    tree->InsertPlaceholderChild(item);
    return item;
}

// Searches the whole tree with its own stack, so deep trees cost no recursion. A null node is
// refused first, as it would match any item whose data is 0.
HTREEITEM FindItemOfNode(const CTreeCtrl* tree, const void* node) {
    if (!node) return nullptr;
    std::vector<HTREEITEM> items = tree->GetChildItems(TVI_ROOT);
    while (!items.empty()) {
        HTREEITEM item = items.back();
        items.pop_back();
        if (tree->GetItemData(item) == reinterpret_cast<DWORD_PTR>(node)) return item;
        for (HTREEITEM child : tree->GetChildItems(item)) items.push_back(child);
    }
    return nullptr;
}

bool IsShownFatFolder(const FatNode& node) { return node.kind == kNodeFolder && !node.invalidFolder; }

bool IsShownVfsFolder(const VfsNode& node, bool deletedBelowOnly) {
    return IsFolderKind(node.kind) && !node.indexLost && (!deletedBelowOnly || node.marked);
}

// The head record is a fixed anchor that holds no text: it is kept, and the path starts at
// head->next. Without a head nothing is stored.
void ReplacePathList(CRecoveryEngine& engine, const std::vector<std::string>& topFirst) {
    PathComponent* head = engine.m_pPathList;
    if (!head) return;
    FreeCellsBehind(head);
    PathComponent* tail = head;
    for (const std::string& text : topFirst) {
        auto* record = NewOrDie<PathComponent>();
        record->name = text;
        // The length counts the terminator: "abc" gives 4.
        record->nameLength = int32_t(text.size() + 1);
        record->previous = tail;
        tail->next = record;
        tail = record;
    }
}

namespace {
// Looks at direct children only, and only a checkState of exactly 1 counts as ticked.
template <class Node>
int NoChildChecked(const Node* node) {
    for (const Node* child = node ? node->firstChild : nullptr; child; child = child->next)
        if (child->checkState == 1) return 0;
    return 1;
}
}  // namespace

int FatSiblingsNoneChecked(CRecoveryEngine&, const FatNode* node) { return NoChildChecked(node); }
int VfsSiblingsNoneChecked(CRecoveryEngine&, const VfsNode* node) { return NoChildChecked(node); }
int CarveSiblingsNoneChecked(CRecoveryEngine&, const CarveNode* node) { return NoChildChecked(node); }
