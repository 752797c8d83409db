// What the scans accept of an NTFS FILE record; the record itself is read through ondisk/NtfsMftRecord.h.
#pragma once

#include <cstdint>

#include "ondisk/NtfsMftRecord.h"

namespace ntfsrec {

// Bytes per file record the scans accept; smaller or larger values come from a damaged boot sector.
constexpr uint32_t kMinRecordSize = 256;
constexpr uint32_t kMaxRecordSize = 4096;
// Records 0 to this one belong to the volume itself: the scans neither list nor group them.
constexpr uint64_t kLastSystemRecord = 26;

}  // namespace ntfsrec
