// A disk model made by hand for the disk-map tests: disks of chosen sizes whose partition lists
// hold entries of chosen starts, lengths, file systems and usage, without any image.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "disk/MyPartition.h"

namespace maptest {

struct MapEntry {
    uint64_t start, length;
    std::string fileSystem = "NTFS";
    std::string name = "";
    uint64_t usedBytes = 0, totalBytes = 0;
    uint8_t hasError = 0;
    std::string errorText = "";
};

// Owns g_MyPartition for its scope: an empty model, then AddDisk per disk.
class HandModel {
public:
    HandModel() {
        g_MyPartition.FreeModel();
        g_MyPartition.Init();
    }
    ~HandModel() { g_MyPartition.FreeModel(); }
    HandModel(const HandModel&) = delete;
    HandModel& operator=(const HandModel&) = delete;

    void AddDisk(int slot, uint64_t totalSectors, const std::vector<MapEntry>& entries, int style = kStyleBasicMbr) {
        DiskEntry& disk = g_MyPartition.HeadSnapshot()->disks[slot];
        disk.diskNumber = slot;
        disk.style = style;
        disk.totalSectors = totalSectors;
        disk.bytesPerSector = 512;
        std::snprintf(disk.name, sizeof disk.name, "Disk %d", slot);
        g_DiskGeometry[slot].totalSectors = totalSectors;
        g_DiskGeometry[slot].bytesPerSector = 512;
        PartitionNode* tail = disk.listHead;
        for (const MapEntry& entry : entries) {
            auto* node = new PartitionNode{};
            node->disk = slot;
            node->start = entry.start;
            node->length = entry.length;
            node->end = entry.start + entry.length - 1;
            node->kind = entry.fileSystem.empty() ? kKindMbrFree : kKindPrimary;
            std::strncpy(node->fileSystem, entry.fileSystem.c_str(), sizeof node->fileSystem - 1);
            const std::string name = entry.name.empty() ? "P" + std::to_string(entry.start) : entry.name;
            std::strncpy(node->name, name.c_str(), sizeof node->name - 1);
            node->usedBytes = entry.usedBytes;
            node->totalBytes = entry.totalBytes;
            node->freeBytes = entry.totalBytes - entry.usedBytes;
            node->hasError = entry.hasError;
            std::strncpy(node->errorText, entry.errorText.c_str(), sizeof node->errorText - 1);
            node->prev = tail;
            tail->next = node;
            tail = node;
        }
        disk.nodeCount = int32_t(entries.size());
    }
};

// Appends a node to a list of the disk model (the search or the result list).
inline void AppendNode(PartitionNode* list, int disk, uint64_t start, uint64_t length, const std::string& fileSystem,
                       const std::string& name) {
    PartitionNode* tail = list;
    while (tail->next) tail = tail->next;
    auto* node = new PartitionNode{};
    node->disk = disk;
    node->start = start;
    node->length = length;
    node->end = start + length - 1;
    std::strncpy(node->fileSystem, fileSystem.c_str(), sizeof node->fileSystem - 1);
    std::strncpy(node->name, name.c_str(), sizeof node->name - 1);
    node->prev = tail;
    tail->next = node;
}

}  // namespace maptest
