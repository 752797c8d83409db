// The structure a boot sector names, as it lies on the disk: an NTFS volume's first MFT records
// ($MFT's, or $MFTMirr's copy of them) and a FAT volume's FATs and root directory. A boot sector
// whose structure is where it says is where its volume starts; a copy of a boot sector elsewhere is
// not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "ondisk/FatBootSector.h"
#include "ondisk/NtfsBootSector.h"

namespace ntfs {

// Whether `record` (its fix-ups applied, `bytes` long) is the first record of an MFT starting at
// cluster `mftLcn`: in use, its unnamed data attribute non-resident from VCN 0 with a first run at
// that cluster.
bool IsFirstMftRecord(const uint8_t* record, uint32_t bytes, uint64_t mftLcn);

// Whether `record` (its fix-ups applied) is the MFT record of one of NTFS's own files, number
// 0 to 3 ($MFT, $MFTMirr, $LogFile, $Volume): in use, named so in the root folder.
bool IsSystemMftRecord(const uint8_t* record, uint32_t bytes, uint64_t number);

// Whether `record` (its fix-ups applied), read where a boot sector puts $MFT, is whole the first
// record of an MFT that starts at another cluster than `mftLcn`: $MFT by its name, its data's first
// run elsewhere. The boot sector then belongs to another MFT (a volume made again over it with
// another cluster size keeps $MFT at the same byte), and nothing of it lies here.
bool IsFirstRecordOfAnotherMft(const uint8_t* record, uint32_t bytes, uint64_t mftLcn);

// Whether `record` (its fix-ups applied) is one of NTFS's own records 1 to 3 that agrees with a boot
// sector's units: $MFTMirr whose non-resident data starts at `mftMirrLcn`, or $LogFile whose
// non-resident data's runs hold its allocated bytes in clusters of `clusterBytes`. $Volume keeps no
// clusters to agree with.
bool IsSystemMftRecordOfUnits(const uint8_t* record, uint32_t bytes, uint64_t number, uint64_t mftMirrLcn,
                              uint64_t clusterBytes);

// Whether $Bitmap's data of `bitmapBytes` (one bit per cluster) is sized for a volume of `clusters`
// clusters, as formats round it.
bool BitmapSizedFor(uint64_t bitmapBytes, uint64_t clusters);

// Whether `record` (its fix-ups applied), read where a boot sector puts $MFT as record `number`, is
// whole one of that MFT's own records that says the boot sector is not its volume's: $MFTMirr (1)
// whose data starts at another cluster than `mftMirrLcn`, or $Bitmap (6) whose data is not sized
// for the boot sector's `clusters` (0: not known). A volume made again over the same sectors with
// the same cluster size keeps $MFT at the same cluster, and an older boot sector's copy left inside
// names it too; a layout that keeps $MFTMirr at one cluster whatever the size leaves the bitmap.
bool SaysAnotherBootSector(const uint8_t* record, uint32_t bytes, uint64_t number, uint64_t mftMirrLcn,
                           uint64_t clusters);

}  // namespace ntfs

namespace fat {

// Whether the first 8 bytes of a FAT hold the media byte and an end-of-chain mark. Formatters and
// drivers differ on which end mark the second entry holds, and FAT16 and FAT32 may clear its top
// bits (clean shut-down, no I/O error).
bool IsFirstFatSector(const uint8_t* entries, bool fat32, uint8_t media);

// Whether a sector of a FAT past its first, whose first entry is that of cluster `firstEntry`, holds
// what only that sector of a FAT holds: each entry free, a cluster of the volume, bad or an end mark,
// and one at least linking its cluster to the next, as a file's chain does. Other sectors of a FAT
// hold entries of the same kinds, not the links of these clusters.
bool IsFurtherFatSector(const uint8_t* sector, size_t bytes, bool fat32, uint64_t clusterCount, uint64_t firstEntry);

// Whether a FAT32 root folder's first sector begins with directory entries: one at least, each
// short entry's name, attributes and cluster as a FAT volume writes them, each long-name part's
// fields too, up to the end mark or the sector's end. A subfolder begins with "." and is not one.
bool IsRootDirectorySector(const uint8_t* sector, size_t bytes, uint64_t clusterCount);

}  // namespace fat

// Where the structure a boot sector names lies, in bytes from the boot sector, and what tells it.
struct VolumeStructure {
    bool ntfs = false;
    bool fat32 = false;
    uint64_t first = 0;      // NTFS the first record of $MFT, FAT the first FAT; 0: none that can be read
    uint64_t mirror = 0;     // NTFS the first record of $MFTMirr; 0: none
    uint64_t mftLcn = 0;     // NTFS
    uint64_t mftMirrLcn = 0;   // NTFS
    uint64_t clusterBytes = 0;  // NTFS
    uint32_t recordBytes = 0;  // NTFS: bytes of an MFT record
    uint64_t fatBytes = 0;   // FAT: bytes of one FAT; the further FATs follow the first
    uint8_t fatCount = 0;    // FAT
    uint8_t media = 0;       // FAT: the media byte the first FAT entry repeats
    uint32_t sectorBytes = 0;  // FAT: bytes of one of the volume's sectors
    uint64_t rootDirectory = 0;  // FAT: the root folder's first sector (FAT16 its fixed region); 0: none
    uint64_t clusterCount = 0;   // FAT: clusters of the data area; NTFS: clusters the boot sector counts

    bool operator==(const VolumeStructure&) const = default;
};

VolumeStructure StructureOf(const ntfs::BootSector& boot);
VolumeStructure StructureOf(const fat::BootSector& boot, bool fat32);

// Reads `count` bytes at byte `at` of the disk; false when they cannot be read whole.
using DiskBytesReader = std::function<bool(uint64_t at, uint8_t* out, size_t count)>;

// Whether the volume holds what a Full Scan of it lists files from: NTFS records at $MFT's place (the
// first of them, a few KiB), FAT directory entries in the root folder's first sector. A few reads.
bool StructureHoldsFiles(const VolumeStructure& structure, uint64_t volumeStart, const DiskBytesReader& read);

// Which parts of the structure may prove it: all, or a FAT's places alone.
enum class StructureProofs { kAll, kFatPlaces };

// Whether the structure lies where its boot sector says from the volume's first byte, in any of its
// parts, so that one damaged place does not hide a volume: NTFS the first record of $MFT, or
// $MFTMirr's or $LogFile's record where it agrees with the boot sector's units, else the same of
// $MFTMirr (never where $MFT's place holds whole the first record of another MFT, or records of its
// MFT that say the boot sector is another volume's: SaysAnotherBootSector); FAT the first
// entries of the first FAT, else of a further one (a few at most, never a crafted count's worth), a
// FAT's second sector, or the root folder's first sector. A part read inside
// [proveNothingBegin, proveNothingEnd) does not count.
bool StructureLiesAt(const VolumeStructure& structure, uint64_t volumeStart, const DiskBytesReader& read,
                     uint64_t proveNothingBegin = 0, uint64_t proveNothingEnd = 0,
                     StructureProofs proofs = StructureProofs::kAll);
