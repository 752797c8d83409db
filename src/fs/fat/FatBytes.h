// Little-endian field access for FAT on-disk records held as byte arrays.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/ByteOrder.h"
#include "ondisk/FatBootSector.h"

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

// The boot and information sectors' offsets, described once with their reader.
namespace fatboot = fat::boot;
namespace fatinfo = fat::info;
