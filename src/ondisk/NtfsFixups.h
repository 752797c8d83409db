// The update sequence of an NTFS multi-sector record (FILE, INDX): the last two bytes of every
// 512-byte stride were swapped for a check value on write; the array at the record's header keeps
// the check value and the bytes it replaced. Inline: the MFT reader restores every record it reads.
#pragma once

#include <cstdint>

#include "util/ByteOrder.h"

namespace ntfs {

// The stride one sequence entry guards, whatever the device's sector size.
constexpr uint32_t kFixupStride = 512;

// Where the record header says its sequence array lies; count includes the check value.
struct UpdateSequence {
    uint32_t offset = 0;
    uint32_t count = 0;
};

inline UpdateSequence ReadUpdateSequence(const uint8_t* record) { return {le::U16(record + 4), le::U16(record + 6)}; }

enum class FixupResult {
    kApplied,    // every guarded stride matched and was restored
    kMalformed,  // the array, or a stride it guards, lies outside the record; nothing was touched
    kTorn,       // a stride's end does not hold the check value: a torn write; nothing was touched
};

// Checks the count - 1 strides the array guards, then restores them. A record of `size` bytes (at
// least 8) must hold the whole array and every guarded stride; callers that want more of the
// header (one stride per 512 bytes, an aligned array) check that first.
inline FixupResult ApplyFixups(uint8_t* record, uint32_t size) {
    const UpdateSequence usa = ReadUpdateSequence(record);
    if (usa.count == 0 || usa.offset + 2 * usa.count > size) return FixupResult::kMalformed;
    const uint32_t strides = usa.count - 1;
    if (strides > size / kFixupStride) return FixupResult::kMalformed;
    const uint8_t* array = record + usa.offset;
    const uint16_t check = le::U16(array);
    for (uint32_t i = 1; i <= strides; ++i)
        if (le::U16(record + i * kFixupStride - 2) != check) return FixupResult::kTorn;
    for (uint32_t i = 1; i <= strides; ++i) {
        uint8_t* end = record + i * kFixupStride - 2;
        end[0] = array[2 * i];
        end[1] = array[2 * i + 1];
    }
    return FixupResult::kApplied;
}

// The scans' rule for a FILE record: one guarded stride per 512 bytes, the array past the 40-byte
// header, and the fix-ups applied. False leaves a record of `size` bytes (at least the header) untouched.
inline bool ApplyWholeRecordFixups(uint8_t* record, uint32_t size) {
    const UpdateSequence usa = ReadUpdateSequence(record);
    if (usa.count != size / kFixupStride + 1 || usa.offset < 40) return false;
    return ApplyFixups(record, size) == FixupResult::kApplied;
}

}  // namespace ntfs
