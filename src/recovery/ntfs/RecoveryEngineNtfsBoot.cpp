// The NTFS boot sector of the scan source, the run list of the $MFT and of single files, and the
// test whether a cluster still holds an index block.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "ondisk/NtfsBootSector.h"
#include "ondisk/NtfsFixups.h"
#include "ondisk/NtfsRunlist.h"
#include "ondisk/VolumeStructure.h"
#include "recovery/ntfs/NtfsFileData.h"
#include "recovery/ntfs/NtfsRecord.h"
#include "recovery/RawDeviceReader.h"
#include "recovery/RecoveryEngine.h"

namespace {

// 0 usable, -1 unusable geometry.
int TakeNtfsBootSector(const uint8_t* sector, NtfsBootFields* boot) {
    const ntfs::BootSector fields = ntfs::ReadBootSector(sector);
    FillNtfsBootFields(boot, fields);
    boot->clustersPerIndexBlock = fields.clustersPerIndexRecord;
    const uint32_t record = boot->bytesPerFileRecord;
    if (record < ntfsrec::kMinRecordSize || record > ntfsrec::kMaxRecordSize || record % 256 != 0) return -1;
    if (boot->bytesPerSector == 0 || boot->bytesPerSector % 128 != 0) return -1;
    // A cluster above 2 MiB comes only from a damaged byte: nothing is sized by it.
    if (!fields.ClusterSizeIsSane()) return -1;
    return 0;
}

uint64_t AddCluster(int64_t start, int64_t delta) {
    return static_cast<uint64_t>(start) + static_cast<uint64_t>(delta);
}

}  // namespace

namespace {

uint32_t BytesPerFileRecord(int8_t sizeCode, uint32_t clustersPerFileRecord, uint32_t sectorsPerCluster,
                            uint32_t bytesPerSector) {
    const uint64_t bytes =
        ntfs::RecordBytes(sizeCode, clustersPerFileRecord, uint64_t{sectorsPerCluster} * bytesPerSector);
    return bytes <= 0xFFFFFFFFu ? static_cast<uint32_t>(bytes) : 0;
}

}  // namespace

uint32_t NtfsBytesPerFileRecord(const uint8_t* bootSector, uint32_t clustersPerFileRecord, uint32_t sectorsPerCluster,
                                uint32_t bytesPerSector) {
    return BytesPerFileRecord(static_cast<int8_t>(bootSector[64]), clustersPerFileRecord, sectorsPerCluster,
                              bytesPerSector);
}

void FillNtfsBootFields(NtfsBootFields* boot, const ntfs::BootSector& sector) {
    std::memcpy(boot->oemId, sector.oemId, sizeof boot->oemId);
    boot->bytesPerSector = sector.bytesPerSector;
    boot->sectorsPerCluster = sector.sectorsPerCluster;
    boot->mediaDescriptor = sector.mediaDescriptor;
    boot->totalSectors = sector.totalSectors;
    boot->mftCluster = sector.mftLcn;
    boot->mftMirrCluster = sector.mftMirrLcn;
    boot->clustersPerFileRecord = sector.clustersPerRecord;
    boot->bytesPerFileRecord = BytesPerFileRecord(sector.RecordSizeCode(), boot->clustersPerFileRecord,
                                                  boot->sectorsPerCluster, boot->bytesPerSector);
}

bool NtfsApplyFixups(uint8_t* record, uint32_t size) {
    return size >= ntfs::kRecordHeaderBytes && ntfs::ApplyWholeRecordFixups(record, size);
}

MftExtent* NtfsDecodeRunList(const uint8_t* record, uint32_t offset, uint32_t limit, MftExtent* tail, bool* end) {
    *end = false;
    ntfs::MappingPairReader pairs(record, offset, limit);
    ntfs::MappingPair pair;
    for (;;) {
        switch (pairs.Next(&pair)) {
        case ntfs::PairRead::kEnd:
            *end = true;
            return tail;
        case ntfs::PairRead::kBadHeader:
            return tail;  // e.g. 0xCC: the list ends
        case ntfs::PairRead::kPastLimit:
            return nullptr;  // cut, or ran off the attribute without a terminator
        case ntfs::PairRead::kPair:
            break;
        }
        auto* run = NewOrDie<MftExtent>();
        // A hole keeps the previous run's start: the $MFT and file run lists never hold one.
        run->startCluster = static_cast<int64_t>(AddCluster(tail->startCluster, pair.lcnDelta));
        run->clusterCount = pair.length;
        run->previous = tail;
        tail->next = run;
        tail = run;
    }
}

