// The object every caller of the NTFS engine builds around an operation, with the three checks the
// start-up disk scan runs on each NTFS partition. The checks only read the disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/ntfs/NtfsFormat.h"
#include "platform/win32/win32.h"

struct NtfsVolumeRecord;
struct RunlistElement;
struct NtfsDirEntry;
struct NtfsPathNode;
class CTreeCtrl;
class CListCtrl;
class CImageList;
struct TREEITEM_HANDLE;

class CNtfsTool {
public:
    CNtfsTool() = default;
    virtual ~CNtfsTool();
    CNtfsTool(const CNtfsTool&) = delete;
    CNtfsTool& operator=(const CNtfsTool&) = delete;

    // ---- Folder browser of the partition explorer (NtfsToolExplorer.cpp, view/) -----------------
    // Every call that reads opens the disk ("\\.\PHYSICALDRIVE%d") read-only, mounts the volume at
    // the byte offset to be read (ntfs_mount_volume_to_read) write-free with the cancel points off,
    // and unmounts before it returns.
    // The root entry named rootText with the root folder's entries below it; an earlier tree is
    // freed first. The volume is read through the 512 bytes of bootSector (its boot sector's copy
    // where its own is damaged) until the next BuildRootTree; null: through its own first sector.
    // 1 read, 0 when the volume does not mount ("Open NTFS volume failed." reported), 2 when it
    // mounts but the root folder cannot be read as a folder (the root entry stays empty; see
    // LastFolderLoss).
    int BuildRootTree(int disk, int64_t partitionOffset, const char* rootText, const uint8_t* bootSector = nullptr);
    // Why the folder BuildRootTree or ReadSelectedFolder read last gave nothing, as it decides where
    // a Full Scan of the volume lists that folder's files: its record is gone (no directory record of
    // this MFT with sound fix-ups at its place: under "Lost Files"), or its record stands and only its
    // index cannot be read (in the folder itself). kNone where the folder was read.
    enum class FolderLoss { kNone, kRecordGone, kIndexUnreadable };
    FolderLoss LastFolderLoss() const { return m_explorerLoss; }
    // Replaces the selected path by the texts, root item first; 2.
    int SetSelectedPath(const std::vector<std::string>& rootFirst);
    // The entry the selected path names becomes the selected entry (case-insensitive, whole names;
    // a component that names nothing leaves the entry matched so far). 1, or 0 without a root entry.
    int FindSelectedNode();
    // Reads the selected folder's entries into its children once (a folder already read, the root
    // entry and records up to 16 are not read); the new entries go to *added. 1, or 0 when the
    // volume does not mount.
    int ReadSelectedFolder(int disk, int64_t partitionOffset, std::vector<NtfsDirEntry*>* added);
    // Frees the entry tree and the selected path.
    void FreeTree();
    // The reads of one folder under a volume the calls above have mounted: -1 without a volume,
    // else 0 (what cannot be read leaves fewer or no entries). Folder `record` read anew as the root
    // entry's children; read as the selected entry's children when it has none yet (the new
    // entries to *added, none without a selected entry).
    int64_t ReadRootDirectory(NtfsVolumeRecord* vol, int64_t partitionOffset, int64_t record);
    int64_t ReadSelectedEntries(NtfsVolumeRecord* vol, int64_t partitionOffset, int64_t record,
                                std::vector<NtfsDirEntry*>* added);
    // The entries of a folder's index blocks (its open $I30 allocation and bitmap) appended after
    // the last child of the root entry, or of the selected entry (the new ones to *added); -1 as
    // above, and also when the bitmap or a block could not be read or a block was damaged (the
    // other blocks are read).
    int64_t ReadRootDirectoryBlocks(NtfsVolumeRecord* vol, int64_t partitionOffset, struct NtfsAttr* allocation,
                                    struct NtfsAttr* bitmap, uint32_t blockSize);
    int64_t ReadSelectedBlocks(NtfsVolumeRecord* vol, int64_t partitionOffset, struct NtfsAttr* allocation,
                               struct NtfsAttr* bitmap, uint32_t blockSize, std::vector<NtfsDirEntry*>* added);
    NtfsDirEntry* RootEntry() const;
    NtfsDirEntry* SelectedEntry() const { return m_explorerSelected; }
    // The tree and list fillers of the explorer dialog (view/NtfsToolExplorerView.cpp).
    int FillTreeControl(CTreeCtrl* tree);
    int BuildSelectedPath(CTreeCtrl* tree, TREEITEM_HANDLE* item);
    int ReadSelectedDirectory(int disk, int64_t partitionOffset, CTreeCtrl* tree, TREEITEM_HANDLE* item);
    int FillFileList(CListCtrl* list, CImageList* images);
    // ReadSelectedEntries and ReadSelectedBlocks with the new subfolders shown under the item.
    int64_t ReadDirectory(NtfsVolumeRecord* vol, int64_t partitionOffset, int64_t record, CTreeCtrl* tree,
                          TREEITEM_HANDLE* item);
    int64_t ReadDirectoryBlocks(NtfsVolumeRecord* vol, int64_t partitionOffset, struct NtfsAttr* allocation,
                                struct NtfsAttr* bitmap, uint32_t blockSize, CTreeCtrl* tree, TREEITEM_HANDLE* item);

