// The engine's own partition table, read straight from the master boot records of the physical
// disks, with its accessors, and a few small parsers and helpers of the engine.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "util/ByteOrder.h"
#include "ondisk/FatBootSector.h"
#include "ondisk/MbrEntry.h"
#include "ondisk/NtfsBootSector.h"
#include "recovery/RawDeviceReader.h"
#include "recovery/RecoveryEngine.h"
#include "base/DiskPath.h"

namespace {

// The table is a fixed grid of 26 disks by 26 partitions. Valid indexes run from 0 to 25, and
// ValidEntry checks against these two limits.
constexpr int kTableDisks = 26;
constexpr int kTablePartitions = 26;
// Bounds the walk of an extended chain that loops back on itself.
constexpr int kMaxChainRecords = 128;

// Decides which master record entries are listed as partitions of their own. 0x1B and 0x1C are
// 0x0B and 0x0C with bit 0x10 set, and are accepted just like them.
bool IsFileSystemType(uint8_t type) {
    return type == 0x07 || type == 0x04 || type == 0x06 || type == 0x0B || type == 0x1B || type == 0x0C || type == 0x1C;
}

// Tests the NTFS OEM id first and the FAT type text after it; a sector matching neither keeps
// "unknown".
void FileSystemOfBootSector(const uint8_t* sector, char* out12) {
    const char* name = "unknown";
    if (ntfs::HasNtfsOemId(sector)) name = "NTFS";
    else if (const char* fatName = fat::TypeTextName(fat::ParseBootSector(fat::SectorBytes(sector, 512))))
        name = fatName;
    // Zeroing 12 bytes and copying at most 11 keeps the text terminated whatever the length of the
    // name.
    std::memset(out12, 0, 12);
    std::strncpy(out12, name, 11);
}

// The read's result is not passed on. The buffer is zeroed first, so a read that delivers nothing
// leaves zeros for the callers to parse instead of stale stack bytes.
void ReadSector(RawDeviceReader& disk, uint64_t sector, uint8_t* out) {
    std::memset(out, 0, 512);
    disk.Read(sector * 512, 512, out);
}

// Checks the array bounds and not the disk's partition count, so a slot that was never filled
// passes and yields its reset values.
bool ValidEntry(int disk, int partition) {
    return disk >= 0 && disk < kTableDisks && partition >= 0 && partition < kTablePartitions;
}

// Appends the partitions of one physical disk to its table entry, in the order they are found. It
// keeps references, so the entry and the open reader must outlive it.
class DiskTableBuilder {
public:
    DiskTableBuilder(DiskTableEntry& entry, int diskNumber, RawDeviceReader& disk)
        : entry_(entry), diskNumber_(diskNumber), disk_(disk) {}

    void AddPartition(uint8_t type, uint64_t tablePosition, uint64_t firstSector, uint64_t sectors) {
        // A full table drops further partitions silently. The test comes before the disk read and
        // keeps the index below in range.
        if (entry_.count >= kTablePartitions) return;
        uint8_t boot[512];
        ReadSector(disk_, firstSector, boot);
        TablePartitionEntry& partition = entry_.partitions[entry_.count];
        partition.disk = diskNumber_;
        // The name uses the count before it is raised, so the first partition is "Partition 00"
        // and the second "Partition 01". The remainder keeps the number at two digits.
        std::snprintf(partition.name, sizeof partition.name, "Partition %02d", entry_.count % 100);
        partition.type = type;
        // The place of the describing record is kept apart from the first sector: both are the
        // same for a primary partition, while a logical one has its EBR here.
        partition.tablePosition = tablePosition;
        partition.firstSector = firstSector;
        // The multiplication is done in 64 bits, so even the largest 32-bit sector count,
        // 4,294,967,295, does not overflow.
        partition.bytes = sectors * 512;
        FileSystemOfBootSector(boot, partition.fileSystem);
        entry_.count += 1;
    }

