// Size finders that read one length field from the find's first sector.
#include "recovery/carve/CarveBytes.h"
#include "recovery/carve/DeepScanTypes.h"

using carve::Bytes;

uint64_t CarveSizeRiff(CarveReader&, uint64_t, const uint8_t* s) {
    if (!Bytes(s, "RIFF", 4)) return 2048 + 8;
    return uint64_t{le::U32(s + 4)} + 8;
}

uint64_t CarveSizeAvi(CarveReader&, uint64_t, const uint8_t* s) {
    if (!Bytes(s, "RIFF", 4) || !Bytes(s + 8, "AVI LIST", 8)) return 2048;
    return uint64_t{le::U32(s + 4)} + 8;
}

uint64_t CarveSizeWav(CarveReader&, uint64_t, const uint8_t* s) { return uint64_t{le::U32(s + 4)} + 8; }

uint64_t CarveSizeCab(CarveReader&, uint64_t, const uint8_t* s) {
    if (!Bytes(s, "MSCF\0\0\0\0", 8)) return 2048;
    return uint64_t{le::U32(s + 8)} + le::U32(s + 48);
}

uint64_t CarveSize3ds(CarveReader&, uint64_t, const uint8_t* s) {
    if (!Bytes(s, "MM", 2) || !Bytes(s + 8, "\x0A\0\0\0", 4)) return 2048;
    return le::U32(s + 2);
}

uint64_t CarveSizeBmp(CarveReader&, uint64_t, const uint8_t* s) {
    if (!Bytes(s, "BM", 2) || !Bytes(s + 6, "\0\0\0\0", 4) || s[26] != 1) return 2048;
    return le::U32(s + 2);
}

// The FORM length leaves out the chunk's own 8-byte header.
uint64_t CarveSizeMaya(CarveReader&, uint64_t, const uint8_t* s) {
    if (!Bytes(s, "FOR", 3) || !Bytes(s + 8, "Maya", 4) || !Bytes(s + 12, "FOR", 3)) return 2048;
    return uint64_t{be::U32(s + 4)} + 8;
}

// A placeable metafile: its 22-byte key header, then the metafile whose size is counted in words.
uint64_t CarveSizeWmf(CarveReader&, uint64_t, const uint8_t* s) { return 22 + 2 * uint64_t{le::U32(s + 28)}; }

uint64_t CarveSizeEmf(CarveReader&, uint64_t, const uint8_t* s) { return le::U32(s + 48); }
uint64_t CarveSizePst(CarveReader&, uint64_t, const uint8_t* s) { return le::U32(s + 184); }
uint64_t CarveSizeHlp(CarveReader&, uint64_t, const uint8_t* s) { return le::U32(s + 12); }
uint64_t CarveSizeChm(CarveReader&, uint64_t, const uint8_t* s) { return le::U32(s + 104); }
uint64_t CarveSizeSwf(CarveReader&, uint64_t, const uint8_t* s) { return le::U32(s + 4); }
