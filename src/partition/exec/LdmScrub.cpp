// Consistency checks and scrub passes over the LDM databases of the dynamic disks.
#include "partition/exec/LdmScrub.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "util/PageBuffer.h"
#include "base/DiskPath.h"
#include "disk/DiskScan.h"
#include "disk/LdmReader.h"
#include "ondisk/LdmRecords.h"
#include "partition/exec/ChunkTransfer.h"
#include "partition/exec/LdmRecordEdits.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"

// ldm_check_vmdb fills these eight counts from the first dynamic disk whose VMDB it reads, and
// ldm_check_counts compares against the first four. The two must run in that order, or the
// comparison is made with zeros or with the counts of an earlier check.
uint32_t g_LdmReferenceCounts[8];
// 1 until ldm_check_vmdb has taken its reference counts, then 0; set again at the start of each
// check.
uint8_t g_bLdmFirstVmdb;
// Plex ids gathered by the partition pass of a scrub, with 0 for a free entry. This table and the
// next are shared by every scrub and cleared at its start, so two scrubs must not run at once.
// Their size has to stay equal to ldm::kIdTableEntries, the limit the matchers fill up to.
uint64_t g_LdmComponentIds[1024];
uint64_t g_LdmVolumeIds[1024];

namespace {

constexpr int kUiTextDiskSizeFailed = 205;
constexpr int kUiTextTotalSectors = 206;
// One read covers 64 KiB at 512 bytes per sector and 512 KiB at 4,096.
constexpr uint64_t kBlockSectors = 128;
// 1,024 table entries at 2,048 steps each: 2,097,152 steps for a plex or volume pass, whatever the
// real length of the database.
constexpr uint64_t kIdTablePassProgress = 1024 * 2048;

// The format must hold exactly one %d, for the slot; text beyond 159 characters is cut.
void SayForDisk(const char* format, int slot) {
    char text[160];
    std::snprintf(text, sizeof text, format, slot);
    ShowMessage(text, MB_OK);
}

// start, length and totalSectors are in sectors of bytesPerSector, and start counts from the
// beginning of the physical disk.
struct DatabaseArea {
    HANDLE disk;
    uint32_t bytesPerSector;
    uint64_t totalSectors;
    uint64_t start;
    uint64_t length;
};

// Refused means that the judge ended the walk, Stopped that a stop request did; neither shows a
// message of its own.
enum class WalkEnd { Done, BeyondDisk, ReadFailed, WriteFailed, Refused, Stopped };

// What a pass does with one VBLK record: keep it, erase it, or end the pass (a matcher refused it).
enum class Verdict { Keep, Erase, Refuse };

struct WalkOptions {
    bool stopTest = false;          // a stop request ends the walk before a sector
    bool beyondDiskIsError = false; // else sectors past the disk are passed over unread
    bool dryRun = false;            // records are judged, nothing is erased or written
    std::atomic<uint64_t>* stepDone = nullptr;
    std::atomic<uint64_t>* overallDone = nullptr;
};

// One walk over a database: sectors read in blocks, each slot that begins with "VBLK" judged; a
// sector is written back as soon as one of its records is erased. Progress: 1 per sector.
WalkEnd WalkRecords(const DatabaseArea& area, const WalkOptions& options,
                    const std::function<Verdict(uint8_t* slot)>& judge) {
    // The sector size must not be 0, since the bytes read are divided by it below.
    const uint32_t bps = area.bytesPerSector;
    PageBuffer block(kBlockSectors * bps);
    // The loop advances by the sectors actually read, so after a short read the next one begins at
    // the first sector not yet judged.
    for (uint64_t i = 0; i < area.length;) {
        const uint64_t sector = area.start + i;
        // The first comparison catches a start so large that adding i wraps past zero, which would
        // otherwise look like a sector at the front of the disk.
        if (sector < area.start || sector >= area.totalSectors) {
            if (options.beyondDiskIsError) return WalkEnd::BeyondDisk;
            AdvanceBoth(options.stepDone, options.overallDone, area.length - i);  // all later sectors lie beyond too
            return WalkEnd::Done;
        }
        // The block ends at the database or the disk, whichever comes first: with length 300 and i
        // at 256, 44 sectors are read.
        const uint64_t count = std::min({kBlockSectors, area.length - i, area.totalSectors - sector});
        // The division drops a partly read last sector: 65,000 bytes at 512 per sector count as
        // 126 sectors. Not even one whole sector is a failed read, which also keeps the loop from
        // standing still.
        const uint64_t whole = ReadAt(area.disk, sector * bps, block.data(), static_cast<DWORD>(count * bps)) / bps;
        if (whole == 0) return WalkEnd::ReadFailed;
        for (uint64_t s = 0; s < whole; ++s) {
            // The test comes before a sector is judged, so a stop never falls between the records
            // of one sector. Sectors already written stay written.
            if (options.stopTest && TakeStopRequest()) return WalkEnd::Stopped;
            uint8_t* bytes = block.data() + s * bps;
            for (size_t k = 0; k < ldm::kVblksPerSector; ++k) {
                uint8_t* slot = bytes + k * ldm::kVblkBytes;
                if (std::memcmp(slot, "VBLK", 4) != 0) continue;
                const Verdict verdict = judge(slot);
                // Nothing is rolled back: records erased earlier in the walk stay erased on disk.
                // A dry run beforehand finds such a refusal while the database is still whole.
                if (verdict == Verdict::Refuse) return WalkEnd::Refused;
                if (verdict == Verdict::Keep || options.dryRun) continue;
                ldm::EraseVblk(slot);
                // The whole sector goes back, because a raw disk is written in whole sectors; the
                // neighbouring records come unchanged from the block. When two records of a sector
                // are erased it is written twice, the second time with both gone.
                if (WriteAt(area.disk, (sector + s) * bps, bytes, bps) != bps) return WalkEnd::WriteFailed;
            }
            AdvanceBoth(options.stepDone, options.overallDone, 1);
        }
        i += whole;
    }
    return WalkEnd::Done;
}

// The census of a database; false after the message of a sector past the disk or a failed read.
bool TakeCensus(const DatabaseArea& area, int slot, bool stopTest, ldm::VblkCensus* census) {
    // The judge keeps every record, so this walk never writes. Counts are added to *census, which
    // the caller must pass zeroed. A stop request gives false without a message.
    WalkOptions options;
    options.stopTest = stopTest;
    options.beyondDiskIsError = true;
    const WalkEnd end = WalkRecords(area, options, [&](uint8_t* record) {
        ldm::CountVblk(record, census);
        return Verdict::Keep;
    });
    if (end == WalkEnd::BeyondDisk) SayForDisk("Check dynamic VBLK start offset error on disk %d.", slot);
    if (end == WalkEnd::ReadFailed) ShowMessage(UiTextOrEmpty(kUiTextReadFailed), MB_OK);
    return end == WalkEnd::Done;
}

// One sector of the disk's own size read whole; its first 512 bytes are what the callers look at.
bool ReadSector(HANDLE disk, uint64_t sector, uint32_t bytesPerSector, std::vector<uint8_t>* bytes) {
    // At least 512 bytes are provided and zeroed, so the magic and the counts, which end at byte
    // 176, lie inside the buffer.
    bytes->assign(std::max<uint32_t>(bytesPerSector, 512), 0);
    return ReadAt(disk, sector * bytesPerSector, bytes->data(), bytesPerSector) == bytesPerSector;
}

// The slot indexes the scan's global tables directly, so it must be a valid disk slot, and the
// scan must have filled them.
DatabaseArea AreaOfSlot(HANDLE disk, int slot) {
    return {disk, g_DiskGeometry[slot].bytesPerSector, g_DiskGeometry[slot].totalSectors, g_LdmDatabaseStart[slot],
            g_LdmDatabaseSize[slot]};
}

// A pass of the scrub: its walk, with the end told to the user; true when it ran to its end.
bool RunPass(const DatabaseArea& area, const WalkOptions& options, const char* writeFailure,
             const std::function<Verdict(uint8_t* slot)>& judge) {
    // WalkEnd::BeyondDisk does not arise here, because the passes leave beyondDiskIsError off:
    // sectors past the disk are passed over and the pass still counts as complete.
    switch (WalkRecords(area, options, judge)) {
        case WalkEnd::Done: return true;
        case WalkEnd::ReadFailed: ShowMessage(UiTextOrEmpty(kUiTextReadFailed), MB_OK); return false;
        case WalkEnd::WriteFailed: ShowMessage(writeFailure, MB_OK); return false;
        default: return false;  // the matcher's message was shown; a stop shows none
    }
}

// The matcher's result is looked at before its flag, so a record that could not be read ends the
// pass and is never erased.
Verdict VerdictOf(int matched, uint8_t changed) {
    if (!matched) return Verdict::Refuse;
    return changed ? Verdict::Erase : Verdict::Keep;
}

// Disk records of the converted disk, both kinds.
Verdict JudgeDiskRecord(uint8_t* record, uint8_t type, const char* diskGuidText) {
    // The type is tested first because the matchers treat another type as an error: they would
    // show a message and end the pass at the first record of a different kind.
    if (record[0x13] != type) return Verdict::Keep;
    uint8_t changed = 0;
    const int matched = type == ldm::kTypeDisk ? ldm_parse_vblk_0x34(record, diskGuidText, &changed)
                                               : ldm_parse_vblk_0x44(record, diskGuidText, &changed);
    return VerdictOf(matched, changed);
}

bool IsUsableDiskHandle(HANDLE disk) {
    if (IsUsableHandle(disk)) return true;
    ShowMessage("Open device failed.", MB_OK);
    return false;
}

}  // namespace

