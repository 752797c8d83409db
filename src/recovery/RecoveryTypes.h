// Records of the recovery engine: parsed boot sectors, the volume table, the $MFT extents, the
// master-file-table entries with their children index, the result-tree nodes and the explicit node
// stacks that walk them without recursion.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/LocalTime.h"
#include "platform/win32/win32.h"

class SharedText;

// Node kinds shared by the result trees.
constexpr int32_t kNodeFolder = 16;
constexpr int32_t kNodeFile = 32;
constexpr int32_t kNodeLostFiles = 76;
// The kinds that hold children: folders, and the NTFS scans' "Lost Files".
inline bool IsFolderKind(int32_t kind) { return kind == kNodeFolder || kind == kNodeLostFiles; }

// A time in local calendar fields: the record the base layer converts NTFS times into.
using CalendarTime = LocalCalendarFields;
struct CalendarDate {
    int32_t year = 0, month = 0, day = 0;
};

struct FatBootFields {
    uint8_t jump[3] = {};
    char oemName[8] = {};
    uint32_t bytesPerSector = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t reservedSectors = 0;
    uint32_t numberOfFats = 0;
    uint32_t rootEntries = 0;
    uint32_t totalSectors16 = 0;
    uint8_t mediaDescriptor = 0;
    uint32_t sectorsPerFat16 = 0;
    uint32_t sectorsPerTrack = 0;
    uint32_t heads = 0;
    uint32_t hiddenSectors = 0;
    uint32_t totalSectors = 0;
    uint32_t sectorsPerFat32 = 0;
    uint8_t extensionFlags[2] = {};
    uint8_t fsVersion[2] = {};
    uint32_t rootCluster = 0;
    uint8_t fsInfoSector[2] = {};
    uint32_t backupBootSector = 0;
    uint8_t reserved[12] = {};
    uint32_t driveNumber = 0;
    uint32_t reservedByte = 0;
    uint32_t bootSignature = 0;
    uint8_t serialNumber[4] = {};
    char volumeLabel[11] = {};
    char fsType[8] = {};
    uint8_t bootCode[420] = {};
    uint8_t signature[2] = {};
};

struct NtfsBootFields {
    char oemId[8] = {};
    uint32_t bytesPerSector = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t mediaDescriptor = 0;
    uint64_t totalSectors = 0;
    uint32_t clustersPerFileRecord = 0;
    uint32_t clustersPerIndexBlock = 0;
    uint64_t mftCluster = 0;
    uint64_t mftMirrCluster = 0;
    uint32_t bytesPerFileRecord = 0;

    uint64_t BytesPerCluster() const { return uint64_t{bytesPerSector} * sectorsPerCluster; }
};

struct VolumeRecord {
    char name[260] = {};
    int32_t driveType = 0;
    char fileSystem[260] = {};
    char label[260] = {};
    uint64_t totalBytes = 0;
    uint64_t freeBytes = 0;
};

// Frees every cell chained behind a caller-owned head cell (through `next`); the head stays, with
// nothing behind it.
template <class Cell>
void FreeCellsBehind(Cell* head) {
    if (!head) return;
    for (Cell* cell = head->next; cell;) {
        Cell* next = cell->next;
        delete cell;
        cell = next;
    }
    head->next = nullptr;
}

// One level of the path of a tree item, from the top item down: the item's whole text (NTFS names
// reach 765 UTF-8 bytes) and its length with the terminating zero.
struct PathComponent {
    std::string name;
    int32_t nameLength = 0;
    PathComponent* next = nullptr;
    PathComponent* previous = nullptr;
};

// Where the records of a run of the $MFT lie for the scan: where it reads, or past that, numbered
// and not read.
enum class MftRunPlace : uint8_t {
    kRead,
    kPastRange,  // on the disk but past the volume's count and the scan's range: a longer range reads it
    kPastDisk,   // past the disk's end (an image cut short): nothing reads it
};

