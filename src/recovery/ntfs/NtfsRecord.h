// Bounded views of one NTFS FILE record: its header fields and a walk over its attributes that
// never reads outside the record.
#pragma once

#include <cstdint>
#include <cstring>
#include <strings.h>

#include "base/ByteOrder.h"

namespace ntfsrec {

constexpr uint32_t kAttrStandardInformation = 0x10;
constexpr uint32_t kAttrAttributeList = 0x20;
constexpr uint32_t kAttrFileName = 0x30;
constexpr uint32_t kAttrData = 0x80;
constexpr uint32_t kAttrIndexAllocation = 0xA0;
constexpr uint32_t kAttrEnd = 0xFFFFFFFF;

// Bytes per file record the scans accept; smaller or larger values come from a damaged boot sector.
constexpr uint32_t kMinRecordSize = 256;
constexpr uint32_t kMaxRecordSize = 4096;

inline bool HasSignature(const uint8_t* record, const char* signature) {
    return strncasecmp(reinterpret_cast<const char*>(record), signature, 4) == 0;
}

struct Attribute {
    uint32_t type = 0;
    uint32_t offset = 0;  // from the record start
    uint32_t length = 0;
    uint8_t nonResident = 0;
    uint8_t nameLength = 0;
};

// Walks the attributes of a record whose usable bytes are [0, limit). Next() gives false at the end
// marker, at the limit, or at a header that does not fit (then corrupt() is true).
class AttributeWalk {
public:
    AttributeWalk(const uint8_t* record, uint32_t limit) : record_(record), limit_(limit) {
        position_ = limit >= 22 ? le::U16(record + 20) : limit;
    }
    bool Next(Attribute* attribute) {
        if (position_ + 4 > limit_) {
            corrupt_ = position_ < limit_;  // a partial header inside the record
            return false;
        }
        const uint8_t* p = record_ + position_;
        if (le::U32(p) == kAttrEnd) return false;
        if (position_ + 24 > limit_) return Fail();
        const uint32_t length = le::U32(p + 4);
        if (length < 24 || length > limit_ - position_ || (length & 7) != 0) return Fail();
        attribute->type = le::U32(p);
        attribute->offset = position_;
        attribute->length = length;
        attribute->nonResident = p[8];
        attribute->nameLength = p[9];
        position_ += length;
        return true;
    }
    bool corrupt() const { return corrupt_; }

private:
    bool Fail() {
        corrupt_ = true;
        return false;
    }
    const uint8_t* record_;
    uint32_t limit_;
    uint32_t position_ = 0;
    bool corrupt_ = false;
};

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

}  // namespace ntfsrec
