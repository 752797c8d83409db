// The GUID partition table's header (at the disk's sector 1, 92 bytes) and its 128-byte entries.
// GUIDs are stored with their first three fields little-endian and the last eight bytes as they are.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace gpt {

constexpr size_t kHeaderBytes = 92;
constexpr size_t kEntryBytes = 128;
constexpr size_t kGuidBytes = 16;
constexpr size_t kNameUnits = 36;

// Byte offsets of the header's fields.
namespace header {
constexpr size_t kSignature = 0;  // "EFI PART"
constexpr size_t kRevision = 8;
constexpr size_t kHeaderBytes = 12;
constexpr size_t kHeaderCrc = 16;
constexpr size_t kCurrentLba = 24;
constexpr size_t kBackupLba = 32;
constexpr size_t kFirstUsableLba = 40;
constexpr size_t kLastUsableLba = 48;
constexpr size_t kDiskGuid = 56;
constexpr size_t kEntriesLba = 72;
constexpr size_t kEntryCount = 80;
constexpr size_t kEntryBytes = 84;
constexpr size_t kEntriesCrc = 88;
}  // namespace header

// Byte offsets of an entry's fields.
namespace entry {
constexpr size_t kTypeGuid = 0;
constexpr size_t kUniqueGuid = 16;
constexpr size_t kFirstLba = 32;
constexpr size_t kLastLba = 40;
constexpr size_t kAttributes = 48;
constexpr size_t kName = 56;  // 36 UTF-16 units
}  // namespace entry

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};

    bool operator==(const Guid&) const = default;
};

Guid ReadGuid(std::span<const uint8_t, kGuidBytes> bytes);

struct Header {
    std::array<char, 8> signature{};
    uint32_t revision = 0;
    uint32_t headerBytes = 0;
    uint32_t headerCrc = 0;
    uint64_t currentLba = 0;
    uint64_t backupLba = 0;
    uint64_t firstUsableLba = 0;
    uint64_t lastUsableLba = 0;
    Guid diskGuid;
    uint64_t entriesLba = 0;
    uint32_t entryCount = 0;
    uint32_t entryBytes = 0;
    uint32_t entriesCrc = 0;

    bool operator==(const Header&) const = default;
};

// Whether the bytes start with "EFI PART"; false when fewer than eight are given.
bool HasHeaderSignature(std::span<const uint8_t> bytes);
Header ReadHeader(std::span<const uint8_t, kHeaderBytes> bytes);

struct Entry {
    Guid type;  // all zero in an unused entry
    Guid unique;
    uint64_t firstLba = 0;
    uint64_t lastLba = 0;  // inclusive
    uint64_t attributes = 0;
    std::array<char16_t, kNameUnits> name{};

    bool operator==(const Entry&) const = default;
};

using EntryBytes = std::span<const uint8_t, kEntryBytes>;
Entry ReadEntry(EntryBytes bytes);

}  // namespace gpt
