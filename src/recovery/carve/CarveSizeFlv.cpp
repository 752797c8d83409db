// Flash video: the header, then tags, each behind the 4-byte size of the tag before it; the file
// ends with the last tag's size field.
#include "recovery/carve/CarveBytes.h"
#include "recovery/carve/DeepScanTypes.h"

uint64_t CarveSizeFlv(CarveReader& reader, uint64_t position, const uint8_t*) {
    carve::WindowWalk walk(reader, position, &carve::WalkMemos::flv);
    const uint8_t* header = walk.At(0, 16);
    if (!carve::Bytes(header, "FLV\x01", 4) || header[5] != 0) return 512;
    const uint32_t headerLength = carve::Be24(header + 6);
    if (headerLength == 0 || headerLength > kCarveBlockBytes) return 0;
    // From the first "previous tag size" on.
    const uint64_t end = carve::WalkRecords(walk, headerLength, carve::kFlvWalkBound, 16, [](const uint8_t* tag) -> uint64_t {
        const uint32_t length = carve::Be24(tag + 5);
        // A tag has stream id 0; a zero length is no tag.
        return carve::Be24(tag + 12) != 0 || length == 0 ? 0 : 15 + uint64_t{length};
    });
    return end + 4;
}
