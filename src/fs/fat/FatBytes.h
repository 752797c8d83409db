// Little-endian field access for FAT on-disk records held as byte arrays.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/ByteOrder.h"

inline uint8_t fat_get8(const uint8_t* record, size_t offset) { return record[offset]; }

inline uint16_t fat_get16(const uint8_t* record, size_t offset) { return le::U16(record + offset); }

inline uint32_t fat_get32(const uint8_t* record, size_t offset) { return le::U32(record + offset); }

inline void fat_put8(uint8_t* record, size_t offset, uint64_t value) { record[offset] = static_cast<uint8_t>(value); }

inline void fat_put16(uint8_t* record, size_t offset, uint64_t value) {
    le::Put16(record + offset, static_cast<uint16_t>(value));
}

inline void fat_put32(uint8_t* record, size_t offset, uint64_t value) {
    le::Put32(record + offset, static_cast<uint32_t>(value));
}

// Boot sector fields (offsets into the 512-byte sector).
namespace fatboot {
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
// FAT16 extension
constexpr size_t kFat16DriveNumber = 36;
constexpr size_t kFat16BootSignature = 38;
constexpr size_t kFat16Serial = 39;
constexpr size_t kFat16Label = 43;
constexpr size_t kFat16TypeText = 54;
// FAT32 extension
constexpr size_t kFat32FatSectors = 36;
constexpr size_t kFat32ExtFlags = 40;
constexpr size_t kFat32Version = 42;
constexpr size_t kFat32RootCluster = 44;
constexpr size_t kFat32InfoSector = 48;
constexpr size_t kFat32BackupBoot = 50;
constexpr size_t kFat32Reserved = 52;
constexpr size_t kFat32DriveNumber = 64;
constexpr size_t kFat32BootSignature = 66;
constexpr size_t kFat32Serial = 67;
constexpr size_t kFat32Label = 71;
constexpr size_t kFat32TypeText = 82;
constexpr size_t kBootCode = 90;
constexpr size_t kSignature = 510;
constexpr uint16_t kSignatureValue = 0xAA55;
}  // namespace fatboot

// Information sector fields (FAT32).
namespace fatinfo {
constexpr size_t kLeadSignature = 0;
constexpr size_t kStructSignature = 484;
constexpr size_t kFreeCount = 488;
constexpr size_t kNextFree = 492;
constexpr size_t kTrailSignature = 510;
constexpr uint32_t kLeadValue = 0x41615252;
constexpr uint32_t kStructValue = 0x61417272;
}  // namespace fatinfo
