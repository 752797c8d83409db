// Explicit node stacks and the background release of old result trees and children indexes.
#include <new>

#include "recovery/RecoveryEngine.h"

// ---- Node stacks --------------------------------------------------------------------------------

namespace {

template <class Node>
int StackPush(NodeStackCell<Node>** top, Node* node) {
    auto* cell = new (std::nothrow) NodeStackCell<Node>;
    if (!cell) FatalOutOfMemoryBox();
    cell->node = node;
    cell->below = *top;
    (*top)->above = cell;
    *top = cell;
    return 2;
}

template <class Node>
int StackPop(NodeStackCell<Node>** top, Node** node) {
    NodeStackCell<Node>* popped = *top;
    if (!popped->below) return 2;  // only the sentinel is left: the output stays as it was
    *top = popped->below;
    *node = popped->node;
    delete popped;
    (*top)->above = nullptr;
    return 2;
}

// Frees every node below root (first child and next sibling links), then root. The walk stacks a
// whole sibling chain, then takes a node off, stacks its first child and deletes it.
template <class Node>
void FreeTree(Node* root) {
    if (!root) return;
    auto* bottom = new (std::nothrow) NodeStackCell<Node>;
    if (!bottom) FatalOutOfMemoryBox();
    NodeStackCell<Node>* top = bottom;
    if (root->firstChild) {
        StackPush(&top, root->firstChild);
        while (top->below) {
            while (top->node) StackPush(&top, top->node->next);
            Node* skipped = nullptr;
            StackPop(&top, &skipped);  // the null that ended the chain
            if (!top->below) break;
            Node* node = nullptr;
            StackPop(&top, &node);
            StackPush(&top, node->firstChild);
            delete node;
        }
    }
    delete root;
    delete bottom;
}

template <class Node>
unsigned ReleaseTreeSlot(void* slotAddress, bool allOnesIsEmpty) {
    auto* slot = static_cast<std::atomic<void*>*>(slotAddress);
    void* held = slot->load(std::memory_order_acquire);
    const bool empty = !held || (allOnesIsEmpty && held == reinterpret_cast<void*>(~uintptr_t{0}));
    if (!empty) FreeTree(static_cast<Node*>(held));
    slot->store(nullptr, std::memory_order_release);  // the thread's last act on the slot
    return 0;
}

unsigned ReleaseIndexSlot(void* slotAddress) {
    auto* slot = static_cast<std::atomic<void*>*>(slotAddress);
    FreeMftIndex(static_cast<MftChildrenIndex*>(slot->load(std::memory_order_acquire)));
    slot->store(nullptr, std::memory_order_release);
    return 0;
}

}  // namespace

int VfsStackPush(VfsStackCell** top, VfsNode* node) { return StackPush(top, node); }
int VfsStackPop(VfsStackCell** top, VfsNode** node) { return StackPop(top, node); }
int FatStackPush(FatStackCell** top, FatNode* node) { return StackPush(top, node); }
int FatStackPop(FatStackCell** top, FatNode** node) { return StackPop(top, node); }
int CarveStackPush(CarveStackCell** top, CarveNode* node) { return StackPush(top, node); }
int CarveStackPop(CarveStackCell** top, CarveNode** node) { return StackPop(top, node); }

void FreeVfsTree(VfsNode* root) { FreeTree(root); }
void FreeFatTree(FatNode* root) { FreeTree(root); }
void FreeCarveTree(CarveNode* root) { FreeTree(root); }

// ---- Children index -----------------------------------------------------------------------------

namespace {
void FreeChain(MftEntry* entry) {
    while (entry) {
        MftEntry* next = entry->next;
        delete entry;
        entry = next;
    }
}
}  // namespace

MftChildrenIndex::~MftChildrenIndex() {
    for (auto& head : heads) {
        FreeChain(head);
        head = nullptr;
    }
    FreeChain(staleHead);
}

void FreeMftIndex(MftChildrenIndex* index) { delete index; }

// ---- Release threads ----------------------------------------------------------------------------

unsigned __stdcall ReleaseVfsTreeThread(void* slot) { return ReleaseTreeSlot<VfsNode>(slot, false); }
unsigned __stdcall ReleaseFatTreeThread(void* slot) { return ReleaseTreeSlot<FatNode>(slot, false); }
unsigned __stdcall ReleaseCarveTreeThread(void* slot) { return ReleaseTreeSlot<CarveNode>(slot, false); }
unsigned __stdcall ReleaseMftIndexThread(void* slot) { return ReleaseIndexSlot(slot); }
unsigned __stdcall ReleaseVfsTreeThread2(void* slot) { return ReleaseTreeSlot<VfsNode>(slot, false); }
unsigned __stdcall ReleaseFatTreeThread2(void* slot) { return ReleaseTreeSlot<FatNode>(slot, false); }
unsigned __stdcall ReleaseCarveTreeThread2(void* slot) { return ReleaseTreeSlot<CarveNode>(slot, true); }
unsigned __stdcall ReleaseMftIndexThread2(void* slot) { return ReleaseIndexSlot(slot); }
