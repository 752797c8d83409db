// The volume label of an existing FAT16 or FAT32 volume: a label entry in the root directory,
// written straight through the disk handle without opening the file system. The boot sector's
// own label field is left as it is.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/ProcessServices.h"
#include "fs/fat/FatBytes.h"
#include "fs/fat/FatEngine.h"

namespace {

constexpr int64_t kMaxSectorBytes = 40960;
constexpr size_t kEntryBytes = 32;
constexpr size_t kLabelChars = 11;
constexpr uint8_t kAttrVolume = 0x08;
constexpr uint8_t kAttrLongName = 0x0F;
// A FAT32 cluster is at most 128 sectors of 4,096 bytes; anything larger is a damaged boot sector.
constexpr int64_t kMaxAreaBytes = 2 * 1024 * 1024;

bool UsableHandle(HANDLE disk) { return disk != nullptr && disk != INVALID_HANDLE_VALUE; }
bool ValidSectorSize(int64_t size) { return size > 0 && size % 512 == 0 && size <= kMaxSectorBytes; }

bool IsLabelEntry(const uint8_t* entry) {
    const uint8_t attr = entry[11];
    return entry[0] != 0x00 && entry[0] != 0xE5 && attr != kAttrLongName && (attr & kAttrVolume);
}

// The existing label entry, or -1. Nothing after the end marker belongs to the directory.
int64_t FindLabelEntry(const uint8_t* area, int64_t entries) {
    for (int64_t i = 0; i < entries && area[i * kEntryBytes] != 0x00; ++i)
        if (IsLabelEntry(area + i * kEntryBytes)) return i;
    return -1;
}

// The existing label entry (so a volume never ends with two), else the first free entry; -1 when
// the area has neither. Nothing after the end marker belongs to the directory.
int64_t FindLabelSlot(const uint8_t* area, int64_t entries) {
    int64_t firstFree = -1;
    for (int64_t i = 0; i < entries; ++i) {
        const uint8_t* entry = area + i * kEntryBytes;
        if (entry[0] == 0x00) return firstFree >= 0 ? firstFree : i;
        if (entry[0] == 0xE5) {
            if (firstFree < 0) firstFree = i;
            continue;
        }
        uint8_t attr = entry[11];
        if (attr != kAttrLongName && (attr & kAttrVolume)) return i;
    }
    return firstFree;
}

// The name is padded with spaces: bytes left over from a deleted entry would end up in the label.
void FillLabelEntry(uint8_t* entry, const char* label, const SYSTEMTIME& now) {
    size_t length = std::min(std::strlen(label), kLabelChars);
    std::memset(entry, ' ', kLabelChars);
    std::memcpy(entry, label, length);
    entry[11] = kAttrVolume;
    std::memset(entry + 12, 0, kEntryBytes - 12);
    fat_put16(entry, 22, now.wHour * 2048u + now.wMinute * 32u + now.wSecond / 2u);
    fat_put16(entry, 24, (now.wYear >= 1980 ? now.wYear - 1980u : 0u) * 512u + now.wMonth * 32u + now.wDay);
}

// Where the root directory's first stretch lies: byte position and length, or false.
struct RootArea {
    int64_t position = 0;
    int64_t bytes = 0;
};

bool FindRootArea(const uint8_t* boot, bool fat32, int64_t offset, int64_t sectorSize, RootArea* area) {
    int64_t bytesPerSector = fat_get16(boot, 11);
    int64_t clusterSectors = fat_get8(boot, 13);
    int64_t reserved = fat_get16(boot, 14);
    int64_t fatCount = fat_get8(boot, 16);
    if (bytesPerSector == 0 || bytesPerSector % 512 != 0) return false;
    int64_t need = 0;
    int64_t sector = 0;
    if (fat32) {
        // The root starts at the cluster the boot sector names, not necessarily cluster 2.
        int64_t rootCluster = fat_get32(boot, 44);
        if (clusterSectors == 0 || rootCluster < 2) return false;
        sector = reserved + fatCount * static_cast<int64_t>(fat_get32(boot, 36)) + (rootCluster - 2) * clusterSectors;
        need = clusterSectors * bytesPerSector;
    } else {
        // The whole fixed root area, however many entries the boot sector gives it.
        sector = reserved + fatCount * static_cast<int64_t>(fat_get16(boot, 22));
        need = static_cast<int64_t>(fat_get16(boot, 17)) * static_cast<int64_t>(kEntryBytes);
    }
    if (sector <= 0 || need <= 0) return false;
    area->position = offset + sector * bytesPerSector;
    area->bytes = (need + sectorSize - 1) / sectorSize * sectorSize;
    return area->position % sectorSize == 0 && area->bytes <= kMaxAreaBytes;
}

int SetLabel(HANDLE disk, int64_t offset, const char* label, int sectorSize, bool fat32) {
    if (!ValidSectorSize(sectorSize) || !label || offset < 0) return 0;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    if (!UsableHandle(disk)) return 0;
    std::unique_ptr<uint8_t[]> boot(new (std::nothrow) uint8_t[static_cast<size_t>(sectorSize)]);
    if (!boot) return 0;
    // Unread sectors must never pass for an empty directory: the label would land on live entries.
    if (fat_handle_read_bytes(disk, offset, boot.get(), sectorSize, sectorSize) < sectorSize) return 0;
    const char* typeText = reinterpret_cast<const char*>(boot.get()) + (fat32 ? 82 : 54);
    if (std::memcmp(typeText, fat32 ? "FAT32" : "FAT16", 5) != 0) return 0;
    if (fat_get16(boot.get(), 510) != 0xAA55) return 0;
    RootArea root;
    if (!FindRootArea(boot.get(), fat32, offset, sectorSize, &root)) return 0;
    std::unique_ptr<uint8_t[]> area(new (std::nothrow) uint8_t[static_cast<size_t>(root.bytes)]);
    if (!area) {
        ShowMessage("Can not get more memory.", MB_ICONEXCLAMATION);
        return 0;
    }
    if (fat_handle_read_bytes(disk, root.position, area.get(), root.bytes, sectorSize) < root.bytes) return 0;
    const int64_t entries = root.bytes / static_cast<int64_t>(kEntryBytes);
    if (label[0] == 0) {
        // No label is no label entry: an entry with an empty name is an invalid one to the checkers.
        const int64_t old = FindLabelEntry(area.get(), entries);
        if (old < 0) return 1;
        area[old * kEntryBytes] = 0xE5;
    } else {
        const int64_t slot = FindLabelSlot(area.get(), entries);
        if (slot < 0) return 0;
        FillLabelEntry(area.get() + slot * kEntryBytes, label, now);
    }
    if (fat_device_write_chunked(disk, root.position, area.get(), root.bytes, sectorSize) < root.bytes) {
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
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper == "FAT32") return fat32_set_label(disk, offset, label, sectorSize);
    if (upper == "FAT16" || upper == "FAT") return fat16_set_label(disk, offset, label, sectorSize);
    return 0;
}

int CFatEngine::SetVolumeLabel(HANDLE disk, int64_t offset, std::string fileSystem, const char* label,
                               int32_t sectorSize) {
    return fat_write_new_label(disk, offset, fileSystem, label, sectorSize);
}
