// What the dynamic-to-basic conversion reads from and writes into an LDM database beyond the
// reader's lookups: the record counts of the VMDB, the census of VBLK records by type, the erasing
// of a record, and one matcher per record type that tells whether a record belongs to the disk
// being removed. All numbers on disk are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ldm {

constexpr uint64_t kVmdbSectorInDatabase = 17;
constexpr size_t kVmdbStatusOffset = 16;
constexpr uint16_t kVmdbStatusConverted = 3;
constexpr size_t kVmdbConfigCounts = 133;   // volumes, plexes, partitions, disks: u32 each
constexpr size_t kVmdbPendingCounts = 161;  // the same four again
constexpr size_t kIdTableEntries = 1024;

bool HasVmdbMagic(const uint8_t* sector);

// Records by type: 0x51 volumes, 0x32 plexes, 0x33 partitions, 0x34 and 0x44 disks.
struct VblkCensus {
    uint32_t volumes = 0, plexes = 0, partitions = 0, disks = 0;
    bool operator==(const VblkCensus&) const = default;
};
// Counts the slot when it begins with "VBLK" and is of a counted type.
void CountVblk(const uint8_t* slot, VblkCensus* census);

// The eight counts in the order config volumes, plexes, partitions, disks, then the pending ones.
void ReadVmdbCounts(const uint8_t* sector, uint32_t counts[8]);
// The census written into both the config and the pending counts.
void WriteVmdbCounts(uint8_t* sector, const VblkCensus& census);

// Bytes 8 to 127 of the 128-byte record become zero: the magic and sequence number stay, the type
// and body go.
void EraseVblk(uint8_t* slot);

}  // namespace ldm

// Matchers: each takes one 128-byte VBLK record, clears *changed, and returns 1 when the record
// could be read (with *changed set when it belongs to what is being removed) or 0 after a message
// box ("Invalid LDM 0x.. format." for another type, "LDM struct error." / "LDM structure error."
// for lengths that run past the record). Records are never changed here.

// A partition record on the disk with this object id; its parent plex id goes into the first free
// entry of componentIds (kIdTableEntries entries, 0 = free).
int ldm_parse_vblk_0x33_b(const uint8_t* record, uint64_t diskObjectId, uint64_t* componentIds, uint8_t* changed);
// The plex record with this id; its parent volume id goes into the first free entry of volumeIds.
int ldm_parse_vblk_0x32(const uint8_t* record, uint64_t plexId, uint64_t* volumeIds, uint8_t* changed);
// The volume record with this id.
int ldm_parse_vblk_0x51(const uint8_t* record, uint64_t volumeId, uint8_t* changed);
// The disk record (GUID as text, 0x34; as 16 bytes, 0x44) of the disk with this GUID text: all of
// its characters equal, case ignored. An empty GUID text on either side matches nothing.
int ldm_parse_vblk_0x34(const uint8_t* record, const char* diskGuidText, uint8_t* changed);
int ldm_parse_vblk_0x44(const uint8_t* record, const char* diskGuidText, uint8_t* changed);
// Disk-group records (0x35 GUID text, 0x45 GUID field) of the group with this name or GUID text.
int ldm_parse_vblk_0x35(const uint8_t* record, const char* groupName, const char* groupGuidText, uint8_t* changed);
int ldm_parse_vblk_0x45(const uint8_t* record, const char* groupName, const char* groupGuidText, uint8_t* changed);
