// The disk model: one process-wide object holding every disk slot, the chain of layout snapshots
// (the disks as found, then one per queued operation), the search and result lists and the
// cursors through which the windows read them.
//
// Results follow the model's convention: 2 when the work was done or the node found, 0 when
// nothing was found, -1 after "Invalid disk ID." for a disk slot outside 0..63.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "disk/DiskModel.h"
#include "disk/DiskSummaryTable.h"
#include "disk/PartitionSearch.h"

struct ApplyThreadParams;

// Parameters of the copy-to-file workers, as their starters leave them.
struct CopyToFileParams {
    int32_t slot;
    int32_t options[2];
    char text[27];  // 26 characters and the terminating zero
    uint64_t values[2];
    int32_t diskStyle;  // the disk variant only
};

// Parameters of the write-free resize-and-move job, as its starter leaves them.
struct ResizeMoveParams {
    int32_t operation;  // 1 resize, 2 move, any other value resize and move
    int32_t slot;
    uint64_t start;
    uint64_t newStart;
    uint64_t newLength;
    uint64_t currentLength;
    uint64_t diskSectors;
    int32_t sectorsPerCluster;
    int32_t bytesPerSector;
    char fileSystem[256];
    std::atomic<uint8_t>* running;  // 0 when the job has ended
    std::atomic<int32_t>* state;    // 2 when the job has ended
    std::atomic<int32_t>* result;   // 0 done, -1 an engine failed, 1 no engine step started
};

class CMyPartition {
public:
    // ---- Process facts and helpers -------------------------------------------------------------
    static int DetectWow64();           // WOW64 flag, 0 when the system has no such notion, -2 on failure
    static uint8_t DetectGptSupport();  // sets g_bGptSupported from the OS facts; 1
    static int64_t MaxInt64(int64_t a, int64_t b);
    [[noreturn]] static void FatalOutOfMemory();
    static std::string FormatSize(double bytes);
    // The unit of a size text and what the byte count is divided by: " bite" below 1024, then
    // " KB", " MB", " GB" (up to 2^40 itself), " TB", " PB" and " EB".
    static const char* SizeUnit(double bytes, double* divisor);
    // Unique id of a new disk or node: first GUID field minus rand(), in the low 32 bits.
    static uint64_t NewUniqueId();

    // ---- Model life -----------------------------------------------------------------------------
    int Init();
    // Records the LDM database position of every dynamic disk (g_LdmDatabaseStart/Size).
    int ReadAllLdm();
    int InitLayoutSnapshot(LayoutSnapshot* snapshot);
    int AppendLayoutSnapshot();
    int FreeScratchSnapshots();
    int InitOperationRecord(OperationRecord* record);
    int FreeModel();
    int LockDisk();
    int UnlockAllVolumes();
    int CountDisks();
    int CountDisks2();
    bool ReturnFalse();

    LayoutSnapshot* HeadSnapshot() const { return m_pPendingChain; }
    LayoutSnapshot* NewestSnapshot() const;
    LayoutSnapshot* UndoneChain() const { return m_pUndoneChain; }
    PartitionNode* SearchList() const { return m_pSearchList; }
    PartitionNode* ResultList() const { return m_pResultList; }
    NameListNode* NameList() const { return m_pNameList; }
    LockedDiskEntry* LockedDisks() { return m_LockedDisks; }
    // A cleared list head node (kind 111, disk -1); ends the process when memory runs out.
    static PartitionNode* NewListHead();

    // ---- Lookups by (slot, start sector) ---------------------------------------------------------
    void GetPartitionErrorText(std::string& text, int slot, uint64_t start);
    uint64_t GetPartitionUid(int slot, uint64_t start);
    uint64_t GetPartitionUidB(int slot, uint64_t start);
    uint8_t PartitionHasError(int slot, uint64_t start);
    int GetPartitionKind(int slot, uint64_t start);
    int GetPartitionKind2(int slot, uint64_t start);
    int GetSearchPartitionKind(uint64_t start);
    uint64_t GetNextPartitionStart(int slot, uint64_t start);
    int GetDiskStyle(int slot);
    int GetHeadDiskStyle(int slot);
    bool IsDiskPresent(int slot);
    uint8_t IsDiskAccessible(int slot);
    void GetDiskName(std::string& name, int slot);

    // ---- Values of one disk (head snapshot) ------------------------------------------------------
    uint64_t GetDiskUid(int slot);
    int GetDiskNodeCount(int slot);
    uint64_t GetDiskTotalSectors(int slot);
    uint8_t IsDiskAccessible2(int slot);
    int GetDiskGeometryText(int slot, std::string& cylinders, std::string& bytesPerSector,
                            std::string& sectorsPerTrack, std::string& tracksPerCylinder, std::string& totalSectors);
    std::string GetDiskTitle(int slot);

