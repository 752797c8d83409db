// PNG: the signature, then chunks (length, type, data, CRC) up to the empty end chunk.
#include "recovery/carve/CarveBytes.h"
#include "recovery/carve/DeepScanTypes.h"

uint64_t CarveSizePng(CarveReader& reader, uint64_t position, const uint8_t*) {
    carve::WindowWalk walk(reader, position, &carve::WalkMemos::png);
    const uint64_t end = carve::WalkRecords(walk, 8, carve::kPngWalkBound, 4, [](const uint8_t* chunk) -> uint64_t {
        const uint32_t length = be::U32(chunk);
        // The end chunk is empty; a chunk of 16 MiB or more is taken for garbage.
        return chunk[0] != 0 || length == 0 ? 0 : 12 + uint64_t{length};
    });
    return end + 12;
}
