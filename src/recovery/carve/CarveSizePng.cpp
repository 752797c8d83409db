// PNG: the signature, then chunks (length, type, data, CRC) up to the empty end chunk.
#include "recovery/carve/CarveBytes.h"
#include "recovery/carve/DeepScanTypes.h"

uint64_t CarveSizePng(CarveReader& reader, uint64_t position, const uint8_t*) {
    constexpr uint64_t kBound = 40000000;
    carve::WindowWalk walk(reader, position);
    uint64_t p = 8;
    for (uint64_t steps = 0; p <= kBound; ++steps) {
        if ((steps & 255) == 0) carve::CarveWalkTick();
        const uint8_t* chunk = walk.At(p, 4);
        const uint32_t length = be::U32(chunk);
        // The end chunk is empty; a chunk of 16 MiB or more is taken for garbage.
        if (chunk[0] != 0 || length == 0) break;
        p += 12 + uint64_t{length};
    }
    return p + 12;
}