    // ---- Counts of a disk's partitions (newest snapshot) -------------------------------------------
    int GetPartitionCount(int diskNumber);
    int CountMbrPrimaryPartitions(int diskNumber);
    int CountPrimaryPartitions(int slot);
    // The partitions of the disk's newest layout (model::IsTablePartitionKind); unlike its node
    // count, free regions and the extended container are left out. 0 for an absent disk.
    int CountTablePartitions(int slot);

    // ---- Values of one partition. Text outputs are buffers of 512 bytes. ------------------------
    int GetPartitionEnd(int slot, uint64_t start, uint64_t* end);
    uint64_t GetPartitionUsedBytes(int slot, uint64_t start);
    uint64_t GetPartitionMinSize(int slot, uint64_t start);
    int GetFreeSectorsAfter(int slot, uint64_t start, uint64_t* sectors);
    int GetFreeSectorsBefore(int slot, uint64_t start, uint64_t* sectors);
    int GetPartitionExtent(int slot, uint64_t start, uint64_t* first, uint64_t* last, uint64_t* length,
                           uint64_t* diskTotalSectors, char* fileSystem);
    int GetPartitionDetails(int slot, uint64_t start, char* name, uint64_t* totalBytes, uint64_t* freeBytes,
                            uint64_t* usedBytes, char* fileSystem);
    int GetPartitionLength(int slot, int kind, uint64_t start, uint64_t* length);
    uint8_t IsNewPartition(int slot, uint64_t start);
    int GetFreeStartBefore(int slot, uint64_t start, uint64_t* freeStart);
    int GetPartitionEndSector(int diskNumber, uint64_t start, uint64_t* end);
    int GetNextNodeEndSector(int diskNumber, uint64_t start, uint64_t* end);
    int GetDiskUsage(char* name, uint64_t* capacity, uint64_t* freeBytes, uint64_t* usedBytes, int slot,
                     bool wholeDisk, uint64_t start);
    int FindPartitionByName(int slot, const std::string& name, uint64_t* start, uint64_t* length, int* kind,
                            char fileSystem[5]);
    int FindPartitionNameAtSector(int slot, uint64_t sector, std::string* name);
    bool RangeOverlapsFoundPartition(uint64_t first, uint64_t last);

    // ---- Search and result lists ---------------------------------------------------------------
    int GetSearchPartitionLength(int slot, uint64_t start, uint64_t* length);
    int GetResultPartitionLength(int slot, uint64_t start, uint64_t* length);
    int GetSearchPartitionDetails(int slot, uint64_t start, char* name, uint64_t* totalBytes, uint64_t* freeBytes,
                                  uint64_t* usedBytes, char* fileSystem);
    int GetResultPartitionDetails(int slot, uint64_t start, char* name, uint64_t* totalBytes, uint64_t* freeBytes,
                                  uint64_t* usedBytes, char* fileSystem);
    int GetSearchListCount();
    int GetResultListCount();

    // ---- Cursors ---------------------------------------------------------------------------------
    int FirstPartition(int slot);
    int NextPartition();
    bool PartitionCursorAtEnd();
    bool IsLastPartition();
    int GetCursorPartition(char name[256], char fileSystem[256], int* disk, uint8_t* listed, uint64_t* start);
    int FirstPartitionB(int slot);
    int NextPartitionB();
    bool PartitionCursorBAtEnd();
    int FirstSearchPartition();
    int NextSearchPartition();
    bool SearchCursorAtEnd();
    bool IsLastSearchPartition();
    int GetSearchCursorPartition(char name[256], char fileSystem[256], int* disk, uint8_t* listed, uint64_t* start);
    int FirstResultPartition();
    int NextResultPartition();
    bool ResultCursorAtEnd();
    bool IsLastResultPartition();
    int GetResultCursorPartition(char name[256], char fileSystem[256], int* disk, uint8_t* listed, uint64_t* start);
    int FirstVolume(int slot);
    int NextVolume();
    int GetVolumeCursorDetails(uint64_t* totalSectors, uint64_t* freeSectors, uint64_t* usedSectors, char* name,
                               char* fileSystem, int* bootIndicator, int* disk, int* partitionNumber, uint64_t* start,
                               uint64_t* end, int* bytesPerSector, int* sectorsPerCluster, uint64_t* length);

    // ---- Snapshot chain ----------------------------------------------------------------------------
    bool HasPendingOperations();
    int GetSnapshotDescriptions(std::vector<std::string>& descriptions);
    int ResetSnapshotCursor();
    int NextSnapshot();
    int GetSnapshotFirstExtent(int slot, uint64_t* start, uint64_t* end);
    int GetCursorOperation(int* kind, int* sourceSlot, int* targetSlot, char targetNameHead[4], char sourceNameHead[4],
                           char fileSystem[256], char* sizeText, char* newSizeText, char* imagePath,
                           char sourceNameRest[256], int* wipeMethod, std::string& empty, char newLabel[256],
                           int* partitionNumber);
    LayoutSnapshot* OperationCursor() const { return m_pOperationCursor; }
    // Snapshots after the head of the pending chain: the queued operations (0 when none).
    int GetPendingOperationCount();
    // g_bCanUndo := the pending chain has a snapshot after its head; g_bCanRedo := the undone chain
    // has one. Changes nothing else; true.
    bool UpdateUndoRedoState();

