// A disk model built in memory for the model and query tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "disk/MyPartition.h"
#include "base/ProcessServices.h"
#include "base/TextField.h"
#include "base/UiText.h"

// The values of a partition node the layout tests compare.
struct NodeView {
    uint64_t start, end, length;
    int kind;
    std::string name, fileSystem;
    uint64_t freeBefore, freeAfter;
    bool operator==(const NodeView&) const = default;
};

// The nodes of a disk's list after its head (none without a head).
inline std::vector<NodeView> NodesOf(const PartitionNode* head) {
    std::vector<NodeView> nodes;
    for (const PartitionNode* n = head ? head->next : nullptr; n; n = n->next)
        nodes.push_back({n->start, n->end, n->length, n->kind, n->name, n->fileSystem, n->freeBefore, n->freeAfter});
    return nodes;
}

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitUiTextTable(0);
        ResetModel();
        g_MyPartition.Init();
    }
    void TearDown() override { ResetModel(); }

    // The disk styles are the scan's and outlive the model (Init keeps them): a model built here
    // has no dynamic disk unless its test lays one, and leaves none behind.
    static void ResetModel() {
        g_MyPartition.FreeModel();
        std::fill(std::begin(g_DiskStyle), std::end(g_DiskStyle), 0);
    }

    CMyPartition& model() { return g_MyPartition; }

    // The selected row's name, which the builders copy into their records and list sentences.
    static void SetSelectedRowName(const char* name) {
        if (!g_pszSelName) InitSharedBuffers();
        CopyTextBounded(g_pszSelName, kSharedBufferSize, name);
    }

    // Marks a slot of a snapshot as a present disk.
    static DiskEntry& AddDisk(LayoutSnapshot* snapshot, int slot, uint64_t totalSectors, int style = kStyleBasicMbr) {
        DiskEntry& disk = snapshot->disks[slot];
        disk.diskNumber = slot;
        disk.style = style;
        disk.totalSectors = totalSectors;
        disk.sizeBytes = totalSectors * 512;
        disk.bytesPerSector = 512;
        disk.accessible = 1;
        std::snprintf(disk.name, sizeof(disk.name), "Disk %d", slot);
        if (!disk.listHead) disk.listHead = CMyPartition::NewListHead();
        return disk;
    }

    // Appends a node at the end of a list (tests add nodes in start order).
    static PartitionNode* AddNode(PartitionNode* head, int disk, uint64_t start, uint64_t length, int kind,
                                  const char* name = "(*)", const char* fileSystem = "NTFS") {
        auto* node = new PartitionNode{};
        node->disk = disk;
        node->start = start;
        node->length = length;
        node->end = start + length - 1;
        node->kind = kind;
        node->isNewPartition = 1;
        CopyText(node->name, name);
        CopyText(node->fileSystem, fileSystem);
        PartitionNode* last = head;
        while (last->next) last = last->next;
        last->next = node;
        node->prev = last;
        return node;
    }

    // Appends a snapshot produced by a queued operation; its disks are copied lists-free.
    LayoutSnapshot* AppendOperation(int kind, int sourceSlot = 0, const char* sourceName = "") {
        model().AppendLayoutSnapshot();
        LayoutSnapshot* snapshot = model().NewestSnapshot();
        snapshot->record = new OperationRecord{};
        snapshot->record->nKind = kind;
        snapshot->record->nSourceDisk = sourceSlot;
        snapshot->record->nTargetDisk = sourceSlot;
        CopyText(snapshot->record->szSourceName, sourceName);
        return snapshot;
    }

    // Puts one operation on the undone chain, as an undo would have left it.
    void AddUndoneOperation() {
        auto* undone = new LayoutSnapshot{};
        model().InitLayoutSnapshot(undone);
        undone->record = new OperationRecord{};
        undone->prev = model().UndoneChain();
        model().UndoneChain()->next = undone;
        model().UpdateUndoRedoState();
    }
};
