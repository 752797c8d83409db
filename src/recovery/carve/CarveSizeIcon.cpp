// Icons and cursors: the first image's offset plus the sizes of all images in the directory.
#include <vector>

#include "recovery/carve/CarveBytes.h"
#include "recovery/carve/DeepScanTypes.h"

namespace {


// Icons refuse a directory that runs past the bytes read; cursors count such entries as empty.
uint64_t IconDirectorySize(CarveReader& reader, uint64_t position, bool refuseLongDirectory) {
    std::vector<uint8_t> head(1024);
    reader.ReadAt(position, head.data(), static_cast<uint32_t>(head.size()));
    const uint32_t count = head[4];
    if (head[20] != 0 || head[21] != 0 || head[10] != 0) return 2048;
    const uint64_t firstImage = le::U32(&head[18]);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = 14 + 16 * size_t{i};
        if (entry + 4 > head.size()) {
            if (refuseLongDirectory) return 0;
            break;
        }
        sum += le::U32(&head[entry]);
    }
    return sum < kCarveBlockBytes ? sum + firstImage : kCarveBlockBytes;
}

}  // namespace

uint64_t CarveSizeCur(CarveReader& reader, uint64_t position, const uint8_t*) {
    return IconDirectorySize(reader, position, false);
}

uint64_t CarveSizeIco(CarveReader& reader, uint64_t position, const uint8_t*) {
    return IconDirectorySize(reader, position, true);
}