    // ---- Small disk helpers ------------------------------------------------------------------------
    int CountEmptyMbrSlots(int diskNumber);
    bool ReadMbrTestA(int diskNumber);
    bool ReadMbrTestB(int diskNumber);
    // Replaces the name list with one entry per text (the column-1 texts of a list control).
    int FillNameList(const std::vector<std::string>& texts);
    std::string GetSelectedName(char* out);
    int WriteTextFile(const std::string& path, const std::string& text);

    // ---- Disk scan ----------------------------------------------------------------------------------
    int StartDiskScan();
    int StartRescan();
    int CheckPartitionOverlaps();
    // The copy-to-file starters (no caller): the arguments go into the copy block and the worker,
    // which returns 0 at once, is started on the model; its handle is kept as the worker handle.
    // 1; -1 after "Invalid disk ID." for a negative slot.
    int StartCopyDiskToFileThread(int slot, int32_t option1, int32_t option2, const char* text, uint64_t value1,
                                  uint64_t value2);
    int StartCopyPartitionToFileThread(int slot, int32_t option1, int32_t option2, const char* text, uint64_t value1,
                                       uint64_t value2);
    const CopyToFileParams& CopyBlock() const { return m_CopyBlock; }
    HANDLE WorkerHandle() const { return m_hWorker; }
    static std::string FormatWithThousands(int64_t value);
    // Minimum and maximum size and sectors per cluster of a node of the newest snapshot.
    int GetPartitionGeometry(int slot, uint64_t start, uint64_t* minimum, uint64_t* maximum, int* sectorsPerCluster);
    int CleanUpStaleDriveLetters();
    DiskScanParams* ScanParams() { return &m_DiskScanParams; }
    int32_t* ScanResult() { return &m_nScanResult; }

    // ---- Disk summary table of the copy wizards ---------------------------------------------------
    // The list fillers that need list and combo controls are free functions of the same names in
    // controls/ListFillers. String outputs stand for the class library's strings; char outputs are
    // buffers of 512 bytes. A row index outside the table writes nothing and returns 0.
    int BuildSummaryTable();
    int CountSummaryRows();
    const DiskSummaryTable& SummaryTable() const { return m_SummaryTable; }
    int GetListRowDetails(int row, int* disk, uint64_t* start, uint64_t* length, char* name, char* fileSystem,
                          std::string* fileSystemText, std::string* styleText, int* kind, uint8_t* accessible,
                          uint8_t* operable, int* kindAgain);
    int GetListRowSelection(int row, int32_t* disk, uint64_t* start, int* kind, uint8_t* accessible,
                            uint8_t* operable, std::string* fileSystemText, std::string* styleText,
                            uint8_t* isDiskRow, int* kindAgain);
    int FindListRow(int rowCount, int diskNumber, uint64_t start);
    int CopyDiskName(int slot, char* out);
    int GetPartitionColumnText(int slot, int column, char* out);

    // ---- Pending-operation list ------------------------------------------------------------------
    // Frees the newest pending snapshot with its record. 0.
    int DropLastOperation();
    // Empties both chains down to their heads and publishes the undo and redo state. 0.
    int DiscardAllOperations();
    void ClearUndoneOperations();
    bool HasSetActiveOperation();
    bool HasConvertToBasicOperation();

    // ---- Dynamic-to-basic conversion (defined with the executors) ---------------------------------
    // The operation of the snapshot's record run on its locked disk: 1 when the disk became basic and
    // left every LDM database (a restart was then requested), 0 on a failure or a stop.
    int ConvertDynamicToBasic(ApplyThreadParams* params, LayoutSnapshot* snapshot);
    // The disk's LDM object id and its PRIVHEAD texts (256-byte buffers); 0 after a message box.
    int GetDestinationDiskId(HANDLE disk, int slot, int queuedStyle, uint32_t bytesPerSector, uint64_t totalSectors,
                             uint64_t* diskObjectId, char* groupId, char* groupName, char* diskId);
    // First slot whose head-snapshot entry has that disk number; 0 when none has.
    int FindDiskSlot(int diskNumber);
    // A copy of a node (recovery mark 0, new-node flag 1) linked after `after`.
    static PartitionNode* CopyPartitionNode(const PartitionNode& source, PartitionNode* after);
    // The snapshot copy rule for one disk entry: every field, not accessible, a copied list.
    static void CopySnapshotDisk(const DiskEntry& source, DiskEntry& target, int slot);

