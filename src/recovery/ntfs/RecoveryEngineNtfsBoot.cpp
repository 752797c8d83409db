// The NTFS boot sector of the scan source, the run list of the $MFT and of single files, and the
// test whether a cluster still holds an index block.
#include <chrono>
#include <cstring>
#include <new>
#include <vector>

#include "recovery/ntfs/NtfsRecord.h"
#include "recovery/RawDeviceReader.h"
#include "recovery/RecoveryEngine.h"

namespace {

constexpr uint32_t kBootReadSize = 4096;

[[noreturn]] void OpenDeviceFailed() {
    MessageBoxA(nullptr, "Open device failed.", "", MB_ICONWARNING | MB_OK);
    ExitProcess(999);
}

void FillNtfsBootFields(NtfsBootFields* boot, const uint8_t* sector) {
    std::memcpy(boot->oemId, sector + 3, 8);
    boot->bytesPerSector = le::U16(sector + 11);
    boot->sectorsPerCluster = sector[13];
    boot->mediaDescriptor = sector[21];
    boot->totalSectors = le::U64(sector + 40);
    boot->mftCluster = le::U64(sector + 48);
    boot->mftMirrCluster = le::U64(sector + 56);
    boot->clustersPerFileRecord = le::U32(sector + 64);
    boot->bytesPerFileRecord =
        NtfsBytesPerFileRecord(sector, boot->clustersPerFileRecord, boot->sectorsPerCluster, boot->bytesPerSector);
}

// 0 usable, 1 nothing could be read, -1 unusable geometry.
int ReadNtfsBootAt(const char* devicePath, uint64_t offset, NtfsBootFields* boot) {
    RawDeviceReader device;
    if (!device.Open(devicePath)) OpenDeviceFailed();
    std::vector<uint8_t> sector(kBootReadSize, 0);
    if (device.Read(offset, kBootReadSize, sector.data()) < 512) return 1;
    device.Close();
    FillNtfsBootFields(boot, sector.data());
    boot->clustersPerIndexBlock = le::U32(sector.data() + 68);
    const uint32_t record = boot->bytesPerFileRecord;
    if (record < ntfsrec::kMinRecordSize || record > ntfsrec::kMaxRecordSize || record % 256 != 0) return -1;
    if (boot->bytesPerSector == 0 || boot->bytesPerSector % 128 != 0) return -1;
    if (boot->sectorsPerCluster == 0) return -1;
    return 0;
}

uint64_t AddCluster(int64_t start, int64_t delta) {
    return static_cast<uint64_t>(start) + static_cast<uint64_t>(delta);
}

}  // namespace

uint32_t NtfsBytesPerFileRecord(const uint8_t* bootSector, uint32_t clustersPerFileRecord, uint32_t sectorsPerCluster,
                                uint32_t bytesPerSector) {
    const int8_t code = static_cast<int8_t>(bootSector[64]);
    if (code < 0) {
        const int shift = -code;
        return shift < 32 ? (1u << shift) : 0;
    }
    const uint64_t bytes = uint64_t{clustersPerFileRecord} * sectorsPerCluster * bytesPerSector;
    return bytes <= 0xFFFFFFFFu ? static_cast<uint32_t>(bytes) : 0;
}

bool NtfsApplyFixups(uint8_t* record, uint32_t size) {
    if (size < 48) return false;
    const uint32_t arrayOffset = le::U16(record + 4);
    const uint32_t arrayCount = le::U16(record + 6);
    const uint32_t sectors = size / 512;
    if (arrayCount == 0 || arrayCount - 1 != sectors || arrayOffset < 40) return false;
    if (arrayOffset + 2 * arrayCount > size) return false;
    const uint16_t checkValue = le::U16(record + arrayOffset);
    for (uint32_t i = 1; i <= sectors; ++i) {
        uint8_t* end = record + i * 512 - 2;
        if (le::U16(end) != checkValue) return false;
        std::memcpy(end, record + arrayOffset + 2 * i, 2);
    }
    return true;
}