int ldm_check_vmdb(LockedDiskEntry entries[kDiskSlots]) {
    // The first dynamic disk with a VMDB becomes the reference, and each later one is compared
    // with it, since the dynamic disks of a group carry copies of one database. Returns 1 when all
    // agree or the user accepts each difference, and 0 on a stop, an error or a refusal.
    std::memset(g_LdmReferenceCounts, 0, sizeof g_LdmReferenceCounts);
    g_bLdmFirstVmdb = 1;
    // UiText slots of the eight questions, in the order of the counts.
    static const int kQuestions[8] = {229, 227, 225, 223, 228, 226, 224, 222};
    static const int kOrder[8] = {0, 4, 1, 5, 2, 6, 3, 7};  // config and pending of each type in turn
    for (int slot = 0; slot < kDiskSlots; ++slot) {
        if (TakeStopRequest()) return 0;
        if (!IsDynamicStyle(g_DiskStyle[slot])) continue;
        const uint64_t total = g_DiskGeometry[slot].totalSectors;
        const uint32_t bps = g_DiskGeometry[slot].bytesPerSector;
        if (total == 0) {
            ShowMessage(UiTextOrEmpty(kUiTextTotalSectors), MB_OK);
            return 0;
        }
        if (!IsUsableSectorSize(bps)) {
            ShowMessage(UiTextOrEmpty(kUiTextInvalidBytesPerSector), MB_OK);
            return 0;
        }
        // A database that starts past the disk is an error, while one that starts inside it but
        // whose VMDB lies beyond is skipped below. On a disk of 1,000 sectors a start of 1,000
        // fails, and a start of 990 puts the VMDB at 1,007 and is passed over.
        if (g_LdmDatabaseStart[slot] >= total) {
            SayForDisk("Check dynamic LDM start offset error on disk %d.", slot);
            return 0;
        }
        const uint64_t vmdbSector = g_LdmDatabaseStart[slot] + ldm::kVmdbSectorInDatabase;
        if (vmdbSector >= total) continue;  // no VMDB on this disk to compare
        std::vector<uint8_t> sector;
        // A failed read and a missing magic give the same message.
        if (!ReadSector(entries[slot].handle, vmdbSector, bps, &sector) || !ldm::HasVmdbMagic(sector.data())) {
            SayForDisk("Bad VMDB MAGIC on disk %d.", slot);
            return 0;
        }
        uint32_t counts[8];
        ldm::ReadVmdbCounts(sector.data(), counts);
        // With a single dynamic disk only this branch runs: its counts are stored and nothing is
        // compared.
        if (g_bLdmFirstVmdb) {
            std::memcpy(g_LdmReferenceCounts, counts, sizeof counts);
            g_bLdmFirstVmdb = 0;
            continue;
        }
        // The index picks both the count and its question, so differences in all eight would ask
        // texts 229 down to 222 in turn. Cancel at one question ends the whole check.
        for (int index : kOrder) {
            if (counts[index] == g_LdmReferenceCounts[index]) continue;
            if (ShowMessage(UiTextOrEmpty(kQuestions[index]), MB_OKCANCEL) != IDOK) return 0;
        }
    }
    return 1;
}