// One run of a run list. In the $MFT list each run also carries the record numbers it holds.
struct MftExtent {
    int64_t startCluster = 0;
    uint64_t clusterCount = 0;
    uint64_t firstRecord = 0;
    uint64_t lastRecord = 0;
    MftRunPlace place = MftRunPlace::kRead;
    MftExtent* next = nullptr;
    MftExtent* previous = nullptr;
};

// One kept master-file-table record, chained with the other children of the same parent. Entries
// and their names live in their children index's arena and go with it; they keep what the record
// holds (the name, raw NTFS times) and leave the derived fields (extension, calendar times) to the
// readers in recovery/ntfs/MftEntryFields.h, so a scan of many records stays small.
struct MftEntry {
    std::string_view name;  // UTF-8, in the arena (or static text)
    uint64_t recordNumber = 0;
    uint64_t parentRecord = 0;
    uint64_t size = 0;
    uint64_t createdTime = 0;  // NTFS times (100 ns units since 1601) of $STANDARD_INFORMATION
    uint64_t modifiedTime = 0;
    uint64_t accessedTime = 0;
    MftEntry* next = nullptr;
    uint32_t block = 0;      // the arena block holding it
    uint32_t textBlock = 0;  // the arena text block holding its name
    uint16_t parentSequence = 0;  // sequence number the parent reference expects
    uint8_t kind = 0;
    uint8_t deleted = 0;
    uint8_t indexLost = 0;
    uint8_t hasTimes = 0;  // the record held $STANDARD_INFORMATION; else the times read as zero fields
};

// The children index: one chain head per record number of the $MFT. It also remembers the header
// sequence number and flags of every record read, so a parent reference can be checked against the
// record it names, and keeps the entries whose parent reference is stale apart (they are grouped
// with the lost files).
struct MftChildrenIndex {
    explicit MftChildrenIndex(uint64_t records) : heads(records, nullptr), sequence(records, 0), recordFlags(records, 0) {}
    ~MftChildrenIndex();
    MftChildrenIndex(const MftChildrenIndex&) = delete;
    MftChildrenIndex& operator=(const MftChildrenIndex&) = delete;

    uint64_t Count() const { return heads.size(); }
    // A fresh entry, and room for text, from the arena: one allocation per block of entries or
    // text, none per record; all of it is freed with the index.
    MftEntry* NewEntry();
    // Gives back the entry NewEntry returned last, with the text taken since, for the next record:
    // a record that is read and then not kept costs nothing.
    void ReturnEntry(MftEntry* entry);
    // Forgets a chain whose entries have been used (their nodes made): a block all of whose entries
    // are released is freed at once, so a tree being built from the index does not hold both.
    void ReleaseChain(MftEntry* head);
    // Room for `bytes` of text; CommitText keeps the first `used` of them (at most `bytes`).
    char* ReserveText(size_t bytes);
    std::string_view CommitText(size_t used);
    std::string_view StoreText(std::string_view text);
    // The text block the last committed text lies in (an entry's `textBlock`).
    uint32_t LastTextBlock() const { return textBlocks_.empty() ? 0 : static_cast<uint32_t>(textBlocks_.size() - 1); }
    // Files an entry under its parent's record number; from here on its block and its name's text
    // block hold it until ReleaseChain.
    void Chain(MftEntry* entry);

    std::vector<MftEntry*> heads;
    std::vector<uint16_t> sequence;
    std::vector<uint8_t> recordFlags;  // bit 0 in use, bit 1 directory, bit 7 a FILE record was read
    MftEntry* staleHead = nullptr;

private:
    std::vector<std::unique_ptr<MftEntry[]>> entryBlocks_;  // null once freed
    std::vector<uint32_t> liveEntries_;                     // per block: taken and not yet released
    size_t entriesLeft_ = 0;  // unused entries at the end of the last block
    std::vector<std::unique_ptr<char[]>> textBlocks_;  // null once freed
    std::vector<uint32_t> liveTexts_;                   // per text block: chained entries named in it
    size_t textUsed_ = 0;  // bytes used of the last text block
    size_t textSize_ = 0;  // its size
    char* reserved_ = nullptr;
    size_t textMarkBlocks_ = 0;  // the text blocks and bytes in use when the last entry was taken
    size_t textMarkUsed_ = 0;
};

