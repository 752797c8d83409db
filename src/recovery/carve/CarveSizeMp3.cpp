// MPEG audio layer III: an optional ID3v2 tag, then frame after frame, each sized by its own
// header (variable-bitrate files change the bitrate from frame to frame), then an optional
// 128-byte ID3v1 tag.
#include "recovery/carve/CarveBytes.h"
#include "recovery/carve/DeepScanTypes.h"

namespace {

constexpr uint32_t kKbitPerSecond[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr uint32_t kSamplesPerSecond[4] = {44100, 48000, 32000, 0};

// The frame's length from its header, 0 when the header is no frame.
uint32_t FrameLength(const uint8_t* h) {
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return 0;
    const uint32_t kbit = kKbitPerSecond[h[2] >> 4];
    const uint32_t rate = kSamplesPerSecond[(h[2] >> 2) & 3];
    if (kbit == 0 || rate == 0) return 0;
    return 144000 * kbit / rate + ((h[2] >> 1) & 1);
}

uint64_t Id3v2Length(const uint8_t* h) {
    if (!carve::Bytes(h, "ID3", 3)) return 0;
    const uint64_t body = (uint64_t{h[6] & 0x7Fu} << 21) | ((h[7] & 0x7Fu) << 14) | ((h[8] & 0x7Fu) << 7) | (h[9] & 0x7Fu);
    return 10 + body + ((h[5] & 0x10) ? 10 : 0);  // header, tag, footer
}

bool HasXing(const uint8_t* frame) {
    for (int at : {36, 21, 13})
        if (carve::BytesNoCase(frame + at, "Xing", 4)) return true;
    return false;
}

}  // namespace

uint64_t CarveSizeMp3(CarveReader& reader, uint64_t position, const uint8_t*) {
    carve::WindowWalk walk(reader, position, &carve::WalkMemos::mp3);
    const uint64_t p = Id3v2Length(walk.At(0, 16));
    const uint8_t* first = walk.At(p, 64);
    // A Xing frame carries the stream's byte count.
    if (HasXing(first)) return p + be::U32(first + 48);
    if (FrameLength(first) == 0) return 512;
    return carve::WalkChain(walk, p, 0, carve::kMp3WalkBound, [&](uint64_t at, uint8_t) {
        const uint8_t* h = walk.At(at, 4);
        if (carve::Bytes(h, "TAG", 3)) return carve::EndWalk(at + 128);
        const uint32_t length = FrameLength(h);
        return length == 0 ? carve::EndWalk(at) : carve::NextRecord(at + length);
    });
}
