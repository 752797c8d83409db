// The flat picture of all disks and partitions that the copy wizards' lists show: per present disk
// a separator row, the disk row and a second separator, then one row per partition of the newest
// snapshot, so that a list item's index is its row's index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CMyPartition;

struct DiskListRow {
    std::string name;
    int32_t diskNumber = 0;  // -1 on separator rows
    uint8_t listed = 0;
    std::string fileSystem;
    uint64_t tableSector = 0;
    uint64_t startSector = 0;
    uint64_t endSector = 0;
    uint64_t lengthSectors = 0;
    uint64_t usedSectors = 0;
    uint64_t freeSectors = 0;
    std::string totalText;
    std::string usedText;
    std::string freeText;
    std::string activeText;
    std::string kindText;
    int32_t kind = 0;
    uint64_t start = 0;
    int32_t partitionNumber = 0;
    std::string styleText;

    bool IsSeparator() const { return diskNumber < 0; }
};

// The table grows with the disks, so no layout is cut off at a fixed row count.
class DiskSummaryTable {
public:
    // Rebuilds the rows from the model. 1 when every present disk was written; 0 without a head
    // snapshot (rows unchanged) or when a disk's partition list is missing (rows so far kept).
    int Build(CMyPartition& model);
    const std::vector<DiskListRow>& Rows() const { return m_rows; }
    // A row by index, or null outside the table.
    const DiskListRow* Row(int index) const;

    static const char* LongStyleText(int style);
    // The text is one of the long style texts: the style cell of a disk's row, not a partition's.
    static bool IsLongStyleText(const std::string& text);
    static const char* ShortStyleText(int style);
    static const char* KindText(int kind);
    // The kind as the partition-copy list names it: free space of any kind is "Unallocated".
    static const char* CopyListKindText(int kind);
    // A byte count as a size text, "0" for none; "Active" for boot indicator 0x80, else "None".
    static std::string SizeText(uint64_t bytes);
    static const char* ActiveText(int bootIndicator);

private:
    std::vector<DiskListRow> m_rows;
};

// The rows a build writes: 3 per present disk plus its partitions in the newest snapshot.
int CountSummaryRows(CMyPartition& model);