// Counts the records really present on each dynamic disk, where ldm_check_vmdb compares only the
// numbers the VMDBs state. The first disk is included, so its records are held against its own
// VMDB. The user may accept each difference.
int ldm_check_counts(LockedDiskEntry entries[kDiskSlots]) {
    static const char* const kQuestions[4] = {
        "Detected one error in the dynamic disk.The number of the volume is not match.Continue might cauce data lose.Continue?",
        "Detected one error in the dynamic disk.The number of the plex is not match.Continue might cauce data lose.Continue?",
        "Detected one error in the dynamic disk.The number of the partition is not match.Continue might cauce data lose.Continue?",
        "Detected one error in the dynamic disk.The number of the disk is not match.Continue might cauce data lose.Continue?",
    };
    for (int slot = 0; slot < kDiskSlots; ++slot) {
        if (!IsDynamicStyle(g_DiskStyle[slot])) continue;
        if (g_DiskGeometry[slot].totalSectors == 0) {
            ShowMessage(UiTextOrEmpty(kUiTextTotalSectors), MB_OK);
            return 0;
        }
        if (!IsUsableSectorSize(g_DiskGeometry[slot].bytesPerSector)) {
            ShowMessage("Disk bytes per sector error.", MB_OK);
            return 0;
        }
        ldm::VblkCensus census;
        // The census answers stop requests, and a stop returns 0 just as a failure does.
        if (!TakeCensus(AreaOfSlot(entries[slot].handle, slot), slot, true, &census)) return 0;
        const uint32_t found[4] = {census.volumes, census.plexes, census.partitions, census.disks};
        for (int i = 0; i < 4; ++i) {
            // Only the config counts, entries 0 to 3, are used; the pending ones were compared by
            // ldm_check_vmdb.
            if (found[i] == g_LdmReferenceCounts[i]) continue;
            if (ShowMessage(kQuestions[i], MB_OKCANCEL) != IDOK) return 0;
        }
    }
    return 1;
}

