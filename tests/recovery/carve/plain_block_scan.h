// The deep scan's block loop as plainly as it can be written, the reference the real loop's finds
// are held against: every block read on its own, no read-ahead, every find sized by its finder
// afresh (a reader that belongs to no scan keeps nothing from one find to the next).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "recovery/carve/DeepScanBlocks.h"

namespace carvetest {

inline std::vector<CarveFind> PlainBlockScan(HANDLE device, uint64_t startSector, uint64_t sectorCount,
                                             const int32_t* flags) {
    // Finds start in the range but are sized from the whole device.
    CarveReader reader(device, UINT64_MAX);
    const uint64_t rangeEnd = std::min(reader.limit(), (startSector + sectorCount) * kCarveSector);
    std::vector<uint8_t> block(kCarveBlockBytes);
    std::vector<CarveFind> finds;
    uint64_t position = startSector * kCarveSector;
    while (position < rangeEnd) {
        reader.ReadAt(position, block.data(), kCarveBlockBytes);
        uint64_t next = position + kCarveBlockBytes;
        for (uint64_t at = 0; at < kCarveBlockBytes && position + at < rangeEnd; at += kCarveSector) {
            // The classifier sees the block's bytes as far as the range goes.
            const uint64_t available = std::min<uint64_t>(kCarveBlockBytes - at, rangeEnd - position - at);
            int32_t code = kCarveNone;
            ClassifySector(block.data() + at, available, &code, reader, position + at);
            const CarveTypeInfo* type = CarveTypeFor(code);
            if (!type || flags[code] != 1) continue;
            const uint64_t found =
                type->finder ? type->finder(reader, position + at, block.data() + at) : type->fixedSize;
            const uint32_t size = reader.ClampSize(position + at, found);
            if (size == 0) continue;
            finds.push_back(CarveFind{code, position + at, size});
            next = std::max<uint64_t>(next, (position + at + size + kCarveSector - 1) / kCarveSector * kCarveSector);
        }
        position = next;
    }
    return finds;
}

inline bool SameFinds(const std::vector<CarveFind>& a, const std::vector<CarveFind>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const CarveFind& x, const CarveFind& y) {
        return x.code == y.code && x.offset == y.offset && x.size == y.size;
    });
}

}  // namespace carvetest
