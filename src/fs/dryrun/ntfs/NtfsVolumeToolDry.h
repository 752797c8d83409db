// The write-free NTFS format, consistency check and volume label: the engine's tool operations of the
// same role under their write-free names, each run with the device layer write-free for the length of
// the call. Every step, check, message and progress tick happens as in the engine while no sector is
// written. The format reads nothing either, so its answer is the real format's; the label's record
// is changed in memory and "written", so the disk keeps the old label.
//
// The engine names of the format's writers, and of the builders that reach them under another name,
// are closed on a write-free tool: called on their own they would write for real. The write-free names
// below are the way in.
#pragma once

#include <cstdint>
#include <vector>

#include "fs/ntfs/NtfsTool.h"

class CNtfsVolumeToolDry : public CNtfsTool {
public:
    // ---- Format driver --------------------------------------------------------------------------
    int FormatVolume(HANDLE disk, int diskIndex, const char* label, uint64_t sectors, uint64_t startSector,
                     uint32_t bytesPerSector, uint32_t clusterSize, uint64_t partitionOffset, uint64_t* stepDone,
                     uint64_t* overallDone);
    int SyncIndexRecord(uint8_t* block, uint8_t* directoryRecord, const uint16_t* name, uint32_t nameLength,
                        uint64_t partitionOffset);
    void FormatCleanup(NtfsVolumeRecord* vol);

    // ---- Format: geometry and layout ------------------------------------------------------------
    int CheckGeometry(NtfsVolumeRecord* vol, int diskIndex, uint64_t startSector, uint32_t sectorSize,
                      uint64_t sectors);
    int InitializeBitmaps();
    int InitializeMftRunlists(uint64_t sectors);
    int InitializeLogFileRunlist();
    int InitializeBootRunlist();
    int InitializeBadClusRunlist();
    int AllocateClusterRun(int64_t first, int64_t count);
    static int64_t UnixTimeToNtfsTime(int64_t seconds, int64_t nanoseconds);
    static int64_t GetCurrentNtfsTime();

    // ---- Format: attribute insertion, clusters and value writers --------------------------------
    int FindAttrInRecord(uint32_t type, const uint16_t* name, uint32_t nameLength, int ignoreCase,
                         const uint8_t* value, uint32_t valueLength, NtfsSearchContext* ctx);
    int LookupAttr(uint32_t type, const uint16_t* name, uint32_t nameLength, int ignoreCase, const uint8_t* value,
                   uint32_t valueLength, NtfsSearchContext* ctx);
    int MakeRoomInRecord(uint8_t* record, uint8_t* position, uint32_t size);
    int InsertResidentAttr(uint8_t* record, uint32_t type, const char* name, int ignoreCase, uint16_t flags,
                           uint8_t residentFlags, const uint8_t* value, uint32_t valueLength);
    int InsertNonResidentAttr(uint8_t* record, uint32_t type, const char* name, int ignoreCase, uint16_t flags,
                              const uint8_t* value, int64_t valueLength, int writeMode);
    int InsertNonResidentAttrAtRunlist(uint8_t* record, uint32_t type, const char* name, int ignoreCase,
                                       uint16_t flags, const FormatRunlist& runlist, const uint8_t* value,
                                       int64_t valueLength);
    int AddStandardInformation(uint8_t* record, uint32_t fileAttributes, uint32_t securityId);
    int AddFileName(uint8_t* record, uint64_t parentRef, int64_t allocatedSize, int64_t dataSize,
                    uint32_t fileAttributes, uint16_t eaSize, uint32_t reparseTag, const char* name, uint8_t nameType);
    int AddIndexRoot(uint8_t* record, const char* name, int ignoreCase, uint32_t indexedType, uint32_t collation,
                     uint32_t blockSize, uint32_t sectorSize);
    int AddIndexAllocation(uint8_t* record, const char* name, int ignoreCase, const uint8_t* block, int64_t length);
    int AddBitmapAttr(uint8_t* record, const char* name, int ignoreCase, const uint8_t* value, int64_t length);
    int AddData(uint8_t* record, const char* name, int ignoreCase, uint16_t flags, const uint8_t* value,
                int64_t length);
    int AddDataAtRunlist(uint8_t* record, const char* name, int ignoreCase, uint16_t flags,
                         const FormatRunlist& runlist, const uint8_t* value, int64_t length);
    int AddBitmapAtRunlist(uint8_t* record, const char* name, int ignoreCase, const FormatRunlist& runlist,
                           const uint8_t* value, int64_t length);
    int AddSecurityDescriptor(uint8_t* record, const uint8_t* descriptor, int64_t length);
    int AddObjectId(uint8_t* record, const uint8_t* objectId);
    int AddVolumeInformation(uint8_t* record, uint16_t flags, uint8_t major, uint8_t minor);
    int AddVolumeName(uint8_t* record, const char* label, int labelLength);
    FormatRunlist AllocateClusterRuns(int64_t count);
    int TestAndReserveCluster(int64_t cluster, int bit);
    int ReleaseClusterRange(int64_t first, int64_t count);
    int ReleaseRunlistClusters(const RunlistElement* runlist);
    int GetMappingPairsSize(const RunlistElement* runlist, int64_t firstVcn, int maxSize);
    uint64_t WriteRunlistData(HANDLE disk, const RunlistElement* runlist, const uint8_t* value, uint64_t length,
                              int64_t* initialized, int mode, uint64_t partitionOffset);
    uint64_t WriteLogFileFill(HANDLE disk, uint64_t offset, uint64_t length, uint64_t position);
    uint64_t WriteBitmapFill(HANDLE disk, uint64_t firstByte, uint64_t length, uint64_t position);
    void BuildBitmapBytes(uint8_t* buffer, int64_t first, int64_t count);
    uint64_t WriteDevice(HANDLE disk, const uint8_t* data, uint64_t length, uint64_t position);
    int WriteBackupBootSector(const uint8_t* boot, uint64_t sectors, uint32_t sectorSize, uint64_t partitionOffset);

