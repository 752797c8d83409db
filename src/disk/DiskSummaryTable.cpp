/*
 * Flattens the disk model into rows of numbers and display text. Build refills the table: each
 * present disk gives a separator, a disk row and another separator, then one row per node of its
 * list. Disk names and sizes come from the head snapshot but partitions from the newest one, so
 * the rows follow the pending chain. The static text functions turn the model's codes into
 * captions, and CountSummaryRows walks the same lists to count rows without building them.
 */
#include "disk/DiskSummaryTable.h"

#include <cstring>

#include "disk/MyPartition.h"

namespace {
const char kSeparatorName[] = "______________________";

DiskListRow SeparatorRow() {
    DiskListRow row;
    row.name = kSeparatorName;
    // Marks a row that belongs to no disk, as -1 does in the model.
    row.diskNumber = -1;
    return row;
}

DiskListRow PartitionRow(const PartitionNode& node, uint32_t bytesPerSector, int shortStyle) {
    DiskListRow row;
    row.name = node.name[0] ? node.name : "(*)";
    row.diskNumber = node.disk;
    row.listed = node.listed;
    row.fileSystem = node.fileSystem;
    row.tableSector = node.tableSector;
    row.startSector = node.start;
    row.endSector = node.end;
    row.lengthSectors = node.length;
    // Without a sector size the used and free sector counts keep the row's defaults. With 512-byte
    // sectors, 1048576 used bytes are 2048 sectors, and the rest of the partition's length counts
    // as free. The free text below comes from the node's own byte count instead.
    if (bytesPerSector != 0) {
        row.usedSectors = node.usedBytes / bytesPerSector;
        row.freeSectors = node.length - row.usedSectors;
    }
    row.totalText = DiskSummaryTable::SizeText(node.totalBytes);
    row.usedText = DiskSummaryTable::SizeText(node.usedBytes);
    row.freeText = DiskSummaryTable::SizeText(node.freeBytes);
    row.activeText = DiskSummaryTable::ActiveText(node.bootIndicator);
    row.kindText = DiskSummaryTable::KindText(node.kind);
    row.kind = node.kind;
    row.start = node.start;
    row.partitionNumber = node.partitionNumber;
    row.styleText = DiskSummaryTable::ShortStyleText(shortStyle);
    return row;
}
}  // namespace

const char* DiskSummaryTable::LongStyleText(int style) {
    switch (style) {
    case 0: return "Basic MBR Disk";
    case 1: return "Basic GPT Disk";
    case 2: return "Dynamic MBR Disk";
    case 3: return "Dynamic GPT Disk";
    default: return "RAW Disk";
    }
}

// Compares against the captions themselves, so a reworded caption is still recognised. The raw
// style stands for the default caption.
bool DiskSummaryTable::IsLongStyleText(const std::string& text) {
    for (int style : {kStyleBasicMbr, kStyleBasicGpt, kStyleDynamicMbr, kStyleDynamicGpt, kStyleRaw})
        if (text == LongStyleText(style)) return true;
    return false;
}

const char* DiskSummaryTable::ShortStyleText(int style) {
    switch (style) {
    case 0: return "MBR";
    case 1: return "GPT";
    // Both dynamic styles share one text, so the table type beneath cannot be told from it.
    case 2:
    case 3: return "Dynamic";
    default: return "Raw";
    }
}

const char* DiskSummaryTable::KindText(int kind) {
    switch (kind) {
    case 1: return "Primary";
    case 2: return "Extended";
    case 3: return "Logical";
    case 4: return "Lost";
    case 5: return "Unallocated";
    case 6: return "Unregistered Volume";
    case 10: return "GPT Reserved Partition";
    case 11: return "GPT Basic Data Partition";
    case 15: return "GPT Unallocated";
    case 66: return "Dynamic Disk";
    // Takes in kind 0 and every code not listed above.
    default: return "Raw";
    }
}

std::string DiskSummaryTable::SizeText(uint64_t bytes) {
    // Zero is shown as a bare "0", without going through FormatSize.
    return bytes == 0 ? std::string("0") : CMyPartition::FormatSize(double(bytes));
}

const char* DiskSummaryTable::ActiveText(int bootIndicator) { return bootIndicator == 0x80 ? "Active" : "None"; }

const char* DiskSummaryTable::CopyListKindText(int kind) {
    const char* text = KindText(kind);
    // Compares the text, not the kind, so kind 0 and unknown codes alike become "Unallocated".
    return std::strcmp(text, "Raw") == 0 ? "Unallocated" : text;
}

// The pointer leads into the row vector and is invalid once Build runs again.
const DiskListRow* DiskSummaryTable::Row(int index) const {
    return index >= 0 && size_t(index) < m_rows.size() ? &m_rows[size_t(index)] : nullptr;
}

int DiskSummaryTable::Build(CMyPartition& model) {
    const LayoutSnapshot* head = model.HeadSnapshot();
    // Returns before the clear, so without a head snapshot the previous rows stay.
    if (!head) return 0;
    m_rows.clear();
    const LayoutSnapshot* newest = model.NewestSnapshot();
    for (int slot = 0; slot < kDiskSlots; ++slot) {
        if (!model.IsDiskPresent(slot)) continue;
        const DiskEntry& headDisk = head->disks[slot];
        m_rows.push_back(SeparatorRow());
        DiskListRow diskRow;
        diskRow.name = headDisk.name;
        diskRow.diskNumber = headDisk.diskNumber;
        diskRow.lengthSectors = headDisk.totalSectors;
        diskRow.styleText = LongStyleText(model.GetDiskStyle(slot));
        m_rows.push_back(diskRow);
        m_rows.push_back(SeparatorRow());
        const DiskEntry& newestDisk = newest->disks[slot];
        // An unusable list ends the whole build with 0, and the rows added so far remain, this
        // disk's first three among them. CountSummaryRows skips such a list and goes on.
        if (!IsUsablePointer(newestDisk.listHead)) return 0;
        for (const PartitionNode* node = newestDisk.listHead->next; node; node = node->next)
            m_rows.push_back(PartitionRow(*node, headDisk.bytesPerSector, newestDisk.style));
    }
    return 1;
}

int CountSummaryRows(CMyPartition& model) {
    const LayoutSnapshot* newest = model.NewestSnapshot();
    if (!newest) return 0;
    int rows = 0;
    for (int slot = 0; slot < kDiskSlots; ++slot) {
        if (!model.IsDiskPresent(slot)) continue;
        // Two separators and the disk row. Two disks with 3 and 0 nodes give 3 + 3 + 3 = 9 rows.
        rows += 3;
        const PartitionNode* listHead = newest->disks[slot].listHead;
        if (!IsUsablePointer(listHead)) continue;
        for (const PartitionNode* node = listHead->next; node; node = node->next) ++rows;
    }
    return rows;
}