// Returns 1 when a volume with a piece on this disk also has a piece on another disk, 0 when none
// has, and -1 when the database could not be read. A caller must not take -1 for true.
int ldm_find_shared_volume(HANDLE disk, uint32_t bytesPerSector, uint64_t totalSectors, uint64_t databaseStart,
                           uint64_t databaseLength, uint64_t diskObjectId) {
    struct Piece {
        uint64_t plex, disk;
    };
    // Pieces and plexes are gathered first and joined after the walk, because a partition record
    // may come before or after the plex record it names.
    std::vector<Piece> pieces;
    std::unordered_map<uint64_t, uint64_t> volumeOfPlex;
    const DatabaseArea area{disk, bytesPerSector, totalSectors, databaseStart, databaseLength};
    const WalkEnd end = WalkRecords(area, WalkOptions{}, [&](uint8_t* record) {
        const ldm::VblkSlot slot(record, ldm::kVblkBytes);
        if (auto partition = ldm::ParsePartitionRecord(slot)) pieces.push_back({partition->plexId, partition->diskId});
        else if (auto plex = ldm::ParsePlexRecord(slot)) volumeOfPlex[plex->objectId] = plex->volumeId;
        return Verdict::Keep;
    });
    // Only a failed read needs handling: the judge keeps every record, no stop is tested, and
    // sectors past the disk are passed over.
    if (end == WalkEnd::ReadFailed) {
        ShowMessage(UiTextOrEmpty(kUiTextReadFailed), MB_OK);
        return -1;
    }
    // 0 stands for a plex without a record. It is never put into ownVolumes below, so two pieces
    // with unknown plexes are not taken for one volume.
    auto volumeOf = [&](uint64_t plex) {
        auto it = volumeOfPlex.find(plex);
        return it == volumeOfPlex.end() ? uint64_t{0} : it->second;
    };
    std::unordered_set<uint64_t> ownPlexes, ownVolumes;
    for (const Piece& piece : pieces) {
        if (piece.disk != diskObjectId) continue;
        ownPlexes.insert(piece.plex);
        if (uint64_t volume = volumeOf(piece.plex)) ownVolumes.insert(volume);
    }
    for (const Piece& piece : pieces) {
        if (piece.disk == diskObjectId) continue;
        // Pieces may share a plex, or only a volume through different plexes. If this disk's piece
        // is in plex 20, another disk's in plex 21, and both plexes belong to volume 10, the
        // second test finds the sharing.
        if (ownPlexes.count(piece.plex) || ownVolumes.count(volumeOf(piece.plex))) return 1;
    }
    return 0;
}

