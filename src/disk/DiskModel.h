// Records of the disk model: disk slots, partition nodes, layout snapshots, queued-operation
// records and the process-wide geometry and style tables indexed by disk number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/DiskGeometry.h"
#include "base/TextField.h"
#include "platform/win32/win32.h"

constexpr size_t kModelTextSize = 512;
constexpr int kFoundPartitionSlots = 128;

// Partitioning style of a disk.
enum DiskStyle : int32_t {
    kStyleBasicMbr = 0,
    kStyleBasicGpt = 1,
    kStyleDynamicMbr = 2,
    kStyleDynamicGpt = 3,
    kStyleRaw = 9,  // no table, or no layout could be read; any other value counts as raw too
};

inline bool IsDynamicStyle(int style) { return style == kStyleDynamicMbr || style == kStyleDynamicGpt; }

// A sector size the model and the engines work with: a non-zero multiple of 512.
inline bool IsUsableSectorSize(uint32_t bytesPerSector) { return bytesPerSector != 0 && bytesPerSector % 512 == 0; }

// Kind codes of a partition node.
enum PartitionKind : int32_t {
    kKindRawFree = 0,
    kKindPrimary = 1,
    kKindExtended = 2,
    kKindLogical = 3,
    kKindLost = 4,
    kKindMbrFree = 5,
    kKindUnregistered = 6,
    kKindGptReserved = 10,
    kKindGptData = 11,
    kKindGptFree = 15,
    kKindDynamicUnreadable = 66,
    kKindListHead = 111,
};

// A logical partition's EBR lies this many sectors before the partition.
constexpr uint64_t kEbrGap = 63;

// A list pointer that leads somewhere: neither null nor all ones, which marks a list that is gone.
inline bool IsUsablePointer(const void* p) { return p && p != reinterpret_cast<const void*>(~uintptr_t{0}); }

// The last record of a chain linked through `next` (nodes, snapshots); null for none.
template <class Linked>
Linked* LastInChain(Linked* first) {
    while (first && first->next) first = first->next;
    return first;
}

// One partition, free region or found volume; lists are doubly linked behind a head node
// (kind 111, disk -1) and ordered by start sector.
struct PartitionNode {
    int32_t disk;
    uint64_t uid;
    char devicePath[kModelTextSize];  // "\Device\Harddisk%d\Partition%d" of its volume
    char name[kModelTextSize];        // "(*)" or "x: Label" for a mounted volume
    char fileSystem[kModelTextSize];
    char secondLabel[kModelTextSize];
    char gptName[kModelTextSize];
    uint64_t tableSector;  // sector of the table holding its entry
    uint64_t start;
    uint64_t end;  // inclusive
    uint64_t length;
    uint64_t freeAfter;
    uint64_t freeBefore;
    int32_t kind;
    int32_t bootIndicator;  // 0x80 = active
    int32_t entryIndex;     // 0 primary, 1.. logical in chain order, -1 free
    uint8_t listed;
    uint8_t hasDriveLetter;
    uint8_t isNewPartition;
    int32_t partitionNumber;  // Windows' PartitionNumber
    uint64_t usedBytes;
    uint64_t totalBytes;
    uint64_t freeBytes;
    uint64_t maxSize;  // sectors
    uint64_t minSize;  // sectors
    uint8_t fromLayout;
    int32_t sectorsPerCluster;
    int32_t bytesPerSector;
    uint8_t hasError;
    char errorText[kModelTextSize];
    int32_t recoveryMark;  // 2 = chosen for recovery in the search list
    PartitionNode* next;
    PartitionNode* prev;
};

// One physical disk slot of a snapshot (slot number = disk number).
struct DiskEntry {
    PartitionNode* listHead;  // null in scratch snapshots
    uint8_t accessible;
    uint64_t uid;
    uint64_t extendedStart;
    uint64_t endOfPartitions;
    char name[kModelTextSize];  // "Disk n"
    int32_t nodeCount;
    int32_t diskNumber;  // -1 = no disk
    int32_t style;       // DiskStyle
    int32_t layoutEntries;
    uint64_t cylinders;
    uint32_t tracksPerCylinder;
    uint32_t sectorsPerTrack;
    uint32_t bytesPerSector;
    uint64_t totalSectors;
    uint64_t sizeBytes;
    uint64_t extendedLength;
};

// One partition to create (restored, of a copied disk or of a converted disk); free when start and
// length are 0.
struct FoundPartition {
    uint64_t u64FoundStart;
    uint64_t u64FoundLength;
    int32_t nFsCode;         // 3 NTFS, 2 FAT32, 1 FAT16/FAT, 0 other
    uint8_t chWantedLetter;  // 0 = none
};

// One queued partition operation. Builders fill the fields their kind uses; the others stay 0 or empty.
struct OperationRecord {
    char szListText[kModelTextSize];
    int32_t nKind;  // OperationKind
    char szLabel[kModelTextSize];
    char szNewLabel[kModelTextSize];
    char szTargetName[kModelTextSize];
    char szSourceName[kModelTextSize];  // letter field ("C: " or "(*)"), then the label
    char szFileSystem[kModelTextSize];
    int32_t nSourceDisk;
    int32_t nBytesPerSector;
    int32_t nSectorsPerCluster;
    uint64_t u64Start;
    uint64_t u64NewStart;
    uint64_t u64NewLength;  // before u64Length, as the boot-time operation file stores them
    uint64_t u64Length;
    int32_t nTargetDisk;
    uint64_t u64TargetStart;
    uint64_t u64TargetLength;
    int32_t nTargetKind;
    int32_t nPartitionNumber;
    int32_t nWipeMethod;
    char szLetter[kModelTextSize];
    char szSpare[kModelTextSize];
    int32_t nBootCode;
    int32_t nSourceStyle;  // DiskStyle of the source disk when queued
    int32_t nPartitionKind;
    int32_t nTargetStyle;
    int32_t nPartitionKindCopy;
    char szSelectedName[kModelTextSize];
    char szSizeText[kModelTextSize];
    char szNewSizeText[kModelTextSize];
    char szImagePath[kModelTextSize];
    uint8_t bDiskLevel;
    uint8_t bPrimary;
    uint8_t bSpare;
    uint8_t bActive;
    uint8_t bCreateFlag;
    FoundPartition found[kFoundPartitionSlots];
};

// The layout of all disks at one point of the pending chain.
struct LayoutSnapshot {
    OperationRecord* record;  // null in the first snapshot and in scratch snapshots
    DiskEntry disks[kDiskSlots];
    uint64_t work;
    uint64_t workDoneAfter;
    LayoutSnapshot* next;
    LayoutSnapshot* prev;
};


// A raw GPT entry of a dynamic GPT disk, kept for the dynamic-to-basic conversion.
struct GptEntryNode {
    int32_t disk;  // -1 in the head
    uint64_t start;
    uint64_t length;
    GUID type;
    GptEntryNode* next;
    GptEntryNode* prev;
};

struct NameListNode {
    char text[kModelTextSize];
    NameListNode* next;
    NameListNode* prev;
};

struct LockedDiskEntry {
    int32_t disk;   // -1 = free
    HANDLE handle;  // null = none
};

// Parameter block of the disk scan threads.
struct DiskScanParams {
    LayoutSnapshot* head;
    int32_t* result;
    int32_t reserved;
    uint8_t* rescanDone;
    int32_t* scanDisk;
    int32_t* scanPartition;
};

extern int32_t g_DiskStyle[kDiskSlots];
extern GptEntryNode* g_DynamicGptEntries[kDiskSlots];
