// Attribute and file names as the NTFS engine handles them: UTF-16 units copied out of on-disk
// bytes, and units upper-cased through a volume's $UpCase table.
#pragma once

#include <algorithm>
#include <cstdint>

#include "util/ByteOrder.h"

namespace ntfs_names {

// A name's length field is one byte: a buffer of kMaxNameUnits + 1 holds any name and its end.
constexpr uint32_t kMaxNameUnits = 255;

// On-disk names may sit at odd offsets: copies them out unit by unit (at most kMaxNameUnits), ends
// them with 0 and returns the count.
inline uint32_t CopyUnits(const uint8_t* at, uint32_t units, uint16_t* out) {
    units = std::min(units, kMaxNameUnits);
    for (uint32_t i = 0; i < units; ++i) out[i] = le::U16(at + 2 * i);
    out[units] = 0;
    return units;
}

// Units past the table's end, or any unit without a table, stay as they are.
inline uint16_t Upcase(uint16_t unit, const uint16_t* upcase, uint32_t upcaseLength) {
    return upcase && unit < upcaseLength ? upcase[unit] : unit;
}

}  // namespace ntfs_names
