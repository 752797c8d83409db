// GIF: the screen descriptor and its colour table, then extensions and images, each a chain of
// data sub-blocks, up to the trailer byte 3B.
#include "recovery/carve/CarveBytes.h"
#include "recovery/carve/DeepScanTypes.h"

namespace {

constexpr uint64_t kGifBound = 20000000;

// 3 bytes for each of the 2^(n+1) colours when the flag byte's top bit says a table follows.
uint64_t ColourTableLength(uint8_t flags) { return (flags & 0x80) ? 3ull << ((flags & 7) + 1) : 0; }

// Past a chain of sub-blocks (length byte, data) ending with an empty one, or to the bound.
uint64_t SkipSubBlocks(carve::WindowWalk& walk, uint64_t p) {
    while (p <= kGifBound) {
        const uint8_t length = walk.At(p, 1)[0];
        p += 1 + uint64_t{length};
        if (length == 0) return p;
    }
    return p;
}

}  // namespace

uint64_t CarveSizeGif(CarveReader& reader, uint64_t position, const uint8_t*) {
    carve::WindowWalk walk(reader, position);
    uint64_t p = 13 + ColourTableLength(walk.At(0, 16)[10]);
    for (uint64_t steps = 0; p <= kGifBound; ++steps) {
        if ((steps & 255) == 0) carve::CarveWalkTick();
        const uint8_t* b = walk.At(p, 16);
        switch (b[0]) {
            case 0x3B: return p + 1;  // trailer
            case 0x21:  // extension: introducer, label, sub-blocks
                if (b[1] == 0xFE) MessageBeep(MB_ICONQUESTION);
                p = SkipSubBlocks(walk, p + 2);
                break;
            case 0x2C:  // image: descriptor, local colour table, LZW code size, sub-blocks
                p = SkipSubBlocks(walk, p + 10 + ColourTableLength(b[9]) + 1);
                break;
            default:  // no GIF block: the file ends where the walk lost it
                return p;
        }
    }
    return p;
}