struct VfsNode {
    std::string name;
    std::string extension;
    uint64_t recordNumber = 0;
    uint64_t size = 0;
    int32_t kind = 0;
    uint8_t marked = 0;
    uint8_t indexLost = 0;
    uint8_t deleted = 0;
    CalendarTime created;
    CalendarTime modified;
    CalendarDate accessed;
    VfsNode* next = nullptr;
    VfsNode* firstChild = nullptr;
    VfsNode* previous = nullptr;
    VfsNode* parent = nullptr;
    uint8_t checkState = 0;
};

// The nodes of the FAT and deep-scan trees, as far as the engine object and the release threads
// touch them; their scanners own the rest.
struct FatNode {
    std::string name;
    std::string extension;
    uint32_t firstCluster = 0;
    uint32_t clustersRead = 0;  // a Fast Scan folder read: the clusters of its chain it shows
    uint64_t size = 0;
    int32_t kind = 0;
    uint8_t deleted = 0;
    uint8_t invalidFolder = 0;
    uint8_t childrenLoaded = 0;  // a Fast Scan folder whose entries were read (maybe none)
    CalendarTime created;
    CalendarTime modified;
    CalendarDate accessed;
    uint8_t checkState = 0;
    FatNode* next = nullptr;
    FatNode* firstChild = nullptr;
    FatNode* previous = nullptr;
    FatNode* parent = nullptr;
};

struct CarveNode {
    int32_t kind = 0;
    uint64_t byteOffset = 0;   // finds: position of the first byte on the scanned device
    uint32_t size = 0;         // finds: bytes to recover
    uint32_t number = 0;       // finds: number within the type, from 0 in each scan
    uint32_t findCount = 0;    // per-type folders: finds linked below
    std::string name;
    std::string extension;
    int32_t typeCode = 0;      // deep-scan type of a find or per-type folder
    uint32_t numberCopy = 0;
    uint8_t checkState = 0;
    CarveNode* previous = nullptr;
    CarveNode* next = nullptr;
    CarveNode* firstChild = nullptr;
    CarveNode* parent = nullptr;
};

// One cell of an explicit depth-first stack; the bottom is a sentinel with all fields null.
template <class Node>
struct NodeStackCell {
    Node* node = nullptr;
    NodeStackCell* above = nullptr;
    NodeStackCell* below = nullptr;
};
using VfsStackCell = NodeStackCell<VfsNode>;
using FatStackCell = NodeStackCell<FatNode>;
using CarveStackCell = NodeStackCell<CarveNode>;

int VfsStackPush(VfsStackCell** top, VfsNode* node);
int VfsStackPop(VfsStackCell** top, VfsNode** node);
int FatStackPush(FatStackCell** top, FatNode* node);
int FatStackPop(FatStackCell** top, FatNode** node);
int CarveStackPush(CarveStackCell** top, CarveNode* node);
int CarveStackPop(CarveStackCell** top, CarveNode** node);

// The parameter block of the master-file-table reader and the virtual-file-system builder.
struct NtfsScanParams {
    MftExtent* extents = nullptr;
    MftChildrenIndex** indexHolder = nullptr;
    char devicePath[520] = {};
    char sourceText[520] = {};
    std::atomic<uint64_t>* doneCounter = nullptr;
    std::atomic<uint8_t>* busyFlag = nullptr;
    VfsNode* treeRoot = nullptr;
    NtfsBootFields boot;
    uint64_t partitionStart = 0;
    // The scan's sectors from partitionStart on, which bound the reads of $MFT's runs past the
    // volume's count (UINT64_MAX: to the device's end, a volume's own; 0: the count alone).
    uint64_t rangeBytes = 0;
    uint8_t mftUnreadable = 0;  // set by the reader when neither $MFT's nor $MFTMirr's first record read
    // Set by the run reader: the records in use of the runs past the range, and of those past the
    // disk's end.
    uint64_t pastRangeRecords = 0;
    uint64_t pastDiskRecords = 0;
};

