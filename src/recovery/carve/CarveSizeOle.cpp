// Compound files: the size from the number of FAT sectors and the use of the last one.
#include "recovery/carve/CarveBytes.h"
#include "recovery/carve/DeepScanTypes.h"


uint32_t CarveOleFatEntriesInUse(CarveReader& reader, uint64_t position) {
    uint8_t fat[kCarveSector];
    reader.ReadAt(position, fat, sizeof fat);
    for (uint32_t i = 0; i < 128; ++i)
        if (fat[4 * i] == 0xFF) return i;
    return 128;
}

uint64_t CarveSizeOle(CarveReader& reader, uint64_t position, const uint8_t*) {
    uint8_t header[kCarveSector];
    reader.ReadAt(position, header, sizeof header);
    const uint64_t fatSectors = le::U32(header + 44);
    // Each FAT sector maps 128 sectors of 512 bytes: 64 KiB of the file.
    if (fatSectors == 0) return 65536;
    if (fatSectors >= 109) return fatSectors * 65536;
    const uint64_t lastFatSector = le::U32(header + 72 + 4 * fatSectors);
    const uint64_t inUse = CarveOleFatEntriesInUse(reader, position + kCarveSector * (lastFatSector + 1));
    return (fatSectors - 1) * 65536 + kCarveSector + kCarveSector * inUse;
}
