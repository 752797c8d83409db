// The engine's own partition table, read straight from the master boot records of the physical
// disks, with its accessors, and a few small parsers and helpers of the engine.
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

#include "base/ByteOrder.h"
#include "ondisk/NtfsBootSector.h"
#include "recovery/RawDeviceReader.h"
#include "recovery/RecoveryEngine.h"
#include "base/DiskPath.h"

namespace {

constexpr int kTableDisks = 26;
constexpr int kTablePartitions = 26;
// Bounds the walk of an extended chain that loops back on itself.
constexpr int kMaxChainRecords = 128;

bool IsFileSystemType(uint8_t type) {
    return type == 0x07 || type == 0x04 || type == 0x06 || type == 0x0B || type == 0x1B || type == 0x0C || type == 0x1C;
}

void FileSystemOfBootSector(const uint8_t* sector, char* out12) {
    const char* name = "unknown";
    if (ntfs::HasNtfsOemId(sector)) name = "NTFS";
    else if (strncasecmp(reinterpret_cast<const char*>(sector + 82), "FAT32", 5) == 0) name = "FAT32";
    else if (strncasecmp(reinterpret_cast<const char*>(sector + 54), "FAT", 3) == 0) name = "FAT16";
    std::memset(out12, 0, 12);
    std::strncpy(out12, name, 11);
}

void ReadSector(RawDeviceReader& disk, uint64_t sector, uint8_t* out) {
    std::memset(out, 0, 512);
    disk.Read(sector * 512, 512, out);
}

bool ValidEntry(int disk, int partition) {
    return disk >= 0 && disk < kTableDisks && partition >= 0 && partition < kTablePartitions;
}

class DiskTableBuilder {
public:
    DiskTableBuilder(DiskTableEntry& entry, int diskNumber, RawDeviceReader& disk)
        : entry_(entry), diskNumber_(diskNumber), disk_(disk) {}

    void AddPartition(uint8_t type, uint64_t tablePosition, uint64_t firstSector, uint64_t sectors) {
        if (entry_.count >= kTablePartitions) return;
        uint8_t boot[512];
        ReadSector(disk_, firstSector, boot);
        TablePartitionEntry& partition = entry_.partitions[entry_.count];
        partition.disk = diskNumber_;
        std::snprintf(partition.name, sizeof partition.name, "Partition %02d", entry_.count % 100);
        partition.type = type;
        partition.tablePosition = tablePosition;
        partition.firstSector = firstSector;
        partition.bytes = sectors * 512;
        FileSystemOfBootSector(boot, partition.fileSystem);
        entry_.count += 1;
    }

    void WalkExtendedChain(uint8_t type, uint64_t first) {
        uint64_t record = first;
        for (int walked = 0; walked < kMaxChainRecords && entry_.count < kTablePartitions; ++walked) {
            uint8_t ebr[512];
            ReadSector(disk_, record, ebr);
            const uint64_t relative = le::U32(ebr + 454);
            const uint64_t sectors = le::U32(ebr + 458);
            const uint32_t link = le::U32(ebr + 470);
            if (relative == 0) return;
            AddPartition(type, record, record + 63, sectors);
            record = record + relative + sectors;
            if (link == 0) return;
        }
    }

private:
    DiskTableEntry& entry_;
    int diskNumber_;
    RawDeviceReader& disk_;
};

}  // namespace