namespace {

// The five passes of the scrub of one database; a dry run only judges the records.
int ScrubDiskRecords(const DatabaseArea& area, uint64_t diskObjectId, const char* diskGuidText,
                     std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone, bool dryRun) {
    // Ids left from an earlier scrub or dry run would select plexes and volumes that have nothing
    // to do with this disk, so both tables start empty.
    std::memset(g_LdmComponentIds, 0, sizeof g_LdmComponentIds);
    std::memset(g_LdmVolumeIds, 0, sizeof g_LdmVolumeIds);
    if (!IsUsableSectorSize(area.bytesPerSector)) {
        ShowMessage("Byte per sector error.", MB_OK);
        return 0;
    }
    if (!IsUsableDiskHandle(area.disk)) return 0;
    WalkOptions options;
    options.stepDone = stepDone;
    options.overallDone = overallDone;
    options.dryRun = dryRun;
    WalkOptions firstPass = options;
    // Only the first pass of a real run answers a stop. Once it is complete the partition records
    // are erased and the link to their plexes exists only in g_LdmComponentIds, so the later
    // passes run through.
    firstPass.stopTest = !dryRun;

    // Partitions on the disk; their plexes are remembered.
    if (!RunPass(area, firstPass, "Write disk failed.", [&](uint8_t* record) {
            // Other types are kept here, before the matcher can refuse them.
            if (record[0x13] != ldm::kTypePartition) return Verdict::Keep;
            uint8_t changed = 0;
            const int matched = ldm_parse_vblk_0x33_b(record, diskObjectId, g_LdmComponentIds, &changed);
            return VerdictOf(matched, changed);
        }))
        return 0;
    // The plexes of those partitions (all of them in one walk), then their volumes; the progress
    // stays what one walk per table entry gives.
    WalkOptions uncounted = options;
    // The id passes add their fixed progress themselves; with the counters left in place the
    // walk's sectors would be counted on top.
    uncounted.stepDone = uncounted.overallDone = nullptr;
    auto idPass = [&](uint8_t type, const uint64_t* ids, auto match) {
        std::unordered_set<uint64_t> wanted(ids, ids + ldm::kIdTableEntries);
        // The set folds duplicate ids into one, and the 0 of the free entries is taken out so that
        // it selects nothing.
        wanted.erase(0);
        // With no ids there is nothing to find and the walk is left out, yet the progress below is
        // still added, so the total does not depend on the disk's contents.
        const bool done = wanted.empty() || RunPass(area, uncounted, "Write disk failed.", [&](uint8_t* record) {
                              if (record[0x13] != type) return Verdict::Keep;
                              auto head = ldm::ReadRecordHead(ldm::VblkSlot(record, ldm::kVblkBytes));
                              // A record whose head cannot be read is not skipped: it goes to the
                              // matcher with id 0, which shows the structure error and ends the
                              // pass.
                              if (head && !wanted.count(head->objectId)) return Verdict::Keep;
                              uint8_t changed = 0;
                              // The matcher gets the record's own id, already known to be wanted,
                              // so a readable record comes back as a match and is erased. For a
                              // plex this call also stores the volume id the next pass needs.
                              const int matched = match(record, head ? head->objectId : 0, &changed);
                              return VerdictOf(matched, changed);
                          });
        AdvanceBoth(stepDone, overallDone, kIdTablePassProgress);
        return done;
    };
    // Plexes must come before volumes, because this pass fills g_LdmVolumeIds. In a dry run the
    // tables are filled in the same way, so the later passes judge the same records.
    if (!idPass(ldm::kTypePlex, g_LdmComponentIds, [](uint8_t* r, uint64_t id, uint8_t* c) {
            return ldm_parse_vblk_0x32(r, id, g_LdmVolumeIds, c);
        }))
        return 0;
    if (!idPass(ldm::kTypeVolume, g_LdmVolumeIds,
                [](uint8_t* r, uint64_t id, uint8_t* c) { return ldm_parse_vblk_0x51(r, id, c); }))
        return 0;
    // The disk's own disk records of both kinds.
    if (!RunPass(area, options, "Write disk failed.",
                 [&](uint8_t* record) { return JudgeDiskRecord(record, ldm::kTypeDisk, diskGuidText); }))
        return 0;
    return RunPass(area, options, "Write to disk failed.",
                   [&](uint8_t* record) { return JudgeDiskRecord(record, ldm::kTypeDiskGuidBytes, diskGuidText); })
               ? 1
               : 0;
}

}  // namespace