    // ---- Operation builders: the steps every builder shares, and the copy builders ---------------
    // Opening steps: every slot in 0..63 (else "Invalid disk ID." and -1, nothing changed), the
    // undone chain cleared, *queued := 0, *position := the snapshots of the pending chain counting
    // its head (the number the list sentence starts with). 0, or -1 without a pending chain.
    int BeginOperation(std::initializer_list<int> slots, uint8_t* queued, int* position);
    // A cleared record on the heap with the values every kind shares: kind, source slot, target -1,
    // the selected row's name and the source disk's style.
    OperationRecord* NewOperationRecord(int kind, int sourceSlot);
    // Appends the record's snapshot after the newest one, every disk copied by the snapshot copy
    // rule except `composedSlot` (-1: none), which the builder lays out itself; the new snapshot.
    LayoutSnapshot* AppendOperationSnapshot(OperationRecord* record, int composedSlot = -1);
    // Closing step: the undo and redo state published, *queued := 1.
    void FinishOperation(uint8_t* queued);
    // A node of a snapshot by slot and start sector (list head excluded), or null.
    PartitionNode* FindOperationNode(LayoutSnapshot* snapshot, int slot, uint64_t start) const;
    // A free region "(*)" / "Unallocated" of a disk, kind 15 on a basic GPT disk (newest snapshot)
    // and 5 elsewhere, not linked.
    PartitionNode* NewFreeSpaceNode(int slot);
    // A blank node: disk -1, kind 0, nothing set but 512 bytes per sector, the new-node flag and a
    // fresh unique id.
    static void NewBlankPartitionNode(PartitionNode* out);
    // Kind 5: a partition copied into the free region of a disk that starts at targetStart. -1 for
    // a bad slot; 0 otherwise, *queued 1 when queued (not when the region or the source is missing
    // or the region is shorter than targetLength).
    int AddCopyPartitionOperation(int sourceSlot, int kind, const char* label, const char* sourceName,
                                  const char* letterText, const char* fileSystem, uint64_t sourceStart,
                                  uint64_t sourceLength, int targetSlot, uint64_t targetStart, uint64_t targetLength,
                                  int copyKind, const char* sizeText, uint8_t* queued);
    // Kind 6: a whole disk copied onto another, the target laid out like the source and any
    // surplus of the target left free at its end. -1 for a bad slot, else 0 with *queued 1.
    int AddCopyDiskOperation(int sourceSlot, int targetSlot, int kind, uint64_t length, const char* sizeText,
                             uint8_t* queued);
    // A builder that queues nothing: checks both slots ("Invalid disk ID.", -1) and ends redo as
    // every builder does; 0. It reads no other value, so it takes none.
    int AddOperationStub(int sourceSlot, int targetSlot);

    // ---- Operation builders of whole disks and of disk-style conversions --------------------------
    // Each queues one operation on the disk in `slot` with its snapshot; -1 after "Invalid disk ID."
    // for a bad slot (nothing changed), else 0 with *queued 1. The free region a reset leaves runs
    // from its first sector to the disk's last (on GPT its last usable) sector, counted end - start + 1.
    // Kinds 11 (MBR) and 12 (GPT): a new empty table; any other kind queues with the disk unchanged.
    int AddInitializeDiskOperation(int slot, int kind, const char* sizeText, uint8_t* queued);
    // Kind 14: every partition deleted, one free region from sector 2,048.
    int AddDeleteAllPartitionsOperation(int slot, const char* sizeText, uint8_t* queued);
    // Kind 15: sectors from start up to, not including, end overwritten by a wipe method; the disk
    // shown raw.
    // An end before the start queues nothing (*queued 0).
    int AddWipeDiskOperation(int slot, const char* diskName, int32_t wipeMethod, uint64_t start, uint64_t end,
                             const char* sizeText, uint8_t* queued);
    // Kind 26: the table removed, the disk raw.
    int AddMakeRawDiskOperation(int slot, const char* sizeText, uint8_t* queued);
    // Kind 13 as given: new boot code (bootCode 6 the second image) written into sector 0.
    int AddRebuildMbrOperation(int slot, int32_t bootCode, int kind, const char* sizeText, uint8_t active,
                               uint8_t* queued);
    // Kinds 19 (MBR to GPT) and 20 (GPT to MBR): the disk's partitions kept, their kinds following the
    // new style, each listed in `found` with the letter it should keep or get. -1 for a bad slot, else 0.
    int AddConvertDiskStyleOperation(int slot, int kind, const char* sizeText, uint8_t* queued);
    // Kind 30: a dynamic disk (style 2 or 3) made basic of the same partition style, its volumes listed
    // in `found`, gaps of more than 4,000 sectors between them shown free. Re-reads the dynamic GPT
    // entries and the LDM databases first. 1 when queued (*queued 1, g_bDynamicConversionQueued 1);
    // 0 after a message, with nothing queued.
    int AddConvertDynamicToBasicOperation(int slot, int kind, int style, const char* sizeText, uint8_t* queued);
    // The `found` list of a converted disk: its partitions (kinds 1, 3, 10, 11) in list order, each
    // with its own letter or, without one, the next free letter not yet handed out in this list.
    void FillConvertedPartitions(OperationRecord* record, const LayoutSnapshot* snapshot, int slot);

