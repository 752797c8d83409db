// The object every caller of the NTFS engine builds around an operation, with the three checks the
// start-up disk scan runs on each NTFS partition. The checks only read the disk.
#pragma once

#include <cstdint>

#include "platform/win32/win32.h"

struct NtfsVolumeRecord;
struct RunlistElement;

class CNtfsTool {
public:
    CNtfsTool() = default;
    virtual ~CNtfsTool() = default;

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
                           uint32_t* outMinimum, int64_t* outSize, int* status, int64_t partitionOffset);

    // The volume label: $Volume's resident $VOLUME_NAME rewritten (at most 128 UTF-16 units, longer
    // labels cut). 1 when written, 0 after a reported failure.
    int ChangeLabel(HANDLE disk, int64_t partitionOffset, const char* label);
    int WriteVolumeLabel(struct NtfsVolumeRecord* vol, const char* label, int64_t partitionOffset);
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

private:
    // State of CheckVolume.
    struct RunlistElement* m_checkBitmapRunlist = nullptr;
    struct NtfsVolumeRecord* m_checkVolume = nullptr;
    uint8_t* m_checkMftBitmap = nullptr;
    int16_t m_checkBytesPerSector = 0;
    uint8_t m_checkSectorsPerCluster = 0;
    uint32_t m_checkBitmapRecords = 0;
    int32_t m_checkErrors = 0;
    int64_t m_checkRecord = 0;
    void ReleaseCheckState();
};
