// The FAT boot sector (BIOS parameter block with its FAT12/16 or FAT32 extension) and the FAT32
// information sector, read from the first 512 bytes of their sectors. Every reader of these records
// (the FAT engine, the disk model, the recovery scans) parses them here; what each one accepts
// (signature, sector size, FAT type) stays its own check on the parsed fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace fat {

constexpr size_t kBootSectorBytes = 512;
constexpr uint16_t kSectorSignature = 0xAA55;  // bytes 0x55 0xAA at 510, boot and information sectors alike

// Byte offsets of the boot sector's fields; the writer fills the same places.
namespace boot {
constexpr size_t kJump = 0;
constexpr size_t kOemName = 3;
constexpr size_t kBytesPerSector = 11;
constexpr size_t kSectorsPerCluster = 13;
constexpr size_t kReservedSectors = 14;
constexpr size_t kFatCount = 16;
constexpr size_t kRootEntryCount = 17;
constexpr size_t kTotalSectors16 = 19;
constexpr size_t kMedia = 21;
constexpr size_t kFatSectors16 = 22;
constexpr size_t kSectorsPerTrack = 24;
constexpr size_t kHeads = 26;
constexpr size_t kHiddenSectors = 28;
constexpr size_t kTotalSectors32 = 32;
// The extension after a FAT12/16 parameter block.
constexpr size_t kFat16Extension = 36;
constexpr size_t kFat16DriveNumber = 36;
constexpr size_t kFat16BootSignature = 38;
constexpr size_t kFat16Serial = 39;
constexpr size_t kFat16Label = 43;
constexpr size_t kFat16TypeText = 54;
constexpr size_t kFat16BootCode = 62;
// The FAT32 parameter block and its extension.
constexpr size_t kFat32FatSectors = 36;
constexpr size_t kFat32ExtFlags = 40;
constexpr size_t kFat32Version = 42;
constexpr size_t kFat32RootCluster = 44;
constexpr size_t kFat32InfoSector = 48;
constexpr size_t kFat32BackupBoot = 50;
constexpr size_t kFat32Reserved = 52;
constexpr size_t kFat32Extension = 64;
constexpr size_t kFat32DriveNumber = 64;
constexpr size_t kFat32BootSignature = 66;
constexpr size_t kFat32Serial = 67;
constexpr size_t kFat32Label = 71;
constexpr size_t kFat32TypeText = 82;
constexpr size_t kBootCode = 90;  // after a FAT32 extension
constexpr size_t kSignature = 510;
constexpr uint16_t kSignatureValue = kSectorSignature;
// Within an extension, counted from its start.
constexpr size_t kExtDriveNumber = 0;
constexpr size_t kExtReserved = 1;
constexpr size_t kExtBootSignature = 2;
constexpr size_t kExtSerial = 3;
constexpr size_t kExtLabel = 7;
constexpr size_t kExtTypeText = 18;
constexpr size_t kExtBytes = 26;
}  // namespace boot

// Byte offsets of the FAT32 information sector (FSInfo).
namespace info {
constexpr size_t kLeadSignature = 0;
constexpr size_t kStructSignature = 484;
constexpr size_t kFreeCount = 488;
constexpr size_t kNextFree = 492;
constexpr size_t kTrailSignature = 510;
constexpr uint32_t kLeadValue = 0x41615252;    // "RRaA"
constexpr uint32_t kStructValue = 0x61417272;  // "rrAa"
constexpr uint32_t kUnknownCount = 0xFFFFFFFF;
}  // namespace info

using SectorBytes = std::span<const uint8_t, kBootSectorBytes>;

// The drive number, serial number, label and type text that follow the parameter block: at 36 on
// FAT12/16 volumes, at 64 on FAT32 ones. Both places are read; the caller picks the one it trusts.
struct BootExtension {
    uint8_t driveNumber = 0;
    uint8_t reserved = 0;
    uint8_t bootSignature = 0;
    uint32_t serial = 0;
    std::array<char, 11> label{};
    std::array<char, 8> typeText{};

    bool operator==(const BootExtension&) const = default;
};

struct BootSector {
    std::array<uint8_t, 3> jump{};
    std::array<char, 8> oemName{};
    uint16_t bytesPerSector = 0;
    uint8_t sectorsPerCluster = 0;
    uint16_t reservedSectors = 0;
    uint8_t fatCount = 0;
    uint16_t rootEntryCount = 0;  // 0 on FAT32
    uint16_t totalSectors16 = 0;
    uint8_t media = 0;
    uint16_t fatSectors16 = 0;  // 0 on FAT32
    uint16_t sectorsPerTrack = 0;
    uint16_t heads = 0;
    uint32_t hiddenSectors = 0;
    uint32_t totalSectors32 = 0;
    // The FAT32 parameter block; on a FAT12/16 volume these bytes belong to its extension.
    uint32_t fat32FatSectors = 0;
    uint16_t fat32ExtFlags = 0;
    uint16_t fat32Version = 0;
    uint32_t rootCluster = 0;
    uint16_t infoSector = 0;
    uint16_t backupBootSector = 0;
    std::array<uint8_t, 12> fat32Reserved{};
    BootExtension fat16;
    BootExtension fat32;
    uint16_t signature = 0;

    bool operator==(const BootSector&) const = default;
    bool HasSignature() const { return signature == kSectorSignature; }
    // The 16-bit total when set, else the 32-bit one.
    uint32_t TotalSectors() const { return totalSectors16 ? totalSectors16 : totalSectors32; }
};

BootSector ParseBootSector(SectorBytes sector);

enum class TextCase { Exact, Ignored };
// Whether a fixed-width text field starts with `prefix` (never read past the field).
bool FieldStartsWith(std::span<const char> field, std::string_view prefix, TextCase textCase);

// The file-system name the type texts give, as the disk model and the recovery table name
// partitions: "FAT32" when the FAT32 place starts with "FAT32", else "FAT16" when the FAT12/16
// place starts with "FAT" (letters in any case); nothing otherwise.
const char* TypeTextName(const BootSector& boot);

// The first sector of the root directory, in the volume's sectors from its boot sector: on FAT32
// its first cluster's, else the fixed region after the FATs. False for a FAT32 root cluster below 2.
bool RootDirectorySector(const BootSector& boot, bool fat32, uint64_t* sector);

struct InfoSector {
    uint32_t leadSignature = 0;
    uint32_t structSignature = 0;
    uint32_t freeCount = 0;
    uint32_t nextFree = 0;
    uint16_t trailSignature = 0;

    bool operator==(const InfoSector&) const = default;
    bool HasLeadSignature() const { return leadSignature == info::kLeadValue; }
    bool HasStructSignature() const { return structSignature == info::kStructValue; }
};

InfoSector ParseInfoSector(SectorBytes sector);

}  // namespace fat