MftExtent* NtfsDecodeRunList(const uint8_t* record, uint32_t offset, uint32_t limit, MftExtent* tail, bool* end) {
    *end = false;
    uint32_t position = offset;
    // A run list holds at most one run per two bytes, so the walk is bounded by the record.
    while (position < limit) {
        const uint8_t header = record[position];
        if (header == 0) {
            *end = true;
            return tail;
        }
        const uint32_t lengthBytes = header & 0x0F;
        const uint32_t offsetBytes = header >> 4;
        if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8) return tail;  // e.g. 0xCC: the list ends
        if (1 + lengthBytes + offsetBytes > limit - position) return nullptr;
        const uint64_t length = le::UN(record + position + 1, lengthBytes);
        const int64_t delta = offsetBytes ? le::SN(record + position + 1 + lengthBytes, offsetBytes) : 0;
        auto* run = new (std::nothrow) MftExtent;
        if (!run) FatalOutOfMemoryBox();
        run->startCluster = static_cast<int64_t>(AddCluster(tail->startCluster, delta));
        run->clusterCount = length;
        run->previous = tail;
        tail->next = run;
        tail = run;
        position += 1 + lengthBytes + offsetBytes;
    }
    return nullptr;  // ran off the attribute without a terminator
}

void NtfsFreeExtentList(MftExtent* head) {
    if (!head) return;
    MftExtent* run = head->next;
    while (run) {
        MftExtent* next = run->next;
        delete run;
        run = next;
    }
    head->next = nullptr;
}

// ---- Boot-sector readers ------------------------------------------------------------------------

int CRecoveryEngine::ReadNtfsBootSector() { return ReadNtfsBootAt(m_szDevicePath, 0, &m_NtfsBoot); }

int CRecoveryEngine::ReadLostNtfsBootSector() { return ReadNtfsBootAt(m_szDevicePath, m_u64SourceStart, &m_NtfsBoot); }

// ---- $MFT run readers ---------------------------------------------------------------------------

namespace {

// Gives every run of the $MFT list its record-number range; a run too short to hold one record is
// dropped. False when a run lies outside the volume, which bounds the record count by the volume.
bool NumberMftRuns(MftExtent* head, const NtfsBootFields& boot) {
    const uint64_t clusterBytes = boot.BytesPerCluster();
    const uint64_t volumeClusters = boot.sectorsPerCluster ? boot.totalSectors / boot.sectorsPerCluster + 1 : 0;
    uint64_t nextRecord = 0;
    MftExtent* run = head->next;
    while (run) {
        MftExtent* next = run->next;
        const bool inside = run->startCluster >= 0 && run->clusterCount <= volumeClusters &&
                            static_cast<uint64_t>(run->startCluster) <= volumeClusters - run->clusterCount;
        if (!inside) return false;
        const uint64_t records = run->clusterCount * clusterBytes / boot.bytesPerFileRecord;
        if (records == 0) {
            run->previous->next = next;
            if (next) next->previous = run->previous;
            delete run;
        } else {
            run->firstRecord = nextRecord;
            run->lastRecord = nextRecord + records - 1;
            nextRecord += records;
        }
        run = next;
    }
    return true;
}

int ReadMftRunsAt(NtfsScanParams* params, uint64_t partitionStart) {
    const NtfsBootFields& boot = params->boot;
    std::vector<uint8_t> buffer;
    try {
        buffer.assign(ntfsrec::kMaxRecordSize, 0);  // one file record at most
    } catch (const std::bad_alloc&) {
        ShowNotEnoughMemoryBox();
        return 0;
    }
    NtfsFreeExtentList(params->extents);
    RawDeviceReader device;
    if (!device.Open(params->devicePath)) FatalOutOfMemoryBox();
    device.SetSectorSize(boot.bytesPerSector);
    const uint32_t size = boot.bytesPerFileRecord;
    if (size < ntfsrec::kMinRecordSize || size > ntfsrec::kMaxRecordSize) return 0;
    const uint64_t offset = boot.mftCluster * boot.BytesPerCluster() + partitionStart;
    if (device.Read(offset, size, buffer.data()) != size) return 0;
    if (!ntfsrec::HasSignature(buffer.data(), "FILE") || !NtfsApplyFixups(buffer.data(), size)) return 0;
    ntfsrec::AttributeWalk walk(buffer.data(), size);
    ntfsrec::Attribute attribute;
    while (walk.Next(&attribute)) {
        if (attribute.type != ntfsrec::kAttrData) continue;
        if (attribute.nonResident != 1 || attribute.length < 34) return 0;
        const uint32_t runs = attribute.offset + le::U16(buffer.data() + attribute.offset + 32);
        bool end = false;
        const MftExtent* tail =
            NtfsDecodeRunList(buffer.data(), runs, attribute.offset + attribute.length, params->extents, &end);
        if (!tail) return 0;
        return NumberMftRuns(params->extents, boot) ? 1 : 0;
    }
    return walk.corrupt() ? 0 : 1;
}

}  // namespace