// The erasing run. Each pass writes as it goes, so a result of 0 can leave the database partly
// scrubbed.
int ldm_scrub_disk_records(HANDLE disk, int, uint32_t bytesPerSector, uint64_t totalSectors, uint64_t databaseStart,
                           uint64_t databaseLength, uint64_t diskObjectId, const char* diskGuidText,
                           std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone) {
    const DatabaseArea area{disk, bytesPerSector, totalSectors, databaseStart, databaseLength};
    return ScrubDiskRecords(area, diskObjectId, diskGuidText, stepDone, overallDone, false);
}

// Runs the same five passes without writing, counting progress or answering a stop. A result of 0
// means that a pass failed or a matcher refused a record, with the database untouched.
int ldm_check_scrub(HANDLE disk, uint32_t bytesPerSector, uint64_t totalSectors, uint64_t databaseStart,
                    uint64_t databaseLength, uint64_t diskObjectId, const char* diskGuidText) {
    const DatabaseArea area{disk, bytesPerSector, totalSectors, databaseStart, databaseLength};
    return ScrubDiskRecords(area, diskObjectId, diskGuidText, nullptr, nullptr, true);
}

int ldm_update_vmdb(HANDLE disk, int slot) {
    if (!IsUsableDiskHandle(disk)) return 0;
    // A slot out of range or a disk that is not dynamic has no VMDB to update, which counts as
    // success.
    if (slot < 0 || slot >= kDiskSlots || !IsDynamicStyle(g_DiskStyle[slot])) return 1;
    const uint32_t bps = g_DiskGeometry[slot].bytesPerSector;
    const uint64_t total = g_DiskGeometry[slot].totalSectors;
    if (!IsUsableSectorSize(bps)) {
        ShowMessage("Disk bytes per sector error.", MB_OK);
        return 0;
    }
    if (total == 0) {
        ShowMessage(UiTextOrEmpty(kUiTextDiskSizeFailed), MB_OK);
        return 0;
    }
    ldm::VblkCensus census;
    // The census is taken from the records now on disk, so this has to run after the scrub; erased
    // records have type 0 and are no longer counted. A stop request is not looked at here.
    if (!TakeCensus(AreaOfSlot(disk, slot), slot, false, &census)) return 0;
    const uint64_t vmdbSector = g_LdmDatabaseStart[slot] + ldm::kVmdbSectorInDatabase;
    if (vmdbSector >= total) return 0;
    std::vector<uint8_t> sector;
    if (!ReadSector(disk, vmdbSector, bps, &sector) || !ldm::HasVmdbMagic(sector.data())) {
        SayForDisk("Convert finished,but detected a Bad VMDB MAGIC on disk %d.Update VMDB information failed.", slot);
        return 0;
    }
    // Only the count fields of the sector just read are replaced, so everything else in the VMDB
    // goes back as it was.
    ldm::WriteVmdbCounts(sector.data(), census);
    if (WriteAt(disk, vmdbSector * bps, sector.data(), bps) != bps) {
        ShowMessage("Write disk failed.", MB_OK);
        return 0;
    }
    return 1;
}

