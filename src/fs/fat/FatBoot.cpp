// Boot sector and information sector: reading, checking, deriving the volume geometry, and the
// light open that the disk scan uses (boot sector, information sector, first FAT).
#include <cstring>
#include <vector>

#include "base/ProcessServices.h"
#include "fs/fat/FatBytes.h"
#include "fs/fat/FatLib.h"

namespace {

// Reads sector 0 of a region, checks it as a FAT boot sector and derives from it where the FATs,
// root directory and clusters of the volume lie. The results go into the FatVolume of a
// FatFileSystem, so reading the boot sector must come before parsing it, and parsing before the
// information sector or the FAT is loaded. Detection runs the same read and parse on a temporary
// file system and returns only a region and a type. The erasing functions rely on detection and
// then blank the bytes that the boot sector checks look at. Another function fills a new boot
// sector with its boot code.
constexpr uint8_t kBootCodeRoutine[] = {0x0E, 0x1F, 0xBE, 0x74, 0x7E, 0xAC, 0x22, 0xC0, 0x74, 0x06, 0xB4, 0x0E, 0xCD,
                                        0x10, 0xEB, 0xF5, 0xB4, 0x00, 0xCD, 0x16, 0xB4, 0x00, 0xCD, 0x19, 0xEB, 0xFE};
constexpr size_t kBootCodeBlockSize = 128;
constexpr char kNoLoaderText[] = "This partition does not have an operating system loader installed on it.";
constexpr char kRebootText[] = "Press a key to reboot...";
// The lengths are 26 + 72 + 2 + 24 = 124 bytes, so only 4 bytes of the 128 are spare for longer
// texts. The terminating zeros are not counted because they are not copied.
static_assert(sizeof(kBootCodeRoutine) + (sizeof(kNoLoaderText) - 1) + 2 + (sizeof(kRebootText) - 1) <=
              kBootCodeBlockSize);

// Gives 0 when the region or its device is missing; callers must handle that before dividing by it
// or sizing a buffer with it.
int64_t DeviceSectorSize(const FatRegion* region) {
    return region && region->device ? region->device->bytesPerSector : 0;
}

// Reads one device sector of the region and keeps its first 512 bytes: the records are 512 bytes
// even where the disk's sectors are larger.
int ReadRecordSector(const FatRegion* region, int64_t sector, uint8_t* record) {
    int64_t sectorSize = DeviceSectorSize(region);
    // Such a sector cannot overrun the 512-byte record, so it is read straight into it. Larger
    // sectors need the temporary buffer, since the read delivers a whole sector.
    if (sectorSize < 512) return fat_read_sectors(region, record, sector, 1);
    std::vector<uint8_t> whole(static_cast<size_t>(sectorSize));
    if (!fat_read_sectors(region, whole.data(), sector, 1)) return 0;
    std::memcpy(record, whole.data(), 512);
    return 1;
}

fat::BootSector ParseRecord(const uint8_t* boot) { return fat::ParseBootSector(fat::SectorBytes(boot, 512)); }

// Tests only the record itself, never the size of the region. Detection, loading and erasing all
// pass through here, so a stricter test also changes which sectors get erased.
bool BootSectorChecksPass(const fat::BootSector& boot) {
    if (!boot.HasSignature()) {
        ReportEngineMessage("File system has an invalid signature for a FAT file systems.");
        return false;
    }
    // fat_erase_signatures puts a zero in this byte, so an erased volume is refused here even if
    // its signature is restored.
    if (boot.oemName[0] == 0) {
        ReportEngineMessage("File system has an invalid signature for a FAT file system.");
        return false;
    }
    if (boot.bytesPerSector == 0 || boot.bytesPerSector % 512 != 0) {
        ReportEngineMessage("File system has an invalid sector size for a FAT file system.");
        return false;
    }
    if (boot.sectorsPerCluster == 0) {
        ReportEngineMessage("File system has an invalid cluster size for a FAT file system.");
        return false;
    }
    if (boot.reservedSectors == 0) {
        ReportEngineMessage("File system has an invalid number of reserved sectors for a FAT filesystem.");
        return false;
    }
    if (boot.fatCount == 0 || boot.fatCount > 4) {
        ReportEngineMessage("File system has an invalid number of FATS.");
        return false;
    }
    return true;
}

// The root directory is a fixed area between the last FAT and the first cluster, hence no root
// cluster. With 1 reserved sector, 2 FATs of 250 sectors, 512 root entries and 512-byte sectors,
// the root directory starts at 501, takes 512 * 32 / 512 = 32 sectors, and the clusters start at
// 533. The caller must already have set the factor, fatOffset, fatCount and rootEntryCount.
void ParseFat16Geometry(const fat::BootSector& boot, FatVolume* volume, int64_t bytesPerSector) {
    int64_t factor = volume->logicalSectorFactor;
    volume->fatSectors = boot.fatSectors16 * factor;
    volume->serialNumber = boot.fat16.serial;
    volume->rootCluster = 0;
    volume->rootDirOffset = volume->fatOffset + volume->fatSectors * volume->fatCount;
    volume->rootDirSectors = volume->rootEntryCount * 32 / (bytesPerSector * factor);
    volume->clusterOffset = volume->rootDirOffset + volume->rootDirSectors;
}

// The root directory is an ordinary cluster chain here, so its fixed area is empty and the
// clusters follow the FATs directly: 32 reserved sectors and 2 FATs of 1000 put them at 2032. The
// information sector number set here is what fat_read_info_sector reads later.
void ParseFat32Geometry(const fat::BootSector& boot, FatVolume* volume) {
    int64_t factor = volume->logicalSectorFactor;
    volume->fatSectors = static_cast<int64_t>(boot.fat32FatSectors) * factor;
    volume->serialNumber = boot.fat32.serial;
    volume->infoSectorNumber = boot.infoSector * factor;
    volume->backupBootSector = boot.backupBootSector * factor;
    volume->rootCluster = boot.rootCluster;
    volume->rootDirOffset = 0;
    volume->rootDirSectors = 0;
    volume->clusterOffset = volume->fatOffset + volume->fatSectors * volume->fatCount;
}

}  // namespace