int NtfsReadMftRuns(NtfsScanParams* params) { return ReadMftRunsAt(params, 0); }

int NtfsReadMftRuns2(NtfsScanParams* params) { return ReadMftRunsAt(params, params->partitionStart); }

// ---- File run readers ---------------------------------------------------------------------------

namespace {

const MftExtent* FindRecordExtent(const MftExtent* head, uint64_t recordNumber) {
    for (const MftExtent* run = head ? head->next : nullptr; run; run = run->next)
        if (run->firstRecord <= recordNumber && recordNumber <= run->lastRecord) return run;
    return nullptr;
}

using Clock = std::chrono::steady_clock;

int ReadFileRuns(const char* devicePath, uint64_t fsOffset, MftExtent* runHead, uint64_t recordNumber,
                 uint8_t* nonResident, MftExtent* mftExtents, const NtfsBootFields& boot, uint32_t* dataOffset,
                 bool timed) {
    const auto started = Clock::now();
    std::vector<uint8_t> buffer;
    try {
        buffer.assign(ntfsrec::kMaxRecordSize, 0);  // one file record at most
    } catch (const std::bad_alloc&) {
        ShowNotEnoughMemoryBox();
        return 0;
    }
    RawDeviceReader device;
    if (!device.Open(devicePath)) FatalOutOfMemoryBox();
    device.SetSectorSize(boot.bytesPerSector);
    const uint32_t size = boot.bytesPerFileRecord;
    const MftExtent* extent = FindRecordExtent(mftExtents, recordNumber);
    if (!extent || size < ntfsrec::kMinRecordSize || size > ntfsrec::kMaxRecordSize) return 0;
    const uint64_t offset = static_cast<uint64_t>(extent->startCluster) * boot.BytesPerCluster() +
                            (recordNumber - extent->firstRecord) * size + fsOffset;
    if (device.Read(offset, size, buffer.data()) != size) return -1;
    if (!ntfsrec::HasSignature(buffer.data(), "FILE")) return 2;
    if (!NtfsApplyFixups(buffer.data(), size)) return 0;
    ntfsrec::AttributeWalk walk(buffer.data(), size);
    ntfsrec::Attribute attribute;
    MftExtent* tail = runHead;
    while (tail->next) tail = tail->next;
    while (walk.Next(&attribute)) {
        if (timed && Clock::now() - started > std::chrono::seconds(5)) return 0;
        if (attribute.type != ntfsrec::kAttrData || attribute.nameLength != 0) continue;
        *dataOffset = attribute.offset;
        if (attribute.nonResident <= 1) *nonResident = attribute.nonResident;
        if (attribute.nonResident != 1) return 2;  // resident: the value is in the record
        if (attribute.length < 34) return 0;
        const uint32_t runs = attribute.offset + le::U16(buffer.data() + attribute.offset + 32);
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
    if (!device.Open(devicePath)) FatalOutOfMemoryBox();
    uint8_t block[1024] = {};
    if (device.Read(byteOffset, sizeof block, block) == 0) return 1;
    return ntfsrec::HasSignature(block, "INDX") ? 0 : 1;
}
