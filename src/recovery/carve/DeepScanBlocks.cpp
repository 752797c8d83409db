#include "recovery/carve/DeepScanBlocks.h"

#include <algorithm>

namespace {

uint64_t SizeOfFind(const CarveTypeInfo& type, CarveReader& reader, uint64_t position, const uint8_t* sector) {
    const uint64_t size = type.finder ? type.finder(reader, position, sector) : type.fixedSize;
    // A find never reaches past the scanned range or the device.
    return reader.ClampSize(position, size);
}

}  // namespace

bool DeepScanBlocks(HANDLE device, uint64_t startSector, uint64_t sectorCount, const int32_t* flags, uint8_t* buffer,
                    const DeepScanHooks& hooks) {
    CarveReader reader(device, (startSector + sectorCount) * kCarveSector);
    uint64_t block = 0;  // sectors from the range start
    for (;;) {
        if (hooks.stopRequested && hooks.stopRequested()) return false;
        const uint64_t blockPosition = (startSector + block) * kCarveSector;
        if (blockPosition >= reader.limit()) return true;
        if (hooks.onBlock) hooks.onBlock(block);
        // A failed or short read leaves zeros, never the previous block's bytes.
        reader.ReadAt(blockPosition, buffer, kCarveBlockBytes);
        const uint64_t sectors =
            std::min<uint64_t>(kCarveBlockSectors, (reader.limit() - blockPosition + kCarveSector - 1) / kCarveSector);
        uint64_t next = blockPosition + kCarveBlockBytes;
        for (uint64_t i = 0; i < sectors; ++i) {
            if (hooks.stopRequested && hooks.stopRequested()) return false;
            const uint8_t* sector = buffer + i * kCarveSector;
            const uint64_t position = blockPosition + i * kCarveSector;
            int32_t code = kCarveNone;
            ClassifySector(sector, kCarveBlockBytes - i * kCarveSector, &code, reader, position);
            const CarveTypeInfo* type = CarveTypeFor(code);
            if (!type || flags[code] != 1) continue;
            const uint64_t size = SizeOfFind(*type, reader, position, sector);
            if (size == 0) continue;
            if (hooks.onFind) hooks.onFind(CarveFind{code, position, static_cast<uint32_t>(size)});
            // The next block starts past the longest find of this one; the rest of this block is
            // still looked at sector by sector.
            next = std::max(next, (position + size + kCarveSector - 1) / kCarveSector * kCarveSector);
        }
        block = next / kCarveSector - startSector;
    }
}
