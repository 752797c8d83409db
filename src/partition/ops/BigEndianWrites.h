// Numbers written most significant byte first, as the boot-time helper's file and the image
// footers store them (the little-endian writers are util/ByteOrder.h's).
#pragma once

#include <cstdint>

inline void PutBig16(uint8_t* p, uint16_t v) {
    for (int i = 0; i < 2; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (1 - i)));
}
inline void PutBig32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}
inline void PutBig64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (7 - i)));
}
