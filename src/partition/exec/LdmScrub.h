// The LDM work of the dynamic-to-basic conversion on the databases of every dynamic disk: the two
// consistency checks made before anything is written, the refusal of a disk that holds part of a
// volume lying on other disks too, and the scrub that takes the converted disk out of each
// database afterwards. Databases are read in blocks; a sector with an erased record is written
// back at once.
#pragma once

#include <atomic>
#include <cstdint>

#include "disk/DiskModel.h"
#include "platform/win32/win32.h"

// State of the two checks: the first disk's eight VMDB counts (config volumes, plexes, partitions,
// disks, then the pending ones) and whether the next VMDB read is the first.
extern uint32_t g_LdmReferenceCounts[8];
extern uint8_t g_bLdmFirstVmdb;
// Plex and volume ids collected by ldm_scrub_disk_records (0 = free entry).
extern uint64_t g_LdmComponentIds[1024];
extern uint64_t g_LdmVolumeIds[1024];

// Every dynamic disk's VMDB agrees with the first one's counts, or the user answered OK to each
// difference. 1 to go on, 0 to refuse (after its message, a Cancel or a stop).
int ldm_check_vmdb(LockedDiskEntry entries[kDiskSlots]);
// Every dynamic disk's database holds as many records of each counted type as the reference VMDB
// announces, or the user answered OK to each difference. 1 / 0 as above.
int ldm_check_counts(LockedDiskEntry entries[kDiskSlots]);

// 1 when a volume with a piece on the disk of this object id has a piece on another disk too
// (spanned, striped, mirrored), 0 when every such volume lies wholly on the disk, -1 when the
// database cannot be read (after "Read disk failed.").
int ldm_find_shared_volume(HANDLE disk, uint32_t bytesPerSector, uint64_t totalSectors, uint64_t databaseStart,
                           uint64_t databaseLength, uint64_t diskObjectId);

// Erases from one database the partition records on the converted disk, their plexes, the plexes'
// volumes and the disk's own 0x34 and 0x44 records. 1 when all five passes ran, 0 after a message
// box or a stop. Each call advances both counters by 3 x databaseLength + 4,194,304.
int ldm_scrub_disk_records(HANDLE disk, int slot, uint32_t bytesPerSector, uint64_t totalSectors,
                           uint64_t databaseStart, uint64_t databaseLength, uint64_t diskObjectId,
                           const char* diskGuidText, std::atomic<uint64_t>* stepDone,
                           std::atomic<uint64_t>* overallDone);
// The passes of ldm_scrub_disk_records made without writing: 1 when every record they judge can be
// read, 0 after the message of the first that cannot or of a failed read.
int ldm_check_scrub(HANDLE disk, uint32_t bytesPerSector, uint64_t totalSectors, uint64_t databaseStart,
                    uint64_t databaseLength, uint64_t diskObjectId, const char* diskGuidText);
// Writes the census of the slot's database into both count sets of its VMDB. 1 when written or the
// disk is not dynamic, 0 otherwise (after a message, except for a VMDB sector beyond the disk).
int ldm_update_vmdb(HANDLE disk, int slot);
// A last pass over the 0x44 disk records of the converted disk. Records of types not known here are
// left as they are: nothing tells whose they are. 1 when the pass ran, 0 after a message or a stop.
// Advances both counters by 2 x databaseLength.
int ldm_scrub_leftover_records(HANDLE disk, int slot, uint32_t bytesPerSector, uint64_t totalSectors,
                               uint64_t databaseStart, uint64_t databaseLength, const char* diskGuidText,
                               std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone);

// One partition record of a dynamic disk judged against the disk: 0 not this disk's or unreadable
// (after its message), 1 it holds its volume whole, 2 its file system is larger than it (the
// volume goes on elsewhere), 3 and 5 its plex is of type 1 or 3. The plex id is stored as soon as
// the record is this disk's; the volume's name ("(*)" when it has none) goes into `name` (256).
int ldm_parse_vblk_0x33(HANDLE disk, int slot, const uint8_t* record, uint64_t diskObjectId,
                        uint64_t logicalDiskStart, uint64_t databaseStart, uint64_t databaseSize, uint64_t* plexId,
                        uint32_t bytesPerSector, uint64_t totalSectors, char* name);
// Whether the first volume found on a dynamic disk lies wholly on it: 1 yes (or no partition
// record tells otherwise), 0 no or not checkable. *kind receives the last record's status.
int ldm_check_volume_kind(int slot, int style, uint32_t bytesPerSector, uint64_t totalSectors, int* kind, char* name);
