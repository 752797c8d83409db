// Damage made at test time in a copy of a fixture disk, as a failing disk or a stray write leaves a
// volume: its boot sector zeroed or overwritten, the first record of $MFT or of $MFTMirr zeroed or
// torn. The places come from the volume's boot sector before the damage.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fs/ntfs/image_file_support.h"
#include "ondisk/NtfsBootSector.h"
#include "util/ByteOrder.h"

namespace damagedvolume {

using imagefile::ReadAt;
using imagefile::WriteAt;

inline void Zero(const std::string& image, uint64_t offset, size_t count) {
    WriteAt(image, offset, std::vector<uint8_t>(count, 0));
}

// Random bytes of a fixed seed: no signature of a boot sector the scans know survives.
inline void Scramble(const std::string& image, uint64_t offset, size_t count) {
    std::mt19937 random(20240301);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    bytes[3] = 'X';  // never "NTFS" at 3, whatever the seed gives
    WriteAt(image, offset, bytes);
}

// Where an NTFS volume starting at byte `start` keeps its first MFT records, by its boot sector.
struct NtfsPlaces {
    uint64_t mftRecord = 0;     // $MFT's first record
    uint64_t mirrorRecord = 0;  // $MFTMirr's copy of it
    uint32_t recordBytes = 0;
};

inline NtfsPlaces NtfsPlacesAt(const std::string& image, uint64_t start) {
    const ntfs::BootSector boot = ntfs::ReadBootSector(ReadAt(image, start, ntfs::kBootSectorBytes).data());
    const uint64_t clusterBytes = boot.BytesPerCluster();
    return {start + boot.mftLcn * clusterBytes, start + boot.mftMirrLcn * clusterBytes,
            static_cast<uint32_t>(ntfs::RecordBytes(boot.RecordSizeCode(), clusterBytes))};
}

// Changes the check value at the end of the record's first 512-byte stride: a torn write, which its
// fix-ups tell.
inline void Tear(const std::string& image, uint64_t record) {
    std::vector<uint8_t> end = ReadAt(image, record + 510, 2);
    end[0] ^= 0x5A;
    WriteAt(image, record + 510, end);
}

// ---- The damages the tests make, each of the volume starting at byte `start` ----

using Damage = std::function<void(const std::string& image, uint64_t start)>;

inline void Intact(const std::string&, uint64_t) {}
inline void BootZeroed(const std::string& image, uint64_t start) { Zero(image, start, 512); }
inline void BootScrambled(const std::string& image, uint64_t start) { Scramble(image, start, 512); }
inline void MftRecordZeroed(const std::string& image, uint64_t start) {
    const NtfsPlaces places = NtfsPlacesAt(image, start);
    Zero(image, places.mftRecord, places.recordBytes);
}
inline void MftRecordTorn(const std::string& image, uint64_t start) {
    Tear(image, NtfsPlacesAt(image, start).mftRecord);
}
inline void BothMftRecordsZeroed(const std::string& image, uint64_t start) {
    const NtfsPlaces places = NtfsPlacesAt(image, start);
    Zero(image, places.mftRecord, places.recordBytes);
    Zero(image, places.mirrorRecord, places.recordBytes);
}
// The first four records ($MFT, $MFTMirr, $LogFile, $Volume) zeroed at $MFT's place and at
// $MFTMirr's: nothing left that tells where the volume starts.
inline void MftHeadsZeroed(const std::string& image, uint64_t start) {
    const NtfsPlaces places = NtfsPlacesAt(image, start);
    Zero(image, places.mftRecord, 4 * places.recordBytes);
    Zero(image, places.mirrorRecord, 4 * places.recordBytes);
}
// The boot sector's parameter block (bytes 11 to 81) zeroed, its signature kept: "NTFS" at byte 3,
// "FAT32" at byte 82.
inline void BpbZeroed(const std::string& image, uint64_t start) { Zero(image, start + 11, 71); }
// One field of the boot sector broken, the rest whole: no cluster size.
inline void SectorsPerClusterZeroed(const std::string& image, uint64_t start) { Zero(image, start + 13, 1); }
// NTFS's copy of its boot sector, past the sectors it counts, zeroed.
inline void NtfsCopyZeroed(const std::string& image, uint64_t start) {
    const ntfs::BootSector boot = ntfs::ReadBootSector(ReadAt(image, start, ntfs::kBootSectorBytes).data());
    Zero(image, start + boot.totalSectors * boot.bytesPerSector, boot.bytesPerSector);
}
// FAT32's copy of its boot sector, in the sector its boot sector names, and the first sector of every
// FAT zeroed: what tells a FAT volume where it starts is gone but for its root folder.
inline void Fat32CopyAndFatHeadsZeroed(const std::string& image, uint64_t start) {
    const std::vector<uint8_t> sector = ReadAt(image, start, 512);
    const uint64_t bytesPerSector = le::U16(sector.data() + 11), reserved = le::U16(sector.data() + 14);
    const uint64_t fatSectors = le::U32(sector.data() + 36);
    Zero(image, start + le::U16(sector.data() + 50) * bytesPerSector, bytesPerSector);
    for (uint64_t fat = 0; fat < sector[16]; ++fat)
        Zero(image, start + (reserved + fat * fatSectors) * bytesPerSector, bytesPerSector);
}

// The NTFS boot sector's count of sectors set to `total`, and a copy of it just past the new count,
// the volume's clusters and files left as they are (a tool that wrote only the boot sectors); the
// copy past the old count zeroed where `oldCopyZeroed`.
inline Damage NtfsCountSet(uint64_t total, bool oldCopyZeroed) {
    return [=](const std::string& image, uint64_t start) {
        std::vector<uint8_t> boot = ReadAt(image, start, ntfs::kBootSectorBytes);
        const uint64_t bytesPerSector = le::U16(boot.data() + 11);
        if (oldCopyZeroed) NtfsCopyZeroed(image, start);
        le::Put64(boot.data() + 0x28, total);
        WriteAt(image, start, boot);
        WriteAt(image, start + total * bytesPerSector, boot);
    };
}

// The structure's damage first: it finds its places through the boot sector.
inline Damage AndBootZeroed(Damage structure) {
    return [structure](const std::string& image, uint64_t start) {
        structure(image, start);
        BootZeroed(image, start);
    };
}

}  // namespace damagedvolume