    // ---- Format: indexes, links, security data and system files ---------------------------------
    int MakeRoomInIndexBlock(uint8_t* block, uint8_t* position, uint32_t size);
    int UpgradeToLargeIndex(uint8_t* record, const char* name, int ignoreCase, std::vector<uint8_t>* block);
    int InsertNameInIndexBlock(uint8_t* block, uint64_t fileRef, const uint8_t* fileName, uint32_t length);
    int InsertEntryInIndexRoot(const uint8_t* entry, uint32_t size, uint8_t* record, const char* name, int kind);
    static int CollateViewKeys(const uint8_t* key1, uint32_t length1, const uint8_t* key2, uint32_t length2,
                               uint32_t rule);
    int CreateLinkInIndexBlock(uint8_t* block, uint64_t parentRef, uint8_t* record, uint64_t fileRef,
                               int64_t allocatedSize, int64_t dataSize, uint32_t fileAttributes, uint16_t eaSize,
                               uint32_t reparseTag, const char* name, uint8_t nameType);
    int CreateLinkInIndexRoot(uint8_t* directory, uint64_t parentRef, uint8_t* record, uint64_t fileRef,
                              int64_t allocatedSize, int64_t dataSize, uint32_t fileAttributes, uint16_t eaSize,
                              uint32_t reparseTag, const char* name, uint8_t nameType);
    int64_t GetCreationTime(uint8_t* record);
    int64_t GetCreationTimeForRoot(uint8_t* record);
    int DataIsNonResident(uint8_t* record);
    int CreateVolumeFile(uint8_t* record, uint64_t rootRef, uint16_t volumeFlags, const char* label);
    const uint8_t* BuildRootSecurityDescriptor(uint32_t* length);
    const uint8_t* BuildSystemFileSecurityDescriptor(int n, uint32_t* length);
    void BuildSecureStreamData(uint8_t* buffer);
    int IndexSecureEntries(const uint8_t* sds, int64_t length, uint8_t* record);
    int IndexQuotaEntries(uint8_t* record);
    int IndexObjectIdEntry(uint8_t* record, const uint8_t* objectId, uint64_t fileRef);
    int CreateSystemFiles(const uint8_t* bootTemplate, uint64_t sectors, uint32_t sectorSize, uint32_t clusterSize,
                          uint64_t partitionOffset);

    // ---- Consistency check ----------------------------------------------------------------------
    // The whole check (mount, boot sector, $MFT runlists and bitmap, every record in use, unmount).
    int CheckVolume(HANDLE disk, int64_t partitionOffset, int* status);
    int CheckBootSector(HANDLE disk, int64_t partitionOffset);
    int CheckFileRecord(uint8_t* record, uint16_t recordSize);
    uint8_t* CheckAttributeRecord(uint8_t* attr, uint8_t* record, uint32_t recordSize);
    int ExpectEqual(uint32_t value, uint32_t expected, const char* name);
    int ExpectNotEqual(uint32_t value, uint32_t wrong, const char* name);
    int ExpectAtMost(uint32_t a, uint32_t b, const char* name);
    int ExpectBelow(uint32_t a, uint32_t b, const char* name);
    static int64_t GetRunlistEndVcn(const RunlistElement* runlist);

    // ---- Volume label ---------------------------------------------------------------------------
    int ChangeLabel(HANDLE disk, int64_t partitionOffset, const char* label);
    int WriteVolumeLabel(NtfsVolumeRecord* vol, const char* label, int64_t partitionOffset);
    int ResizeResidentValue(uint8_t* record, uint8_t* attr, uint32_t newValueLength);

private:
    // The engine names of the format's steps and writers, closed on a write-free tool.
    using CNtfsTool::AddBitmap;
    using CNtfsTool::AddBitmapPositioned;
    using CNtfsTool::AddDataPositioned;
    using CNtfsTool::CreateHardLink;
    using CNtfsTool::CreateHardLinkResident;
    using CNtfsTool::FreeFormatState;
    using CNtfsTool::InitQuotaIndexes;
    using CNtfsTool::InitSecureIndexes;
    using CNtfsTool::InsertPositionedAttr;
    using CNtfsTool::SyncRootIndexBlock;
    using CNtfsTool::WriteBitmapRun;
    using CNtfsTool::WriteLogFileRun;
    using CNtfsTool::WriteRunlist;
    using CNtfsTool::WriteSectors;
};

// File-name collation of the format (-1, 0, 1; kNamesCollateError for a missing name or table).
int ntfs_names_collate_dry(const uint16_t* name1, uint32_t length1, const uint16_t* name2, uint32_t length2,
                           int ignoreCase, const uint16_t* upcase, uint32_t upcaseLength);
// Lowers a record's update sequence number (1 and 0 wrap to 0xFFFE); -1 without a record.
int ntfs_mft_usn_dec_dry(uint8_t* record);
