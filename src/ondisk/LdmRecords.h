// On-disk records of the Logical Disk Manager database of dynamic disks, read from byte arrays:
// the private header (PRIVHEAD) and the 128-byte VBLK slots. All numbers are big-endian. Every
// field is checked against the bounds of the bytes it is read from; a record whose lengths run
// past its slot is rejected, never read outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ldm {

constexpr size_t kPrivateHeaderBytes = 512;
constexpr size_t kVblkBytes = 128;
constexpr size_t kVblksPerSector = 4;   // the first 512 bytes of a database sector
constexpr uint64_t kPrivateHeaderMbrOffset = 3072;

// Record types (revision in the high nibble).
constexpr uint8_t kTypePlex = 0x32;
constexpr uint8_t kTypePartition = 0x33;
constexpr uint8_t kTypeDisk = 0x34;
constexpr uint8_t kTypeDiskGroup = 0x35;
constexpr uint8_t kTypeDiskGuidBytes = 0x44;
constexpr uint8_t kTypeDiskGroupGuidBytes = 0x45;
constexpr uint8_t kTypeVolume = 0x51;

// The fields of a PRIVHEAD the disk model uses.
struct PrivateHeader {
    uint64_t reserved1 = 0;          // 0x020
    uint64_t reserved2 = 0;          // 0x028
    char diskId[64] = {};            // 0x030, the disk's GUID as text
    char hostId[64] = {};            // 0x070
    char diskGroupId[64] = {};       // 0x0B0
    char diskGroupName[32] = {};     // 0x0F0
    uint64_t logicalDiskStart = 0;   // 0x11B, first sector of the area holding the volumes
    uint64_t logicalDiskSize = 0;    // 0x123
    uint64_t databaseStart = 0;      // 0x12B
    uint64_t databaseSize = 0;       // 0x133
};
bool HasPrivateHeaderMagic(std::span<const uint8_t> bytes);
// Reads the fields of a 512-byte PRIVHEAD; the texts are copied up to their first zero byte and
// never beyond their field (the group name may fill its 32 bytes without a terminator).
PrivateHeader ParsePrivateHeader(std::span<const uint8_t, kPrivateHeaderBytes> bytes);

// One 128-byte VBLK slot.
using VblkSlot = std::span<const uint8_t, kVblkBytes>;
bool IsVblk(VblkSlot slot);
uint8_t VblkType(VblkSlot slot);

// Cursor over a slot: every read checks that its field lies within the slot.
class SlotReader {
public:
    SlotReader(VblkSlot slot, size_t position) : slot_(slot), pos_(position) {}
    size_t position() const { return pos_; }
    bool ok() const { return ok_; }
    bool Skip(size_t count);
    // A variable-length number: length byte n (at most 8), then n big-endian bytes.
    uint64_t VarNumber();
    // A variable-length string: length byte n, then n characters.
    std::string VarString();
    uint64_t Fixed64();
    uint8_t Byte();
    std::span<const uint8_t> Bytes(size_t count);

private:
    bool Need(size_t count);
    VblkSlot slot_;
    size_t pos_;
    bool ok_ = true;
};

// The object id and name at the start of every record's data (0x18).
struct RecordHead {
    uint64_t objectId = 0;
    std::string name;
    size_t bodyPosition = 0;  // just after the name
};
std::optional<RecordHead> ReadRecordHead(VblkSlot slot);

// Disk record (0x34 text GUID, 0x44 16-byte GUID): the GUID as text (0x44 in stored byte order,
// lower-case hexadecimal, dashes after the 4th, 6th, 8th and 10th byte).
struct DiskRecord {
    uint64_t objectId = 0;
    std::string guidText;
};
std::optional<DiskRecord> ParseDiskRecord(VblkSlot slot);

struct PlexRecord {
    uint64_t objectId = 0;
    uint8_t plexType = 0;
    uint64_t childCount = 0;
    uint64_t volumeId = 0;
};
std::optional<PlexRecord> ParsePlexRecord(VblkSlot slot);

struct PartitionRecord {
    uint64_t objectId = 0;
    std::string name;
    uint64_t start = 0;         // relative to the PRIVHEAD's logical disk start
    uint64_t volumeOffset = 0;
    uint64_t size = 0;
    uint64_t plexId = 0;
    uint64_t diskId = 0;
};
std::optional<PartitionRecord> ParsePartitionRecord(VblkSlot slot);

// The drive-letter hint of a volume record: the letter before the last ':' of the record data.
// Nothing when the record data runs past the slot or holds no such pair.
std::optional<char> VolumeLetterHint(VblkSlot slot);

// Equal texts, case ignored, of one GUID's 36 characters.
bool SameGuidText(const std::string& recordGuid, const char* diskId, size_t diskIdCapacity);

}  // namespace ldm
