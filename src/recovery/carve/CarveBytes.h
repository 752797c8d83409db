// Field readers for the carving code: the 24-bit values the shared readers lack, and a
// walker that reads a find's records window by window at any byte offset from its start.
#pragma once

#include <cstdint>
#include <cstring>

#include "util/ByteOrder.h"
#include "recovery/carve/DeepScanTypes.h"
#include "recovery/ScratchBlock.h"

namespace carve {

// The finders read fields through util/ByteOrder.h; 24-bit big-endian values are FLV's own.
inline uint32_t Be24(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2]; }

inline bool Bytes(const uint8_t* p, const char* text, size_t n) { return std::memcmp(p, text, n) == 0; }
// Case-insensitive comparison of ASCII letters.
bool BytesNoCase(const uint8_t* p, const char* text, size_t n);

// Reads a find's bytes at offsets from its start: straight from the scan's block while the find
// lies in it, then through a 409,600-byte window that moves as the walk moves, so a record header
// may straddle any boundary. Bytes past the reader's limit read as zeros, which no walker takes
// for a record.
class WindowWalk {
public:
    WindowWalk(CarveReader& reader, uint64_t findPosition);
    // Pointer to `need` (at most 512) bytes at `offset` from the find's start. Inline: the byte
    // walks of JPEG and ZIP call it once per byte.
    const uint8_t* At(uint64_t offset, uint32_t need) {
        if (view_ && offset >= viewStart_ && offset + need <= viewEnd_) return view_ + (offset - viewStart_);
        return Load(offset, need);
    }
    // Bytes the find may still have from `offset` before the reader's limit.
    uint64_t Remaining(uint64_t offset) const;

private:
    const uint8_t* Load(uint64_t offset, uint32_t need);

    CarveReader& reader_;
    uint64_t find_;
    const uint8_t* view_ = nullptr;  // the bytes at offsets [viewStart_, viewEnd_)
    uint64_t viewStart_ = 0;
    uint64_t viewEnd_ = 0;
    ScratchBlock window_;  // taken on the first read past the block
};

// Lets long walks keep the job's elapsed time moving; the deep scan installs the refresher.
void CarveWalkTick();
void SetCarveWalkTicker(void (*ticker)());

// Walks a find record by record from offset `first` while a record starts at `bound` or before:
// `length` gets `need` bytes at a record's start and answers the record's length, 0 where the
// records end. The offset past the last record taken.
template <class Length>
uint64_t WalkRecords(WindowWalk& walk, uint64_t first, uint64_t bound, uint32_t need, Length length) {
    uint64_t p = first;
    for (uint64_t steps = 0; p <= bound; ++steps) {
        if ((steps & 255) == 0) CarveWalkTick();
        const uint64_t taken = length(walk.At(p, need));
        if (taken == 0) break;
        p += taken;
    }
    return p;
}

}  // namespace carve