    // Sectors the file system uses (total sectors less the free clusters of $Bitmap); the boot
    // sector's total sectors go to *fsSectors. Falls back to the partition length for a partition
    // that is not NTFS or claims more sectors than it has, to the total sectors when $Bitmap cannot
    // be read, and answers 0 for an impossible MFT record size or a position off the disk.
    uint64_t ReadFileSystemSize(HANDLE disk, int diskNumber, int64_t partitionOffset, int64_t partitionLength,
                                uint32_t sectorsPerCluster, uint32_t bytesPerSector, uint64_t* fsSectors);

    // True when the volume mounts; status 1, else status 2.
    bool TestMount(HANDLE disk, int64_t partitionLength, int64_t partitionLength2, uint64_t usedClusters,
                   uint32_t sectorsPerCluster, uint32_t bytesPerSector, int shrink, uint32_t* outMinimum,
                   int64_t* outSize, int* status, int64_t partitionOffset);

    // The smallest size the volume could shrink to: returns the cluster count (never 0 on success)
    // and stores it in sectors in *outMinimum.
    int64_t GetMinimumSize(HANDLE disk, int64_t diskTotalSectors, int64_t partitionLength, int64_t newSize,
                           uint64_t usedClusters, uint32_t sectorsPerCluster, uint32_t bytesPerSector, int shrink,
                           uint64_t* outMinimum, int64_t* outSize, int* status, int64_t partitionOffset);

    // The volume label: $Volume's resident $VOLUME_NAME rewritten (at most 128 UTF-16 units, longer
    // labels cut). 1 when written, 0 after a reported failure; WriteVolumeLabel answers
    // kNtfsNotGivenBack for a failed write that left $Volume's record torn, which ChangeLabel says
    // unless the unmount's second write of the record lands.
    int ChangeLabel(HANDLE disk, int64_t partitionOffset, const char* label);
    int WriteVolumeLabel(struct NtfsVolumeRecord* vol, const char* label, int64_t partitionOffset);
    // The string (UTF-8) as UTF-16 units ended by a zero unit in a new buffer (freed with ntfs_free):
    // the units, the zero unit not counted, or -1 with errno set to -2.
    int ConvertToUnicode(const char* text, uint16_t** out);
    // Grows or shrinks a resident attribute's value inside its FILE record; -1 (nothing changed) when
    // the record has no room.
    int ResizeResidentValue(uint8_t* record, uint8_t* attr, uint32_t newValueLength);