// ---- Boot-sector readers ------------------------------------------------------------------------

// 0 usable, 1 nothing could be read, -1 unusable geometry, kBootOpenFailed when the device does
// not open.
int CRecoveryEngine::ReadNtfsBootSector() {
    std::vector<uint8_t> sector;
    if (const int read = ReadBootBlock(m_szDevicePath, 0, &sector); read != 0) return read;
    return TakeNtfsBootSector(sector.data(), &m_NtfsBoot);
}

int CRecoveryEngine::ReadLostNtfsBootSector() {
    std::vector<uint8_t> sector;
    if (const int read = ReadLostBootBlock(kLostNtfs, &sector); read != 0) return read;
    return TakeNtfsBootSector(sector.data(), &m_NtfsBoot);
}

// ---- $MFT run readers ---------------------------------------------------------------------------

namespace {

// Room for one file record at most; false, the memory message shown, when there is none.
bool NewRecordBuffer(std::vector<uint8_t>* buffer) {
    try {
        buffer->assign(ntfsrec::kMaxRecordSize, 0);
    } catch (const std::bad_alloc&) {
        ShowNotEnoughMemoryBox();
        return false;
    }
    return true;
}

// The clusters of the volume the scan reads its $MFT within (file data's rule), and those the disk
// holds, from the volume's start (past a volume's partition too).
struct MftBounds {
    uint64_t readable = 0;
    uint64_t onDisk = 0;
};

MftBounds MftReadBounds(const NtfsBootFields& boot, const RawDeviceReader& device, uint64_t volumeStart,
                        uint64_t rangeBytes) {
    const uint64_t clusterBytes = boot.BytesPerCluster();
    const uint64_t diskBytes = device.DiskLength();
    MftBounds bounds;
    bounds.onDisk = diskBytes > volumeStart ? (diskBytes - volumeStart) / clusterBytes : 0;
    bounds.readable = NtfsReadableClusters(boot, device.ReadableLength(), volumeStart, rangeBytes);
    return bounds;
}

// Moves the records of a numbered run that do not lie wholly before cluster `end` into a run of
// their own after it, cut at a record's start so the numbers stay in their places, and gives them
// `place`: the run itself where none lies before `end`. The run that holds them, or null when every
// record lies before `end`.
MftExtent* SplitAt(MftExtent* run, const NtfsBootFields& boot, uint64_t end, MftRunPlace place) {
    const uint64_t start = static_cast<uint64_t>(run->startCluster);
    if (start + run->clusterCount <= end) return nullptr;
    const uint64_t clusterBytes = boot.BytesPerCluster(), recordBytes = boot.bytesPerFileRecord;
    const uint64_t records = run->lastRecord - run->firstRecord + 1;
    const uint64_t inside = start < end ? std::min(records, (end - start) * clusterBytes / recordBytes) : 0;
    if (inside == records) return nullptr;  // the clusters past `end` hold no whole record
    if (inside == 0) {
        run->place = place;
        return run;
    }
    auto* tail = NewOrDie<MftExtent>();
    const uint64_t insideBytes = inside * recordBytes;
    tail->startCluster = run->startCluster + static_cast<int64_t>(insideBytes / clusterBytes);
    tail->clusterCount = run->clusterCount - insideBytes / clusterBytes;
    tail->firstRecord = run->firstRecord + inside;
    tail->lastRecord = run->lastRecord;
    tail->place = place;
    tail->previous = run;
    tail->next = run->next;
    if (run->next) run->next->previous = tail;
    run->next = tail;
    run->clusterCount = (insideBytes + clusterBytes - 1) / clusterBytes;
    run->lastRecord = run->firstRecord + inside - 1;
    return tail;
}

// The records in use of the runs not read, by where they lie. Records at or past `recordsInUse` (the
// $MFT's data size: the rest of its last clusters holds none yet) are not counted.
struct UnreadRecords {
    uint64_t recordsInUse = UINT64_MAX;
    uint64_t pastRange = 0;
    uint64_t pastDisk = 0;

    void Count(const MftExtent& run) {
        if (run.place == MftRunPlace::kRead || run.firstRecord >= recordsInUse) return;
        const uint64_t records = std::min(run.lastRecord, recordsInUse - 1) - run.firstRecord + 1;
        (run.place == MftRunPlace::kPastDisk ? pastDisk : pastRange) += records;
    }

