// What the lost-partition search makes of a boot sector it meets: whether a volume starts there, is
// one that a copy of its boot sector shows where the boot sector itself is damaged, or is a copy or a
// leftover of another; and where each volume's row starts and ends. The block scanner
// (PartitionSearch.cpp) reads the disk and hands over every step that may hold a boot sector.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "disk/PartitionSearch.h"
#include "ondisk/VolumeBoot.h"
#include "platform/win32/win32.h"

namespace search {

enum class ScanKind { kQuick, kFull };

// The fields of a boot sector the rules read, sizes and places counted in the disk's sectors.
struct BootSectorFind {
    const char* fileSystem = nullptr;  // "NTFS", "FAT32" or "FAT16"; null: no usable boot sector
    bool ntfs = false;
    bool fat32 = false;
    uint64_t totalSectors = 0;  // sectors the volume occupies; NTFS with the sector of its copy
    uint64_t backupAt = 0;      // sectors from the volume's start to its boot sector's copy; 0: none
    // NTFS: sectors from the start to the sector just past the count, where most formats keep the
    // copy, and to the last counted sector, where a format that counts its whole partition keeps it
    // (0: not on a disk sector).
    uint64_t copyAfterCount = 0;
    uint64_t lastCountedAt = 0;
    // NTFS: sectors from the start to the end of the window past the count where a resize puts the
    // copy in its partition's last sector (volumeboot::Facts::copyWindowEnd; 0: none past
    // copyAfterCount).
    uint64_t copyWindowEnd = 0;
    bool copyMet = false;       // the copy was found where the boot sector puts it
    volumeboot::Facts facts;    // the boot sector as every reader of volumes takes it: its serial too

    // Whether the file system keeps a copy of its boot sector (FAT16 keeps none).
    bool KeepsCopy() const { return ntfs || fat32; }
};

// Whether a 512-byte step may hold a boot sector of a searched file system: the one test that every
// step of the disk pays, a few bytes, before anything else is done with it.
inline bool MayHoldBootSector(const uint8_t* step) { return step[3] == 'N' || step[82] == 'F' || step[54] == 'F'; }

// The file system and size a boot sector claims; fileSystem stays null when no signature matched, or
// one matched but its fields are unusable. Sizes given in the volume's own sector size are counted
// in the disk's, so finds are exact whatever the disk's sector size.
BootSectorFind TestBootSector(const uint8_t* step, uint32_t diskBytesPerSector);

// The list's rows as the search left them (it is the list's only writer while it runs), looked up
// by first and by last sector, so a find costs a few look-ups however many rows there are; the
// look-ups are kept in step here. One start holds two rows or more only where volumes made there one
// over another are each still read.
class ListedRows {
public:
    struct Row {
        uint64_t first = 0, last = 0, length = 0;
        std::string fileSystem;
        bool existing = false;   // an existing partition's
        bool ntfsFound = false;  // an NTFS volume this search listed, whose row may end earlier yet
        VolumeStructure structure;       // a found volume's, as the boot sector it was listed by names it
        std::optional<uint64_t> serial;  // that boot sector's serial number (FAT: volume ID), where it has one
        std::optional<bool> holdsFiles;  // asked only where another volume is found at its first sector
        bool own = false;                // listed by the boot sector at its first sector, not by a copy
        StructureFit fit = StructureFit::kLies;  // what the records of its MFT make of that boot sector
        uint64_t counted = 0;            // the sectors that boot sector counts, in the volume's own
    };
    // Ends the row of `first` and `last` at `newLast` instead; false where there is none, or one of
    // those sectors is listed already.
    bool MoveEnd(uint64_t first, uint64_t last, uint64_t newLast);
    // A row of first and last sectors already listed is not added again.
    void Add(Row row);
    void Remove(uint64_t first, uint64_t last);
    // The first row listed at `first` (an existing partition's where there is one), else null.
    const Row* At(uint64_t first) const;
    // Every row listed at `first`.
    std::vector<Row*> AllAt(uint64_t first);
    // The rows whose last sector is `last`.
    std::vector<const Row*> EndingAt(uint64_t last) const;
    // The existing partitions' first sectors, ascending.
    const std::vector<uint64_t>& ExistingFirsts() const { return existingFirsts_; }
    // Ends one sector before `sector` the NTFS rows this search listed that start before it and end
    // there; their first sectors. A row that would then repeat another's sectors is taken off:
    // *removed gets its first sector (its last was `sector`).
    std::vector<uint64_t> EndNtfsFindsBefore(uint64_t sector, std::vector<uint64_t>* removed);

private:
    using Key = std::pair<uint64_t, uint64_t>;  // first and last sector
    std::map<Key, Row> rows_;
    std::multimap<uint64_t, uint64_t> firstByLast_;
    std::vector<uint64_t> existingFirsts_;
};

class FindRules {
public:
    // Reads of structures and copies land in `room`, the search's for all its reads (null: the
    // rules keep one of their own).
    FindRules(PartitionSearchParams& params, HANDLE disk, ScanKind kind, ReadRoom* room = nullptr);

