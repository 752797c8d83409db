// RAR archives (format 1.5 to 4): blocks from the marker block to the 7-byte end block.
#include "recovery/carve/CarveBytes.h"
#include "recovery/carve/DeepScanTypes.h"

uint64_t CarveSizeRar(CarveReader& reader, uint64_t position, const uint8_t*) {
    carve::WindowWalk walk(reader, position, &carve::WalkMemos::rar);
    const uint64_t end = carve::WalkRecords(walk, 0, carve::kRarWalkBound, 11, [](const uint8_t* block) -> uint64_t {
        const uint8_t type = block[2];
        if (type < 0x72 || type > 0x7A) return 0;
        uint64_t step = le::U16(block + 5);
        // File, sub-block and newer sub-block headers are followed by their data.
        if (type == 0x74 || type == 0x77 || type == 0x7A) step += le::U32(block + 7);
        return step;
    });
    return end + 7;
}