    // The runs from `run` on, its first `skip` clusters aside, which the list has no room for: an
    // image cut short ends before them, and those of their records in use that lie past the disk's
    // end, numbered from `number` on, are counted as the list's are. A run on the disk there holds
    // more clusters than the disk: damage, and the count ends.
    void CountBeyond(const MftExtent* run, uint64_t skip, uint64_t number, const NtfsBootFields& boot,
                     uint64_t onDisk) {
        const uint64_t clusterBytes = boot.BytesPerCluster(), recordBytes = boot.bytesPerFileRecord;
        if (recordsInUse == UINT64_MAX) return;  // no size tells how many are in use
        for (; run && number < recordsInUse && run->startCluster >= 0; run = run->next, skip = 0) {
            if (static_cast<uint64_t>(run->startCluster) + skip < onDisk) return;
            const uint64_t clusters = run->clusterCount - skip;
            // Both sizes are powers of two: no product overflows.
            const uint64_t records = recordBytes >= clusterBytes ? clusters / (recordBytes / clusterBytes)
                                     : clusters > UINT64_MAX / (clusterBytes / recordBytes)
                                         ? UINT64_MAX
                                         : clusters * (clusterBytes / recordBytes);
            const uint64_t counted = std::min(records, recordsInUse - number);
            pastDisk += counted;
            number += counted;
        }
    }
};

// Gives every run of the $MFT list its record-number range; a run too short to hold one record is
// dropped. The list holds no more clusters than the disk: where it would hold more, or a run starts
// before the volume, it ends (the run that crosses the bound cut there), and the result is false.
// So the record count, which sizes the scan's index, is bounded by what the disk holds. A count
// that a tool lowered, or a Fast Scan's partition, can leave records past the readable clusters,
// and an image cut short records past the disk's end: they keep their numbers and are not read,
// those in use counted into *unread by where they lie; the runs after them are read where they lie
// within. Past the bound, the records in use past the disk's end are counted too.
bool NumberMftRuns(MftExtent* head, const NtfsBootFields& boot, const MftBounds& bounds, UnreadRecords* unread) {
    const uint64_t clusterBytes = boot.BytesPerCluster();
    uint64_t nextRecord = 0, clustersLeft = bounds.onDisk;
    for (MftExtent* run = head->next; run;) {
        const bool starts = run->startCluster >= 0 && clustersLeft > 0;
        const uint64_t room = starts ? clustersLeft : 0;
        const bool whole = starts && run->clusterCount <= room;
        if (!whole) {
            unread->CountBeyond(run, room, nextRecord + room * clusterBytes / boot.bytesPerFileRecord, boot,
                                bounds.onDisk);
            FreeCellsBehind(run);  // the runs after this one
        }
        run->clusterCount = std::min(run->clusterCount, room);
        const uint64_t records = run->clusterCount * clusterBytes / boot.bytesPerFileRecord;
        MftExtent* next = run->next;
        if (records == 0) {
            run->previous->next = next;
            if (next) next->previous = run->previous;
            delete run;
        } else {
            run->firstRecord = nextRecord;
            run->lastRecord = nextRecord + records - 1;
            nextRecord += records;
            clustersLeft -= run->clusterCount;
            MftExtent* last = run;
            if (MftExtent* past = SplitAt(last, boot, bounds.readable, MftRunPlace::kPastRange)) last = past;
            if (MftExtent* gone = SplitAt(last, boot, bounds.onDisk, MftRunPlace::kPastDisk)) last = gone;
            for (const MftExtent* piece = run; piece != last->next; piece = piece->next) unread->Count(*piece);
            next = last->next;
        }
        if (!whole) return false;
        run = next;
    }
    return true;
}

// The first record of the $MFT into the buffer: $MFT's own or, where that one cannot be read, is
// gone or torn, $MFTMirr's copy of it, whose $DATA runs describe the whole $MFT just the same. A
// record is taken only as the first record of an MFT at the cluster the boot sector names. Where
// $MFT's place holds whole the first record of an MFT elsewhere, the boot sector is another
// volume's, and $MFTMirr's place (that volume's) is not read.
bool ReadFirstMftRecord(RawDeviceReader& device, const NtfsBootFields& boot, uint64_t partitionStart, uint8_t* buffer) {
    const uint32_t size = boot.bytesPerFileRecord;
    const uint64_t clusterBytes = boot.BytesPerCluster();
    for (const uint64_t cluster : {boot.mftCluster, boot.mftMirrCluster}) {
        if (cluster == 0 || cluster > (UINT64_MAX - partitionStart) / clusterBytes) continue;
        if (device.Read(cluster * clusterBytes + partitionStart, size, buffer) != size ||
            !ntfs::HasRecordSignature(buffer, "FILE") || !NtfsApplyFixups(buffer, size))
            continue;
        if (ntfs::IsFirstMftRecord(buffer, size, boot.mftCluster)) return true;
        if (cluster == boot.mftCluster && ntfs::IsFirstRecordOfAnotherMft(buffer, size, boot.mftCluster)) return false;
    }
    return false;
}

int ReadMftRunsAt(NtfsScanParams* params, uint64_t partitionStart) {
    const NtfsBootFields& boot = params->boot;
    std::vector<uint8_t> buffer;
    if (!NewRecordBuffer(&buffer)) return -1;
    FreeCellsBehind(params->extents);
    params->pastRangeRecords = 0;
    params->pastDiskRecords = 0;
    RawDeviceReader device;
    if (!OpenOrShowFailure(device, params->devicePath)) return -1;
    device.SetSectorSize(boot.bytesPerSector);
    const uint32_t size = boot.bytesPerFileRecord;
    if (size < ntfsrec::kMinRecordSize || size > ntfsrec::kMaxRecordSize || boot.BytesPerCluster() == 0) return 0;
    if (!ReadFirstMftRecord(device, boot, partitionStart, buffer.data())) return 0;
    ntfs::AttributeWalk walk(buffer.data(), size);
    ntfs::Attribute attribute;
    while (walk.Next(&attribute)) {
        if (attribute.type != ntfs::kAttrData) continue;
        if (attribute.nonResident != 1 || attribute.length < 34) return 0;
        const uint32_t runs = attribute.offset + ntfs::MappingPairsOffset(buffer.data(), attribute);
        bool end = false;
        const MftExtent* tail =
            NtfsDecodeRunList(buffer.data(), runs, attribute.offset + attribute.length, params->extents, &end);
        // A list cut short still places the records of the runs before the cut, as one that leaves
        // the volume does: they are numbered, never read as record 0 each.
        const uint8_t* data = buffer.data() + attribute.offset;
        UnreadRecords unread;
        if (attribute.length >= ntfs::kAttrDataSize + 8 && le::U64(data + ntfs::kAttrLowestVcn) == 0)
            unread.recordsInUse = le::U64(data + ntfs::kAttrDataSize) / size;
        const bool numbered = NumberMftRuns(
            params->extents, boot, MftReadBounds(boot, device, partitionStart, params->rangeBytes), &unread);
        params->pastRangeRecords = unread.pastRange;
        params->pastDiskRecords = unread.pastDisk;
        return tail && numbered ? 1 : 0;
    }
    return walk.corrupt() ? 0 : 1;
}

}  // namespace

