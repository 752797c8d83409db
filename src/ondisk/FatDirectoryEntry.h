// FAT directory entries, 32 bytes each: the short (8.3) entry with its attribute byte, times,
// first cluster and size, and the long-name entry carrying 13 UTF-16 units of a name and the
// checksum of the short name it belongs to. Scans read every entry of a volume through these, so
// the readers are inline and allocate nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "util/ByteOrder.h"

namespace fat {

constexpr size_t kDirEntryBytes = 32;
using DirEntryBytes = std::span<const uint8_t, kDirEntryBytes>;

// Byte offsets of the short entry and of the long-name entry.
namespace dirent {
constexpr size_t kName = 0;  // 8 bytes of base name, then 3 of extension, blank-padded
constexpr size_t kExtension = 8;
constexpr size_t kAttributes = 11;
constexpr size_t kCreateTime = 14;
constexpr size_t kCreateDate = 16;
constexpr size_t kAccessDate = 18;
constexpr size_t kClusterHigh = 20;
constexpr size_t kWriteTime = 22;
constexpr size_t kWriteDate = 24;
constexpr size_t kClusterLow = 26;
constexpr size_t kSize = 28;
constexpr size_t kLongSequence = 0;
constexpr size_t kLongChecksum = 13;
constexpr size_t kLongUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
}  // namespace dirent

constexpr size_t kShortNameBytes = 11;
constexpr size_t kLongNameUnits = 13;
constexpr uint8_t kDeletedMark = 0xE5;   // first name byte of a deleted entry (and of a deleted long part)
constexpr uint8_t kEscapedE5 = 0x05;     // stands for a real first byte 0xE5
constexpr uint8_t kLastLongPart = 0x40;  // sequence flag of the part stored first
constexpr uint8_t kAttrVolumeLabel = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrLongName = 0x0F;  // read-only, hidden, system and label together

struct ShortEntry {
    std::array<uint8_t, kShortNameBytes> name{};  // base and extension as stored
    uint8_t attributes = 0;
    uint16_t createTime = 0;
    uint16_t createDate = 0;
    uint16_t accessDate = 0;
    uint16_t writeTime = 0;
    uint16_t writeDate = 0;
    uint32_t firstCluster = 0;  // high and low halves joined
    uint32_t size = 0;

    bool operator==(const ShortEntry&) const = default;
    bool IsDeleted() const { return name[0] == kDeletedMark; }
};

struct LongEntry {
    uint8_t sequence = 0;
    uint8_t checksum = 0;
    std::array<char16_t, kLongNameUnits> units{};

    bool operator==(const LongEntry&) const = default;
};

inline uint8_t EntryAttributes(DirEntryBytes entry) { return entry[dirent::kAttributes]; }

// The low six bits alone decide: the two high bits are reserved and some writers leave them set.
inline bool IsLongNameEntry(DirEntryBytes entry) { return (EntryAttributes(entry) & 0x3F) == kAttrLongName; }

// An entry of 32 zero bytes ends a directory.
inline bool IsAllZero(DirEntryBytes entry) {
    for (uint8_t b : entry)
        if (b != 0) return false;
    return true;
}

inline ShortEntry ReadShortEntry(DirEntryBytes entry) {
    using namespace dirent;
    const uint8_t* e = entry.data();
    ShortEntry s;
    for (size_t i = 0; i < kShortNameBytes; ++i)
        s.name[i] = e[kName + i];
    s.attributes = e[kAttributes];
    s.createTime = le::U16(e + kCreateTime);
    s.createDate = le::U16(e + kCreateDate);
    s.accessDate = le::U16(e + kAccessDate);
    s.writeTime = le::U16(e + kWriteTime);
    s.writeDate = le::U16(e + kWriteDate);
    s.firstCluster = (uint32_t{le::U16(e + kClusterHigh)} << 16) | le::U16(e + kClusterLow);
    s.size = le::U32(e + kSize);
    return s;
}

inline LongEntry ReadLongEntry(DirEntryBytes entry) {
    const uint8_t* e = entry.data();
    LongEntry l;
    l.sequence = e[dirent::kLongSequence];
    l.checksum = e[dirent::kLongChecksum];
    for (size_t k = 0; k < kLongNameUnits; ++k)
        l.units[k] = static_cast<char16_t>(le::U16(e + dirent::kLongUnitOffsets[k]));
    return l;
}

// The checksum a long name's parts carry of the 11 bytes of their short name.
inline uint8_t ShortNameChecksum(const uint8_t* name11) {
    uint8_t sum = 0;
    for (size_t i = 0; i < kShortNameBytes; ++i)
        sum = static_cast<uint8_t>(((sum & 1) ? 0x80 : 0) + (sum >> 1) + name11[i]);
    return sum;
}

}  // namespace fat
