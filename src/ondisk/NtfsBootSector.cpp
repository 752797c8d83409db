/*
 * Extracts the volume geometry from an NTFS boot sector and offers independent tests for
 * recognising one. The functions take a bare pointer and check no length, so the caller must
 * supply the whole sector.
 */
#include "ondisk/NtfsBootSector.h"

#include <cstring>

#include "util/ByteOrder.h"

namespace ntfs {

uint32_t DecodeSectorsPerCluster(uint8_t code) {
    if (code <= 0x80) return code;
    // Code 0xF7 gives a shift of 9, so 512 sectors; 0xE0 would need a shift of 32 and gives 0.
    const int shift = 256 - code;
    return shift < 32 ? uint32_t{1} << shift : 0;
}

BootSector ReadBootSector(const uint8_t* sector) {
    BootSector b;
    std::memcpy(b.oemId, sector + 3, sizeof b.oemId);
    b.bytesPerSector = le::U16(sector + 11);
    b.sectorsPerCluster = DecodeSectorsPerCluster(sector[13]);
    b.mediaDescriptor = sector[21];
    b.totalSectors = le::U64(sector + 40);
    b.mftLcn = le::U64(sector + 48);
    b.mftMirrLcn = le::U64(sector + 56);
    b.clustersPerRecord = le::U32(sector + 64);
    b.clustersPerIndexRecord = le::U32(sector + 68);
    b.serialNumber = le::U64(sector + 72);
    b.checksum = le::U32(sector + 80);
    b.signature = le::U16(sector + 510);
    return b;
}

bool HasNtfsOemId(const uint8_t* sector) {
    static const char kName[] = "NTFS";
    for (int i = 0; i < 4; ++i) {
        const uint8_t c = sector[3 + i];
        if (c != kName[i] && c != kName[i] + ('a' - 'A')) return false;
    }
    return true;
}

uint32_t BootSectorChecksum(const uint8_t* sector) {
    uint32_t sum = 0;
    // Adds the 20 words at offsets 0 to 76, stopping before the checksum field at 80; the sum
    // wraps at 32 bits.
    for (int i = 0; i < 80; i += 4) sum += le::U32(sector + i);
    return sum;
}

bool FatFieldsAreZero(const uint8_t* sector) {
    // Bytes 13 and 21 in between are left out, because NTFS fills them itself.
    return le::U16(sector + 14) == 0 && sector[16] == 0 && le::U16(sector + 17) == 0 && le::U16(sector + 19) == 0 &&
           le::U16(sector + 22) == 0 && le::U32(sector + 32) == 0;
}

}  // namespace ntfs