// Parameter blocks of the other workers; their scanners and writers own the fields.
struct LostFatScanParams {
    FatBootFields boot;
    char devicePath[520] = {};
    char sourceText[520] = {};
    uint8_t fat16 = 0;  // the FAT16 builder's block (16-bit entries, fixed root region)
    uint64_t partitionStart = 0;
    std::atomic<uint64_t>* doneCounter = nullptr;
    std::atomic<uint8_t>* busyFlag = nullptr;
    FatNode* treeRoot = nullptr;
    uint64_t entriesWalked = 0;  // set by the build: the files and folders it decoded or walked, at every place
    uint64_t walkCeiling = 0;    // tests only: the build stops once entriesWalked passes it (0: never)
    uint64_t fatKeptBytes = 0;   // tests only: the FAT the build keeps in whole stretches (0: kFatKeptBytes)
};
// The read of a Fast Scan's ticked, never opened FAT folders: the top of the ticked part, the
// progress (folders read of folders found) and what the read made ticked.
struct FatTickedReadParams {
    class CRecoveryEngine* engine = nullptr;
    FatNode* top = nullptr;
    std::atomic<uint64_t>* doneCounter = nullptr;
    std::atomic<uint64_t>* totalCounter = nullptr;
    std::atomic<uint8_t>* busyFlag = nullptr;
    uint64_t files = 0;
    uint64_t bytes = 0;
};
// The recovery writers' blocks: filled by the starter, read only by the writer thread.
struct NtfsRecoverParams {
    SharedText* currentItem = nullptr;
    char targetFolder[520] = {};
    char devicePath[520] = {};
    uint64_t volumeStart = 0;
    uint64_t rangeBytes = 0;  // the scan's sectors from volumeStart on (UINT64_MAX: to the device's end)
    std::atomic<uint64_t>* doneCounter = nullptr;
    std::atomic<uint8_t>* busyFlag = nullptr;
    VfsNode* root = nullptr;
    NtfsBootFields boot;
    MftExtent* mftExtents = nullptr;
};
struct FatRecoverParams {
    SharedText* currentItem = nullptr;
    char targetFolder[520] = {};
    char devicePath[520] = {};
    uint64_t volumeStart = 0;
    std::atomic<uint64_t>* doneCounter = nullptr;
    std::atomic<uint8_t>* busyFlag = nullptr;
    FatNode* root = nullptr;
    FatBootFields boot;
    bool fat16 = false;
};
struct DeepScanParams {
    char devicePath[520] = {};
    int32_t typeFlags[45] = {};
    uint64_t startSector = 0;
    uint64_t sectorCount = 0;
    std::atomic<uint64_t>* doneCounter = nullptr;
    std::atomic<uint8_t>* busyFlag = nullptr;
    CarveNode* treeRoot = nullptr;
    std::atomic<uint8_t>* failedFlag = nullptr;
};
struct CarveRecoverParams {
    SharedText* currentItem = nullptr;
    char targetFolder[520] = {};
    char devicePath[520] = {};
    CarveNode* root = nullptr;
    std::atomic<uint64_t>* doneCounter = nullptr;
    std::atomic<uint8_t>* busyFlag = nullptr;
};

struct TablePartitionEntry {
    int32_t disk = 0;
    char name[256] = {};
    char label[256] = {};
    char fileSystem[12] = {};
    int32_t type = 0;
    uint64_t tablePosition = 0;
    uint64_t firstSector = 0;
    uint64_t bytes = 0;
    uint8_t lettered = 0;
};
struct DiskTableEntry {
    TablePartitionEntry partitions[26];
    int32_t count = 0;
    int32_t spare = 0;
    uint64_t totalBytes = 0;
};

struct IntStackCell {
    int32_t value = 0;
    IntStackCell* below = nullptr;
    IntStackCell* above = nullptr;
};