    // ---- Operation builders: drive letters, labels, wipes, image copies, the panel's selection -----
    // Kind 21: the volume of (slot, start) gets the new letter (its first character) in place of the
    // letter field of its display name. -1 for a bad slot; 1 queued (*queued := 1); 0 when no node of
    // the slot starts there. *queued is touched only when queued.
    int AddChangeDriveLetterOperation(int slot, const char* displayName, const char* newLetter, uint64_t start,
                                      const char* fileSystem, const char* sizeText, uint8_t* queued);
    // Kind 25: as kind 21 for a volume without a letter; the record carries the partition's number
    // in the disk's drive layout, found by start sector (byte offsets / bytesPerSector). 0 after
    // "Locate partition failed." when the layout has no numbered entry there (dynamic and raw disks
    // never have one).
    int AddDriveLetterOperation(int slot, const char* letterText, uint64_t start, const char* fileSystem,
                                const char* sizeText, uint32_t bytesPerSector, uint8_t* queued);
    // Kind 24: the display name of the volume keeps its letter field and gets the new label (at most
    // 253 characters) after it. Results as kind 21.
    int AddChangeLabelOperation(int slot, const char* displayName, uint64_t start, uint64_t length,
                                const char* newLabel, const char* fileSystem, uint8_t primary, uint8_t active,
                                uint8_t* queued);
    // Kind 16 (as passed): the partition of (slot, start) wiped from start up to, not including, end, and
    // shown as free space merged with free neighbours. -1 for a bad slot, else 0; *queued := 1 when
    // queued (not when no node starts there or end < start; *queued is untouched then).
    int AddWipePartitionOperation(int slot, const char* name, int wipeMethod, uint64_t start, uint64_t end, int kind,
                                  const char* sizeText, uint8_t active, uint8_t* queued);
    // Kind 17: the sectors from start up to, not including, end of a disk wiped; the layout is
    // unchanged.
    // Results as kind 16.
    int AddWipeUnusedSpaceOperation(int slot, const char* name, int wipeMethod, uint64_t start, uint64_t end,
                                    const char* sizeText, uint8_t* queued);
    // Kind 9 (as passed): a partition copied into image files from imagePath. -1 for a bad slot, else
    // 0 with *queued 1; the layout is unchanged.
    int AddCopyPartitionToFileOperation(int slot, int kind, const char* label, const char* name,
                                        const char* fileSystem, uint64_t start, uint64_t length,
                                        uint64_t targetStart, uint64_t targetLength, int targetKind,
                                        const char* sizeText, const char* imagePath, uint8_t* queued);
    // Kind 8 (as passed): the first sectorCount sectors of a disk copied into image files.
    int AddCopyDiskToFileOperation(int slot, int kind, uint64_t sectorCount, const char* sizeText,
                                   const char* imagePath, uint8_t* queued);
    // Makes summary row `row` the panel's selection (RowSelection.h, MapSelection.h): its values
    // copied, the partition's and disk's values looked up and the task flags set. Unless
    // keepPrevious, the current disk and start become the previous ones first. A row outside the
    // table changes nothing. 0.
    int SelectListRow(int row, bool keepPrevious);