int fat_read_boot_sector(uint8_t* bootSector, const FatRegion* region) {
    if (!bootSector || !region) return 0;
    if (!ReadRecordSector(region, 0, bootSector)) return 0;
    return BootSectorChecksPass(ParseRecord(bootSector)) ? 1 : 0;
}

// The engine's own type decision: no root entries means FAT32, else the cluster count decides.
FatType fat_detect_type(const uint8_t* bootSector, const FatRegion* region, int64_t deviceBytesPerSector) {
    const fat::BootSector boot = ParseRecord(bootSector);
    int64_t rootEntries = boot.rootEntryCount;
    if (rootEntries == 0) return FAT_TYPE_FAT32;
    int64_t bytesPerSector = boot.bytesPerSector;
    int64_t ratio = deviceBytesPerSector > 0 ? bytesPerSector / deviceBytesPerSector : 0;
    int64_t sectorsPerCluster = boot.sectorsPerCluster;
    int64_t entriesPerDeviceSector = deviceBytesPerSector / 32;
    // These values are divisors below or make the count meaningless. FAT12 serves as the answer
    // for them, which fat_parse_boot_sector refuses and neither typed detection accepts.
    if (ratio < 1 || sectorsPerCluster == 0 || entriesPerDeviceSector == 0 || !region) return FAT_TYPE_FAT12;
    // Counted in device sectors. With a ratio of 1, 1 reserved sector, FATs of 250 and 512 root
    // entries at 16 per sector, this is 1 + 500 + 32 = 533. A region of 204800 sectors with 4 per
    // cluster then has 204267 / 4 = 51066 clusters, which means FAT16.
    int64_t firstDataSector = boot.reservedSectors * ratio + 2 * boot.fatSectors16 * ratio +
                              rootEntries / entriesPerDeviceSector;
    int64_t clusters = (region->length - firstDataSector) / sectorsPerCluster / ratio;
    return clusters > 4086 ? FAT_TYPE_FAT16 : FAT_TYPE_FAT12;
}

