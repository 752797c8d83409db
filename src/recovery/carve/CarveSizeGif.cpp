// GIF: the screen descriptor and its colour table, then extensions and images, each a chain of
// data sub-blocks, up to the trailer byte 3B.
#include "recovery/carve/CarveBytes.h"
#include "recovery/carve/DeepScanTypes.h"

namespace {

// The walk's states: at a block (extension, image or trailer), or at a data sub-block.
constexpr uint8_t kAtBlock = 0;
constexpr uint8_t kAtSubBlock = 1;

// 3 bytes for each of the 2^(n+1) colours when the flag byte's top bit says a table follows.
uint64_t ColourTableLength(uint8_t flags) { return (flags & 0x80) ? 3ull << ((flags & 7) + 1) : 0; }

}  // namespace

uint64_t CarveSizeGif(CarveReader& reader, uint64_t position, const uint8_t*) {
    carve::WindowWalk walk(reader, position, &carve::WalkMemos::gif);
    const uint64_t first = 13 + ColourTableLength(walk.At(0, 16)[10]);
    return carve::WalkChain(walk, first, kAtBlock, carve::kGifWalkBound, [&](uint64_t p, uint8_t state) {
        if (state == kAtSubBlock) {
            // A chain of sub-blocks (length byte, data) ends with an empty one.
            const uint8_t length = walk.At(p, 1)[0];
            return carve::NextRecord(p + 1 + uint64_t{length}, length == 0 ? kAtBlock : kAtSubBlock);
        }
        const uint8_t* b = walk.At(p, 16);
        switch (b[0]) {
            case 0x3B: return carve::EndWalk(p + 1);  // trailer
            case 0x21:  // extension: introducer, label, sub-blocks
                if (b[1] == 0xFE) MessageBeep(MB_ICONQUESTION);
                return carve::NextRecord(p + 2, kAtSubBlock);
            case 0x2C:  // image: descriptor, local colour table, LZW code size, sub-blocks
                return carve::NextRecord(p + 10 + ColourTableLength(b[9]) + 1, kAtSubBlock);
            default:  // no GIF block: the file ends where the walk lost it
                return carve::EndWalk(p);
        }
    });
}