// Looks only for disk records of type 0x44 with this GUID text; partitions, plexes, volumes and
// 0x34 records are kept. Unlike the later passes of the full scrub, this pass can be stopped.
int ldm_scrub_leftover_records(HANDLE disk, int, uint32_t bytesPerSector, uint64_t totalSectors,
                               uint64_t databaseStart, uint64_t databaseLength, const char* diskGuidText,
                               std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone) {
    if (!IsUsableSectorSize(bytesPerSector)) {
        ShowMessage("Byte per sector error.", MB_OK);
        return 0;
    }
    if (!IsUsableDiskHandle(disk)) return 0;
    const DatabaseArea area{disk, bytesPerSector, totalSectors, databaseStart, databaseLength};
    WalkOptions options;
    options.stopTest = true;
    options.stepDone = stepDone;
    options.overallDone = overallDone;
    if (!RunPass(area, options, "Write disk failed.",
                 [&](uint8_t* record) { return JudgeDiskRecord(record, ldm::kTypeDiskGuidBytes, diskGuidText); }))
        return 0;
    // Together with the walk this makes two steps per database sector: 4,096 for a database of
    // 2,048.
    AdvanceBoth(stepDone, overallDone, databaseLength);  // the sweep of unknown record types keeps them all
    return 1;
}

namespace {

// The file system of a partition's first sector and its size in sectors (0 when not known).
std::pair<const char*, uint64_t> FileSystemOfBootSector(const uint8_t* sector) {
    auto is = [&](size_t at, const char* text) {
        return CompareNoCaseN(reinterpret_cast<const char*>(sector) + at, text, int(std::strlen(text))) == 1;
    };
    // Reads from the highest byte down: the bytes 00 08 00 00 give 0x800, or 2,048.
    auto le = [&](size_t at, int bytes) {
        uint64_t value = 0;
        for (int i = bytes - 1; i >= 0; --i) value = value << 8 | sector[at + i];
        return value;
    };
    // NTFS has its name at byte 3 and its sector count in 8 bytes at 40. FAT32 has its name at 82
    // and the other FAT kinds at 54, with a 4-byte count at 32.
    if (is(3, "NTFS")) return {"NTFS", le(40, 8)};
    if (is(82, "FAT32")) return {"FAT32", le(32, 4)};
    // The "FAT" prefix also takes in FAT12, which is reported as "FAT16".
    if (is(54, "FAT") || is(54, "FAT16")) return {"FAT16", le(32, 4)};
    return {"", 0};
}

// Only type 2 depends on the sizes: a file system of 1,000 sectors in a record of 800 gives 2,
// since it reaches beyond this piece, and one of 800 gives 1. An unknown size is 0 and so gives 1.
// A type not listed gives 0.
int StatusOfPlex(int plexType, uint64_t fileSystemSectors, uint64_t recordSectors) {
    switch (plexType) {
        case 1: return 3;
        case 2: return fileSystemSectors <= recordSectors ? 1 : 2;
        case 3: return 5;
        default: return 0;
    }
}

}  // namespace

int ldm_parse_vblk_0x33(HANDLE disk, int slot, const uint8_t* record, uint64_t diskObjectId,
                        uint64_t logicalDiskStart, uint64_t databaseStart, uint64_t databaseSize, uint64_t* plexId,
                        uint32_t bytesPerSector, uint64_t totalSectors, char* name) {
    if (record[0x13] != ldm::kTypePartition) {
        ShowMessage("Invalid LDM 0x33 format.", MB_OK);
        return 0;
    }
    const auto partition = ldm::ParsePartitionRecord(ldm::VblkSlot(record, ldm::kVblkBytes));
    const auto head = ldm::ReadRecordHead(ldm::VblkSlot(record, ldm::kVblkBytes));
    if (!partition || !head || head->name.size() > 32) {
        ShowMessage("LDM struct error.", MB_OK);
        return 0;
    }
    // The record's start counts from the logical disk: start 2,048 with a logical disk at sector
    // 63 is sector 2,111 of the physical disk.
    const uint64_t absoluteStart = partition->start + logicalDiskStart;
    // A partition of another disk returns 0 without a message and leaves *plexId and name alone.
    // Errors also return 0, so the result alone does not tell the two apart.
    if (partition->diskId != diskObjectId) return 0;
    *plexId = partition->plexId;
    if (partition->size == 0 || partition->size > totalSectors) {
        ShowMessage("Invalid partition size.", MB_OK);
        return 0;
    }
    uint8_t first[512] = {};
    if (ReadAt(disk, absoluteStart * bytesPerSector, first, sizeof first) == 0) {
        ShowMessage(UiTextOrEmpty(kUiTextReadFailed), MB_OK);
        return 0;
    }
    const auto [fileSystem, fileSystemSectors] = FileSystemOfBootSector(first);
    char label[512] = {};
    // The label is only for display: when it cannot be read or is empty, "(*)" takes its place and
    // the check goes on.
    if (ReadPartitionVolumeLabel(slot, absoluteStart, fileSystem, static_cast<int>(bytesPerSector), label) == 0)
        label[0] = 0;
    if (!label[0]) std::strcpy(label, "(*)");
    // name must have room for 256 bytes; a longer label is not copied and leaves name unchanged.
    if (std::strlen(label) < 256) std::strcpy(name, label);
    int plexType = 0;
    uint64_t volumeId = 0;
    uint8_t found = 0;
    // The plex record supplies the type that decides the status. Both a successful search and the
    // found flag are needed, otherwise the status is 0.
    if (!ldm_find_component(disk, slot, databaseStart, databaseSize, partition->plexId, bytesPerSector, &plexType,
                            &volumeId, &found) ||
        !found)
        return 0;
    return StatusOfPlex(plexType, fileSystemSectors, partition->size);
}

