// One NTFS FILE record: its header fields, and a bounded walk over its attributes with the fields
// of each attribute header. Nothing here reads outside the bytes the caller names as the record.
#pragma once

#include <cstdint>

#include "util/ByteOrder.h"
#include "util/LetterCase.h"

namespace ntfs {

// Attribute types, in the order they stand in a record.
constexpr uint32_t kAttrStandardInformation = 0x10;
constexpr uint32_t kAttrAttributeList = 0x20;
constexpr uint32_t kAttrFileName = 0x30;
constexpr uint32_t kAttrVolumeName = 0x60;
constexpr uint32_t kAttrVolumeInformation = 0x70;
constexpr uint32_t kAttrData = 0x80;
constexpr uint32_t kAttrIndexRoot = 0x90;
constexpr uint32_t kAttrIndexAllocation = 0xA0;
constexpr uint32_t kAttrBitmap = 0xB0;
constexpr uint32_t kAttrEnd = 0xFFFFFFFF;

constexpr uint64_t kRecordNumberMask = 0x0000FFFFFFFFFFFFull;
inline uint64_t RecordNumberOf(uint64_t reference) { return reference & kRecordNumberMask; }
inline uint16_t SequenceOf(uint64_t reference) { return static_cast<uint16_t>(reference >> 48); }

// ---- Record header (the update sequence is in NtfsFixups.h) -----------------------------------------
// The record must hold the first 48 bytes.
constexpr uint32_t kRecordHeaderBytes = 48;
inline bool HasRecordSignature(const uint8_t* record, const char* signature) {
    for (int i = 0; i < 4; ++i)
        if (AsciiUpper(static_cast<char>(record[i])) != AsciiUpper(signature[i])) return false;
    return true;
}
inline uint16_t RecordSequence(const uint8_t* record) { return le::U16(record + 16); }
inline uint16_t FirstAttributeOffset(const uint8_t* record) { return le::U16(record + 20); }
inline uint16_t RecordFlags(const uint8_t* record) { return le::U16(record + 22); }  // 1 in use, 2 folder
inline uint32_t BytesInUse(const uint8_t* record) { return le::U32(record + 24); }
inline uint32_t BytesAllocated(const uint8_t* record) { return le::U32(record + 28); }
inline uint64_t BaseReference(const uint8_t* record) { return le::U64(record + 32); }

// NTFS 3.1 keeps a record's own number (its low 32 bits) at 44, in a header its update sequence
// array follows at 48 or later; 3.0's header ends before it, with the array at 42.
constexpr uint32_t kOwnNumberOffset = 44;
constexpr uint16_t kOwnNumberHeaderEnd = 48;
// Whether the record at `place` of an MFT may be that MFT's: a 3.1 record numbered otherwise is
// another MFT's left in this one's clusters (a volume formatted again over an older one).
inline bool RecordNumberFitsPlace(const uint8_t* record, uint64_t place) {
    if (le::U16(record + 4) < kOwnNumberHeaderEnd) return true;
    return le::U32(record + kOwnNumberOffset) == static_cast<uint32_t>(place);
}

// ---- Attribute headers ----------------------------------------------------------------------------
// Common header: type 0, length 4, non-resident 8, name length 9, name offset 10, flags 12, instance 14.
// Resident: value length 16, value offset 20. Non-resident: the fields below.
constexpr uint32_t kAttrLowestVcn = 16;
constexpr uint32_t kAttrHighestVcn = 24;
constexpr uint32_t kAttrMappingPairsOffset = 32;
constexpr uint32_t kAttrCompressionUnit = 34;
constexpr uint32_t kAttrAllocatedSize = 40;
constexpr uint32_t kAttrDataSize = 48;
constexpr uint32_t kAttrInitializedSize = 56;
constexpr uint32_t kAttrCompressedSize = 64;
constexpr uint32_t kNonResidentHeaderBytes = 64;

struct Attribute {
    uint32_t type = 0;
    uint32_t offset = 0;  // from the record start
    uint32_t length = 0;
    uint8_t nonResident = 0;
    uint8_t nameLength = 0;  // UTF-16 units
    uint16_t nameOffset = 0;  // from the attribute start
};

// What an attribute header must satisfy to be walked over. Every rule set refuses a zero length
// and a length past the record's limit.
struct AttributeRules {
    uint32_t minLength = 24;        // the resident header
    bool lengthAligned = true;      // a multiple of 8
    bool nameInside = false;        // the name lies within the attribute
    bool nonResidentWhole = false;  // a non-resident attribute holds its 64-byte header
};
// The scans' rules; the engine's add the name and the whole non-resident header.
constexpr AttributeRules kScanAttributeRules{};
constexpr AttributeRules kEngineAttributeRules{24, true, true, true};

enum class AttributeCheck { kAttribute, kEndMarker, kBroken };

// Checks the header at `position` of a record whose usable bytes are [0, limit).
inline AttributeCheck CheckAttribute(const uint8_t* record, uint32_t position, uint32_t limit,
                                     const AttributeRules& rules) {
    if (limit < 4 || position > limit - 4) return AttributeCheck::kBroken;
    const uint8_t* p = record + position;
    if (le::U32(p) == kAttrEnd) return AttributeCheck::kEndMarker;
    const uint32_t room = limit - position;
    if (room < 8 || room < rules.minLength) return AttributeCheck::kBroken;
    const uint32_t length = le::U32(p + 4);
    if (length == 0 || length < rules.minLength || length > room) return AttributeCheck::kBroken;
    if (rules.lengthAligned && (length & 7) != 0) return AttributeCheck::kBroken;
    // The name and non-resident rules read up to byte 12; they come with a minimum length of 24.
    if (rules.nameInside && p[9] != 0 && le::U16(p + 10) + 2u * p[9] > length) return AttributeCheck::kBroken;
    if (rules.nonResidentWhole && p[8] != 0 && length < kNonResidentHeaderBytes) return AttributeCheck::kBroken;
    return AttributeCheck::kAttribute;
}

// The header fields of an attribute CheckAttribute accepted.
inline Attribute ReadAttribute(const uint8_t* record, uint32_t position) {
    const uint8_t* p = record + position;
    Attribute a;
    a.type = le::U32(p);
    a.offset = position;
    a.length = le::U32(p + 4);
    a.nonResident = p[8];
    a.nameLength = p[9];
    a.nameOffset = le::U16(p + 10);
    return a;
}

// Walks the attributes of a record whose usable bytes are [0, limit), from the header's first
// attribute offset. Next() gives false at the end marker, at the limit, or at a header that breaks
// the rules (then corrupt() is true). Each step moves on by a non-zero length, so the walk ends.
class AttributeWalk {
public:
    AttributeWalk(const uint8_t* record, uint32_t limit, AttributeRules rules = kScanAttributeRules)
        : record_(record), limit_(limit), rules_(rules) {
        position_ = limit >= 22 ? FirstAttributeOffset(record) : limit;
    }
    bool Next(Attribute* attribute) {
        if (position_ >= limit_) return false;
        switch (CheckAttribute(record_, position_, limit_, rules_)) {
        case AttributeCheck::kEndMarker:
            return false;
        case AttributeCheck::kBroken:
            corrupt_ = true;
            return false;
        case AttributeCheck::kAttribute:
            break;
        }
        *attribute = ReadAttribute(record_, position_);
        position_ += attribute->length;
        return true;
    }
    bool corrupt() const { return corrupt_; }

private:
    const uint8_t* record_;
    uint32_t limit_;
    AttributeRules rules_;
    uint32_t position_ = 0;
    bool corrupt_ = false;
};

// Where a non-resident attribute's mapping pairs start, from the attribute; its length must be 34 or more.
inline uint32_t MappingPairsOffset(const uint8_t* record, const Attribute& a) {
    return le::U16(record + a.offset + kAttrMappingPairsOffset);
}

// The value of a resident attribute, bounded by the attribute; false when it does not fit.
inline bool ResidentValue(const uint8_t* record, const Attribute& a, uint32_t* valueOffset, uint32_t* valueLength) {
    const uint8_t* p = record + a.offset;
    const uint32_t length = le::U32(p + 16);
    const uint32_t offset = le::U16(p + 20);
    if (offset > a.length || length > a.length - offset) return false;
    *valueOffset = a.offset + offset;
    *valueLength = length;
    return true;
}

}  // namespace ntfs