int CRecoveryEngine::BuildDiskTable() {
    m_nTableDiskCount = 0;
    for (auto& disk : m_DiskTable) disk = DiskTableEntry{};
    for (auto& disk : m_DiskTable)
        for (auto& partition : disk.partitions) std::strcpy(partition.name, "Partition 00");
    for (int number = 0; number < kTableDisks; ++number) {
        RawDeviceReader disk;
        if (!disk.Open(PhysicalDrivePath(number).c_str())) break;
        uint8_t mbr[512];
        ReadSector(disk, 0, mbr);
        DiskTableBuilder builder(m_DiskTable[number], number, disk);
        for (int slot = 0; slot < 4; ++slot) {
            const uint8_t* entry = mbr + 446 + 16 * slot;
            const uint8_t type = entry[4];
            const uint64_t first = le::U32(entry + 8);
            const uint64_t sectors = le::U32(entry + 12);
            if (IsFileSystemType(type)) builder.AddPartition(type, first, first, sectors);
            if (type == 0x0F || type == 0x05) builder.WalkExtendedChain(type, first);
        }
        m_nTableDiskCount += 1;
    }
    for (int number = 0; number < m_nTableDiskCount; ++number) {
        DiskTableEntry& disk = m_DiskTable[number];
        for (auto& partition : disk.partitions) {
            partition.lettered = 0;
            disk.totalBytes += partition.bytes;
        }
    }
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        const char volumePath[] = {'\\', '\\', '.', '\\', letter, ':', 0};
        HANDLE volume = CreateFileA(volumePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        if (volume == INVALID_HANDLE_VALUE) continue;
        STORAGE_DEVICE_NUMBER number{};
        DWORD returned = 0;
        const BOOL ok = DeviceIoControl(volume, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number,
                                        &returned, nullptr);
        CloseHandle(volume);
        if (!ok || number.DeviceNumber >= kTableDisks || number.PartitionNumber == 0 || number.PartitionNumber > 26)
            continue;
        const char root[] = {letter, ':', '\\', 0};
        char label[261] = {};
        GetVolumeInformationA(root, label, 260, nullptr, nullptr, nullptr, nullptr, 0);
        TablePartitionEntry& partition = m_DiskTable[number.DeviceNumber].partitions[number.PartitionNumber - 1];
        std::snprintf(partition.label, sizeof partition.label, "%s(%c:)", label, letter);
        partition.lettered = 1;
    }
    return m_nTableDiskCount;
}

int CRecoveryEngine::GetTablePartitionCount(int disk) const {
    return disk >= 0 && disk < kTableDisks ? m_DiskTable[disk].count : 0;
}

int CRecoveryEngine::SumTablePartitionCounts() const {
    int total = 0;
    for (int disk = 0; disk <= 8; ++disk) total += m_DiskTable[disk].count;
    return total;
}

uint64_t CRecoveryEngine::GetTableDiskBytes(int disk) const {
    return disk >= 0 && disk < kTableDisks ? m_DiskTable[disk].totalBytes : 0;
}

uint64_t CRecoveryEngine::GetTablePartitionBytes(int disk, int partition) const {
    return ValidEntry(disk, partition) ? m_DiskTable[disk].partitions[partition].bytes : 0;
}

int CRecoveryEngine::GetTablePartition(int disk, int partition, int* diskOut, char* text256, char* fs9,
                                       uint64_t* position, uint64_t* bytes) const {
    if (!ValidEntry(disk, partition)) return 2;
    const TablePartitionEntry& entry = m_DiskTable[disk].partitions[partition];
    *diskOut = entry.disk;
    std::memcpy(text256, entry.label[0] ? entry.label : entry.name, 256);
    std::memcpy(fs9, entry.fileSystem, 9);
    *position = entry.tablePosition;
    *bytes = entry.bytes;
    return 2;
}

int CRecoveryEngine::GetTablePartitionEx(uint8_t* lettered, int disk, int partition, int* diskOut, char* label256,
                                         char* fs9, uint64_t* position, uint64_t* bytes) const {
    if (!ValidEntry(disk, partition)) return 2;
    const TablePartitionEntry& entry = m_DiskTable[disk].partitions[partition];
    *lettered = entry.lettered;
    *diskOut = entry.disk;
    std::memcpy(label256, entry.label, 256);
    std::memcpy(fs9, entry.fileSystem, 9);
    *position = entry.tablePosition;
    *bytes = entry.bytes;
    return 2;
}

int CRecoveryEngine::SetTableDisk(int index) {
    m_nTableDisk = index;
    return 2;
}

