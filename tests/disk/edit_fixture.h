// Models built in memory for the partition-edit, resize, move and undo tests: disks laid out from
// a table of regions, with free counts as the disk scan gives them, and one line per node of the
// newest snapshot to compare whole layouts.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "model_fixture.h"
#include "disk/MapSelection.h"
#include "disk/PendingOperations.h"
#include "support/support.h"

struct Region {
    uint64_t start, length;
    int kind;
    const char* name;
    const char* fileSystem;
    int bootIndicator = 0;
};

// Lines of disk 0 as EditModelTest lays it out.
inline const std::string LN1 = "2048-43007 40960 k1 'C: SYSTEM' NTFS fb0 fa20480";
inline const std::string LF1 = "43008-63487 20480 k5 '(*)' Unallocated fb0 fa0";
inline const std::string LN2 = "63488-104447 40960 k3 'E: DATA' FAT32 fb20480 fa20480";
inline const std::string LF2 = "104448-124927 20480 k5 '(*)' Unallocated fb0 fa0";
inline const std::string LN3 = "124928-165887 40960 k3 'F: MORE' NTFS fb20480 fa0";
inline const std::string LN4 = "165888-206847 40960 k1 'G: ' FAT16 fb0 fa0 *";
inline const std::string LN5 = "206848-247807 40960 k1 'H: LAST' NTFS fb0 fa752192";
inline const std::string LF3 = "247808-999999 752192 k5 '(*)' Unallocated fb0 fa0";

// The list links both ways and the extents without overlap, in start order.
inline void ExpectLinkedInOrder(const DiskEntry& disk) {
    for (const PartitionNode* node = disk.listHead->next; node; node = node->next) {
        EXPECT_EQ(node->prev->next, node);
        EXPECT_EQ(node->end, node->start + node->length - 1) << node->start;
        if (node->next) {
            EXPECT_LT(node->end, node->next->start) << node->start;
        }
    }
}

class EditModelTest : public ModelTest {
public:
    // Disk 0 (basic MBR, 1,000,000 sectors): partitions with free regions between some of them.
    static constexpr uint64_t kN1 = 2048, kF1 = 43008, kN2 = 63488, kF2 = 104448, kN3 = 124928, kN4 = 165888,
                              kN5 = 206848, kF3 = 247808;

protected:
    void SetUp() override {
        ModelTest::SetUp();
        SetSelectedRowName("");
        LayDisk(0, 1'000'000, kStyleBasicMbr,
                {{kN1, 40960, kKindPrimary, "C: SYSTEM", "NTFS"},
                 {kF1, 20480, kKindMbrFree, "(*)", "Unallocated"},
                 {kN2, 40960, kKindLogical, "E: DATA", "FAT32"},
                 {kF2, 20480, kKindMbrFree, "(*)", "Unallocated"},
                 {kN3, 40960, kKindLogical, "F: MORE", "NTFS"},
                 {kN4, 40960, kKindPrimary, "G: ", "FAT16", 0x80},
                 {kN5, 40960, kKindPrimary, "H: LAST", "NTFS"},
                 {kF3, 1'000'000 - kF3, kKindMbrFree, "(*)", "Unallocated"}});
    }

    // A disk in the head snapshot laid out from regions in start order; partitions see the free
    // regions beside them in their counts, free regions count 0.
    DiskEntry& LayDisk(int slot, uint64_t total, int style, const std::vector<Region>& regions) {
        DiskEntry& disk = AddDisk(model().HeadSnapshot(), slot, total, style);
        g_DiskGeometry[slot].bytesPerSector = 512;
        g_DiskGeometry[slot].totalSectors = total;
        g_DiskStyle[slot] = style;
        for (const Region& region : regions) {
            PartitionNode* node = AddNode(disk.listHead, slot, region.start, region.length, region.kind, region.name,
                                          region.fileSystem);
            node->bootIndicator = region.bootIndicator;
            node->bytesPerSector = 512;
            node->tableSector = region.kind == kKindLogical ? region.start - 63 : region.kind == kKindPrimary ? 0 : region.start;
            node->totalBytes = region.length * 512;
            node->freeBytes = node->totalBytes / 2;
            node->usedBytes = node->totalBytes - node->freeBytes;
            node->listed = IsFree(region.kind) ? 0 : 1;
            if (IsFree(region.kind)) node->usedBytes = 0, node->freeBytes = node->totalBytes;
        }
        for (PartitionNode* node = disk.listHead->next; node; node = node->next) {
            if (IsFree(node->kind)) continue;
            if (IsFree(node->prev->kind)) node->freeBefore = node->prev->length;
            if (node->next && IsFree(node->next->kind)) node->freeAfter = node->next->length;
        }
        return disk;
    }

    static bool IsFree(int kind) { return kind == kKindLost || kind == kKindMbrFree || kind == kKindGptFree; }

    // "start-end length kKIND 'name' fs fbB faA" and " *" for a set boot flag.
    static std::string Line(const PartitionNode* node) {
        char text[1400];
        std::snprintf(text, sizeof text, "%" PRIu64 "-%" PRIu64 " %" PRIu64 " k%d '%s' %s fb%" PRIu64 " fa%" PRIu64 "%s",
                      node->start, node->end, node->length, node->kind, node->name, node->fileSystem, node->freeBefore,
                      node->freeAfter, node->bootIndicator ? " *" : "");
        return text;
    }

    std::vector<std::string> Lines(int slot, LayoutSnapshot* snapshot = nullptr) {
        std::vector<std::string> lines;
        snapshot = snapshot ? snapshot : model().NewestSnapshot();
        for (PartitionNode* node = snapshot->disks[slot].listHead->next; node; node = node->next)
            lines.push_back(Line(node));
        return lines;
    }

    // The node of the newest snapshot at a start sector, or null.
    PartitionNode* Newest(int slot, uint64_t start) {
        for (PartitionNode* node = model().NewestSnapshot()->disks[slot].listHead->next; node; node = node->next)
            if (node->start == start) return node;
        return nullptr;
    }

    const OperationRecord& Record() { return *model().NewestSnapshot()->record; }

    uint8_t queued_ = 0;
    testsupport::ScopedMessageBoxes boxes_;
};
