// JPEG: the markers from the start of the image through the entropy-coded data to the end of
// the image (FF D9).
#include "recovery/carve/CarveBytes.h"
#include "recovery/carve/DeepScanTypes.h"

namespace {

using carve::kJpgWalkBound;

// The walk's states: at a marker, or at the start of the entropy-coded data behind a start of scan.
constexpr uint8_t kAtMarker = 0;
constexpr uint8_t kInScanData = 1;

// A marker that ends entropy-coded data: FF followed by neither a stuffed 00, a restart marker nor fill.
bool EndsScanData(const uint8_t* b) {
    return b[0] == 0xFF && b[1] != 0x00 && b[1] != 0xFF && !(b[1] >= 0xD0 && b[1] <= 0xD7);
}

// Past the entropy-coded data that follows a start of scan: to the next marker that ends it.
// Returns its offset, or where the readable bytes or the bound end. With the scan's memo, only bytes
// no earlier search of the scan covered are read.
uint64_t SkipScanData(carve::WindowWalk& walk, carve::HitMemo* memo, uint64_t p) {
    const uint64_t last = p + walk.Remaining(p);
    if (!memo) {
        for (; p + 1 < last && p <= kJpgWalkBound; ++p) {
            if ((p & 0xFFFFF) == 0) carve::CarveWalkTick();
            if (EndsScanData(walk.At(p, 2))) return p;
        }
        return p;
    }
    // The same search over absolute positions: the markers lie where they lie, whichever find asks.
    const uint64_t find = walk.find();
    const uint64_t end = find + std::min(last == 0 ? 0 : last - 1, kJpgWalkBound + 1);
    return carve::FirstHit(
               memo, find + p, end, [&](uint64_t q) { return EndsScanData(walk.At(q - find, 2)); },
               [&](uint64_t q, uint64_t limit) { return walk.Find(q - find, limit - find, 0xFF) + find; }) -
           find;
}

carve::WalkStep MarkerStep(carve::WindowWalk& walk, carve::HitMemo* memo, uint64_t p, uint8_t state) {
    if (state == kInScanData) {
        const uint64_t next = SkipScanData(walk, memo, p);
        // A search that the bound ended: a find with a larger bound looks further.
        if (next > kJpgWalkBound) return carve::StopWalk(next);
        return carve::NextRecord(next, kAtMarker);
    }
    const uint8_t* m = walk.At(p, 4);
    // Lost the markers (a damaged or overwritten image): keep what was walked.
    if (m[0] != 0xFF) return carve::EndWalk(p);
    if (m[1] == 0xFF) return carve::NextRecord(p + 1);  // fill byte before a marker
    if (m[1] == 0xD9) return carve::EndWalk(p + 2);
    if (m[1] == 0x00 || (m[1] >= 0xD0 && m[1] <= 0xD7) || m[1] == 0x01) return carve::NextRecord(p + 2);
    const uint64_t length = be::U16(m + 2);
    if (length < 2) return carve::EndWalk(p);
    return carve::NextRecord(p + 2 + length, m[1] == 0xDA ? kInScanData : kAtMarker);
}

}  // namespace

uint64_t CarveSizeJpg(CarveReader& reader, uint64_t position, const uint8_t*) {
    carve::HitMemo* markers = nullptr;
    if (carve::WalkMemos* memos = reader.walkMemos()) {
        markers = &memos->jpgMarkers;
        markers->Begin(position);
    }
    carve::WindowWalk walk(reader, position, &carve::WalkMemos::jpg);
    const uint8_t* head = walk.At(0, 16);
    if (head[0] != 0xFF || head[1] != 0xD8 ||
        !(carve::Bytes(head + 6, "JFIF", 4) || carve::Bytes(head + 6, "Exif", 4)))
        return 2048;
    return carve::WalkChain(walk, 2, kAtMarker, kJpgWalkBound,
                            [&](uint64_t p, uint8_t state) { return MarkerStep(walk, markers, p, state); });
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
