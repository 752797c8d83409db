// The LDM reader as the disk model and the dynamic-to-basic conversion call it: the private
// header readers of both dynamic styles, the database lookups by disk, plex and volume, and the
// per-disk table of database positions.
#pragma once

#include <cstdint>

#include "disk/DiskModel.h"
#include "disk/LdmDatabase.h"
#include "platform/win32/win32.h"

// Database start sector and size in sectors of each dynamic disk, by disk slot.
extern uint64_t g_LdmDatabaseStart[kDiskSlots];
extern uint64_t g_LdmDatabaseSize[kDiskSlots];

// The disk of a model slot as the LDM readers see it, bounded by the slot's total sector count in
// the geometry table; a slot outside the table has none, so nothing is read.
ldm::DiskView SlotDiskView(HANDLE disk, int slot, uint32_t bytesPerSector);

// Private header of a dynamic MBR disk (byte 3,072) or GPT disk (last sector of the LDM metadata
// partition). 1 when every check passed, else 0; messages only when `messages` is non-zero.
// Each sector output is written as soon as it is read; the four texts (64, 64, 64 and 32
// bytes, zero-filled by the caller) only when every check passed.
int ldm_read_privhead_mbr(HANDLE disk, int slot, uint32_t bytesPerSector, uint64_t diskSize, uint8_t messages,
                          uint64_t* logicalDiskStart, uint64_t* logicalDiskSize, uint64_t* databaseStart,
                          uint64_t* databaseSize, uint64_t* reserved1, uint64_t* reserved2, char* diskId,
                          char* hostId, char* diskGroupId, char* diskGroupName);
int ldm_read_privhead_gpt(HANDLE disk, int slot, uint32_t bytesPerSector, uint64_t diskSize, uint8_t messages,
                          uint64_t* logicalDiskStart, uint64_t* logicalDiskSize, uint64_t* databaseStart,
                          uint64_t* databaseSize, uint64_t* reserved1, uint64_t* reserved2, char* diskId,
                          char* hostId, char* diskGroupId, char* diskGroupName);

// The disk's own disk record, matched on all 36 characters of its GUID text (case ignored).
int ldm_find_disk_record(HANDLE disk, int slot, uint32_t bytesPerSector, uint64_t databaseStart,
                         uint64_t databaseSize, const char* diskId, uint64_t* objectId);
// The plex record with the given object id: its type and parent volume id.
int ldm_find_component(HANDLE disk, int slot, uint64_t databaseStart, uint64_t databaseSize, uint64_t plexId,
                       uint32_t bytesPerSector, int* plexType, uint64_t* volumeId, uint8_t* found);
// The drive-letter hint of the volume record with the given object id, kept as stored.
int ldm_get_volume_letter(HANDLE disk, int slot, uint64_t volumeId, uint64_t databaseStart,
                          uint64_t databaseSize, uint32_t bytesPerSector, char* letter);

// Records the database position of every dynamic disk in the two tables; the body of
// CMyPartition::ReadAllLdm. 1 when all were recorded, 0 at the first disk that fails or on a stop.
int ReadAllLdmDatabases();

// 1 when the first n bytes are alike in upper case (EqualNoCase), 0 when not; 0 for an n of 0 or
// less, where CompareNoCase answers 1.
int CompareNoCaseN(const char* a, const char* b, int n);