    // Structure check of a volume, changing nothing: the boot sector, $MFT's bitmap and every record
    // it marks in use (header, update sequence, attribute headers); each finding is one line of the
    // engine log. 1 (status 1) when no record in use failed to be read, else 0 (status 0).
    int CheckVolume(HANDLE disk, int64_t partitionOffset, int* status);
    int CheckBootSector(HANDLE disk, int64_t partitionOffset);
    int LoadMftRunlists(HANDLE disk, int64_t partitionOffset);
    struct RunlistElement* LoadRecordRunlist(HANDLE disk, int64_t position, uint32_t type, uint32_t recordSize,
                                             int64_t partitionOffset);
    int LoadMftBitmap(int64_t partitionOffset);
    static int64_t GetRunlistEndVcn(const struct RunlistElement* runlist);
    void CheckAllRecords(struct NtfsVolumeRecord* vol, int64_t partitionOffset);
    void VerifyMftRecord(struct NtfsVolumeRecord* vol, int64_t recordNumber, int64_t partitionOffset);
    int GetMftBitmapBit(int64_t recordNumber) const;
    int CheckFileRecord(uint8_t* record, uint16_t recordSize);
    uint8_t* CheckAttrRecord(uint8_t* attr, uint8_t* record, uint32_t recordSize);
    int AssertEqual(uint32_t value, uint32_t expected, const char* name);
    int AssertNotEqual(uint32_t value, uint32_t wrong, const char* name);
    int AssertLessEqual(uint32_t a, uint32_t b, const char* name);
    int AssertLess(uint32_t a, uint32_t b, const char* name);

    // The sector-by-sector forms of the engine's raw transfers.
    uint32_t ReadRawBySectors(HANDLE disk, int64_t position, void* buffer, int64_t length);
    uint32_t WriteRawBySectors(HANDLE disk, int64_t position, const void* data, int64_t length);

    // ---- Format: creates an NTFS 3.1 file system (NtfsToolFormat*.cpp) ----------------------------
    // 1 when the file system was written, 0 otherwise. A cluster size of 0 picks the size itself.
    int FormatVolume(HANDLE disk, int diskIndex, const char* label, uint64_t sectors, uint64_t startSector,
                     uint32_t bytesPerSector, uint32_t clusterSize, uint64_t partitionOffset, uint64_t* stepDone,
                     uint64_t* overallDone);
    void FreeFormatState(NtfsVolumeRecord* vol);

    // Geometry and the allocation list (NtfsToolFormatGeometry.cpp); 1 success, 0 failure.
    int CheckGeometry(NtfsVolumeRecord* vol, int diskIndex, uint64_t startSector, uint32_t sectorSize, uint64_t sectors);
    int InitBitmaps();
    int InitMftRunlists(uint64_t sectors);
    int InitLogFileRunlist();
    int InitBootRunlist();
    int InitBadClusterRunlist();
    int AllocateExtent(int64_t first, int64_t count);
    int FreeExtent(int64_t first, int64_t count);
    int FreeRunlistClusters(const RunlistElement* rl);
    int TestAndAllocateCluster(int64_t cluster, int bit);
    FormatRunlist AllocateScatteredClusters(int64_t count);
    static int64_t NtfsTimeFromUnix(int64_t seconds, int64_t nanoseconds);
    static int64_t CurrentNtfsTime();