    // ---- Builders of partition edits, resize, move and primary/logical; undo, redo and queries ------
    // Every builder checks its slot first ("Invalid disk ID.", -1, nothing changed), then empties
    // the undone chain and looks the partition (or free region) up by slot and start sector in the
    // newest snapshot: when there is none, nothing is queued and the result is 0. The kind argument
    // is stored as given. Except where said, *queued is set to 0 at the start and to 1 when queued.
    //
    // Kind 4 (the caller passes it): the partition freed, merged with the free regions beside it.
    int AddDeletePartitionOperation(int slot, int kind, const char* name, uint64_t start, uint64_t length,
                                    const char* fileSystem, int partitionKind, const char* sizeText, uint8_t primary,
                                    uint8_t* queued);
    // Kind 1: a partition made in the free region at freeStart, with free remainders before and after
    // it where the free lengths differ from their references. A region that is not free, a neighbour
    // of a kind the layout cannot follow or a kind whose entry cannot be placed queue nothing (0).
    int AddCreatePartitionOperation(int slot, int kind, const char* label, const char* name,
                                    const char* partitionName, const char* fileSystem, uint64_t freeStart,
                                    uint64_t newStart, uint64_t newLength, int newKind, int sectorsPerCluster,
                                    const char* sizeText, uint8_t* queued, uint64_t referenceFreeBefore,
                                    uint64_t referenceFreeAfter, uint64_t freeBefore, uint64_t freeAfter,
                                    uint8_t primary, uint8_t createFlag);
    // Kind 27: the node loses its boot flag; a primary partition's entry is made again as primary.
    int AddFormatPartitionOperation(int slot, int kind, const char* label, const char* name, const char* fileSystem,
                                    uint64_t start, uint64_t length, int sectorsPerCluster, const char* sizeText,
                                    uint8_t* queued);
    // Kind 27: the node shows the new file system and label; its letter field and boot flag stay.
    int AddFormatPartitionOperation2(int slot, int kind, const char* label, const char* name,
                                     const char* fileSystem, uint64_t start, uint64_t length, uint8_t primary,
                                     int sectorsPerCluster, const char* sizeText, uint8_t bootIndicator,
                                     uint8_t* queued);
    // Kind 18: the node's letter field becomes "(*)". *queued is only set, to 1, when queued.
    int AddHidePartitionOperation(int slot, uint64_t start, const char* name, const char* fileSystem, int kind,
                                  const char* sizeText, uint8_t* queued);
    // Kind 28: the partition is the disk's only active node. Kind 29: its boot flag alone cleared.
    int AddSetActiveOperation(int slot, int kind, const char* label, const char* name, const char* fileSystem,
                              uint64_t start, uint64_t length, int sectorsPerCluster, const char* sizeText,
                              uint8_t* queued);
    // Kinds 2 and 32 (resize) and 7 (move): the partition at newStart with newLength sectors, the
    // free space before and after it re-laid to freeBefore and freeAfter sectors (the values are
    // taken as passed). diskStyle chooses the kind of new free nodes: 0 gives 5, 1 gives 15, other 0.
    int AddResizePartitionOperation(int slot, int kind, const char* label, const char* newName, const char* name,
                                    const char* fileSystem, uint64_t start, uint64_t newStart, uint64_t oldLength,
                                    uint64_t newLength, int sectorsPerCluster, int diskStyle, int partitionKind,
                                    const char* firstSizeText, const char* secondSizeText, uint8_t primary,
                                    uint8_t* queued, uint64_t freeBefore, uint64_t freeAfter, uint8_t active);
    int AddResizePartitionOperation2(int slot, int kind, const char* label, const char* newName, const char* name,
                                     const char* fileSystem, uint64_t start, uint64_t newStart, uint64_t oldLength,
                                     uint64_t newLength, int sectorsPerCluster, int diskStyle, int partitionKind,
                                     const char* firstSizeText, const char* secondSizeText, uint8_t primary,
                                     uint8_t* queued, uint64_t freeBefore, uint64_t freeAfter, uint8_t active);
    int AddMovePartitionOperation(int slot, int kind, const char* label, const char* newName, const char* name,
                                  const char* fileSystem, uint64_t start, uint64_t newStart, uint64_t oldLength,
                                  uint64_t newLength, int sectorsPerCluster, int diskStyle, int partitionKind,
                                  const char* sizeText, uint8_t primary, uint8_t* queued, uint64_t freeBefore,
                                  uint64_t freeAfter, uint8_t active);
    // Kinds 22 and 23: only the node's kind changes. 1 when queued (*queued := 1), 0 when not (*queued
    // untouched), -1 for a bad slot.
    int AddConvertToLogicalOperation(int slot, uint64_t start, uint64_t length, const char* name,
                                     const char* fileSystem, int partitionKind, const char* sizeText, uint8_t* queued);
    int AddConvertToPrimaryOperation(int slot, uint64_t start, uint64_t length, const char* name,
                                     const char* fileSystem, int partitionKind, const char* sizeText, uint8_t* queued);
    // Undo moves the newest pending pair to the end of the undone chain (0), redo the newest undone
    // pair back (1), unchanged; both recompute g_bDynamicConversionQueued and the undo/redo state.
    int UndoOperation();
    int RedoOperation();
    // *slot := the newest queued record's source slot, *start := 0; 1. With nothing queued both 0
    // and the result 0.
    int GetLastOperationInfo(int32_t* slot, uint64_t* start);
    // The newest undone record's source slot; -1 when nothing is undone.
    int GetLastUndoneDisk();
    // 1 when a node of the disk in the head snapshot (list head included) starts or has its table
    // entry at `sector`; 0 otherwise and for a slot outside 0..63.
    int FindNodeByStart(int slot, uint64_t sector);
    // Steps *cursor forward to the last node that starts at or before `sector` (signed comparison):
    // 1, or 0 with a null cursor when no later node starts after it.
    int StepNodeCursor(PartitionNode** cursor, uint64_t sector);
    bool HasSearchResults();
    // The operation under the snapshot cursor: its sentence, kind (0), source letter and colon, source
    // and target slots and start; empty texts ("0" for the start) when there is none.
    void GetCurrentOperationText(std::string& text);
    int GetCurrentOperationKind();
    void GetCurrentOperationLetter(std::string& letter);
    void GetCurrentOperationText2(std::string& text);
    void GetCurrentOperationText3(std::string& text);
    void GetCurrentOperationText4(std::string& text);
    // The device path (at most 39 characters) of the newest snapshot's node starting at `start` into
    // out, which holds kDevicePathTextSize bytes and stays untouched when none does. 0; -1 after
    // "Invalid disk ID.".
    static constexpr size_t kDevicePathTextSize = 40;
    int GetPartitionName(int slot, uint64_t start, char* out);