// Fills the volume as it goes, so after a return of 0 some fields are set and others are not;
// callers must then not use the geometry.
int fat_parse_boot_sector(const uint8_t* bootSector, FatFileSystem* fs) {
    if (!bootSector || !fs || !fs->volume) return 0;
    FatVolume* volume = fs->volume;
    const fat::BootSector boot = ParseRecord(bootSector);
    int64_t bytesPerSector = boot.bytesPerSector;
    if (bytesPerSector == 0 || bytesPerSector % 512 != 0) {
        int answer = fat_throw_exception(FAT_EXCEPTION_BUG, FAT_OPTION_IGNORE_CANCEL,
                                         "This file system has a logical sector size of %d.  Brennock is known not to "
                                         "work properly with sector sizes other than 512 bytes.",
                                         static_cast<int>(bytesPerSector));
        // Only an explicit ignore goes on. A sector size of 0 that is ignored still fails below,
        // because the factor becomes 0.
        if (answer != FAT_OPTION_IGNORE) return 0;
    }
    int64_t factor = bytesPerSector ? bytesPerSector / bytesPerSector : 0;
    volume->logicalSectorFactor = static_cast<int32_t>(factor);
    volume->sectorsPerTrack = boot.sectorsPerTrack;
    volume->heads = boot.heads;
    volume->sectorCount = static_cast<int64_t>(boot.TotalSectors()) * factor;
    volume->fatCount = boot.fatCount;
    volume->rootEntryCount = boot.rootEntryCount;
    volume->fatOffset = boot.reservedSectors * factor;
    volume->clusterSectors = factor * boot.sectorsPerCluster;
    volume->clusterSize = static_cast<int32_t>(volume->clusterSectors * bytesPerSector);

    if (factor == 0) {
        ReportEngineMessage("FAT boot sector says logical sector size is 0.  This is weird. ");
        return 0;
    }
    if (volume->fatCount == 0) {
        ReportEngineMessage("FAT boot sector says there are no FAT tables.  This is weird. ");
        return 0;
    }
    // Must stay ahead of the cluster count, which divides by clusterSectors.
    if (volume->clusterSectors == 0) {
        ReportEngineMessage("FAT boot sector says clusters are 0 sectors.  This is weird. ");
        return 0;
    }
    volume->type = fat_detect_type(bootSector, fs->region, bytesPerSector);
    if (volume->type == FAT_TYPE_FAT12) {
        ReportEngineMessage("Filesystem is FAT12, which is unsupported.");
        return 0;
    }
    if (volume->type == FAT_TYPE_FAT16) ParseFat16Geometry(boot, volume, bytesPerSector);
    else ParseFat32Geometry(boot, volume);

    volume->clusterCount = (volume->sectorCount - volume->clusterOffset) / volume->clusterSectors;
    int64_t capacity = volume->fatSectors * bytesPerSector / fat_entry_width(volume->type);
    // The first two FAT entries stand for no cluster, so a FAT can describe two clusters fewer
    // than it has entries. With 2-byte entries, 250 sectors of 512 bytes hold 64000 entries and
    // the count is capped at 63998.
    if (volume->clusterCount + 2 > capacity) volume->clusterCount = capacity - 2;
    // Without one data cluster the geometry is nonsense (FAT or root directory past the end).
    if (volume->clusterCount < 1) {
        ReportEngineMessage("FAT boot sector says the file system has no data clusters.");
        return 0;
    }
    volume->dirEntriesPerCluster = volume->clusterSize / 32;
    return 1;
}