    // Attribute builders (NtfsToolFormatAttr.cpp): records live in the MFT buffer; 0 success.
    // Names are UTF-8; nullptr or "" is the unnamed attribute.
    int FindAttr(uint32_t type, const uint16_t* name, uint32_t nameLength, int ignoreCase, const uint8_t* value,
                 uint32_t valueLength, NtfsSearchContext* ctx);
    int LookupAttr(uint32_t type, const uint16_t* name, uint32_t nameLength, int ignoreCase, const uint8_t* value,
                   uint32_t valueLength, NtfsSearchContext* ctx);
    int MakeRoomForAttribute(uint8_t* record, uint8_t* position, uint32_t size);
    int InsertResidentAttr(uint8_t* record, uint32_t type, const char* name, int ignoreCase, uint16_t flags,
                           uint8_t residentFlags, const uint8_t* value, uint32_t valueLength);
    int InsertNonResidentAttr(uint8_t* record, uint32_t type, const char* name, int ignoreCase, uint16_t flags,
                              const uint8_t* value, int64_t valueLength, int writeMode);
    int InsertPositionedAttr(uint8_t* record, uint32_t type, const char* name, int ignoreCase, uint16_t flags,
                             const FormatRunlist& runlist, const uint8_t* value, int64_t valueLength);
    int GetMappingPairsSize(const RunlistElement* runlist, int64_t firstVcn, int maxSize);
    int AddStandardInfo(uint8_t* record, uint32_t fileAttributes, uint32_t securityId);
    int AddFileName(uint8_t* record, uint64_t parentRef, int64_t allocatedSize, int64_t dataSize,
                    uint32_t fileAttributes, uint16_t eaSize, uint32_t reparseTag, const char* name, uint8_t nameType);
    int AddData(uint8_t* record, const char* name, int ignoreCase, uint16_t flags, const uint8_t* value,
                int64_t length);
    int AddDataPositioned(uint8_t* record, const char* name, int ignoreCase, uint16_t flags,
                          const FormatRunlist& runlist, const uint8_t* value, int64_t length);
    int AddBitmap(uint8_t* record, const char* name, int ignoreCase, const uint8_t* value, int64_t length);
    int AddBitmapPositioned(uint8_t* record, const char* name, int ignoreCase, const FormatRunlist& runlist,
                            const uint8_t* value, int64_t length);
    int AddIndexAllocation(uint8_t* record, const char* name, int ignoreCase, const uint8_t* block, int64_t length);
    int AddSecurityDescriptor(uint8_t* record, const uint8_t* descriptor, int64_t length);
    int AddVolumeName(uint8_t* record, const char* label, int labelLength);
    int AddVolumeInformation(uint8_t* record, uint16_t flags, uint8_t major, uint8_t minor);
    int AddObjectId(uint8_t* record, const uint8_t* objectId);
    int64_t GetStdInfoTime(uint8_t* record);
    int IsDataNonResident(uint8_t* record);

    // Index builders (NtfsToolFormatIndex.cpp); 0 success.
    static int CompareIndexKeys(const uint8_t* key1, uint32_t length1, const uint8_t* key2, uint32_t length2,
                                uint32_t rule);
    int AddIndexRoot(uint8_t* record, const char* name, int ignoreCase, uint32_t indexedType, uint32_t collation,
                     uint32_t blockSize, uint32_t sectorSize);
    int UpgradeToLargeIndex(uint8_t* record, const char* name, int ignoreCase, std::vector<uint8_t>* block);
    int MakeRoomForIndexEntry(uint8_t* block, uint8_t* position, uint32_t size);
    int InsertFileLinkInDirIndex(uint8_t* block, uint64_t fileRef, const uint8_t* fileName, uint32_t length);
    int InsertResidentIndexEntry(const uint8_t* entry, uint32_t size, uint8_t* record, const char* name, int kind);
    int CreateHardLink(uint8_t* block, uint64_t parentRef, uint8_t* record, uint64_t fileRef, int64_t allocatedSize,
                       int64_t dataSize, uint32_t fileAttributes, uint16_t eaSize, uint32_t reparseTag,
                       const char* name, uint8_t nameType);
    int CreateHardLinkResident(uint8_t* parent, uint64_t parentRef, uint8_t* record, uint64_t fileRef,
                               int64_t allocatedSize, int64_t dataSize, uint32_t fileAttributes, uint16_t eaSize,
                               uint32_t reparseTag, const char* name, uint8_t nameType);
    int InitSecureIndexes(const uint8_t* sds, int64_t length, uint8_t* record);
    int InitQuotaIndexes(uint8_t* record);
    int AddObjIdIndexEntry(uint8_t* record, const uint8_t* objectId, uint64_t fileRef);