    // ---- Partition-recovery operation and the wizard's search list --------------------------------
    // Queues kind 10 with the search-list nodes marked 2; *queued := 1. -1 for a negative slot, else 0.
    int AddPartitionRecoveryOperation(int slot, int kind, const char* sizeText, uint8_t* queued);
    // One free node from sector 2,048 to the disk's end (none on a disk of 2,048 sectors or fewer).
    int ResetSearchList(int slot);
    int CollectPartitionStarts(int slot, uint64_t starts[128], int32_t* count);
    bool PartitionExists(int slot, uint64_t start, uint64_t end);
    int GetPartitionNode(PartitionNode* out, int slot, uint64_t start, uint64_t end);
    int ClampLastNodeToDisk(int slot);

    // ---- Lost-partition search of the partition-recovery wizard -------------------------------------
    // Starters of the four search threads (PartitionSearch.h); each waits for the previous search
    // thread to return, fills m_SearchParams and starts the thread. 0.
    int StartLostPartitionSearch(FoundPartitionList* list, std::atomic<uint8_t>* finishedFlag, int slot,
                                 std::atomic<uint64_t>* doneSectors, std::atomic<uint64_t>* currentLba,
                                 uint64_t firstLba, uint64_t lastLba, std::atomic<uint8_t>* activeFlag,
                                 std::atomic<uint8_t>* searchingFlag);
    int StartLostPartitionSearch2(FoundPartitionList* list, std::atomic<uint8_t>* finishedFlag, int slot,
                                  std::atomic<uint64_t>* doneSectors, std::atomic<uint64_t>* currentLba,
                                  uint64_t firstLba, uint64_t lastLba, std::atomic<uint8_t>* activeFlag,
                                  std::atomic<uint8_t>* searchingFlag);
    int StartLostPartitionSearch3(FoundPartitionList* list, std::atomic<uint8_t>* finishedFlag, int slot,
                                  std::atomic<uint64_t>* doneSectors, std::atomic<uint64_t>* currentLba,
                                  uint64_t firstLba, uint64_t lastLba, std::atomic<uint8_t>* activeFlag,
                                  std::atomic<uint8_t>* searchingFlag);
    int StartListExistingPartitions(FoundPartitionList* list, std::atomic<uint8_t>* finishedFlag, int slot,
                                    std::atomic<uint64_t>* doneSectors, std::atomic<uint64_t>* currentLba,
                                    uint64_t firstLba, uint64_t lastLba, std::atomic<uint8_t>* activeFlag,
                                    std::atomic<uint8_t>* searchingFlag);
    // Asks the search thread to stop and waits until it has returned. 0.
    int StopSearchThreads();
    // Waits for the last search thread to return and closes its handle.
    void JoinSearchThread();
    int ClearWorkerHandles();
    // Kind of the node of the head snapshot that starts at `sector`; 0 when none, -1 for a negative slot.
    int FindPartitionByStart(int slot, uint64_t sector);
    void FreeSearchResults();
    PartitionSearchParams* SearchParams() { return &m_SearchParams; }

    // ---- Apply worker (defined with the executors) ---------------------------------------------
    // Zeroes the four counters and *result, fills the apply block (the pending chain, the flags, a
    // copy of the locked-disk table) once the previous worker has returned, clears the stop request
    // and starts ApplyOperationsThread on it. 0, whether or not the thread started (a message says
    // why it did not); *running is the worker's to set.
    int StartApplyThread(uint64_t* counter1, uint64_t* counter2, uint64_t* counter3, uint64_t* counter4,
                         uint8_t* running, int32_t* result);

    // ---- Write-free resize and move ----------------------------------------------------------------
    // Sets both progress totals to the partition's used sectors, fills the job's parameters and
    // starts ResizeMoveThread on them. 0, whether or not the thread started.
    int StartResizeMoveJob(int32_t operation, int32_t slot, uint64_t start, uint64_t newStart, uint64_t newLength,
                           uint64_t currentLength, uint64_t diskSectors, int32_t sectorsPerCluster,
                           int32_t bytesPerSector, const char* fileSystem, std::atomic<uint8_t>* running,
                           std::atomic<int32_t>* state, std::atomic<int32_t>* result);

