// The volume label of an existing FAT16 or FAT32 volume: a label entry in the root directory and
// the boot sector's label field (with the FAT32 backup's), written straight through the disk handle
// without opening the file system.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "util/BitMath.h"
#include "util/LetterCase.h"
#include "util/PageBuffer.h"
#include "base/ProcessServices.h"
#include "fs/fat/FatBytes.h"
#include "fs/fat/FatEngine.h"
#include "ondisk/FatDirectoryEntry.h"

namespace {

constexpr int64_t kMaxSectorBytes = 40960;
constexpr size_t kLabelChars = 11;
// A FAT32 cluster is at most 128 sectors of 4,096 bytes; anything larger is a damaged boot sector.
constexpr int64_t kMaxAreaBytes = 2 * 1024 * 1024;

bool ValidSectorSize(int64_t size) { return size > 0 && size % 512 == 0 && size <= kMaxSectorBytes; }

bool IsLabelEntry(const uint8_t* entry) {
    const uint8_t attr = entry[11];
    return entry[0] != 0x00 && entry[0] != 0xE5 && attr != fat::kAttrLongName && (attr & fat::kAttrVolumeLabel);
}

// The existing label entry, or -1. Nothing after the end marker belongs to the directory.
int64_t FindLabelEntry(const uint8_t* area, int64_t entries) {
    for (int64_t i = 0; i < entries && area[i * fat::kDirEntryBytes] != 0x00; ++i)
        if (IsLabelEntry(area + i * fat::kDirEntryBytes)) return i;
    return -1;
}

// The existing label entry (so a volume never ends with two), else the first free entry; -1 when
// the area has neither. Nothing after the end marker belongs to the directory.
int64_t FindLabelSlot(const uint8_t* area, int64_t entries) {
    int64_t firstFree = -1;
    for (int64_t i = 0; i < entries; ++i) {
        const uint8_t* entry = area + i * fat::kDirEntryBytes;
        if (entry[0] == 0x00) return firstFree >= 0 ? firstFree : i;
        if (entry[0] == 0xE5) {
            if (firstFree < 0) firstFree = i;
            continue;
        }
        uint8_t attr = entry[11];
        if (attr != fat::kAttrLongName && (attr & fat::kAttrVolumeLabel)) return i;
    }
    return firstFree;
}

// The eleven bytes of the label, padded with spaces (bytes left over from a deleted entry would
// end up in the label); no label is "NO NAME", as the boot sector of an unlabelled volume says.
void LabelName(const char* label, uint8_t* name) {
    const char* text = label[0] ? label : "NO NAME";
    std::memset(name, ' ', kLabelChars);
    std::memcpy(name, text, std::min(std::strlen(text), kLabelChars));
}

void FillLabelEntry(uint8_t* entry, const uint8_t* name, const SYSTEMTIME& now) {
    std::memcpy(entry, name, kLabelChars);
    entry[11] = fat::kAttrVolumeLabel;
    std::memset(entry + 12, 0, fat::kDirEntryBytes - 12);
    fat_put16(entry, 22, now.wHour * 2048u + now.wMinute * 32u + now.wSecond / 2u);
    fat_put16(entry, 24, (now.wYear >= 1980 ? now.wYear - 1980u : 0u) * 512u + now.wMonth * 32u + now.wDay);
}

// The root directory as the disk holds it: one stretch for the fixed FAT16 root area, one per
// cluster of the FAT32 root's chain. Byte positions and lengths, in the order of the entries.
struct RootStretch {
    int64_t position = 0;
    int64_t bytes = 0;
};

struct Fat32Geometry {
    int64_t fatPosition = 0;     // first byte of the first FAT
    int64_t dataPosition = 0;    // first byte of cluster 2
    int64_t clusterBytes = 0;
    int64_t lastCluster = 0;     // highest cluster number the volume has
};

// The cluster after `cluster` in the first FAT; 0 at the chain's end or for a value no chain has.
int64_t NextCluster(HANDLE disk, const Fat32Geometry& g, int64_t cluster, int64_t sectorSize, uint8_t* sector) {
    const int64_t at = g.fatPosition + cluster * 4;
    if (fat_handle_read_bytes(disk, at - at % sectorSize, sector, sectorSize, sectorSize) < sectorSize) return 0;
    const int64_t next = fat_get32(sector, static_cast<size_t>(at % sectorSize)) & 0x0FFFFFFF;
    return next >= 2 && next <= g.lastCluster ? next : 0;
}

// The FAT32 root's clusters, from the one the boot sector names along its chain. A directory holds
// at most 65,536 entries, so a longer chain (a loop among them) is damage: false.
bool Fat32RootStretches(HANDLE disk, const uint8_t* boot, int64_t offset, int64_t sectorSize,
                        std::vector<RootStretch>* root) {
    const int64_t bytesPerSector = fat_get16(boot, 11);
    const int64_t clusterSectors = fat_get8(boot, 13);
    const int64_t reserved = fat_get16(boot, 14);
    const int64_t dataSector = reserved + fat_get8(boot, 16) * static_cast<int64_t>(fat_get32(boot, 36));
    const int64_t totalSectors = fat_get16(boot, 19) ? fat_get16(boot, 19) : static_cast<int64_t>(fat_get32(boot, 32));
    if (clusterSectors == 0 || dataSector <= 0 || totalSectors <= dataSector) return false;
    const Fat32Geometry g{offset + reserved * bytesPerSector, offset + dataSector * bytesPerSector,
                          clusterSectors * bytesPerSector, (totalSectors - dataSector) / clusterSectors + 1};
    if (g.clusterBytes % sectorSize != 0 || g.fatPosition % sectorSize != 0) return false;
    std::vector<uint8_t> sector(static_cast<size_t>(sectorSize));
    int64_t cluster = fat_get32(boot, 44);
    if (cluster < 2 || cluster > g.lastCluster) return false;
    for (int64_t bytes = 0; cluster != 0; cluster = NextCluster(disk, g, cluster, sectorSize, sector.data())) {
        bytes += g.clusterBytes;
        if (bytes > kMaxAreaBytes) return false;
        root->push_back({g.dataPosition + (cluster - 2) * g.clusterBytes, g.clusterBytes});
    }
    return true;
}

bool FindRootStretches(HANDLE disk, const uint8_t* boot, bool fat32, int64_t offset, int64_t sectorSize,
                       std::vector<RootStretch>* root) {
    const int64_t bytesPerSector = fat_get16(boot, 11);
    if (bytesPerSector == 0 || bytesPerSector % 512 != 0) return false;
    if (fat32) return Fat32RootStretches(disk, boot, offset, sectorSize, root);
    // The whole fixed root area, however many entries the boot sector gives it.
    const int64_t sector = fat_get16(boot, 14) + fat_get8(boot, 16) * static_cast<int64_t>(fat_get16(boot, 22));
    const int64_t need = static_cast<int64_t>(fat_get16(boot, 17)) * static_cast<int64_t>(fat::kDirEntryBytes);
    if (sector <= 0 || need <= 0) return false;
    const RootStretch area{offset + sector * bytesPerSector, RoundUp(need, sectorSize)};
    if (area.position % sectorSize != 0 || area.bytes > kMaxAreaBytes) return false;
    root->push_back(area);
    return true;
}

// Writes back the stretch that holds entry `index` of the root read into `area`.
bool WriteBackEntry(HANDLE disk, const std::vector<RootStretch>& root, const uint8_t* area, int64_t index,
                    int64_t sectorSize) {
    int64_t first = 0;
    for (const RootStretch& stretch : root) {
        if (index * static_cast<int64_t>(fat::kDirEntryBytes) < first + stretch.bytes)
            return fat_device_write_chunked(disk, stretch.position, area + first, stretch.bytes, sectorSize) ==
                   stretch.bytes;
        first += stretch.bytes;
    }
    return false;
}

// Reads the whole root directory into `area`: false when a stretch cannot be read, since unread
// sectors must never pass for an empty directory (the label would land on live entries).
bool ReadRootStretches(HANDLE disk, const std::vector<RootStretch>& root, int64_t sectorSize,
              PageBuffer* area, int64_t* entries) {
    int64_t rootBytes = 0;
    for (const RootStretch& stretch : root) rootBytes += stretch.bytes;
    *area = PageBuffer(static_cast<size_t>(rootBytes), std::nothrow);
    if (!*area) {
        ShowMessage("Can not get more memory.", MB_ICONEXCLAMATION);
        return false;
    }
    int64_t readTo = 0;
    for (const RootStretch& stretch : root) {
        if (fat_handle_read_bytes(disk, stretch.position, area->data() + readTo, stretch.bytes, sectorSize) <
            stretch.bytes)
            return false;
        readTo += stretch.bytes;
    }
    *entries = rootBytes / static_cast<int64_t>(fat::kDirEntryBytes);
    return true;
}

// Whether a 512-byte record is a boot sector of the type: its type text and the signature.
bool IsBootSectorOf(const uint8_t* record, bool fat32) {
    const size_t typeText = fat32 ? fatboot::kFat32TypeText : fatboot::kFat16TypeText;
    return std::memcmp(record + typeText, fat32 ? "FAT32" : "FAT16", 5) == 0 &&
           fat_get16(record, fatboot::kSignature) == fatboot::kSignatureValue;
}

// Puts the label into the boot sector record at byte `position`, read and written in the disk's
// sectors so a record smaller than them keeps the rest of its sector. A record that is no boot
// sector of the type stays as it is; one that already holds the label is not written again.
bool PutLabelIntoBootRecord(HANDLE disk, int64_t position, int64_t sectorSize, bool fat32, const uint8_t* name) {
    const int64_t sectorStart = position - position % sectorSize;
    std::vector<uint8_t> sector(static_cast<size_t>(sectorSize));
    if (fat_handle_read_bytes(disk, sectorStart, sector.data(), sectorSize, sectorSize) < sectorSize) return false;
    uint8_t* field = sector.data() + (position - sectorStart) + (fat32 ? fatboot::kFat32Label : fatboot::kFat16Label);
    if (!IsBootSectorOf(sector.data() + (position - sectorStart), fat32)) return true;
    if (std::memcmp(field, name, kLabelChars) == 0) return true;
    std::memcpy(field, name, kLabelChars);
    return fat_device_write_chunked(disk, sectorStart, sector.data(), sectorSize, sectorSize) == sectorSize;
}

// The boot sector's label field and, on FAT32, its backup's: checkers hold them to the root's label
// entry, and a volume without that entry to "NO NAME".
bool WriteBootLabels(HANDLE disk, const uint8_t* boot, bool fat32, int64_t offset, int64_t sectorSize,
                     const uint8_t* name) {
    if (!PutLabelIntoBootRecord(disk, offset, sectorSize, fat32, name)) return false;
    if (!fat32) return true;
    // 0 and 0xFFFF name no backup; a number past the reserved sectors would be a FAT's sector.
    const int64_t backup = fat_get16(boot, fatboot::kFat32BackupBoot);
    if (backup == 0 || backup >= fat_get16(boot, fatboot::kReservedSectors)) return true;
    const int64_t backupPosition = offset + backup * fat_get16(boot, fatboot::kBytesPerSector);
    return PutLabelIntoBootRecord(disk, backupPosition, sectorSize, true, name);
}

int SetLabel(HANDLE disk, int64_t offset, const char* label, int sectorSize, bool fat32) {
    if (!ValidSectorSize(sectorSize) || !label || offset < 0) return 0;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    if (!fat_usable_handle(disk)) return 0;
    std::unique_ptr<uint8_t[]> boot(new (std::nothrow) uint8_t[static_cast<size_t>(sectorSize)]);
    if (!boot) return 0;
    if (fat_handle_read_bytes(disk, offset, boot.get(), sectorSize, sectorSize) < sectorSize) return 0;
    // A volume of the other type is refused, not passed over: its caller would take the label for
    // written and report the change as done.
    if (!IsBootSectorOf(boot.get(), fat32)) return 0;
    std::vector<RootStretch> root;
    if (!FindRootStretches(disk, boot.get(), fat32, offset, sectorSize, &root)) return 0;
    PageBuffer area;
    int64_t entries = 0;
    if (!ReadRootStretches(disk, root, sectorSize, &area, &entries)) return 0;
    uint8_t name[kLabelChars];
    LabelName(label, name);
    // No label is no label entry: an entry with an empty name is an invalid one to the checkers.
    const int64_t changed = label[0] ? FindLabelSlot(area.data(), entries) : FindLabelEntry(area.data(), entries);
    // A full root cannot take the label: that is a failure, never a label reported as written.
    if (label[0] && changed < 0) return 0;
    if (changed >= 0) {
        uint8_t* entry = area.data() + changed * fat::kDirEntryBytes;
        if (label[0]) FillLabelEntry(entry, name, now);
        else entry[0] = 0xE5;
    }
    if ((changed >= 0 && !WriteBackEntry(disk, root, area.data(), changed, sectorSize)) ||
        !WriteBootLabels(disk, boot.get(), fat32, offset, sectorSize, name)) {
        g_dwLastError = GetLastError();
        return 0;
    }
    return 1;
}

}  // namespace

int fat32_set_label(HANDLE disk, int64_t offset, const char* label, int sectorSize) {
    return SetLabel(disk, offset, label, sectorSize, true);
}

int fat16_set_label(HANDLE disk, int64_t offset, const char* label, int sectorSize) {
    return SetLabel(disk, offset, label, sectorSize, false);
}

int fat_write_new_label(HANDLE disk, int64_t offset, const std::string& name, const char* label, int sectorSize) {
    const std::string upper = UpperText(name);
    if (upper == "FAT32") return fat32_set_label(disk, offset, label, sectorSize);
    if (upper == "FAT16" || upper == "FAT") return fat16_set_label(disk, offset, label, sectorSize);
    return 0;
}

int CFatEngine::SetVolumeLabel(HANDLE disk, int64_t offset, std::string fileSystem, const char* label,
                               int32_t sectorSize) {
    return fat_write_new_label(disk, offset, fileSystem, label, sectorSize);
}