    // System files (NtfsToolFormatFiles.cpp): 1 success, 0 failure.
    int CreateSystemFiles(const uint8_t* bootTemplate, uint64_t sectors, uint32_t sectorSize, uint32_t clusterSize,
                          uint64_t partitionOffset);
    const uint8_t* BuildRootSecurityDescriptor(uint32_t* length);
    const uint8_t* BuildSystemFileDescriptor(int n, uint32_t* length);
    void BuildSdsData(uint8_t* buffer);
    int CreateVolumeFile(uint8_t* record, uint64_t rootRef, uint16_t volumeFlags, const char* label);

    // Writers (NtfsToolFormatWrite.cpp). Write modes: 0 plain, 1 cluster bitmap, 2 journal.
    uint64_t WriteRunlist(HANDLE disk, const RunlistElement* runlist, const uint8_t* value, uint64_t length,
                          int64_t* initialized, int mode, uint64_t partitionOffset);
    uint64_t WriteLogFileRun(HANDLE disk, uint64_t offset, uint64_t length, uint64_t position);
    uint64_t WriteBitmapRun(HANDLE disk, uint64_t firstByte, uint64_t length, uint64_t position);
    void BuildBitmap(uint8_t* buffer, int64_t first, int64_t count);
    uint64_t WriteSectors(HANDLE disk, const uint8_t* data, uint64_t length, uint64_t position);
    int WriteBackupBootSector(const uint8_t* boot, uint64_t sectors, uint32_t sectorSize, uint64_t partitionOffset);
    int SyncRootIndexBlock(uint8_t* block, uint8_t* rootRecord, const uint16_t* name, uint32_t nameLength,
                           uint64_t partitionOffset);
    static int DecrementRecordUsn(uint8_t* record);

    // The format's state, open to the tests of its steps.
    NtfsFormatState m_format;

private:
    // Writes a record of the MFT buffer, unprotected, at its place in the MFT; false when it failed.
    bool WriteRecordRaw(const uint8_t* record);
    uint64_t RecordNumberOf(const uint8_t* record) const;
    // The non-resident insertion on the caller's runlist, or on clusters it allocates when there is none.
    int InsertNonResident(uint8_t* record, uint32_t type, const char* name, int ignoreCase, uint16_t flags,
                          const FormatRunlist* runlist, const uint8_t* value, int64_t valueLength, int writeMode);
    bool BuildBootSector(const uint8_t* bootTemplate, uint32_t sectorSize, uint32_t clusterSize,
                         std::vector<uint8_t>* out);
    bool WriteFinalRecords();
    uint8_t* FindIndexRoot(uint8_t* record, const char* name);
    int AddFileNameLink(uint8_t* record, const std::vector<uint8_t>& value, uint16_t* links);
    std::vector<uint8_t> BuildFileName(uint8_t* record, uint64_t parentRef, int64_t allocatedSize, int64_t dataSize,
                                       uint32_t fileAttributes, uint16_t eaSize, uint32_t reparseTag,
                                       const char* name, uint8_t nameType);
    uint16_t m_unnamed[1] = {0};
    std::vector<uint8_t> m_descriptor;
    // State of CheckVolume.
    struct RunlistElement* m_checkBitmapRunlist = nullptr;
    struct NtfsVolumeRecord* m_checkVolume = nullptr;
    uint8_t* m_checkMftBitmap = nullptr;
    int16_t m_checkBytesPerSector = 0;
    uint32_t m_checkSectorsPerCluster = 0;
    uint32_t m_checkBitmapRecords = 0;
    int32_t m_checkErrors = 0;
    int64_t m_checkRecord = 0;
    void ReleaseCheckState();
    // State of the folder browser.
    NtfsPathNode* m_explorerPath = nullptr;
    NtfsDirEntry* m_explorerRootHolder = nullptr;
    NtfsDirEntry* m_explorerSelected = nullptr;
    std::vector<uint8_t> m_explorerBoot;  // the boot sector the browse reads through; empty: the volume's own
    FolderLoss m_explorerLoss = FolderLoss::kNone;
};

// The tool the partition explorer browses with.
extern CNtfsTool g_explorerNtfsTool;
