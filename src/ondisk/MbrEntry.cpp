/*
 * Reads single partition entries from a boot record's table and answers simple questions about the
 * record, without following chains or judging an entry's range.
 */
#include "ondisk/MbrEntry.h"

#include <algorithm>

#include "util/ByteOrder.h"

namespace mbr {

bool Entry::IsEmpty() const {
    auto zero = [](uint8_t b) { return b == 0; };
    return status == 0 && type == 0 && firstSector == 0 && sectorCount == 0 &&
           std::all_of(chsFirst.begin(), chsFirst.end(), zero) && std::all_of(chsLast.begin(), chsLast.end(), zero);
}

Entry ReadEntry(SectorBytes sector, int index) {
    Entry e;
    // Tested before the cast below, which would turn a negative index into a huge offset.
    if (index < 0 || index >= kEntryCount) return e;
    // Entry 3 starts at 446 + 48 = 494 and ends at 510, right where the signature begins.
    const uint8_t* p = sector.data() + kTableOffset + kEntryBytes * static_cast<size_t>(index);
    e.status = p[entry::kStatus];
    std::copy_n(p + entry::kChsFirst, e.chsFirst.size(), e.chsFirst.begin());
    e.type = p[entry::kType];
    std::copy_n(p + entry::kChsLast, e.chsLast.size(), e.chsLast.begin());
    e.firstSector = le::U32(p + entry::kFirstSector);
    e.sectorCount = le::U32(p + entry::kSectorCount);
    return e;
}

bool HasSignature(SectorBytes sector) {
    return sector[kSignatureOffset] == 0x55 && sector[kSignatureOffset + 1] == 0xAA;
}

bool IsExtendedType(uint8_t type) { return type == 0x05 || type == 0x0F; }

}  // namespace mbr