int NtfsReadMftRuns(NtfsScanParams* params) { return ReadMftRunsAt(params, 0); }

int NtfsReadMftRuns2(NtfsScanParams* params) { return ReadMftRunsAt(params, params->partitionStart); }

// The Full Scan's own steps up to its word on the master file table: the boot sector's geometry, then
// $MFT's runs from its first record or $MFTMirr's copy, none of them holding a record.
bool NtfsFullScanFindsNoMft(const char* devicePath, uint64_t partitionStart, const uint8_t* bootSector,
                            uint64_t rangeBytes) {
    {
        // A device that does not open is the caller's to report.
        RawDeviceReader device;
        if (!device.Open(devicePath)) return false;
    }
    std::vector<uint8_t> own;
    if (!bootSector) {
        if (ReadBootBlock(devicePath, partitionStart, &own) != 0) return false;
        bootSector = own.data();
    }
    NtfsScanParams params;
    if (TakeNtfsBootSector(bootSector, &params.boot) != 0) return false;
    std::snprintf(params.devicePath, sizeof params.devicePath, "%s", devicePath);
    params.partitionStart = partitionStart;
    params.rangeBytes = rangeBytes;
    MftExtent head;
    params.extents = &head;
    const int runs = NtfsReadMftRuns2(&params);
    // The scan reads every run left but those past its range and the disk's end.
    bool records = false;
    for (const MftExtent* run = head.next; run; run = run->next) records = records || run->place == MftRunPlace::kRead;
    FreeCellsBehind(&head);
    return runs >= 0 && !records;
}

// ---- File run readers ---------------------------------------------------------------------------

