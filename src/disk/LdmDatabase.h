// Reading the LDM metadata of one dynamic disk through an open raw disk handle: the private
// header with its checks, and the walk over the database's 128-byte VBLK slots that the record
// lookups share. The partition-table facts the header checks need are passed in, so these
// functions do no drive-layout calls of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "disk/DiskModel.h"
#include "ondisk/LdmRecords.h"
#include "platform/win32/win32.h"

namespace ldm {

// An open disk as the readers see it: the handle, its sector size and the total sector count
// the model holds for it (database sectors above that count are never read).
struct DiskView {
    HANDLE handle = INVALID_HANDLE_VALUE;
    uint32_t bytesPerSector = 0;
    uint64_t geometrySectors = 0;
};

// Reads `count` bytes at a byte offset that need not be sector-aligned, through whole-sector
// reads. False when the bytes cannot all be read.
bool ReadBytesAt(const DiskView& disk, uint64_t offset, uint8_t* out, size_t count);

enum class WalkEnd { Finished, Stopped, BeyondDisk, ReadFailed };

// Visits every 128-byte slot of the first 512 bytes of each database sector, in order, for the
// sectors [start, start + size). The visitor returns false to stop the walk. A sector above the
// disk's total ends the walk with BeyondDisk, a read that yields nothing with ReadFailed.
// Sectors are read in large blocks; the walk is bounded by `size`.
WalkEnd WalkDatabase(const DiskView& disk, uint64_t start, uint64_t size,
                     const std::function<bool(VblkSlot)>& visit);

// Where the caller wants the header's fields. Each is written as soon as its field is read; the
// four texts only when every check passed. Text buffers: 64 bytes (group name 32), zero-filled.
struct PrivateHeaderOutputs {
    uint64_t* logicalDiskStart = nullptr;
    uint64_t* logicalDiskSize = nullptr;
    uint64_t* databaseStart = nullptr;
    uint64_t* databaseSize = nullptr;
    uint64_t* reserved1 = nullptr;
    uint64_t* reserved2 = nullptr;
    char* diskId = nullptr;
    char* hostId = nullptr;
    char* diskGroupId = nullptr;
    char* diskGroupName = nullptr;
};

// PRIVHEAD of a dynamic MBR disk at byte 3,072. `firstPartitionStart` is the start sector of
// the first partition-table entry, or nothing when the layout could not be read.
int CheckPrivateHeaderMbr(const DiskView& disk, uint64_t diskSize, bool messages,
                          std::optional<uint64_t> firstPartitionStart,
                          const PrivateHeaderOutputs& out);

// The GPT entries of a dynamic GPT disk that the header check needs.
struct GptLdmEntry {
    bool metadata = false;  // LDM metadata partition, else LDM data partition
    uint64_t start = 0;     // sectors
    uint64_t length = 0;
};
// PRIVHEAD in the last sector of the LDM metadata partition. `entries` is nothing when the
// drive layout could not be read.
int CheckPrivateHeaderGpt(const DiskView& disk, uint64_t diskSize, bool messages,
                          const std::optional<std::vector<GptLdmEntry>>& entries,
                          const PrivateHeaderOutputs& out);

// The disk's own disk record: 1 and its object id when a record's GUID matches all 36
// characters of the PRIVHEAD disk id (case ignored); 0 when none does, when a database sector
// lies beyond the disk or after a read failure.
int FindDiskRecord(const DiskView& disk, uint64_t databaseStart, uint64_t databaseSize,
                   const char* diskId, uint64_t* objectId);

// The plex record with the given object id: 1 with *found set and its type and parent volume;
// 1 with *found clear when the database holds none; 0 beyond the disk or after a read failure.
int FindPlexRecord(const DiskView& disk, uint64_t databaseStart, uint64_t databaseSize,
                   uint64_t plexId, int* plexType, uint64_t* volumeId, uint8_t* found);

// The drive-letter hint of the volume record with the given object id, kept as stored: 1 and
// the letter; 1 with *letter untouched when no record yields one; 0 beyond the disk or after a
// read failure.
int FindVolumeLetter(const DiskView& disk, uint64_t volumeId, uint64_t databaseStart,
                     uint64_t databaseSize, char* letter);

// While one is alive on a thread, FindPlexRecord and FindVolumeLetter on that database answer from
// one full walk made at the first question instead of walking it again for each: a caller that
// asks once per partition record would otherwise make the walks quadratic. The database must not
// change meanwhile; the answers, messages included, are those of the separate walks.
class DatabaseAnswersScope {
public:
    DatabaseAnswersScope(const DiskView& disk, uint64_t databaseStart, uint64_t databaseSize);
    ~DatabaseAnswersScope();
    DatabaseAnswersScope(const DatabaseAnswersScope&) = delete;
    DatabaseAnswersScope& operator=(const DatabaseAnswersScope&) = delete;

private:
    void* previous_;
};

}  // namespace ldm
