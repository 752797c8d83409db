// Finding the node of a clicked tree item: its path of texts is matched level by level against the
// node names.
#include "recovery/NodeNames.h"
#include "recovery/view/ResultTreeItems.h"

namespace {

// Case-insensitive over the whole name ("abc" never matches "abcd"), by the rule the scans keep
// sibling names apart with.
bool SameName(const std::string& node, const std::string& component) { return NodeNamesMatch(node, component); }

// The node the whole path names, or null when a component names no node of its level (a partial
// match would make another folder current and list, tick or recover it) or the path is empty.
template <class Node>
Node* NodeOfPath(Node* holder, const PathComponent* head) {
    Node* level = holder->firstChild;
    Node* found = nullptr;
    for (const PathComponent* component = head ? head->next : nullptr; component; component = component->next) {
        Node* match = level;
        while (match && !SameName(match->name, component->name)) match = match->next;
        if (!match) return nullptr;
        found = match;
        level = match->firstChild;
    }
    return found;
}

// The FAT and NTFS lookups clear the current parent and the kind first; a found node becomes
// current with its parent and kind.
template <class Node>
int FindWithParent(Node* holder, const PathComponent* head, Node** current, Node** currentParent, int32_t* kind,
                   int emptyTree) {
    *kind = 0;
    *currentParent = nullptr;
    if (!holder || !holder->firstChild) return emptyTree;
    Node* node = NodeOfPath(holder, head);
    if (!node) return 1;
    *current = node;
    *currentParent = node->parent;
    *kind = node->kind;
    return 0;
}

}  // namespace

int CRecoveryEngine::FindFatNodeByPath(int32_t* kind) {
    return FindWithParent(m_pFatRoot, m_pPathList, &m_pFatCurrent, &m_pFatCurrentParent, kind, 1);
}

int CRecoveryEngine::FindVfsNodeByPath(int32_t* kind) {
    return FindWithParent(m_pVfsRoot, m_pPathList, &m_pVfsCurrent, &m_pVfsCurrentParent, kind, 99);
}

int CRecoveryEngine::FindCarveNodeByPath() {
    if (!m_pCarveRoot || !m_pCarveRoot->firstChild) return 99;
    CarveNode* node = NodeOfPath(m_pCarveRoot, m_pPathList);
    if (!node) return 1;
    m_pCarveCurrent = node;
    return 0;
}

namespace {

template <class Node>
int ParentHasCheckedFile(const Node* parent) {
    for (const Node* child = parent ? parent->firstChild : nullptr; child; child = child->next)
        if (child->kind == kNodeFile && child->checkState) return 1;
    return 0;
}

}  // namespace

int CRecoveryEngine::FatParentHasCheckedFile() { return ParentHasCheckedFile(m_pFatCurrentParent); }
int CRecoveryEngine::VfsParentHasCheckedFile() { return ParentHasCheckedFile(m_pVfsCurrentParent); }

int CRecoveryEngine::GetFatSubtreeCheckState(int* state) {
    *state = SubtreeCheckState(m_pFatCurrent);
    return 0;
}

int CRecoveryEngine::GetVfsSubtreeCheckState(int* state) {
    *state = SubtreeCheckState(m_pVfsCurrent);
    return 0;
}