int fat_read_info_sector(uint8_t* infoSector, FatFileSystem* fs) {
    if (!infoSector || !fs || !fs->volume) return 0;
    if (!ReadRecordSector(fs->region, fs->volume->infoSectorNumber, infoSector)) return 0;
    const fat::InfoSector info = fat::ParseInfoSector(fat::SectorBytes(infoSector, 512));
    uint32_t signature = info.structSignature;
    if (!info.HasStructSignature()) {
        int answer = fat_throw_exception(FAT_EXCEPTION_WARNING, FAT_OPTION_IGNORE_CANCEL,
                                         "The information sector has the wrong signature (%x).  Select cancel for now, "
                                         "and send in a bug report.  If you're desperate, it's probably safe to ignore.",
                                         signature);
        // Any answer but cancel accepts the sector, whereas the sector size question in
        // fat_parse_boot_sector stops on any answer but ignore.
        if (answer == FAT_OPTION_CANCEL) return 0;
    }
    return 1;
}

// Clears all 512 bytes first, so it has to run before other fields are filled in. The signature
// and the volume's parameters are left zero for the caller to set.
int fat_set_boot_code(uint8_t* boot) {
    if (!boot) return 0;
    std::memset(boot, 0, 512);
    boot[0] = 0xEB;
    boot[1] = 0x58;
    boot[2] = 0x90;
    uint8_t* block = boot + fatboot::kBootCode;
    std::memcpy(block, kBootCodeRoutine, sizeof(kBootCodeRoutine));
    size_t at = sizeof(kBootCodeRoutine);
    std::memcpy(block + at, kNoLoaderText, sizeof(kNoLoaderText) - 1);
    at += sizeof(kNoLoaderText) - 1;
    block[at++] = 0x0A;
    block[at++] = 0x0D;
    std::memcpy(block + at, kRebootText, sizeof(kRebootText) - 1);
    return 1;
}

// The caller owns the returned region and frees it with fat_region_free. When the boot sector
// cannot be read or fails its checks, the result is null and type stays untouched.
FatRegion* fat_detect(const FatRegion* region, FatType* type) {
    if (!region) return nullptr;
    FatFileSystem* fs = fat_fs_alloc(region);
    if (!fs) return nullptr;
    FatRegion* result = nullptr;
    if (fat_read_boot_sector(fs->volume->bootSector, fs->region)) {
        if (fat_parse_boot_sector(fs->volume->bootSector, fs)) {
            if (type) *type = fs->volume->type;
            // The volume's own sector count sets the length, which may differ from that of the
            // region searched.
            result = fat_region_new(region->device, region->start, fs->volume->sectorCount);
            if (result) result->diskHandle = region->diskHandle;
        } else {
            // The sector passed the basic checks but gave no usable geometry, as with FAT12. The
            // type is still reported, with a copy of the whole region in place of a measured one.
            if (type) *type = fat_detect_type(fs->volume->bootSector, region, DeviceSectorSize(region));
            result = fat_region_clone(region);
        }
    }
    fat_fs_free(fs);
    return result;
}

static FatRegion* DetectOfType(const FatRegion* region, FatType wanted) {
    // Neither caller asks for FAT12, so a type that detection never sets cannot match.
    FatType type = FAT_TYPE_FAT12;
    FatRegion* found = fat_detect(region, &type);
    if (found && type == wanted) return found;
    fat_region_free(found);
    return nullptr;
}

FatRegion* fat_detect_fat16(const FatRegion* region) { return DetectOfType(region, FAT_TYPE_FAT16); }

FatRegion* fat_detect_fat32(const FatRegion* region) { return DetectOfType(region, FAT_TYPE_FAT32); }

// Matches all-capital or all-small names only; "Fat32" finds nothing.
FatRegion* fat_detect_by_name(const FatFsType* type, const FatRegion* region) {
    if (!type || !type->name) return nullptr;
    if (!std::strcmp(type->name, "FAT32") || !std::strcmp(type->name, "fat32")) return fat_detect_fat32(region);
    if (!std::strcmp(type->name, "FAT16") || !std::strcmp(type->name, "fat16")) return fat_detect_fat16(region);
    return nullptr;
}

