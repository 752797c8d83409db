// The boot sector a volume is read through, one rule for every reader of a volume found on a disk
// (the lost-partition search, the Full Scan, the partition explorer): one recogniser of the boot
// sectors of the file systems they know, what makes one usable where it lies, and where its copy is
// found when it is not.
#pragma once

#include <cstdint>

#include "ondisk/VolumeStructure.h"

namespace volumeboot {

enum class Kind : uint8_t { kNone, kNtfs, kFat32, kFat16 };

// By its signature, tried in this order: "NTFS" and four blanks at byte 3, "FAT32" and three
// blanks at byte 82, "FAT16" and three blanks at byte 54. Reads 512 bytes.
Kind Recognise(const uint8_t* sector);
// "NTFS", "FAT32", "FAT16"; null for none.
const char* NameOf(Kind kind);

// Where a FAT32 boot sector's copy is looked for and taken: in the volume's first 1 MiB, whatever the
// information sector and the other reserved sectors hold. Formatters put it within the first 64 KiB;
// one its own field places further (the reserved sectors reach 65,535 of 4,096 bytes) is taken by no
// reader, so that the search lists a volume through a copy only where the Full Scan and the explorer
// read the same one, and a volume without a copy costs one read of this bound at most.
constexpr uint64_t kFat32CopyBoundBytes = uint64_t{1} << 20;

// Where the Full Scan looks for an NTFS volume that starts at its range without a boot sector: the
// range's first 4 MiB and 8 KiB, which hold $MFT's first record where formatters put it (16 KiB in,
// or cluster 2 of clusters up to 2 MiB) and $MFTMirr's first two records at cluster 2 of such
// clusters, in records up to 4 KiB.
constexpr uint64_t kNtfsRecordLookBytes = (uint64_t{4} << 20) + 8192;

// What a boot sector says of its volume, in the volume's own sectors.
struct Facts {
    Kind kind = Kind::kNone;
    bool sane = false;          // the fields every reader of the volume needs hold
    uint32_t sectorBytes = 0;   // the volume's bytes per sector
    uint64_t totalSectors = 0;  // as the boot sector counts them (NTFS: without its copy's sector)
    // Bytes from the volume's first byte to where its copy may lie, 0 for none: NTFS just past the
    // sectors it counts, or in the last of them (a format counting its whole partition); FAT32 the
    // sector its offset 0x32 names, among its reserved sectors and within kFat32CopyBoundBytes.
    uint64_t copyAt[2] = {};
    // NTFS: where a copy past the count may lie, up to these bytes from the volume's first byte: the
    // end of the second cluster after the counted clusters. A resize puts the copy in its partition's
    // last sector, which may lie that far past the count. 0: none past copyAt[0].
    uint64_t copyWindowEnd = 0;
    uint64_t serial = 0;  // NTFS's serial number, FAT's volume ID
    bool hasSerial = false;  // FAT without the extended boot signature keeps no volume ID
    VolumeStructure structure;
};

// Reads 512 bytes; kind none when no signature matches.
Facts FactsOf(const uint8_t* sector);

// Whether a boot sector read at byte `at` is where the volume starting at byte `volumeStart` keeps
// its copy, by the boot sector's own fields: NTFS from the last counted sector to copyWindowEnd.
bool IsCopyFor(const Facts& facts, uint64_t at, uint64_t volumeStart);

// Whether a copy read at byte `at` lies past the sector just past the count, where a resize puts it
// in its partition's last sector: taken only where the volume's own records agree with it whole
// (WindowCopyHolds), as a start a cluster off may meet a copy of the first records.
bool PastTheCount(const Facts& facts, uint64_t at, uint64_t volumeStart);
bool WindowCopyHolds(const Facts& facts, uint64_t volumeStart, const DiskBytesReader& read, ReadRoom* room = nullptr);

// Whether a volume starts at `volumeStart` by this boot sector: its fields sane and its structure
// lying where it says from there. A part of the structure read inside [proveNothingBegin,
// proveNothingEnd) does not count. The records read land in `room` where given.
bool UsableAt(const Facts& facts, uint64_t volumeStart, const DiskBytesReader& read, uint64_t proveNothingBegin = 0,
              uint64_t proveNothingEnd = 0, ReadRoom* room = nullptr);
// The same, and whether the NTFS records there agree with the boot sector (StructureFit).
StructureFit FitAt(const Facts& facts, uint64_t volumeStart, const DiskBytesReader& read,
                   uint64_t proveNothingBegin = 0, uint64_t proveNothingEnd = 0, ReadRoom* room = nullptr);

struct Choice {
    Kind kind = Kind::kNone;  // the chosen boot sector's file system; none: no known one at the start
    bool fromCopy = false;
    uint64_t at = 0;  // the disk byte the chosen boot sector lies at
    // An NTFS boot sector in the range's last sector lies just past the sectors it counts from the
    // start, but the structure it names does not lie there: the copy of another volume (one made
    // before over the same sectors), or one whose volume is gone.
    bool foreignCopyAtEnd = false;
    // Looked for by MFT records: an NTFS volume starts at the range's start by its own records, but
    // no copy of its boot sector that leads back there lies in the range.
    bool ntfsWithoutCopy = false;
};

// How far a copy is looked for where the volume's own boot sector is not usable.
enum class CopyLook : uint8_t {
    kCopyPlaces,  // where the lost-partition search meets copies
    // Also where an NTFS volume's own MFT records put its copy: a whole first record of $MFT (or
    // $MFTMirr's) in the range's first kNtfsRecordLookBytes that lies where its own data starts
    // gives the cluster size and $MFT's place, $BadClus's "$Bad" stream the volume's length, and
    // the copy is looked for in the few sectors that length puts it in. Only the Full Scan of a
    // range asks for it: a range typed by a user may run past the volume's end.
    kAlsoByMftRecords,
};

// The boot sector a volume starting at `volumeStart` is read through: its own where it is usable
// there and no copy of another volume, whose MFT records agree where its own's do not, claims the
// start; else its copy (one whose records agree before one whose records do not), found where the lost-partition search finds it (NTFS in the range's last
// sector or the one after it, FAT32 in one of its reserved sectors that names itself, within the
// volume's first kFat32CopyBoundBytes), or with kAlsoByMftRecords where an NTFS volume's own records
// put it, taken only where the copy lies in the range, leads back to the start and its structure
// lies there; else its own as it is. `rangeBytes` is the range's length (0: not known, no NTFS copy
// is looked for). With `wanted`, only a copy of that file system is looked for. The spans and records
// read land in `room` where given (a caller that chooses for many volumes keeps one for them all).
Choice ChooseBootSector(const DiskBytesReader& read, uint64_t volumeStart, uint64_t rangeBytes,
                        uint32_t diskSectorBytes, Kind wanted = Kind::kNone, CopyLook look = CopyLook::kCopyPlaces,
                        ReadRoom* room = nullptr);

// Whether the lost-partition search finds the NTFS volume that starts at `volumeStart` by its own MFT
// records, though its boot sector is not usable there: a copy that leads back to the start lies where
// the volume's $BadClus puts it, anywhere on the disk of `diskBytes`.
bool NtfsCopyOnDisk(const DiskBytesReader& read, uint64_t volumeStart, uint64_t diskBytes, uint32_t diskSectorBytes);

}  // namespace volumeboot