const MftExtent* FindRecordExtent(const MftExtent* head, uint64_t recordNumber) {
    for (const MftExtent* run = head ? head->next : nullptr; run; run = run->next)
        if (run->firstRecord <= recordNumber && recordNumber <= run->lastRecord)
            return run->place == MftRunPlace::kRead ? run : nullptr;
    return nullptr;
}

uint64_t MftRecordOffset(const MftExtent& run, uint64_t recordNumber, const NtfsBootFields& boot,
                         uint64_t volumeStart) {
    return static_cast<uint64_t>(run.startCluster) * boot.BytesPerCluster() +
           (recordNumber - run.firstRecord) * boot.bytesPerFileRecord + volumeStart;
}

namespace {

using Clock = std::chrono::steady_clock;

int ReadFileRuns(const char* devicePath, uint64_t fsOffset, MftExtent* runHead, uint64_t recordNumber,
                 uint8_t* nonResident, MftExtent* mftExtents, const NtfsBootFields& boot, uint32_t* dataOffset,
                 bool timed) {
    const auto started = Clock::now();
    std::vector<uint8_t> buffer;
    if (!NewRecordBuffer(&buffer)) return 0;
    RawDeviceReader device;
    if (!OpenOrShowFailure(device, devicePath)) return 0;
    device.SetSectorSize(boot.bytesPerSector);
    const uint32_t size = boot.bytesPerFileRecord;
    const MftExtent* extent = FindRecordExtent(mftExtents, recordNumber);
    if (!extent || size < ntfsrec::kMinRecordSize || size > ntfsrec::kMaxRecordSize) return 0;
    const uint64_t offset = MftRecordOffset(*extent, recordNumber, boot, fsOffset);
    if (device.Read(offset, size, buffer.data()) != size) return -1;
    if (!ntfs::HasRecordSignature(buffer.data(), "FILE")) return 2;
    if (!NtfsApplyFixups(buffer.data(), size)) return 0;
    ntfs::AttributeWalk walk(buffer.data(), size);
    ntfs::Attribute attribute;
    MftExtent* tail = runHead;
    while (tail->next) tail = tail->next;
    while (walk.Next(&attribute)) {
        if (timed && Clock::now() - started > std::chrono::seconds(5)) return 0;
        if (attribute.type != ntfs::kAttrData || attribute.nameLength != 0) continue;
        *dataOffset = attribute.offset;
        if (attribute.nonResident <= 1) *nonResident = attribute.nonResident;
        if (attribute.nonResident != 1) return 2;  // resident: the value is in the record
        if (attribute.length < 34) return 0;
        const uint32_t runs = attribute.offset + ntfs::MappingPairsOffset(buffer.data(), attribute);
        bool end = false;
        tail = NtfsDecodeRunList(buffer.data(), runs, attribute.offset + attribute.length, tail, &end);
        if (!tail) return 0;
        if (end) return 2;
    }
    return walk.corrupt() ? 0 : 2;
}

}  // namespace

int NtfsReadFileRuns(const char* devicePath, MftExtent* runHead, uint64_t recordNumber, uint8_t* nonResident,
                     MftExtent* mftExtents, NtfsBootFields boot, uint32_t* dataOffset) {
    return ReadFileRuns(devicePath, 0, runHead, recordNumber, nonResident, mftExtents, boot, dataOffset, false);
}

int NtfsReadFileRunsAt(const char* devicePath, uint64_t fsOffset, MftExtent* runHead, uint64_t recordNumber,
                       uint8_t* nonResident, MftExtent* mftExtents, NtfsBootFields boot, uint32_t* dataOffset) {
    return ReadFileRuns(devicePath, fsOffset, runHead, recordNumber, nonResident, mftExtents, boot, dataOffset, false);
}

int NtfsReadFileRunsAtTimed(const char* devicePath, uint64_t fsOffset, MftExtent* runHead, uint64_t recordNumber,
                            uint8_t* nonResident, MftExtent* mftExtents, NtfsBootFields boot, uint32_t* dataOffset) {
    return ReadFileRuns(devicePath, fsOffset, runHead, recordNumber, nonResident, mftExtents, boot, dataOffset, true);
}

uint8_t NtfsIsIndexLost(uint64_t byteOffset, const char* devicePath) {
    RawDeviceReader device;
    if (!OpenOrShowFailure(device, devicePath)) return 1;  // as a block that cannot be read
    uint8_t block[1024] = {};
    if (device.Read(byteOffset, sizeof block, block) == 0) return 1;
    return ntfs::HasRecordSignature(block, "INDX") ? 0 : 1;
}
