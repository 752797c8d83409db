// The deep scan's block loop, apart from the engine's tree and job state so that it can be run
// and tested on its own: read a sector range in blocks of 800 sectors, classify every sector and
// size the finds of the selected types.
#pragma once

#include <cstdint>
#include <functional>

#include "recovery/carve/DeepScanTypes.h"

struct CarveFind {
    int32_t code;
    uint64_t offset;  // byte position on the device
    uint32_t size;
};

struct DeepScanHooks {
    std::function<bool()> stopRequested;           // tested before each block and each sector
    std::function<void(uint64_t blockSector)> onBlock;  // sectors from the range start, before each block
    std::function<void(const CarveFind&)> onFind;
    uint64_t* deviceBytes = nullptr;  // when set, gets the bytes the scan read from the device
};

// Scans sectors [startSector, startSector + sectorCount) of `device` (512-byte sectors) block by
// block, each block classified sector by sector in memory while the device is read ahead of it.
// flags[code] == 1 selects a type (45 entries). Returns false when stopped, true when the range
// (or the device, if it ends first) was scanned to its end.
bool DeepScanBlocks(HANDLE device, uint64_t startSector, uint64_t sectorCount, const int32_t* flags,
                    const DeepScanHooks& hooks);
