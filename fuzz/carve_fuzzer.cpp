// The deep scan: the sector classifier and every size finder. Target bit 0 chooses the direct
// path, else the engine's deep scan through its worker with every type selected. The deep scan
// reads the whole disk, or with bit 1 a range that starts at sector 64 x bits 2-6 and ends a
// quarter of the disk before its end; either way at most kScanSectors (a 64 MiB disk would cost
// the scan most of a second per input, all of it in zero sectors). Its finders size a find as far
// as the device goes, past the range's end, and the JPEG and ZIP finders walk byte by byte: the
// disk is cut kFinderBytes after the range, so an input costs what its range and a finder's reach
// past it hold, not what the declared disk holds. The direct path classifies the disk's first
// sector and runs the size finder of type 1 + (bits 1-6 mod 41) on it at position 0, whatever its
// signature, so mutations reach every finder without first matching its classifier row; its
// reader ends after kFinderBytes.
#include <algorithm>
#include <atomic>

#include "base/ProcessServices.h"
#include "fuzz_image.h"
#include "recovery/carve/DeepScanTypes.h"
#include "recovery/RecoveryEngine.h"

namespace {

constexpr uint64_t kScanSectors = 2048;  // 1 MiB, two and a half blocks of the scan
constexpr uint64_t kFinderBytes = 1 << 20;  // over two of the finders' 409,600-byte windows

void RunDeepScan(fuzzimage::Image& image) {
    uint64_t sectors = image.sizeBytes / kCarveSector;
    uint64_t start = 0, count = sectors;
    if (image.targetBits & 2) {
        start = std::min<uint64_t>(uint64_t{image.targetBits} >> 2 << 6, sectors);
        count = sectors - sectors / 4 > start ? sectors - sectors / 4 - start : 0;
    }
    count = std::min(count, kScanSectors);
    fuzzimage::Shorten((start + count) * kCarveSector + kFinderBytes, &image);
    sectors = image.sizeBytes / kCarveSector;
    int32_t flags[kCarveFlagCount] = {};
    for (int code = 1; code <= kCarveTypeCount; ++code) flags[code] = 1;
    static std::atomic<uint8_t> failed{0};
    CRecoveryEngine engine;
    engine.Init();
    engine.SetTypeSelection(flags);
    engine.SetSource("\\\\.\\PHYSICALDRIVE0", "", 0, sectors);
    g_bJobRunning = 1;
    g_u64ScanDone = 0;
    g_u64ScanTotal = count;
    g_bStopRequested = 0;
    engine.StartDeepScan(start, count, &g_u64ScanDone, &g_bJobRunning, &failed);
    engine.WaitForWorker();
}

void RunFinderDirectly(const fuzzimage::Image& image) {
    HANDLE disk = fuzzimage::OpenDisk0();
    if (disk == INVALID_HANDLE_VALUE) return;
    CarveReader reader(disk, std::min<uint64_t>(image.sizeBytes, kFinderBytes));
    // As in the scan's block: the sector and what follows it, as far as the ZIP rule can look
    // (30 + 255 + 65,535 bytes).
    constexpr uint32_t kAvailable = 66 * 1024;
    static uint8_t* sector = new uint8_t[kAvailable];
    reader.ReadAt(0, sector, kAvailable);
    int32_t code = kCarveNone;
    ClassifySector(sector, kAvailable, &code, reader, 0);
    const CarveTypeInfo* type = CarveTypeFor(1 + (image.targetBits >> 1) % kCarveTypeCount);
    if (type && type->finder) reader.ClampSize(0, type->finder(reader, 0, sector));
    uint32_t jpegSize = 0;
    CarveSizeJpgFromHeader(sector, &jpegSize, 0);
    CarveOleFatEntriesInUse(reader, kCarveSector);
    CloseHandle(disk);
}

}  // namespace

KORVALUNE_FUZZ_TARGET(carve) {
    fuzzimage::Image image;
    if (!fuzzimage::Load(data, size, &image)) return 0;
    fuzzimage::PrepareEnginesOnce();
    if (image.targetBits & 1) RunFinderDirectly(image);
    else RunDeepScan(image);
    g_bStopRequested = 0;
    g_bJobRunning = 0;
    return 0;
}
