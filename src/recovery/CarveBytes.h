// Field readers for the carving code: little- and big-endian values from byte arrays, and a
// walker that reads a find's records window by window at any byte offset from its start.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "recovery/DeepScanTypes.h"

namespace carve {

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Le64(const uint8_t* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }
inline uint32_t Be16(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 8) | p[1]; }
inline uint32_t Be24(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2]; }
inline uint32_t Be32(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 24) | Be24(p + 1); }
inline uint64_t Be64(const uint8_t* p) { return (static_cast<uint64_t>(Be32(p)) << 32) | Be32(p + 4); }

inline bool Bytes(const uint8_t* p, const char* text, size_t n) { return std::memcmp(p, text, n) == 0; }
// Case-insensitive comparison of ASCII letters.
bool BytesNoCase(const uint8_t* p, const char* text, size_t n);

// Reads a find's bytes at offsets from its start through a 409,600-byte window that moves as the
// walk moves, so a record header may straddle any boundary. Bytes past the reader's limit read as
// zeros, which no walker takes for a record.
class WindowWalk {
public:
    WindowWalk(CarveReader& reader, uint64_t findPosition);
    // Pointer to `need` (at most 512) bytes at `offset` from the find's start.
    const uint8_t* At(uint64_t offset, uint32_t need);
    // Bytes the find may still have from `offset` before the reader's limit.
    uint64_t Remaining(uint64_t offset) const;

private:
    CarveReader& reader_;
    uint64_t find_;
    uint64_t windowStart_ = 0;
    bool loaded_ = false;
    std::vector<uint8_t> window_;
};

// Lets long walks keep the job's elapsed time moving; the deep scan installs the refresher.
void CarveWalkTick();
void SetCarveWalkTicker(void (*ticker)());

}  // namespace carve