    // Lists the logical partitions of one extended partition. `type` is that of the extended entry
    // in the master record, and each partition added here carries it.
    void WalkExtendedChain(uint8_t type, uint64_t first) {
        uint64_t record = first;
        // Empty records add no partition, so the table limit alone would not stop a loop made of
        // them; the record cap does.
        for (int walked = 0; walked < kMaxChainRecords && entry_.count < kTablePartitions; ++walked) {
            uint8_t ebr[512];
            ReadSector(disk_, record, ebr);
            const uint64_t relative = mbr::ReadEntry(ebr, 0).firstSector;
            const uint64_t sectors = mbr::ReadEntry(ebr, 0).sectorCount;
            const uint32_t link = mbr::ReadEntry(ebr, 1).firstSector;
            if (relative == 0) {
                // A deleted logical partition leaves its EBR empty but still linked: go on to the
                // next EBR, whose place the link gives from the extended partition's start.
                if (link == 0) return;
                // With `first` at 2048 and a link of 10000 the next record is sector 12048,
                // whichever record the walk stands on.
                record = first + link;
                continue;
            }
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

// Rebuilds the whole table in three passes: partitions from the disks, then byte totals, then
// labels from the drive letters. The letters come last because they are attached to slots by disk
// and partition number, and the middle pass clears the `lettered` flags.
int CRecoveryEngine::BuildDiskTable() {
    m_nTableDiskCount = 0;
    for (auto& disk : m_DiskTable) disk = DiskTableEntry{};
    // GetTablePartition falls back to the name when a label is empty, so slots that stay unused
    // need a readable text too.
    for (auto& disk : m_DiskTable)
        for (auto& partition : disk.partitions) std::strcpy(partition.name, "Partition 00");
    for (int number = 0; number < kTableDisks; ++number) {
        RawDeviceReader disk;
        // The first number that does not open ends the scan, so the disk count is also the upper
        // limit of the filled indexes.
        if (!disk.Open(PhysicalDrivePath(number).c_str())) break;
        uint8_t master[512];
        ReadSector(disk, 0, master);
        DiskTableBuilder builder(m_DiskTable[number], number, disk);
        for (int slot = 0; slot < 4; ++slot) {
            const mbr::Entry entry = mbr::ReadEntry(master, slot);
            const uint8_t type = entry.type;
            const uint64_t first = entry.firstSector;
            const uint64_t sectors = entry.sectorCount;
            // A primary partition is described by the master record itself, so its own first
            // sector serves as its table position as well.
            if (IsFileSystemType(type)) builder.AddPartition(type, first, first, sectors);
            if (mbr::IsExtendedType(type)) builder.WalkExtendedChain(type, first);
        }
        m_nTableDiskCount += 1;
    }
    for (int number = 0; number < m_nTableDiskCount; ++number) {
        DiskTableEntry& disk = m_DiskTable[number];
        for (auto& partition : disk.partitions) {
            partition.lettered = 0;
            // The disk's total is the sum of its listed partitions and not the size of the device;
            // unlisted space is not in it. Unused slots add 0.
            disk.totalBytes += partition.bytes;
        }
    }
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        const char volumePath[] = {'\\', '\\', '.', '\\', letter, ':', 0};
        HANDLE volume = CreateFileA(volumePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        // Letters without a volume that can be opened are passed over, and the search goes on to
        // 'z'.
        if (volume == INVALID_HANDLE_VALUE) continue;
        STORAGE_DEVICE_NUMBER number{};
        DWORD returned = 0;
        const BOOL ok = DeviceIoControl(volume, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number,
                                        &returned, nullptr);
        CloseHandle(volume);
        // Partition numbers count from 1 and become indexes by subtracting 1, so 0 would fall
        // before the array and 26 is the last that fits. Disk numbers count from 0.
        if (!ok || number.DeviceNumber >= kTableDisks || number.PartitionNumber == 0 || number.PartitionNumber > 26)
            continue;
        const char root[] = {letter, ':', '\\', 0};
        char label[261] = {};
        // The result is not tested: the zeroed buffer gives an empty label when the volume has
        // none or cannot be queried.
        GetVolumeInformationA(root, label, 260, nullptr, nullptr, nullptr, nullptr, 0);
        TablePartitionEntry& partition = m_DiskTable[number.DeviceNumber].partitions[number.PartitionNumber - 1];
        // A volume labelled "DATA" on letter d becomes "DATA(d:)", and one without a label "(d:)".
        // A label too long for the field is cut.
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
    // The result is 2 for a bad index as well, and the outputs are then left untouched. A caller
    // that must notice this has to set them beforehand.
    if (!ValidEntry(disk, partition)) return 2;
    const TablePartitionEntry& entry = m_DiskTable[disk].partitions[partition];
    *diskOut = entry.disk;
    // The label is set only for partitions matched to a drive letter; others show their "Partition
    // NN" name. The caller's buffer must hold 256 bytes.
    std::memcpy(text256, entry.label[0] ? entry.label : entry.name, 256);
    // Nine bytes of the stored twelve are copied, which leaves room for eight characters and the
    // terminator; "unknown" takes seven.
    std::memcpy(fs9, entry.fileSystem, 9);
    *position = entry.tablePosition;
    *bytes = entry.bytes;
    return 2;
}

// Differs from GetTablePartition in handing out the label even when it is empty, together with the
// flag that tells whether a drive letter was matched.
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

// The index is stored without a range check.
int CRecoveryEngine::SetTableDisk(int index) {
    m_nTableDisk = index;
    return 2;
}

int CRecoveryEngine::SetTablePartition(int index) {
    m_nTablePartition = index;
    return 2;
}

int CRecoveryEngine::SetTag(const char* tag19) {
    // Copies exactly 19 bytes, whatever they hold, and adds no terminator. Both the source here
    // and the buffer given to GetTag must span all 19.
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
    // The total is widened to signed 64 bits first, so the subtraction cannot wrap around when the
    // reserved area exceeds it.
    const int64_t usable = int64_t{m_FatBoot.totalSectors} - m_FatBoot.reservedSectors - m_FatBoot.sectorsPerFat32;
    // An unfilled or broken boot record can have 0 sectors per cluster, and the division must not
    // be reached then.
    return m_FatBoot.sectorsPerCluster ? usable / int64_t{m_FatBoot.sectorsPerCluster} : 0;
}

// ---- Parsers and small helpers ------------------------------------------------------------------

int ReadBootBlock(const char* devicePath, uint64_t offset, std::vector<uint8_t>* block) {
    // Large enough for a boot sector of any sector size the scans accept.
    constexpr uint32_t kBootReadSize = 4096;
    RawDeviceReader device;
    if (!OpenOrShowFailure(device, devicePath)) return CRecoveryEngine::kBootOpenFailed;
    // The block is zeroed to full size, so a short read leaves zeros after the bytes delivered.
    block->assign(kBootReadSize, 0);
    // 512 bytes are enough for success: 0 means a usable block, 1 a read shorter than that.
    // Failing to open the device has its own code above.
    return device.Read(offset, kBootReadSize, block->data()) < 512 ? 1 : 0;
}

// The FAT32-shaped fields at 36..63 are filled for every volume; `fat16Extension` takes the label,
// serial and boot code from their FAT12/16 places. Unlike the engine, the 32-bit total wins here.
int ParseFatBootSector(FatBootFields* r, const uint8_t* s, bool fat16Extension) {
    const fat::BootSector b = fat::ParseBootSector(fat::SectorBytes(s, fat::kBootSectorBytes));
    // Selects the place from which the drive number, serial, label, type text and boot code are
    // taken; the other fields do not depend on it.
    const fat::BootExtension& ext = fat16Extension ? b.fat16 : b.fat32;
    std::copy(b.jump.begin(), b.jump.end(), r->jump);
    std::copy(b.oemName.begin(), b.oemName.end(), r->oemName);
    r->bytesPerSector = b.bytesPerSector;
    r->sectorsPerCluster = b.sectorsPerCluster;
    r->reservedSectors = b.reservedSectors;
    r->numberOfFats = b.fatCount;
    r->rootEntries = b.rootEntryCount;
    r->totalSectors16 = b.totalSectors16;
    r->mediaDescriptor = b.media;
    r->sectorsPerFat16 = b.fatSectors16;
    r->sectorsPerTrack = b.sectorsPerTrack;
    r->heads = b.heads;
    r->hiddenSectors = b.hiddenSectors;
    r->totalSectors = b.totalSectors32 ? b.totalSectors32 : b.totalSectors16;
    r->sectorsPerFat32 = b.fat32FatSectors;
    le::Put16(r->extensionFlags, b.fat32ExtFlags);
    le::Put16(r->fsVersion, b.fat32Version);
    r->rootCluster = b.rootCluster;
    le::Put16(r->fsInfoSector, b.infoSector);
    r->backupBootSector = b.backupBootSector;
    std::copy(b.fat32Reserved.begin(), b.fat32Reserved.end(), r->reserved);
    r->driveNumber = ext.driveNumber;
    r->reservedByte = ext.reserved;
    r->bootSignature = ext.bootSignature;
    le::Put32(r->serialNumber, ext.serial);
    std::copy(ext.label.begin(), ext.label.end(), r->volumeLabel);
    std::copy(ext.typeText.begin(), ext.typeText.end(), r->fsType);
    // The boot code comes from the raw sector, not from the parsed structure, and its start moves
    // with the chosen extension.
    std::memcpy(r->bootCode, s + (fat16Extension ? fat::boot::kFat16BootCode : fat::boot::kBootCode), 420);
    le::Put16(r->signature, b.signature);
    return 1;
}

int ParseNtfsBootSector(NtfsBootFields* r, const uint8_t* s) {
    const ntfs::BootSector sector = ntfs::ReadBootSector(s);
    FillNtfsBootFields(r, sector);
    // The record size must be a non-zero multiple of 256: 1024 passes, 1000 fails. On failure the
    // fields filled above stay in `r`, so the caller must go by the result.
    if (r->bytesPerFileRecord == 0 || r->bytesPerFileRecord % 256 != 0) return 0;
    r->clustersPerIndexBlock = sector.clustersPerIndexRecord;
    return 1;
}

// Builds the number digit by digit: "42" gives 4, then 4 * 10 + 2. Any other character, a sign or
// a blank included, gives -1, and an empty text gives 0.
int DecimalStringValue(const std::string& text) {
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
        // Clamping inside the loop also keeps the 64-bit value small enough for the next
        // multiplication, however many digits follow. A later non-digit still returns -1.
        if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;  // no wrap into a negative "invalid"
    }
    return static_cast<int>(value);
}

// The stack is a doubly linked list with a bottom cell that must already exist, because the old
// top is written to without a null test.
int IntStackPush(IntStackCell** top, int32_t value) {
    auto* cell = NewOrDie<IntStackCell>();
    cell->value = value;
    cell->below = *top;
    (*top)->above = cell;
    *top = cell;
    return 2;
}

int IntStackPop(IntStackCell** top, int32_t* value) {
    IntStackCell* popped = *top;
    // The cell with nothing below it is the bottom and stays. Popping an empty stack leaves
    // `value` unchanged and returns 2 like a successful pop.
    if (!popped->below) return 2;
    *top = popped->below;
    *value = popped->value;
    // `top` already points to the cell below, whose upward link is cleared next so that it does
    // not refer to freed memory.
    delete popped;
    (*top)->above = nullptr;
    return 2;
}
