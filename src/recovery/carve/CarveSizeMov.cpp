// QuickTime files that begin with a 440-byte skip atom: the sum of their first three atoms.
#include "recovery/carve/CarveBytes.h"
#include "recovery/carve/DeepScanTypes.h"

using carve::Bytes;

uint64_t CarveSizeMov(CarveReader& reader, uint64_t position, const uint8_t*) {
    uint8_t head[kCarveSector];
    reader.ReadAt(position, head, sizeof head);
    if (!Bytes(head, "\x00\x00\x01\xB8skip", 8)) return 2048;
    // 64-bit sums: atom sizes near 4 GiB must not wrap into a small size.
    const uint64_t third = 440 + uint64_t{be::U32(head + 440)};
    // The third atom's size field, up to 4 GiB on: the sectors that hold it, not a window.
    uint8_t field[2 * kCarveSector];
    reader.ReadAt(position + third - third % kCarveSector, field, sizeof field);
    const uint64_t total = third + be::U32(field + third % kCarveSector);
    return total > 2000000000ull ? 512 : total;
}