int fat_erase_signatures(const FatRegion* region) {
    if (!region) return 0;
    int64_t sectorSize = DeviceSectorSize(region);
    if (sectorSize < 512) return 0;
    // Holds the whole device sector, so that on disks with larger sectors the bytes after the
    // first 512 are written back unchanged.
    std::vector<uint8_t> sector(static_cast<size_t>(sectorSize));
    if (!fat_read_sectors(region, sector.data(), 0, 1) || !BootSectorChecksPass(ParseRecord(sector.data())))
        return 1;
    // Each of the OEM name and signature changes alone makes BootSectorChecksPass fail, so a later
    // detection no longer finds the volume.
    sector[fatboot::kOemName] = 0;
    sector[fatboot::kSignature] = 0;
    sector[fatboot::kSignature + 1] = 0;
    if (sector[fatboot::kFat16TypeText] == 'F') sector[fatboot::kFat16TypeText] = 0;
    if (sector[fatboot::kFat32TypeText] == 'F') sector[fatboot::kFat32TypeText] = 0;
    return fat_write_sectors(region, sector.data(), 0, 1) > 0 ? 1 : 0;
}

// A result of 1 means the registered types were gone through, not that a signature was found.
// After one type matches and the sector is erased, the remaining types no longer recognise it.
int fat_erase_any_signature(const FatRegion* region) {
    if (!region || region->diskHandle == nullptr || region->diskHandle == INVALID_HANDLE_VALUE) return 0;
    fat_quiet_begin();
    for (FatFsType* type = g_fatRegisteredTypes; type; type = type->next) {
        FatRegion* found = fat_detect_by_name(type, region);
        if (found) fat_erase_signatures(region);
        fat_region_free(found);
        fat_release_exception();
    }
    fat_quiet_end();
    return 1;
}

int fat_erase_signatures_outside(const FatRegion* clear, const FatRegion* keep) {
    if (!clear || !keep) return 0;
    // The boot sector is the first sector of the region, so if that lies inside the part to keep,
    // nothing may be erased.
    if (fat_region_has_sector(keep, clear->start)) return 1;
    FatRegion* clone = fat_region_clone(clear);
    if (!clone) return 0;
    // The start is known to be outside keep, so an overlap means keep begins later. Clearing from
    // 100 with keep starting at 500 leaves an end of 499.
    if (fat_region_overlaps(clone, keep)) fat_region_set_end(clone, keep->start - 1);
    int result = fat_erase_any_signature(clone);
    fat_region_free(clone);
    return result;
}

FatFileSystem* fat_load_volume(FatRegion* region) {
    FatFileSystem* fs = fat_fs_alloc(region);
    if (!fs) return nullptr;
    FatVolume* volume = fs->volume;
    bool ok = fat_read_boot_sector(volume->bootSector, fs->region) && fat_parse_boot_sector(volume->bootSector, fs);
    // Parsing has already refused FAT12, so anything other than FAT16 is FAT32 here.
    if (ok) fs->type = volume->type == FAT_TYPE_FAT16 ? &g_fatFsTypeFat16 : &g_fatFsTypeFat32;
    // FAT16 has no information sector, and its parse sets no sector number for one.
    if (ok && volume->type == FAT_TYPE_FAT32) ok = fat_read_info_sector(volume->infoSector, fs);
    if (ok) ok = fat_load_first_fat(fs, DeviceSectorSize(fs->region));
    if (!ok) {
        fat_fs_free(fs);
        return nullptr;
    }
    return fs;
}

FatFileSystem* fat_open_volume(const FatRegion* region) {
    if (!region) return nullptr;
    FatRegion* copy = fat_region_clone(region);
    if (!copy) return nullptr;
    FatFileSystem* fs = fat_load_volume(copy);
    // Freed on success too, so the returned file system must not hold on to this pointer.
    fat_region_free(copy);
    return fs;
}

int fat_close_volume(FatFileSystem* fs) {
    fat_fs_free(fs);
    return 1;
}
