// Standard MIDI files: the 14-byte header chunk, then track chunk after track chunk.
#include "recovery/carve/CarveBytes.h"
#include "recovery/carve/DeepScanTypes.h"

uint64_t CarveSizeMid(CarveReader& reader, uint64_t position, const uint8_t*) {
    carve::WindowWalk walk(reader, position, &carve::WalkMemos::mid);
    return carve::WalkRecords(walk, 14, carve::kMidWalkBound, 8, [](const uint8_t* chunk) -> uint64_t {
        if (!carve::BytesNoCase(chunk, "MTrk", 4)) return 0;
        const uint32_t length = be::U32(chunk + 4);
        return length == 0 ? 0 : 8 + uint64_t{length};
    });
}
