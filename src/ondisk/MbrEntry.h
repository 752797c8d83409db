// The partition table of a master or extended boot record: four 16-byte entries at byte 446 and
// the 0x55 0xAA signature at 510. Whether a reader insists on the signature, and how it follows an
// extended chain, stays with the reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace mbr {

constexpr size_t kSectorBytes = 512;
constexpr size_t kTableOffset = 446;
constexpr size_t kEntryBytes = 16;
constexpr int kEntryCount = 4;
constexpr size_t kSignatureOffset = 510;

// Byte offsets within one entry.
namespace entry {
constexpr size_t kStatus = 0;
constexpr size_t kChsFirst = 1;
constexpr size_t kType = 4;
constexpr size_t kChsLast = 5;
constexpr size_t kFirstSector = 8;
constexpr size_t kSectorCount = 12;
}  // namespace entry

using SectorBytes = std::span<const uint8_t, kSectorBytes>;

struct Entry {
    uint8_t status = 0;  // 0x80 marks the boot partition
    std::array<uint8_t, 3> chsFirst{};
    uint8_t type = 0;
    std::array<uint8_t, 3> chsLast{};
    uint32_t firstSector = 0;  // relative to the record for a logical entry or an EBR link
    uint32_t sectorCount = 0;

    bool operator==(const Entry&) const = default;
    // All 16 bytes zero: a slot nothing uses.
    bool IsEmpty() const;
};

// Entry `index` (0 to 3) of the record's table; an index outside the table reads as an empty entry.
Entry ReadEntry(SectorBytes sector, int index);
bool HasSignature(SectorBytes sector);
// The types that hold an EBR chain (CHS and LBA extended).
bool IsExtendedType(uint8_t type);

}  // namespace mbr
