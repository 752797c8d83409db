#include "disk/RecoveryLayout.h"

#include "base/TextField.h"
#include "disk/DiskScan.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"

namespace {

// A node of the wizard's own making: fresh id, the disk's sector size, all of it free.
PartitionNode* NewLayoutNode(int slot, const char* name, const char* fileSystem, int kind, uint64_t start,
                             uint64_t end) {
    PartitionNode* node = scan::NewNode(slot);
    const uint32_t bytesPerSector = g_DiskGeometry[slot].bytesPerSector;
    CopyTextBounded(node->name, kModelTextSize, name);
    CopyTextBounded(node->fileSystem, kModelTextSize, fileSystem);
    node->kind = kind;
    node->start = node->tableSector = start;
    node->end = end;
    node->length = end >= start ? end - start + 1 : 0;
    node->bytesPerSector = static_cast<int32_t>(bytesPerSector);
    node->totalBytes = node->freeBytes = node->length * bytesPerSector;
    node->isNewPartition = 1;
    return node;
}

PartitionNode* NewFreeGapNode(int slot, const char* name, uint64_t start, uint64_t end) {
    PartitionNode* node = NewLayoutNode(slot, name, "Unallocated", kKindMbrFree, start, end);
    node->partitionNumber = -1;
    return node;
}

// On an MBR disk the fourth and later new partitions go into the extended partition. Every node
// but the list's last is counted, as the layout was always built this way.
int NewPartitionKind(PartitionNode* head, int style) {
    if (style != kStyleBasicMbr) return kKindGptData;
    int primaries = 0;
    for (PartitionNode* node = head; node && node->next; node = node->next)
        if (node->kind == kKindPrimary) ++primaries;
    return primaries >= 3 ? kKindLogical : kKindPrimary;
}

PartitionNode* NodeForRow(int slot, int style, PartitionNode* head, const RecoveryLayoutRow& row) {
    PartitionNode* node = nullptr;
    if (g_MyPartition.PartitionExists(slot, row.first, row.last)) {
        node = scan::NewNode(slot);
        g_MyPartition.GetPartitionNode(node, slot, row.first, row.last);
        node->disk = slot;
        CopyTextBounded(node->name, kModelTextSize, row.label.c_str());
        CopyTextBounded(node->fileSystem, kModelTextSize, row.fileSystem.c_str());
    } else {
        node = NewLayoutNode(slot, row.label.c_str(), row.fileSystem.c_str(), NewPartitionKind(head, style),
                             row.first, row.last);
    }
    // A volume shown without a letter ("(*)…") is given the first free one.
    if (node->name[0] && node->name[1] == '*' && node->name[2] == ')') {
        node->name[0] = g_MyPartition.GetFirstFreeDriveLetter();
        node->name[1] = ':';
        node->name[2] = ' ';
    }
    node->recoveryMark = 2;
    return node;
}

}  // namespace

int BuildRecoveryLayout(int slot, int style, const std::vector<RecoveryLayoutRow>& ticked) {
    if (slot < 0 || !model::IsValidSlot(slot)) return model::ShowInvalidDiskId(), -1;
    if (ticked.empty()) return g_MyPartition.ResetSearchList(slot) < 0 ? -1 : 0;
    if (!g_MyPartition.SearchList()) g_MyPartition.ResetSearchList(slot);
    PartitionNode* head = g_MyPartition.SearchList();
    scan::EmptyList(head);
    head->next = nullptr;

    for (const RecoveryLayoutRow& row : ticked) {
        PartitionNode* node = NodeForRow(slot, style, head, row);
        scan::InsertSorted(head, node, row.first);
    }

    LayoutSnapshot* first = g_MyPartition.HeadSnapshot();
    const uint64_t total = first ? first->disks[slot].totalSectors : 0;
    PartitionNode* last = LastInChain(head);
    if (last != head && last->end < UINT64_MAX && last->end + 1 < total)
        scan::InsertAfter(last, NewLayoutNode(slot, "", "Raw", kKindMbrFree, last->end + 1, total - 1));
    if (head->next && head->next->start > kFirstAlignedSector)
        scan::InsertAfter(head, NewFreeGapNode(slot, "", kFirstAlignedSector, head->next->start - 1));

    // The gaps are decided from the layout alone; nothing is read from the disk.
    for (PartitionNode* p = head->next; p && p->next; p = p->next) {
        PartitionNode* q = p->next;
        if (p->end + 1 < q->start && q->start - p->end > kLargestUnlistedGap) {
            scan::InsertAfter(p, NewFreeGapNode(slot, "(*)", p->end + 1, q->start - 1));
            p = p->next;
        }
    }
    return 0;
}
