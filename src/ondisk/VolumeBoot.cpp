#include "ondisk/VolumeBoot.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ondisk/FatBootSector.h"
#include "ondisk/NtfsBootSector.h"
#include "ondisk/NtfsFixups.h"
#include "ondisk/NtfsMftRecord.h"
#include "ondisk/NtfsRunlist.h"
#include "ondisk/NtfsSystemRecords.h"
#include "util/BitMath.h"
#include "util/ByteOrder.h"
#include "util/PageBuffer.h"

namespace volumeboot {

namespace {

struct Signature {
    Kind kind;
    size_t at;
    const char* text;
};
constexpr Signature kSignatures[] = {
    {Kind::kNtfs, 3, "NTFS    "},
    {Kind::kFat32, 82, "FAT32   "},
    {Kind::kFat16, 54, "FAT16   "},
};
constexpr size_t kSignatureBytes = 8;
constexpr uint8_t kFatExtendedBootSignature = 0x29;
// Where a resize puts an NTFS copy, in clusters past those it counts: ntfsresize in the partition's
// last sector, the cluster after them at most; our own resize keeps one whole cluster fewer than its
// partition holds, so the sector may lie in the second cluster after them.
constexpr uint64_t kCopyWindowClusters = 2;
// Bytes of an NTFS file record the readers take.
constexpr uint64_t kMinRecordBytes = 256, kMaxRecordBytes = 65536;

void FillNtfs(const uint8_t* sector, Facts* facts) {
    const ntfs::BootSector boot = ntfs::ReadBootSector(sector);
    const uint64_t recordBytes = ntfs::RecordBytes(boot.RecordSizeCode(), boot.BytesPerCluster());
    facts->totalSectors = boot.totalSectors;
    facts->serial = boot.serialNumber;
    facts->hasSerial = true;
    facts->structure = StructureOf(boot);
    facts->sane = facts->sane && boot.ClusterSizeIsSane() && recordBytes >= kMinRecordBytes &&
                  recordBytes <= kMaxRecordBytes && recordBytes % 256 == 0 && boot.mftLcn != 0;
    const uint64_t count = boot.totalSectors, bytes = boot.bytesPerSector;
    if (count != 0 && count <= UINT64_MAX / 2 / std::max<uint64_t>(bytes, 1)) {
        facts->copyAt[0] = count * bytes;
        facts->copyAt[1] = (count - 1) * bytes;
        const VolumeStructure& structure = facts->structure;
        const uint64_t clusterBytes = structure.clusterBytes;
        if (clusterBytes != 0 && structure.clusterCount < UINT64_MAX / 4 / clusterBytes &&
            (structure.clusterCount + kCopyWindowClusters) * clusterBytes > facts->copyAt[0])
            facts->copyWindowEnd = (structure.clusterCount + kCopyWindowClusters) * clusterBytes;
    }
}

void FillFat(const uint8_t* sector, bool fat32, Facts* facts) {
    const fat::BootSector boot = fat::ParseBootSector(fat::SectorBytes(sector, fat::kBootSectorBytes));
    const fat::BootExtension& extension = fat32 ? boot.fat32 : boot.fat16;
    // A volume below 65,536 sectors keeps its size in the 16-bit field only.
    facts->totalSectors = boot.totalSectors32 ? boot.totalSectors32 : boot.totalSectors16;
    facts->hasSerial = extension.bootSignature == kFatExtendedBootSignature;
    if (facts->hasSerial) facts->serial = extension.serial;
    facts->structure = StructureOf(boot, fat32);
    const uint32_t fatSectors = fat32 ? boot.fat32FatSectors : boot.fatSectors16;
    facts->sane = facts->sane && boot.sectorsPerCluster != 0 && boot.reservedSectors != 0 && boot.fatCount != 0 &&
                  fatSectors != 0 && (!fat32 || boot.rootCluster >= 2);
    const uint64_t copyEnd = (uint64_t{boot.backupBootSector} + 1) * boot.bytesPerSector;
    if (fat32 && boot.backupBootSector != 0 && boot.backupBootSector != 0xFFFF &&
        boot.backupBootSector < boot.reservedSectors && copyEnd <= kFat32CopyBoundBytes)
        facts->copyAt[0] = uint64_t{boot.backupBootSector} * boot.bytesPerSector;
}

}  // namespace

Kind Recognise(const uint8_t* sector) {
    for (const Signature& signature : kSignatures)
        if (std::memcmp(sector + signature.at, signature.text, kSignatureBytes) == 0) return signature.kind;
    return Kind::kNone;
}

const char* NameOf(Kind kind) {
    switch (kind) {
    case Kind::kNtfs: return "NTFS";
    case Kind::kFat32: return "FAT32";
    case Kind::kFat16: return "FAT16";
    case Kind::kNone: break;
    }
    return nullptr;
}

Facts FactsOf(const uint8_t* sector) {
    Facts facts;
    facts.kind = Recognise(sector);
    if (facts.kind == Kind::kNone) return facts;
    facts.sectorBytes = le::U16(sector + 11);
    facts.sane = facts.sectorBytes != 0 && facts.sectorBytes % 256 == 0;
    if (facts.kind == Kind::kNtfs) FillNtfs(sector, &facts);
    else FillFat(sector, facts.kind == Kind::kFat32, &facts);
    facts.sane = facts.sane && facts.totalSectors != 0;
    return facts;
}

bool IsCopyFor(const Facts& facts, uint64_t at, uint64_t volumeStart) {
    if (at <= volumeStart) return false;
    const uint64_t distance = at - volumeStart;
    if (distance == facts.copyAt[0] || (facts.copyAt[1] != 0 && distance == facts.copyAt[1])) return true;
    return facts.copyAt[0] != 0 && distance > facts.copyAt[0] && distance < facts.copyWindowEnd &&
           distance % facts.sectorBytes == 0;
}

bool PastTheCount(const Facts& facts, uint64_t at, uint64_t volumeStart) {
    return facts.copyAt[0] != 0 && at > volumeStart && at - volumeStart > facts.copyAt[0];
}

bool WindowCopyHolds(const Facts& facts, uint64_t volumeStart, const DiskBytesReader& read, ReadRoom* room) {
    return FitAt(facts, volumeStart, read, 0, 0, room) == StructureFit::kLies &&
           ntfs::BitmapRecordAgrees(facts.structure, volumeStart, read, room);
}

bool UsableAt(const Facts& facts, uint64_t volumeStart, const DiskBytesReader& read, uint64_t proveNothingBegin,
              uint64_t proveNothingEnd, ReadRoom* room) {
    return FitAt(facts, volumeStart, read, proveNothingBegin, proveNothingEnd, room) != StructureFit::kNone;
}

StructureFit FitAt(const Facts& facts, uint64_t volumeStart, const DiskBytesReader& read, uint64_t proveNothingBegin,
                   uint64_t proveNothingEnd, ReadRoom* room) {
    if (facts.kind == Kind::kNone || !facts.sane) return StructureFit::kNone;
    return StructureFitAt(facts.structure, volumeStart, read, proveNothingBegin, proveNothingEnd,
                          StructureProofs::kAll, room);
}

namespace {

// A copy found, and what its volume's records make of it.
struct CopyFound {
    bool found = false;
    uint64_t at = 0;
    StructureFit fit = StructureFit::kNone;
    uint64_t serial = 0;
};

// The NTFS copy: in the range's last sector or in the one after it, one whose volume's records agree
// before one whose records do not. *foreign: a boot sector there leads back to the start, but its
// structure does not lie there.
CopyFound FindNtfsCopy(const DiskBytesReader& read, uint64_t volumeStart, uint64_t rangeBytes, uint32_t sectorBytes,
                       bool* foreign, ReadRoom* room) {
    CopyFound chosen;
    if (rangeBytes < 2 * uint64_t{sectorBytes} || rangeBytes > UINT64_MAX / 2 - volumeStart) return chosen;
    std::vector<uint8_t> sector(sectorBytes);
    for (const uint64_t place : {volumeStart + rangeBytes - sectorBytes, volumeStart + rangeBytes}) {
        if (!read(place, sector.data(), sector.size())) continue;
        const Facts facts = FactsOf(sector.data());
        if (facts.kind != Kind::kNtfs || !IsCopyFor(facts, place, volumeStart)) continue;
        if (PastTheCount(facts, place, volumeStart) && !WindowCopyHolds(facts, volumeStart, read, room)) continue;
        const StructureFit fit = FitAt(facts, volumeStart, read, 0, 0, room);
        if (fit != StructureFit::kNone) {
            if (!chosen.found || (chosen.fit != StructureFit::kLies && fit == StructureFit::kLies))
                chosen = {true, place, fit, facts.serial};
            continue;
        }
        // Where most formats keep it: one in the last counted sector may as well be a volume's
        // that starts a sector later.
        if (place - volumeStart == facts.copyAt[0]) *foreign = true;
    }
    if (chosen.found) *foreign = false;
    return chosen;
}

// Up to `count` bytes at byte `at` into *bytes (grown to hold them), in one read where the disk holds
// them; where it ends inside them, as far as whole sectors of it go. The bytes read.
uint64_t ReadAsFarAsItGoes(const DiskBytesReader& read, uint64_t at, uint64_t count, uint32_t sectorBytes,
                           PageBuffer* bytes) {
    count -= count % sectorBytes;
    bytes->GrowTo(count);
    uint64_t done = 0;
    while (done < count) {
        uint64_t length = count - done;
        while (length >= sectorBytes && !read(at + done, bytes->data() + done, length))
            length = length / 2 - (length / 2) % sectorBytes;
        if (length < sectorBytes) break;
        done += length;
    }
    return done;
}

// The FAT32 copy: one of the sectors in the volume's first kFat32CopyBoundBytes that names its own
// place, read in one block.
bool FindFat32Copy(const DiskBytesReader& read, uint64_t volumeStart, uint64_t rangeBytes, uint32_t sectorBytes,
                   uint64_t* at, ReadRoom* room) {
    const uint64_t limit = rangeBytes != 0 ? std::min(rangeBytes, kFat32CopyBoundBytes) : kFat32CopyBoundBytes;
    PageBuffer own;
    PageBuffer& bytes = room ? room->block : own;
    const uint64_t length = ReadAsFarAsItGoes(read, volumeStart, limit, sectorBytes, &bytes);
    for (uint64_t place = sectorBytes; place + fat::kBootSectorBytes <= length; place += sectorBytes) {
        const uint8_t* sector = bytes.data() + place;
        if (Recognise(sector) != Kind::kFat32) continue;
        const Facts facts = FactsOf(sector);
        if (IsCopyFor(facts, volumeStart + place, volumeStart) && UsableAt(facts, volumeStart, read, 0, 0, room)) {
            *at = volumeStart + place;
            return true;
        }
    }
    return false;
}

// ---- An NTFS volume known by its own MFT records ----

// The look tries records on 512-byte steps of these sizes: clusters and records are multiples of
// the step, and formats make records of 1 KiB, or 4 KiB on disks of 4,096-byte sectors.
constexpr uint64_t kRecordStep = 512;
constexpr uint32_t kLookRecordBytes = 4096;
// A real volume shows one or two records that lie where their data starts; a crafted range of such
// records is not followed further.
constexpr int kMostRecordsFollowed = 4;
// The largest sector a volume's copy may lie in: the copy's place is a sector before the length
// the volume's clusters give, up to a cluster and a sector past it.
constexpr uint64_t kLargestVolumeSectorBytes = 4096;

// The first `count` bytes of `bytes` whole as an in-use MFT record, its fix-ups applied, into
// *record (its room reused).
bool WholeRecord(const uint8_t* bytes, uint64_t count, std::vector<uint8_t>* record) {
    if (count < ntfs::kRecordHeaderBytes || !ntfs::HasRecordSignature(bytes, "FILE")) return false;
    const uint32_t size = ntfs::BytesAllocated(bytes);
    if (size < kRecordStep || size > kLookRecordBytes || !IsPowerOfTwo(size) || size > count ||
        ntfs::ReadUpdateSequence(bytes).count != size / ntfs::kFixupStride + 1)
        return false;
    record->assign(bytes, bytes + size);
    return ntfs::ApplyFixups(record->data(), size) == ntfs::FixupResult::kApplied &&
           (ntfs::RecordFlags(record->data()) & 1) != 0;
}

using ntfs::DataAttribute;

// The data attribute of `name` (null: the unnamed one), read by the engine's rules.
bool FindData(const std::vector<uint8_t>& record, const char16_t* name, DataAttribute* data) {
    return ntfs::FindDataAttribute(record.data(), static_cast<uint32_t>(record.size()), name, data,
                                   ntfs::kEngineAttributeRules);
}

// A data attribute's first run (on the disk, past cluster 0) and the clusters of all its runs, up to
// the end of its list, every pair whole.
bool RunsOf(const std::vector<uint8_t>& record, const DataAttribute& data, uint64_t* firstLcn, uint64_t* clusters) {
    ntfs::DataRuns runs;
    if (!ntfs::ReadDataRuns(record.data(), data, &runs) || !runs.listEnds || runs.firstLcn == 0) return false;
    *firstLcn = runs.firstLcn;
    *clusters = runs.clusters;
    return true;
}

// What a record of one of NTFS's own files tells of its volume where it lies `place` bytes into it:
// its data starts there, in clusters of a power of two between 512 bytes and 2 MiB that hold its
// allocated bytes. The cluster's bytes, 0 when none does.
uint64_t ClusterWhereDataStarts(const std::vector<uint8_t>& record, uint64_t place) {
    DataAttribute data;
    uint64_t lcn = 0, clusters = 0;
    if (!FindData(record, nullptr, &data) || !RunsOf(record, data, &lcn, &clusters) || place % lcn != 0) return 0;
    const uint64_t bytes = place / lcn;
    if (!IsPowerOfTwo(bytes) || bytes < kRecordStep || bytes > ntfs::kMaxClusterBytes) return 0;
    return clusters <= UINT64_MAX / bytes && clusters * bytes == data.allocated ? bytes : 0;
}

// Where an NTFS volume keeps its MFT, by $MFT's first record.
struct MftFound {
    uint64_t clusterBytes = 0, mftLcn = 0;
    std::vector<uint8_t> first;  // $MFT's first record, fix-ups applied
};

// Whether the record read `place` bytes into the range (whole in `record`) shows where an NTFS volume
// starting there keeps its MFT: $MFT's first record at the cluster where its data starts, or
// $MFTMirr's record right after $MFT's first one at the cluster where $MFTMirr's data starts, both
// in the same clusters.
bool MftOfRecord(const uint8_t* head, uint64_t place, const std::vector<uint8_t>& record,
                 MftFound* found) {
    const uint32_t size = static_cast<uint32_t>(record.size());
    if (ntfs::IsSystemMftRecord(record.data(), size, 0)) {
        const uint64_t clusterBytes = ClusterWhereDataStarts(record, place);
        if (clusterBytes == 0) return false;
        found->clusterBytes = clusterBytes;
        found->mftLcn = place / clusterBytes;
        found->first = record;
        return true;
    }
    if (place < size + kRecordStep || !ntfs::IsSystemMftRecord(record.data(), size, ntfs::kMftMirrRecord)) return false;
    const uint64_t mirror = place - size;
    const uint64_t clusterBytes = ClusterWhereDataStarts(record, mirror);
    if (clusterBytes == 0 || !WholeRecord(head + mirror, size, &found->first) ||
        found->first.size() != size || !ntfs::IsSystemMftRecord(found->first.data(), size, 0))
        return false;
    DataAttribute data;
    uint64_t lcn = 0, clusters = 0;
    if (!FindData(found->first, nullptr, &data) || !RunsOf(found->first, data, &lcn, &clusters) ||
        clusters > UINT64_MAX / clusterBytes || clusters * clusterBytes != data.allocated ||
        lcn > UINT64_MAX / 4 / clusterBytes)
        return false;
    found->clusterBytes = clusterBytes;
    found->mftLcn = lcn;
    return true;
}

// Record `number` of the MFT, read through the runs of its first record where it lies whole in one of
// them, into *record.
bool ReadMftRecord(const DiskBytesReader& read, uint64_t volumeStart, const MftFound& mft, uint64_t number,
                   std::vector<uint8_t>* bytes, std::vector<uint8_t>* record, ReadRoom* room) {
    bool whole = false;
    ntfs::ReadMftRecordsThroughRuns(mft.first.data(), static_cast<uint32_t>(mft.first.size()), mft.clusterBytes,
                                    volumeStart, read, number, 1, [&](uint64_t, uint8_t* found) {
                                        bytes->assign(found, found + mft.first.size());
                                        whole = WholeRecord(bytes->data(), bytes->size(), record);
                                    },
                                    room ? &room->records : nullptr);
    return whole;
}

// The volume's clusters: $BadClus's "$Bad" stream is as long as they are; $Bitmap's data, one bit a
// cluster as formats round it, must not say otherwise where it is read.
bool VolumeClusters(const DiskBytesReader& read, uint64_t volumeStart, const MftFound& mft, uint64_t* clusters,
                    ReadRoom* room) {
    std::vector<uint8_t> bytes, record;
    DataAttribute bad;
    if (!ReadMftRecord(read, volumeStart, mft, ntfs::kBadClusRecord, &bytes, &record, room) ||
        !FindData(record, u"$Bad", &bad) || bad.size == 0 || bad.size % mft.clusterBytes != 0)
        return false;
    *clusters = bad.size / mft.clusterBytes;
    if (*clusters <= mft.mftLcn) return false;
    DataAttribute bitmap;
    if (ReadMftRecord(read, volumeStart, mft, ntfs::kBitmapRecord, &bytes, &record, room) &&
        FindData(record, nullptr, &bitmap)) {
        if (!ntfs::BitmapSizedFor(bitmap.size, *clusters)) return false;
    }
    return true;
}

// The NTFS copy a volume of `clusters` keeps: just past the sectors its boot sector counts or in the
// last of them, which lie from a sector before the clusters' end to a cluster past it; only in the
// range, leading back to its start with the clusters and $MFT found, its structure lying there.
bool FindNtfsCopyAtLength(const DiskBytesReader& read, uint64_t volumeStart, uint64_t rangeBytes,
                          uint32_t sectorBytes, const MftFound& mft, uint64_t clusters, uint64_t* at,
                          ReadRoom* room) {
    if (clusters > (UINT64_MAX / 4 - volumeStart) / mft.clusterBytes) return false;
    const uint64_t length = clusters * mft.clusterBytes;
    uint64_t begin = length > kLargestVolumeSectorBytes ? length - kLargestVolumeSectorBytes : 0;
    begin = std::max<uint64_t>(begin - begin % sectorBytes, sectorBytes);
    const uint64_t end = std::min(length + mft.clusterBytes + kLargestVolumeSectorBytes, rangeBytes);
    if (begin >= end) return false;
    PageBuffer own;
    PageBuffer& bytes = room ? room->block : own;
    const uint64_t got = ReadAsFarAsItGoes(read, volumeStart + begin, end - begin, sectorBytes, &bytes);
    for (uint64_t step = 0; step + fat::kBootSectorBytes <= got; step += sectorBytes) {
        const Facts facts = FactsOf(bytes.data() + step);
        const uint64_t place = begin + step;
        if (facts.kind != Kind::kNtfs || !IsCopyFor(facts, volumeStart + place, volumeStart) ||
            facts.structure.clusterBytes != mft.clusterBytes || facts.structure.mftLcn != mft.mftLcn ||
            place + facts.sectorBytes > rangeBytes || !UsableAt(facts, volumeStart, read, 0, 0, room) ||
            (PastTheCount(facts, volumeStart + place, volumeStart) &&
             !WindowCopyHolds(facts, volumeStart, read, room)))
            continue;
        *at = volumeStart + place;
        return true;
    }
    return false;
}

// The copy of an NTFS volume starting at the range's start without its boot sector, by its own MFT
// records. *started: records show the volume starts there, whether its copy is found or not.
bool FindNtfsCopyByMftRecords(const DiskBytesReader& read, uint64_t volumeStart, uint64_t rangeBytes,
                              uint32_t sectorBytes, uint64_t* at, bool* started, ReadRoom* room) {
    if (rangeBytes == 0) return false;
    PageBuffer own;
    PageBuffer& head = room ? room->block : own;
    std::vector<uint8_t> record;
    const uint64_t length =
        ReadAsFarAsItGoes(read, volumeStart, std::min(rangeBytes, kNtfsRecordLookBytes), sectorBytes, &head);
    int followed = 0;
    MftFound mft;
    for (uint64_t place = kRecordStep; place + ntfs::kRecordHeaderBytes <= length; place += kRecordStep) {
        if (!ntfs::HasRecordSignature(head.data() + place, "FILE") ||
            !WholeRecord(head.data() + place, length - place, &record) || !MftOfRecord(head.data(), place, record, &mft))
            continue;
        uint64_t clusters = 0;
        if (VolumeClusters(read, volumeStart, mft, &clusters, room)) {
            *started = true;
            // The head is read no further: the look at the length may take its room.
            return FindNtfsCopyAtLength(read, volumeStart, rangeBytes, sectorBytes, mft, clusters, at, room);
        }
        if (++followed == kMostRecordsFollowed) break;
    }
    return false;
}

}  // namespace

Choice ChooseBootSector(const DiskBytesReader& read, uint64_t volumeStart, uint64_t rangeBytes,
                        uint32_t diskSectorBytes, Kind wanted, CopyLook look, ReadRoom* room) {
    const uint32_t sectorBytes = std::max<uint32_t>(diskSectorBytes, fat::kBootSectorBytes);
    std::vector<uint8_t> sector(sectorBytes);
    Choice own{Kind::kNone, false, volumeStart};
    Facts facts;
    StructureFit fit = StructureFit::kNone;
    if (read(volumeStart, sector.data(), sector.size())) {
        facts = FactsOf(sector.data());
        own.kind = facts.kind;
        fit = FitAt(facts, volumeStart, read, 0, 0, room);
        if (fit == StructureFit::kLies) return own;
    }
    const bool ntfsWanted = wanted == Kind::kNone || wanted == Kind::kNtfs;
    bool foreign = false;
    const CopyFound ntfsCopy = ntfsWanted ? FindNtfsCopy(read, volumeStart, rangeBytes, sectorBytes, &foreign, room)
                                          : CopyFound{};
    // Its own boot sector whose records say it is another volume's: one volume's copy of another size
    // (one serial) is the same volume, and only another volume whose records agree takes the start.
    if (fit == StructureFit::kLiesOther) {
        if (ntfsCopy.fit == StructureFit::kLies && !(facts.kind == Kind::kNtfs && ntfsCopy.serial == facts.serial))
            return {Kind::kNtfs, true, ntfsCopy.at};
        return own;
    }
    own.foreignCopyAtEnd = foreign;
    if (ntfsCopy.found) return {Kind::kNtfs, true, ntfsCopy.at};
    uint64_t at = 0;
    if ((wanted == Kind::kNone || wanted == Kind::kFat32) && FindFat32Copy(read, volumeStart, rangeBytes, sectorBytes, &at, room))
        return {Kind::kFat32, true, at};
    if (ntfsWanted && look == CopyLook::kAlsoByMftRecords &&
        FindNtfsCopyByMftRecords(read, volumeStart, rangeBytes, sectorBytes, &at, &own.ntfsWithoutCopy, room))
        return {Kind::kNtfs, true, at};
    return own;
}

bool NtfsCopyOnDisk(const DiskBytesReader& read, uint64_t volumeStart, uint64_t diskBytes, uint32_t diskSectorBytes) {
    const uint32_t sectorBytes = std::max<uint32_t>(diskSectorBytes, fat::kBootSectorBytes);
    uint64_t at = 0;
    bool started = false;
    return diskBytes > volumeStart &&
           FindNtfsCopyByMftRecords(read, volumeStart, diskBytes - volumeStart, sectorBytes, &at, &started, nullptr);
}

}  // namespace volumeboot
