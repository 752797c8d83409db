// ASF (wma, wmv): the file size stored in the header's file-properties object.
#include <cstring>
#include <vector>

#include "recovery/carve/CarveBytes.h"
#include "recovery/carve/DeepScanTypes.h"

namespace {

const uint8_t kFilePropertiesId[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                       0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr uint32_t kHeaderArea = 65536;
// What a find gets when its header cannot be walked to the file-properties object.
constexpr uint64_t kUnknownAsfSize = 2000000;

}  // namespace

uint64_t CarveSizeAsf(CarveReader& reader, uint64_t position, const uint8_t*) {
    std::vector<uint8_t> area(kHeaderArea);
    reader.ReadAt(position, area.data(), kHeaderArea);
    uint64_t p = 30;  // behind the header object's own 30-byte header
    while (p + 48 <= kHeaderArea) {
        const uint8_t* object = &area[p];
        if (std::memcmp(object, kFilePropertiesId, sizeof kFilePropertiesId) == 0) return le::U64(object + 40);
        const uint64_t objectSize = le::U64(object + 16);
        // An object smaller than its own 24-byte header (0 included) would not move the walk; one
        // larger than the area leaves it.
        if (objectSize < 24 || objectSize > kHeaderArea) return kUnknownAsfSize;
        p += objectSize;
    }
    return kUnknownAsfSize;
}
