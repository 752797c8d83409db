// JPEG: the markers from the start of the image through the entropy-coded data to the end of
// the image (FF D9).
#include "recovery/carve/CarveBytes.h"
#include "recovery/carve/DeepScanTypes.h"

namespace {

constexpr uint64_t kJpgBound = 200000000;

// Past the entropy-coded data that follows a start of scan: to the next marker that is neither a
// stuffed FF 00, a restart marker nor fill. Returns its offset, or where the readable bytes or
// the bound end.
uint64_t SkipScanData(carve::WindowWalk& walk, uint64_t p) {
    const uint64_t last = p + walk.Remaining(p);
    for (; p + 1 < last && p <= kJpgBound; ++p) {
        if ((p & 0xFFFFF) == 0) carve::CarveWalkTick();
        const uint8_t* b = walk.At(p, 2);
        if (b[0] != 0xFF) continue;
        if (b[1] == 0x00 || b[1] == 0xFF || (b[1] >= 0xD0 && b[1] <= 0xD7)) continue;
        return p;
    }
    return p;
}

}  // namespace

uint64_t CarveSizeJpg(CarveReader& reader, uint64_t position, const uint8_t*) {
    carve::WindowWalk walk(reader, position);
    const uint8_t* head = walk.At(0, 16);
    if (head[0] != 0xFF || head[1] != 0xD8 ||
        !(carve::Bytes(head + 6, "JFIF", 4) || carve::Bytes(head + 6, "Exif", 4)))
        return 2048;
    uint64_t p = 2;
    while (p <= kJpgBound) {
        const uint8_t* m = walk.At(p, 4);
        // Lost the markers (a damaged or overwritten image): keep what was walked.
        if (m[0] != 0xFF) return p;
        if (m[1] == 0xFF) { ++p; continue; }  // fill byte before a marker
        if (m[1] == 0xD9) return p + 2;
        if (m[1] == 0x00 || (m[1] >= 0xD0 && m[1] <= 0xD7) || m[1] == 0x01) { p += 2; continue; }
        const uint64_t length = be::U16(m + 2);
        if (length < 2) return p;
        p += 2 + length;
        if (m[1] == 0xDA) {
            p = SkipScanData(walk, p);
        }
    }
    return p;
}

// The size a JPEG's header suggests: the two 16-bit big-endian values 5 and 7 bytes into it
// multiplied. Other starts than FF D8 get 2,048; FF D8 without JFIF or Exif leaves the size alone.
void CarveSizeJpgFromHeader(const uint8_t* buffer, uint32_t* size, uint32_t index) {
    const uint8_t* p = buffer + index;
    if (p[0] != 0xFF || p[1] != 0xD8) {
        *size = 2048;
        return;
    }
    if (carve::Bytes(p + 6, "JFIF", 4) || carve::Bytes(p + 6, "Exif", 4)) *size = uint32_t{be::U16(p + 5)} * be::U16(p + 7);
}
