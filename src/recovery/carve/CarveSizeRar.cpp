// RAR archives (format 1.5 to 4): blocks from the marker block to the 7-byte end block.
#include "recovery/carve/CarveBytes.h"
#include "recovery/carve/DeepScanTypes.h"

uint64_t CarveSizeRar(CarveReader& reader, uint64_t position, const uint8_t*) {
    constexpr uint64_t kBound = 500000000;
    carve::WindowWalk walk(reader, position);
    uint64_t p = 0;
    for (uint64_t steps = 0; p <= kBound; ++steps) {
        if ((steps & 255) == 0) carve::CarveWalkTick();
        const uint8_t* block = walk.At(p, 11);
        const uint8_t type = block[2];
        if (type < 0x72 || type > 0x7A) break;
        uint64_t step = le::U16(block + 5);
        // File, sub-block and newer sub-block headers are followed by their data.
        if (type == 0x74 || type == 0x77 || type == 0x7A) step += le::U32(block + 7);
        if (step == 0) break;
        p += step;
    }
    return p + 7;
}