    // ---- Free drive letters ----------------------------------------------------------------------
    int GetFreeDriveLetters(char letters[24]);
    char GetFirstFreeDriveLetter();

private:
    // Shared steps of the partition-edit, resize and move builders and of undo and redo.
    uint64_t HeadBytesPerSector(int slot) const;
    OperationRecord* NewPartitionEditRecord(int kind, int slot, const char* label, const char* name,
                                            const char* fileSystem, uint64_t start, uint64_t length,
                                            int sectorsPerCluster, const char* sizeText);
    int QueueRelocation(int slot, int kind, const char* label, const char* newName, const char* name,
                        const char* fileSystem, uint64_t start, uint64_t newStart, uint64_t oldLength,
                        uint64_t newLength, int sectorsPerCluster, int diskStyle, int partitionKind,
                        const char* newSizeText, const char* sizeText, uint8_t primary, uint8_t* queued,
                        uint64_t freeBefore, uint64_t freeAfter, uint8_t active, bool resize);
    int QueueKindConversion(int slot, uint64_t start, uint64_t length, const char* name, const char* fileSystem,
                            int partitionKind, const char* sizeText, uint8_t* queued, bool toLogical);
    void MovePendingPair(bool undo);
    const OperationRecord* CursorRecord() const;

    PartitionNode* FindNode(LayoutSnapshot* snapshot, int slot, uint64_t start, bool withHead) const;
    bool ReadMbr(int diskNumber, uint8_t sector[512]);
    void ProbeFreeLetters(char letters[24]);
    void AddFreedLetters(char letters[24]);
    void RemoveHeldLetters(char letters[24]);
    void RemoveSearchListLetters(char letters[24]);

    int StartCopyToFileWorker(unsigned(__stdcall* worker)(void*), int slot, int32_t option1, int32_t option2,
                              const char* text, uint64_t value1, uint64_t value2, int32_t diskStyle);

    CopyToFileParams m_CopyBlock{};
    ResizeMoveParams m_ResizeMove{};
    HANDLE m_hWorker = nullptr;
    int StartSearchThread(unsigned(__stdcall* thread)(void*), FoundPartitionList* list,
                          std::atomic<uint8_t>* finishedFlag, int slot, std::atomic<uint64_t>* doneSectors,
                          std::atomic<uint64_t>* currentLba, uint64_t firstLba, uint64_t lastLba,
                          std::atomic<uint8_t>* activeFlag, std::atomic<uint8_t>* searchingFlag);

    DiskScanParams m_DiskScanParams{};
    PartitionSearchParams m_SearchParams{};
    LockedDiskEntry m_LockedDisks[kDiskSlots]{};
    int32_t m_nScanResult = 0;
    PartitionNode* m_pPartitionCursor = nullptr;
    PartitionNode* m_pVolumeCursor = nullptr;
    PartitionNode* m_pCopyListCursor = nullptr;
    PartitionNode* m_pResultCursor = nullptr;
    PartitionNode* m_pResultList = nullptr;
    PartitionNode* m_pSearchCursor = nullptr;
    PartitionNode* m_pSearchList = nullptr;
    LayoutSnapshot* m_pOperationCursor = nullptr;
    LayoutSnapshot* m_pPendingChain = nullptr;
    LayoutSnapshot* m_pUndoneChain = nullptr;
    NameListNode* m_pNameList = nullptr;
    DiskSummaryTable m_SummaryTable;
};

extern CMyPartition g_MyPartition;

// The partition picked in a copy dialog's list or a disk map: disk number and start sector.
extern int32_t g_nSelectedDisk;
extern uint64_t g_u64SelectedStart;

// The copy-to-file workers: they take the model and return 0 at once.
unsigned __stdcall CopyDiskToFileThread(void* parameter);
unsigned __stdcall CopyPartitionToFileThread(void* parameter);

// Free lookups over a given snapshot.
int GetDiskStyleIn(int slot, LayoutSnapshot* snapshot);
bool IsDiskPresentIn(int slot, LayoutSnapshot* snapshot);

// Byte comparisons of the LDM reader and the boot-time file writer.
int CompareBytes(const char* a, const char* b, int length);
int IsEqualGuidValue(GUID a, GUID b);
// 1 when the first `length` bytes are alike in upper case (EqualNoCase); 1 too for a length of 0 or
// less, as CompareBytes answers. CompareNoCaseN is the same test answering 0 there.
int CompareNoCase(const char* a, const char* b, int length);

// 0 for 'C' (either case) to 23 for 'Z'; -1 for any other character.
int DriveLetterIndex(char letter);

// Partition count Windows reports for an open disk (empty entries included); 0 when unusable.
int GetDiskPartitionCount(HANDLE disk);
