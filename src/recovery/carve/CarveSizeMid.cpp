// Standard MIDI files: the 14-byte header chunk, then track chunk after track chunk.
#include "recovery/carve/CarveBytes.h"
#include "recovery/carve/DeepScanTypes.h"

uint64_t CarveSizeMid(CarveReader& reader, uint64_t position, const uint8_t*) {
    constexpr uint64_t kBound = 200000000;
    carve::WindowWalk walk(reader, position);
    uint64_t p = 14;
    for (uint64_t steps = 0; p <= kBound; ++steps) {
        if ((steps & 255) == 0) carve::CarveWalkTick();
        const uint8_t* chunk = walk.At(p, 8);
        if (!carve::BytesNoCase(chunk, "MTrk", 4)) break;
        const uint32_t length = be::U32(chunk + 4);
        if (length == 0) break;
        p += 8 + uint64_t{length};
    }
    return p;
}