int CRecoveryEngine::SetTablePartition(int index) {
    m_nTablePartition = index;
    return 2;
}

int CRecoveryEngine::SetTag(const char* tag19) {
    std::memcpy(m_szTag, tag19, 19);
    return 2;
}

int CRecoveryEngine::GetTag(char* out19) const {
    std::memcpy(out19, m_szTag, 19);
    return 2;
}

int CRecoveryEngine::SetValuePair(int32_t a, int32_t b) {
    m_nPairA = a;
    m_nPairB = b;
    return 2;
}

int CRecoveryEngine::SetTableMark() {
    m_bTableMark = 1;
    return 1;
}

int64_t CRecoveryEngine::CountFatClusters() const {
    const int64_t usable = int64_t{m_FatBoot.totalSectors} - m_FatBoot.reservedSectors - m_FatBoot.sectorsPerFat32;
    return m_FatBoot.sectorsPerCluster ? usable / int64_t{m_FatBoot.sectorsPerCluster} : 0;
}

// ---- Parsers and small helpers ------------------------------------------------------------------

int ParseFatBootSector(FatBootFields* r, const uint8_t* s) {
    std::memcpy(r->jump, s, 3);
    std::memcpy(r->oemName, s + 3, 8);
    r->bytesPerSector = le::U16(s + 11);
    r->sectorsPerCluster = s[13];
    r->reservedSectors = le::U16(s + 14);
    r->numberOfFats = s[16];
    r->rootEntries = le::U16(s + 17);
    r->totalSectors16 = le::U16(s + 19);
    r->mediaDescriptor = s[21];
    r->sectorsPerFat16 = le::U16(s + 22);
    r->sectorsPerTrack = le::U16(s + 24);
    r->heads = le::U16(s + 26);
    r->hiddenSectors = le::U32(s + 28);
    r->totalSectors = le::U32(s + 32) ? le::U32(s + 32) : le::U16(s + 19);
    r->sectorsPerFat32 = le::U32(s + 36);
    std::memcpy(r->extensionFlags, s + 40, 2);
    std::memcpy(r->fsVersion, s + 42, 2);
    r->rootCluster = le::U32(s + 44);
    std::memcpy(r->fsInfoSector, s + 48, 2);
    r->backupBootSector = le::U16(s + 50);
    std::memcpy(r->reserved, s + 52, 12);
    r->driveNumber = s[64];
    r->reservedByte = s[65];
    r->bootSignature = s[66];
    std::memcpy(r->serialNumber, s + 67, 4);
    std::memcpy(r->volumeLabel, s + 71, 11);
    std::memcpy(r->fsType, s + 82, 8);
    std::memcpy(r->bootCode, s + 90, 420);
    std::memcpy(r->signature, s + 510, 2);
    return 1;
}

int ParseNtfsBootSector(NtfsBootFields* r, const uint8_t* s) {
    const ntfs::BootSector sector = ntfs::ReadBootSector(s);
    FillNtfsBootFields(r, sector);
    if (r->bytesPerFileRecord == 0 || r->bytesPerFileRecord % 256 != 0) return 0;
    r->clustersPerIndexBlock = sector.clustersPerIndexRecord;
    return 1;
}

int DecimalStringValue(const std::string& text) {
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
        if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;  // no wrap into a negative "invalid"
    }
    return static_cast<int>(value);
}

int IntStackPush(IntStackCell** top, int32_t value) {
    auto* cell = new (std::nothrow) IntStackCell;
    if (!cell) FatalOutOfMemoryBox();
    cell->value = value;
    cell->below = *top;
    (*top)->above = cell;
    *top = cell;
    return 2;
}

int IntStackPop(IntStackCell** top, int32_t* value) {
    IntStackCell* popped = *top;
    if (!popped->below) return 2;
    *top = popped->below;
    *value = popped->value;
    delete popped;
    (*top)->above = nullptr;
    return 2;
}