int ldm_check_volume_kind(int slot, int style, uint32_t bytesPerSector, uint64_t totalSectors, int* kind, char* name) {
    if (!IsUsableSectorSize(bytesPerSector)) {
        ShowMessage(UiTextOrEmpty(kUiTextInvalidBytesPerSector), MB_OK);
        return 0;
    }
    const std::string path = PhysicalDrivePath(slot);
    HANDLE disk = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (disk == INVALID_HANDLE_VALUE || disk == nullptr) {
        ShowMessage("Open device failed.", MB_OK);
        return 0;
    }
    uint64_t logicalStart = 0, logicalSize = 0, databaseStart = 0, databaseSize = 0, reserved1 = 0, reserved2 = 0;
    char diskId[64] = {}, hostId[64] = {}, groupId[64] = {}, groupName[32] = {};
    int read = 0;
    // For a style that is not dynamic, read stays 0, so the function closes the disk and returns 0
    // without a message.
    if (IsDynamicStyle(style))
        read = (style == kStyleDynamicMbr ? ldm_read_privhead_mbr : ldm_read_privhead_gpt)(
            disk, slot, bytesPerSector, totalSectors, 0, &logicalStart, &logicalSize, &databaseStart, &databaseSize,
            &reserved1, &reserved2, diskId, hostId, groupId, groupName);
    uint64_t objectId = 0;
    int result = 0;
    // Partition records name their disk by object id, so the GUID text from the private header is
    // first turned into that id.
    if (read && !ldm_find_disk_record(disk, slot, bytesPerSector, databaseStart, databaseSize, diskId, &objectId)) {
        ShowMessage("Locate dynamic disk ID failed.", MB_OK);
    } else if (read) {
        // A disk without partition records keeps this 1, and *kind is then left as the caller set
        // it.
        result = 1;
        const DatabaseArea area{disk, bytesPerSector, totalSectors, databaseStart, databaseSize};
        WalkOptions options;
        options.beyondDiskIsError = true;
        const WalkEnd end = WalkRecords(area, options, [&](uint8_t* record) {
            if (record[0x13] != ldm::kTypePartition) return Verdict::Keep;
            uint64_t plexId = 0;
            *kind = ldm_parse_vblk_0x33(disk, slot, record, objectId, logicalStart, databaseStart, databaseSize,
                                        &plexId, bytesPerSector, totalSectors, name);
            // Refuse serves as an early exit, not as an error: the first partition with a status
            // other than 0 decides the result, and later records are not read.
            return *kind == 0 ? Verdict::Keep : Verdict::Refuse;  // any other status ends the check
        });
        if (end == WalkEnd::ReadFailed) ShowMessage(UiTextOrEmpty(kUiTextReadFailed), MB_OK);
        // Only status 1 is accepted; 2, 3 and 5 make the result 0 while *kind tells the caller
        // which it was.
        if (end == WalkEnd::Refused) result = *kind == 1 ? 1 : 0;
        else if (end != WalkEnd::Done) result = 0;
    }
    CloseHandle(disk);
    return result;
}
