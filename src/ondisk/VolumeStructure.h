// The first structure a boot sector names, as it lies on the disk: an NTFS volume's first MFT record
// ($MFT's, or $MFTMirr's copy of it) and a FAT volume's first FAT entries. A boot sector whose
// structure is where it says is where its volume starts; a copy of a boot sector elsewhere is not.
#pragma once

#include <cstdint>

namespace ntfs {

// Whether `record` (its fix-ups applied, `bytes` long) is the first record of an MFT starting at
// cluster `mftLcn`: in use, its unnamed data attribute non-resident from VCN 0 with a first run at
// that cluster.
bool IsFirstMftRecord(const uint8_t* record, uint32_t bytes, uint64_t mftLcn);

}  // namespace ntfs

namespace fat {

// Whether the first 8 bytes of a FAT hold the media byte and an end-of-chain mark. Formatters and
// drivers differ on which end mark the second entry holds, and FAT16 and FAT32 may clear its top
// bits (clean shut-down, no I/O error).
bool IsFirstFatSector(const uint8_t* entries, bool fat32, uint8_t media);

}  // namespace fat