    // Adds sectors [first, first + length) to what the search covers: a volume found through its
    // boot sector's copy is listed where it starts only there.
    void Cover(uint64_t first, uint64_t length);

    // Judges the boot sector `step` met at `sector`, listing a row where it shows a volume. The last
    // sector of the volume it shows (listed now or before), else nothing.
    std::optional<uint64_t> Take(const uint8_t* step, uint64_t sector);

private:
    // Bytes of the disk [begin, end): structure that lies there proves nothing.
    struct ByteRange {
        uint64_t begin = 0, end = 0;
    };
    // The volume a boot sector is the copy of: where it starts, its size, and its FATs.
    struct CopiedVolume {
        bool found = false;
        uint64_t first = 0, totalSectors = 0;
        ByteRange fats;
        StructureFit fit = StructureFit::kNone;
    };
    // One boot sector met, with what the cases have learnt of it so far.
    struct Meeting {
        BootSectorFind find;
        uint64_t sector = 0;
        std::optional<CopiedVolume> copied;  // looked up once, by the first case that asks
    };
    // A case decides the boot sector (its result: the last sector of the volume it shows, or
    // nothing) or leaves it to the next.
    struct Verdict {
        bool decided = false;
        std::optional<uint64_t> last;
    };
    using Case = Verdict (FindRules::*)(Meeting&);
    Verdict TakeWhereItsStructureLies(Meeting& m);
    Verdict TakeTheVolumeOfACopy(Meeting& m);
    Verdict NoVolume(Meeting& m);
    static const Case kCases[];

    const CopiedVolume& CopiedOf(Meeting& m);
    std::optional<uint64_t> TakeAsVolume(BootSectorFind find, uint64_t first, uint64_t bootAt, StructureFit fit);
    enum class AtTheStart { kAdd, kListedAlready, kNotListed };
    AtTheStart ShareTheStart(const BootSectorFind& find, uint64_t first, uint64_t last, bool own, StructureFit fit);
    bool TakeTheSizeOf(ListedRows::Row& row, const BootSectorFind& find, uint64_t last, bool own);
    bool HoldsFiles(const VolumeStructure& structure, uint64_t first);
    uint64_t BadClusters(const VolumeStructure& structure, uint64_t first);
    CopiedVolume VolumeOfCopy(const BootSectorFind& find, uint64_t sector);
    std::optional<CopiedVolume> CopiedAt(const BootSectorFind& find, uint64_t sector, uint64_t distance);
    std::vector<uint64_t> WindowDistances(const BootSectorFind& find, uint64_t sector);
    bool Covers(uint64_t sector) const;
    void EndAtCopyInLastCountedSector(BootSectorFind* find, uint64_t sector);
    void EndBeforeAVolumeListedAt(BootSectorFind* find, uint64_t sector) const;
    void EndFoundRowsBefore(uint64_t sector);
    bool IsLeftOver(const BootSectorFind& find, uint64_t sector);
    bool IsCopyOfListedVolume(const BootSectorFind& find, uint64_t sector);
    bool IsCopyOfAVolumeBefore(const BootSectorFind& find, uint64_t sector);
    bool IsVolumeAsItWas(const BootSectorFind& find, uint64_t sector);
    bool IsVolumeOfSerial(uint64_t sector, const BootSectorFind& find);
    BootSectorFind FindAt(uint64_t sector);
    ByteRange FatsOf(const BootSectorFind& find, uint64_t sector) const;
    bool HaveTheSameRootEntries(uint64_t first, uint64_t second);
    bool RootEntryNames(uint64_t sector, std::string* names);
    StructureFit StartsVolume(uint64_t sector, const BootSectorFind& find, ByteRange proveNothing,
                              StructureProofs proofs = StructureProofs::kAll);

    PartitionSearchParams& p_;
    HANDLE disk_;
    ScanKind kind_;
    uint32_t bytesPerSector_;
    uint64_t lastSector_;      // the range's last sector, never past the disk's
    uint64_t diskLastSector_;  // the disk's last sector (the range's where the disk's is not known)
    std::map<uint64_t, uint64_t> covered_;  // the stretches searched: first to last sector
    ListedRows rows_;
    std::vector<uint8_t> sector_;          // one sector read apart from the blocks
    ReadRoom ownRoom_;
    ReadRoom* room_;                       // where the reads of structures and copies land
    DiskBytesReader read_;                 // reads of the structures, apart from the blocks
};

}  // namespace search
