// Reads a volume's label from the disk: the FAT boot sector's label or the label entry of the root
// folder, or the NTFS $Volume record's name attribute.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "util/BitMath.h"
#include "disk/DiskScan.h"
#include "disk/ModelSupport.h"
#include "disk/MyPartition.h"
#include "ondisk/FatBootSector.h"
#include "ondisk/FatDirectoryEntry.h"
#include "ondisk/NtfsBootSector.h"
#include "ondisk/NtfsFixups.h"
#include "ondisk/NtfsMftRecord.h"

using namespace scan;

namespace {

constexpr size_t kRootEntriesScanned = 64;
constexpr size_t kMaxLabelUnits = 259;
constexpr size_t kMaxLabelBytes = 252;
constexpr uint32_t kVolumeNameAttribute = 0x60;
constexpr uint32_t kEndOfAttributes = 0xFFFFFFFF;

// The disk of a label read; every read is range-checked against the disk's total sectors.
class LabelDisk {
public:
    LabelDisk(int slot, uint32_t bytesPerSector) : handle_(slot), bytesPerSector_(bytesPerSector), slot_(slot) {}
    bool ok() const { return handle_.ok(); }
    // -1 when the sector lies beyond the disk, 0 when it cannot be read, 1 when read.
    int Read(uint64_t sector, uint8_t* out, size_t count) const {
        const DiskGeometryEntry& geometry = g_DiskGeometry[slot_];
        if (bytesPerSector_ == 0 || geometry.bytesPerSector == 0 || sector > geometry.totalSectors) return -1;
        if (sector > UINT64_MAX / bytesPerSector_) return -1;
        return ReadBytesAt(handle_.get(), bytesPerSector_, sector * bytesPerSector_, out, count) ? 1 : 0;
    }
    uint32_t bytesPerSector() const { return bytesPerSector_; }

private:
    DiskHandle handle_;
    uint32_t bytesPerSector_;
    int slot_;
};

// The label as a display name with no letter: "(*)" and the label's bytes.
void SetLabelWithoutLetter(char* out, const char* bytes, size_t length) {
    std::string text = "(*)" + std::string(bytes, length);
    CopyTextBounded(out, 256, text.c_str());
}

bool IsNoName(const std::array<char, 11>& field) { return std::memcmp(field.data(), "NO NAME    ", 11) == 0; }

// The label entry (attribute exactly 0x08) among the first 64 root entries; the last one wins.
// 0 when the folder's first entry is unused.
int ScanRootForLabel(const LabelDisk& disk, uint64_t sector, char* out) {
    std::vector<uint8_t> entries(kRootEntriesScanned * 32);
    int read = disk.Read(sector, entries.data(), entries.size());
    if (read <= 0) return read;
    for (size_t i = 0; i < kRootEntriesScanned; ++i) {
        const fat::ShortEntry entry = fat::ReadShortEntry(fat::DirEntryBytes(entries.data() + i * 32, 32));
        if (entry.attributes == fat::kAttrVolumeLabel)
            SetLabelWithoutLetter(out, reinterpret_cast<const char*>(entry.name.data()), entry.name.size());
        if (i == 0 && entry.attributes == 0) return 0;
    }
    return 1;
}

// The boot sector at `start`; the read's result when it is not 1.
int ReadFatBoot(const LabelDisk& disk, uint64_t start, fat::BootSector* boot) {
    uint8_t sector[fat::kBootSectorBytes];
    int read = disk.Read(start, sector, sizeof sector);
    if (read > 0) *boot = fat::ParseBootSector(sector);
    return read;
}

bool TakeBootLabel(const fat::BootExtension& ext, char* out) {
    if (IsNoName(ext.label)) return false;
    SetLabelWithoutLetter(out, ext.label.data(), ext.label.size());
    return true;
}

int ReadFat32Label(const LabelDisk& disk, uint64_t start, uint64_t bootAt, char* out) {
    fat::BootSector boot;
    int read = ReadFatBoot(disk, bootAt, &boot);
    if (read <= 0) return read;
    if (!fat::FieldStartsWith(boot.fat32.typeText, "FAT32", fat::TextCase::Ignored)) return 1;
    if (TakeBootLabel(boot.fat32, out)) return 1;
    uint64_t root = 0;
    if (!fat::RootDirectorySector(boot, true, &root)) return 0;
    return ScanRootForLabel(disk, start + root, out);
}

int ReadFat16Label(const LabelDisk& disk, uint64_t start, uint64_t bootAt, char* out) {
    fat::BootSector boot;
    int read = ReadFatBoot(disk, bootAt, &boot);
    if (read <= 0) return read;
    if (!fat::FieldStartsWith(boot.fat16.typeText, "FAT16", fat::TextCase::Ignored)) return 1;
    if (TakeBootLabel(boot.fat16, out)) return 1;
    uint64_t root = 0;
    fat::RootDirectorySector(boot, false, &root);
    int result = ScanRootForLabel(disk, start + root, out);
    return result < 0 ? result : 1;
}

// Bytes of one MFT record from the boot sector's size code (0 when implausible).
uint32_t MftRecordSize(const ntfs::BootSector& boot) {
    uint64_t size = ntfs::RecordBytes(boot.RecordSizeCode(), boot.BytesPerCluster());
    return size >= 256 && size <= 65536 && IsPowerOfTwo(size) ? static_cast<uint32_t>(size) : 0;
}

// Applies a record's update-sequence fix-ups; false when the record is torn or malformed. The
// label asks only that the array guards one stride at least and that all it guards fits.
bool ApplyFixups(std::vector<uint8_t>& record) {
    if (ntfs::ReadUpdateSequence(record.data()).count < 2) return false;
    return ntfs::ApplyFixups(record.data(), static_cast<uint32_t>(record.size())) == ntfs::FixupResult::kApplied;
}

std::string Utf16ToOem(const uint8_t* value, size_t units) {
    std::u16string text(units, u'\0');
    for (size_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(le::U16(value + 2 * i));
    std::string out(units * 3 + 1, '\0');
    int written = WideCharToMultiByte(CP_OEMCP, 0, text.data(), static_cast<int>(units), out.data(),
                                      static_cast<int>(out.size() - 1), nullptr, nullptr);
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    if (out.size() > kMaxLabelBytes) out.resize(kMaxLabelBytes);
    return out;
}

// Walks the attributes of a fixed-up $Volume record for its name.
int LabelFromVolumeRecord(const std::vector<uint8_t>& record, char* out) {
    size_t offset = le::U16(record.data() + 20);
    while (offset + 8 <= record.size()) {
        uint32_t type = le::U32(record.data() + offset);
        uint32_t length = le::U32(record.data() + offset + 4);
        if (type == kEndOfAttributes || length == 0) return 1;
        if (length > record.size() - offset) return 0;
        if (type == kVolumeNameAttribute) {
            const uint8_t* attribute = record.data() + offset;
            if (length <= 24 || attribute[8] != 0) return 0;
            uint32_t valueLength = le::U32(attribute + 16);
            uint16_t valueOffset = le::U16(attribute + 20);
            if (valueOffset < 24) valueOffset = 24;
            if (valueOffset > length || valueLength > length - valueOffset) return 0;
            size_t units = std::min<size_t>(valueLength / 2, kMaxLabelUnits);
            std::string label = Utf16ToOem(attribute + valueOffset, units);
            CopyTextBounded(out, 256, ("(*)" + label).c_str());
            return 1;
        }
        offset += length;
    }
    return 0;
}

// The $Volume record (number 3) lies in the first run of the MFT; it must lie inside the
// volume that the boot sector describes.
int ReadNtfsLabel(const LabelDisk& disk, uint64_t start, uint64_t bootAt, char* out) {
    uint8_t boot[512];
    int read = disk.Read(bootAt, boot, sizeof boot);
    if (read <= 0) return read;
    if (!ntfs::HasNtfsOemId(boot)) return 1;
    const ntfs::BootSector fields = ntfs::ReadBootSector(boot);
    uint32_t sectorBytes = fields.bytesPerSector;
    uint32_t sectorsPerCluster = fields.sectorsPerCluster;
    uint64_t volumeSectors = fields.totalSectors;
    uint64_t mftCluster = fields.mftLcn;
    if (sectorBytes < 256 || !fields.ClusterSizeIsSane() || disk.bytesPerSector() == 0) return 0;
    uint32_t recordSize = MftRecordSize(fields);
    if (recordSize == 0 || mftCluster > volumeSectors / sectorsPerCluster) return 0;
    uint64_t recordByte = mftCluster * sectorsPerCluster * sectorBytes + uint64_t{3} * recordSize;
    if (recordByte + recordSize > volumeSectors * sectorBytes) return 0;  // outside the volume
    uint64_t sector = start + recordByte / disk.bytesPerSector();
    uint64_t within = recordByte % disk.bytesPerSector();
    std::vector<uint8_t> block(within + recordSize);
    read = disk.Read(sector, block.data(), block.size());
    if (read <= 0) return read;
    std::vector<uint8_t> record(block.begin() + static_cast<long>(within), block.end());
    if (!ntfs::HasRecordSignature(record.data(), "FILE")) return 0;
    if (!ApplyFixups(record)) return 0;
    return LabelFromVolumeRecord(record, out);
}

}  // namespace

int ReadPartitionVolumeLabel(int slot, uint64_t start, const char* fileSystem, int bytesPerSector, char* out) {
    return ReadPartitionVolumeLabelAt(slot, start, start, fileSystem, bytesPerSector, out);
}

int ReadPartitionVolumeLabelAt(int slot, uint64_t start, uint64_t bootAt, const char* fileSystem, int bytesPerSector,
                               char* out) {
    if (out) out[0] = 0;
    if (!model::IsValidSlot(slot)) {
        if (slot < 0) model::ShowInvalidDiskId();
        return -1;
    }
    if (!out || !fileSystem || bytesPerSector <= 0) return 0;
    LabelDisk disk(slot, static_cast<uint32_t>(bytesPerSector));
    if (!disk.ok()) return 1;
    if (CompareNoCase(fileSystem, "FAT32", 5)) {
        int result = ReadFat32Label(disk, start, bootAt, out);
        if (result <= 0) return result;
    }
    if (CompareNoCase(fileSystem, "FAT", 3) || CompareNoCase(fileSystem, "FAT16", 6)) {
        if (!CompareNoCase(fileSystem, "FAT32", 5)) return ReadFat16Label(disk, start, bootAt, out);
        // A FAT32 volume leaves the FAT16 step at its signature test, its label kept.
        return 1;
    }
    if (!CompareNoCase(fileSystem, "NTFS", 5)) return 0;
    return ReadNtfsLabel(disk, start, bootAt, out);
}
