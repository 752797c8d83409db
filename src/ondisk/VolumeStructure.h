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
#include "ondisk/NtfsMftRecord.h"
#include "util/PageBuffer.h"

namespace ntfs {

// A non-resident data attribute of an in-use record, from VCN 0: where it lies in the record (its
// mapping pairs from its start) and what its header says of its bytes.
struct DataAttribute {
    uint32_t offset = 0, length = 0, pairs = 0;
    uint64_t allocated = 0, size = 0;
};
// The data attribute of `name` (null: the unnamed one) of an in-use record (its fix-ups applied),
// its attributes walked by `rules`; false where the first one of that name is resident, does not
// start at VCN 0 or holds no pairs.
bool FindDataAttribute(const uint8_t* record, uint32_t bytes, const char16_t* name, DataAttribute* data,
                       AttributeRules rules = kScanAttributeRules);

// What the runs of a data attribute say of its clusters.
struct DataRuns {
    uint64_t firstLcn = 0;
    uint64_t clusters = 0;  // of every run, up to the list's end
    bool listEnds = false;  // the pairs end with their zero header, every length sane
};
// False where the first run is a hole or before the volume.
bool ReadDataRuns(const uint8_t* record, const DataAttribute& data, DataRuns* runs);

// Whether `record` (its fix-ups applied, `bytes` long) is the first record of an MFT starting at
// cluster `mftLcn`: in use, its unnamed data attribute non-resident from VCN 0 with a first run at
// that cluster.
bool IsFirstMftRecord(const uint8_t* record, uint32_t bytes, uint64_t mftLcn);

// Whether `record` (its fix-ups applied) is the MFT record of one of NTFS's own files, number
// 0 to 8 ($MFT to $BadClus): in use, named so in the root folder.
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

// Records [from, from + count) of the MFT whose first record (fix-ups applied, `recordBytes` long) is
// `first`, in clusters of `clusterBytes`, read through its data's runs, one read a run, none past its
// data's size: `visit` gets each one a run holds whole, fix-ups not applied. False where the first
// record names no runs. The runs land in `room` where given, else in memory of the call's own.
bool ReadMftRecordsThroughRuns(const uint8_t* first, uint32_t recordBytes, uint64_t clusterBytes, uint64_t volumeStart,
                               const std::function<bool(uint64_t at, uint8_t* out, size_t count)>& read,
                               uint64_t from, uint64_t count,
                               const std::function<void(uint64_t number, uint8_t* record)>& visit,
                               PageBuffer* room = nullptr);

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

// The memory that the reads of volumes' structures and of boot sectors' copies land in, kept by a
// caller that makes many of them (the lost-partition search, the naming of a disk map's blocks): each
// read reuses it, and memory is taken again only when a larger block comes. A reader given none takes
// memory of its own for each read.
struct ReadRoom {
    PageBuffer block;    // a span of sectors a copy is looked for in
    PageBuffer records;  // MFT records that prove a structure, and the runs they are read through
    PageBuffer bounce;   // whole sectors around a read that does not start or end on one
};

// Whether the volume holds what a Full Scan of it lists files from: NTFS the first record of its MFT
// (at $MFT's place, or $MFTMirr's copy) and, among the records after NTFS's own, one of a user's file
// at its own place (RecordNumberFitsPlace); FAT directory entries in the root folder's first sector. A few
// reads.
bool StructureHoldsFiles(const VolumeStructure& structure, uint64_t volumeStart, const DiskBytesReader& read,
                         ReadRoom* room = nullptr);

// Which parts of the structure may prove it: all, or a FAT's places alone.
enum class StructureProofs { kAll, kFatPlaces };

// How the structure a boot sector names lies from a volume's first byte.
enum class StructureFit : uint8_t {
    kNone,   // not where the boot sector says
    kLies,   // where it says
    // Where it says, but whole records of its MFT say the boot sector is another volume's
    // (SaysAnotherBootSector): it loses to a boot sector of another volume whose records agree that
    // claims the same start, and is read where none does.
    kLiesOther,
};

// Whether the structure lies where its boot sector says from the volume's first byte, in any of its
// parts, so that one damaged place does not hide a volume: NTFS the first record of $MFT, or
// $MFTMirr's or $LogFile's record where it agrees with the boot sector's units, else the same of
// $MFTMirr (never where $MFT's place holds whole the first record of another MFT, or records of its
// MFT that say the boot sector is another volume's: SaysAnotherBootSector); FAT the first
// entries of the first FAT, else of a further one (a few at most, never a crafted count's worth), a
// FAT's second sector, or the root folder's first sector. A part read inside
// [proveNothingBegin, proveNothingEnd) does not count. The records land in `room` where given.
bool StructureLiesAt(const VolumeStructure& structure, uint64_t volumeStart, const DiskBytesReader& read,
                     uint64_t proveNothingBegin = 0, uint64_t proveNothingEnd = 0,
                     StructureProofs proofs = StructureProofs::kAll, ReadRoom* room = nullptr);
// The same, and whether the records at NTFS's $MFT place agree with the boot sector.
StructureFit StructureFitAt(const VolumeStructure& structure, uint64_t volumeStart, const DiskBytesReader& read,
                            uint64_t proveNothingBegin = 0, uint64_t proveNothingEnd = 0,
                            StructureProofs proofs = StructureProofs::kAll, ReadRoom* room = nullptr);

namespace ntfs {

// The clusters an NTFS volume has by $BadClus's "$Bad" stream, which is exactly as long as they are
// (formats and resizes keep it so), read at $MFT's place (or through $MFTMirr's first record where
// $MFT's is not the first record of its MFT); 0 where it cannot be read.
uint64_t BadClusClusters(const VolumeStructure& structure, uint64_t volumeStart, const DiskBytesReader& read,
                         ReadRoom* room = nullptr);

// Whether $Bitmap's record lies whole at its place among $MFT's first records and is sized for the
// clusters the boot sector counts: what only the volume's own $MFT holds there, not a copy of its
// first records ($MFTMirr's) that a start a cluster or two off would take for them.
bool BitmapRecordAgrees(const VolumeStructure& structure, uint64_t volumeStart, const DiskBytesReader& read,
                        ReadRoom* room = nullptr);

}  // namespace ntfs
