// Explicit node stacks and the background release of old result trees and children indexes.
#include <algorithm>
#include <cstring>

#include "recovery/RecoveryEngine.h"

// ---- Node stacks --------------------------------------------------------------------------------

namespace {

template <class Node>
int StackPush(NodeStackCell<Node>** top, Node* node) {
    auto* cell = NewOrDie<NodeStackCell<Node>>();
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
    auto* bottom = NewOrDie<NodeStackCell<Node>>();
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
constexpr size_t kEntriesPerBlock = 1024;
constexpr size_t kTextBlockBytes = 64 * 1024;
}  // namespace

// The entries and texts go with their blocks: MftEntry holds views only, so nothing is destroyed
// one by one.
MftChildrenIndex::~MftChildrenIndex() = default;

MftEntry* MftChildrenIndex::NewEntry() {
    if (entriesLeft_ == 0 || !entryBlocks_.back()) {
        liveEntries_.reserve(entryBlocks_.size() + 1);
        entryBlocks_.push_back(std::make_unique<MftEntry[]>(kEntriesPerBlock));
        liveEntries_.push_back(0);
        entriesLeft_ = kEntriesPerBlock;
    }
    textMarkBlocks_ = textBlocks_.size();
    textMarkUsed_ = textUsed_;
    MftEntry* entry = &entryBlocks_.back()[kEntriesPerBlock - entriesLeft_--];
    entry->block = static_cast<uint32_t>(entryBlocks_.size() - 1);
    ++liveEntries_.back();
    return entry;
}

void MftChildrenIndex::ReturnEntry(MftEntry* entry) {
    if (entryBlocks_.empty() || !entryBlocks_.back() || entriesLeft_ >= kEntriesPerBlock ||
        entry != &entryBlocks_.back()[kEntriesPerBlock - entriesLeft_ - 1])
        return;
    *entry = MftEntry{};
    ++entriesLeft_;
    --liveEntries_.back();
    // The text it took goes back too, unless a new block was begun for it (then that block stays).
    if (textBlocks_.size() == textMarkBlocks_) textUsed_ = textMarkUsed_;
}

char* MftChildrenIndex::ReserveText(size_t bytes) {
    // An empty text needs no room, and there may be no block yet to point into.
    if (bytes == 0) return reserved_ = nullptr;
    if (textSize_ - textUsed_ < bytes) {
        textSize_ = std::max(kTextBlockBytes, bytes);
        liveTexts_.reserve(textBlocks_.size() + 1);
        textBlocks_.push_back(std::make_unique<char[]>(textSize_));
        liveTexts_.push_back(0);
        textUsed_ = 0;
    }
    reserved_ = textBlocks_.back().get() + textUsed_;
    return reserved_;
}

std::string_view MftChildrenIndex::CommitText(size_t used) {
    textUsed_ += used;
    return {reserved_, used};
}

void MftChildrenIndex::Chain(MftEntry* entry) {
    entry->next = heads[entry->parentRecord];
    heads[entry->parentRecord] = entry;
    if (!entry->name.empty() && entry->textBlock < liveTexts_.size()) ++liveTexts_[entry->textBlock];
}

void MftChildrenIndex::ReleaseChain(MftEntry* head) {
    while (head) {
        MftEntry* next = head->next;
        const uint32_t block = head->block;
        if (!head->name.empty() && head->textBlock < liveTexts_.size() && --liveTexts_[head->textBlock] == 0) {
            textBlocks_[head->textBlock].reset();
            // The block being filled went too: the next text starts a new one.
            if (head->textBlock + 1 == textBlocks_.size()) textSize_ = textUsed_ = 0;
        }
        if (block < liveEntries_.size() && --liveEntries_[block] == 0) {
            entryBlocks_[block].reset();
            if (block + 1 == entryBlocks_.size()) entriesLeft_ = 0;
        }
        head = next;
    }
}

std::string_view MftChildrenIndex::StoreText(std::string_view text) {
    if (text.empty()) return {};
    std::memcpy(ReserveText(text.size()), text.data(), text.size());
    return CommitText(text.size());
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
