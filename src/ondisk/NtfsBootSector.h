// The NTFS boot sector: the fields every reader of the volume's geometry takes from its first 512
// bytes. Read field by field; what a caller believes of them (ranges, powers of two) stays with the
// caller, since the engine, the disk model and the scans accept different damage.
#pragma once

#include <cstdint>

namespace ntfs {

constexpr uint32_t kBootSectorBytes = 512;
// The largest cluster a format makes; a larger one comes only from a damaged byte.
constexpr uint64_t kMaxClusterBytes = 2 * 1024 * 1024;

// Sectors per cluster from the byte at offset 13: up to 0x80 the count itself, above it the
// exponent of a power of two, 2^(256 - byte) sectors (0xF8: 256, 0xF4: 4,096), which formats write
// for clusters above 64 KiB. 0 where that count would not fit 32 bits.
uint32_t DecodeSectorsPerCluster(uint8_t code);

struct BootSector {
    char oemId[8] = {};              // 3: "NTFS    "
    uint16_t bytesPerSector = 0;     // 11
    uint32_t sectorsPerCluster = 0;  // 13, decoded (DecodeSectorsPerCluster)
    uint8_t mediaDescriptor = 0;     // 21
    uint64_t totalSectors = 0;       // 40
    uint64_t mftLcn = 0;             // 48
    uint64_t mftMirrLcn = 0;         // 56
    uint32_t clustersPerRecord = 0;  // 64, whole field; its low byte is the size code
    uint32_t clustersPerIndexRecord = 0;  // 68, the same encoding
    uint64_t serialNumber = 0;       // 72
    uint32_t checksum = 0;           // 80: sum of the 32-bit words before it, or 0
    uint16_t signature = 0;          // 510: 0xAA55

    uint64_t BytesPerCluster() const { return uint64_t{bytesPerSector} * sectorsPerCluster; }
    // Whether readers may size buffers and positions by the cluster: not 0 and at most 2 MiB.
    bool ClusterSizeIsSane() const { return BytesPerCluster() != 0 && BytesPerCluster() <= kMaxClusterBytes; }
    // The signed size codes: below zero a record is 2^-code bytes, else that many clusters.
    int8_t RecordSizeCode() const { return static_cast<int8_t>(clustersPerRecord & 0xFF); }
    int8_t IndexRecordSizeCode() const { return static_cast<int8_t>(clustersPerIndexRecord & 0xFF); }
};

// Reads the fields of a sector of at least 512 bytes.
BootSector ReadBootSector(const uint8_t* sector);

// "NTFS" at byte 3, in any case: how the disk model and the scans tell an NTFS volume.
bool HasNtfsOemId(const uint8_t* sector);

// The sum the checksum field holds when set.
uint32_t BootSectorChecksum(const uint8_t* sector);

// The BIOS parameter block fields a FAT volume uses and NTFS keeps zero (reserved sectors, FAT
// count, root entries, 16-bit sector count, sectors per FAT, 32-bit sector count).
bool FatFieldsAreZero(const uint8_t* sector);

// Bytes of one record from a size code: 2^-code when negative (0 past 2^31), else `clusters`
// clusters. Callers pass the clusters as the code byte or as the whole field, as they read it.
inline uint64_t RecordBytes(int8_t code, uint64_t clusters, uint64_t clusterBytes) {
    if (code < 0) {
        const int shift = -code;
        return shift < 32 ? uint64_t{1} << shift : 0;
    }
    return clusters * clusterBytes;
}
// The same with the code byte as the cluster count, as readers of the byte alone take it.
inline uint64_t RecordBytes(int8_t code, uint64_t clusterBytes) {
    return RecordBytes(code, code < 0 ? 0 : static_cast<uint64_t>(code), clusterBytes);
}

}  // namespace ntfs
