// Generators and writers of the boot sector, the FAT32 information sector and the FAT copies of a
// file system whose geometry is held in its FatVolume.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fs/fat/FatBytes.h"
#include "fs/fat/FatLib.h"

namespace {

// Writes a 512-byte record as sector `sector` of the region. Where the disk's sectors are larger,
// the rest of that sector is read first and kept.
bool WriteRecordSector(const FatRegion* region, int64_t sector, const uint8_t* record) {
    // The record must have at least 512 bytes, as that many are copied or written whatever the
    // caller passes.
    if (!region || !region->device) return false;
    int64_t sectorSize = region->device->bytesPerSector;
    if (sectorSize <= 512) return fat_write_sectors(region, record, sector, 1) > 0;
    std::vector<uint8_t> whole(static_cast<size_t>(sectorSize));
    if (!fat_read_sectors(region, whole.data(), sector, 1)) return false;
    // On a disk with 4096-byte sectors this replaces the first 512 bytes and leaves the other 3584
    // as read.
    std::memcpy(whole.data(), record, 512);
    return fat_write_sectors(region, whole.data(), sector, 1) > 0;
}

// Fills a fixed-width field without a terminating zero: "FAT32" in 8 bytes is followed by three
// spaces, and text longer than the field is cut.
void PutText(uint8_t* record, size_t offset, const char* text, size_t width) {
    std::memset(record + offset, ' ', width);
    std::memcpy(record + offset, text, std::min(width, std::strlen(text)));
}

// The volume counts in device sectors but the boot sector counts in logical ones, so each sector
// number is divided by units: with 4 device sectors to a logical one, a FAT of 800 is written as
// 200.
void FillFat32Fields(uint8_t* boot, const FatVolume* volume, int64_t units) {
    using namespace fatboot;
    // A zero here tells readers to take the FAT size from the 32-bit field.
    fat_put16(boot, kFatSectors16, 0);
    fat_put32(boot, kFat32FatSectors, static_cast<uint64_t>(volume->fatSectors / units));
    // Zero means that all FAT copies are kept alike, which agrees with fat_write_fats writing the
    // same table to each.
    fat_put16(boot, kFat32ExtFlags, 0);
    fat_put16(boot, kFat32Version, 0);
    fat_put32(boot, kFat32RootCluster, static_cast<uint64_t>(volume->rootCluster));
    fat_put16(boot, kFat32InfoSector, static_cast<uint64_t>(volume->infoSectorNumber / units));
    fat_put16(boot, kFat32BackupBoot, static_cast<uint64_t>(volume->backupBootSector / units));
    std::memset(boot + kFat32Reserved, 0, 12);
    fat_put8(boot, kFat32DriveNumber, 0x80);
    // This value announces that the serial number, label and type text after it are present.
    fat_put8(boot, kFat32BootSignature, 0x29);
    fat_put32(boot, kFat32Serial, volume->serialNumber);
    PutText(boot, kFat32Label, "NO NAME", 11);
    PutText(boot, kFat32TypeText, "FAT32", 8);
}

// These fields share their place in the sector with the FAT32 ones, so only one of the two fillers
// may run on a boot sector.
void FillFat16Fields(uint8_t* boot, const FatVolume* volume, int64_t units) {
    using namespace fatboot;
    fat_put16(boot, kFatSectors16, static_cast<uint64_t>(volume->fatSectors / units));
    fat_put8(boot, kFat16DriveNumber, 0x80);
    fat_put8(boot, kFat16BootSignature, 0x29);
    fat_put32(boot, kFat16Serial, volume->serialNumber);
    PutText(boot, kFat16Label, "NO NAME", 11);
    PutText(boot, kFat16TypeText, "FAT16", 8);
}

}  // namespace

int fat_write_fat_copy(const FatTable* table, FatFileSystem* fs, int copy, int64_t bytesPerSector) {
    if (!table || !fs || !fs->volume || !fs->region || !fs->region->device) return 0;
    const FatVolume* volume = fs->volume;
    // The write moves whole device sectors out of the table's buffer; both must fit in it.
    int64_t sectorSize = std::max<int64_t>(bytesPerSector, fs->region->device->bytesPerSector);
    if (volume->fatSectors * sectorSize > table->byteSize) return 0;
    // The copies lie one after another: with the first FAT at sector 32 and 200 sectors per FAT,
    // copy 1 starts at 232.
    if (!fat_write_sectors(fs->region, table->entries, volume->fatOffset + copy * volume->fatSectors,
                           volume->fatSectors))
        return 0;
    return fat_sync(fs->region);
}

int fat_write_fats(const FatTable* table, FatFileSystem* fs, int64_t bytesPerSector) {
    if (!fs || !fs->volume) return 0;
    // Stops at the first copy that fails, so the copies before it are new and those after it still
    // hold their old contents.
    for (int copy = 0; copy < fs->volume->fatCount; ++copy)
        if (!fat_write_fat_copy(table, fs, copy, bytesPerSector)) return 0;
    return 1;
}

// Changes only the sector held in memory; fat_write_boot_sector puts it on the disk. Bytes not set
// here, such as the boot code, stay as they were.
int fat_fill_boot_sector(FatVolume* volume, const FatFileSystem* fs) {
    using namespace fatboot;
    if (!volume || !fs || !fs->region) return 0;
    uint8_t* boot = volume->bootSector;
    // The fallbacks to 1 keep the divisions below from dividing by zero.
    int64_t units = volume->logicalSectorFactor > 0 ? volume->logicalSectorFactor : 1;
    int64_t clusterSectors = volume->clusterSectors > 0 ? volume->clusterSectors : 1;
    std::memcpy(boot + kOemName, "MSWIN4.1", 8);
    // A cluster of 32768 bytes in 64 device sectors gives 512 bytes each; with units at 4 the
    // logical sector is 2048 bytes and the cluster has 16 of them.
    fat_put16(boot, kBytesPerSector, static_cast<uint64_t>(units * (volume->clusterSize / clusterSectors)));
    fat_put8(boot, kSectorsPerCluster, static_cast<uint64_t>(volume->clusterSectors / units));
    fat_put16(boot, kReservedSectors, static_cast<uint64_t>(volume->fatOffset / units));
    fat_put8(boot, kFatCount, static_cast<uint64_t>(volume->fatCount));
    fat_put16(boot, kRootEntryCount, volume->type == FAT_TYPE_FAT16 ? static_cast<uint64_t>(volume->rootEntryCount) : 0);
    int64_t logicalSectors = volume->sectorCount / units;
    // 65535 is the most the 16-bit field can hold. The total goes into one of the two fields and
    // the other is set to zero; FAT32 uses the 32-bit one whatever the size.
    bool small = volume->type == FAT_TYPE_FAT16 && logicalSectors <= 65535;
    fat_put16(boot, kTotalSectors16, small ? static_cast<uint64_t>(logicalSectors) : 0);
    // fat_table_load compares this byte with the first byte of each FAT copy, and a newly emptied
    // table starts with the same 0xF8.
    fat_put8(boot, kMedia, 0xF8);
    fat_put16(boot, kSectorsPerTrack, static_cast<uint64_t>(volume->sectorsPerTrack));
    fat_put16(boot, kHeads, static_cast<uint64_t>(volume->heads));
    // The volume's start on the device, so the sector must be filled again if the region moves.
    fat_put32(boot, kHiddenSectors, static_cast<uint64_t>(fs->region->start));
    fat_put32(boot, kTotalSectors32, small ? 0 : static_cast<uint64_t>(logicalSectors));
    if (volume->type == FAT_TYPE_FAT32) FillFat32Fields(boot, volume, units);
    else FillFat16Fields(boot, volume, units);
    fat_put16(boot, kSignature, kSignatureValue);
    return 1;
}

int fat_write_boot_sector(const uint8_t* bootSector, const FatFileSystem* fs) {
    if (!bootSector || !fs || !fs->volume) return 0;
    if (!WriteRecordSector(fs->region, 0, bootSector)) return 0;
    // The backup is written only after the main sector succeeded, so a failure there leaves the
    // old backup in place.
    if (fs->volume->type == FAT_TYPE_FAT32 && !WriteRecordSector(fs->region, fs->volume->backupBootSector, bootSector))
        return 0;
    return fat_sync(fs->region);
}

// The buffer must have at least 512 bytes. Besides filling it, this replaces the free and bad
// counts of the volume's table.
int fat_fill_info_sector(uint8_t* infoSector, FatFileSystem* fs) {
    if (!infoSector || !fs || !fs->volume || !fs->volume->fat) return 0;
    FatTable* fat = fs->volume->fat;
    // A stop request cuts the recount short; the sector is filled with what was counted.
    fat_table_recount(fat);
    std::memset(infoSector, 0, 512);
    fat_put32(infoSector, fatinfo::kLeadSignature, fatinfo::kLeadValue);
    fat_put32(infoSector, fatinfo::kStructSignature, fatinfo::kStructValue);
    fat_put32(infoSector, fatinfo::kFreeCount, static_cast<uint64_t>(fat->freeCount));
    // A hint for where to look for free space: the cluster last handed out, or 1 in a table that
    // has handed out none.
    fat_put32(infoSector, fatinfo::kNextFree, static_cast<uint64_t>(fat->lastAllocated));
    fat_put16(infoSector, fatinfo::kTrailSignature, fatboot::kSignatureValue);
    return 1;
}

// The type is not checked here, and the information sector exists only on FAT32, so callers must
// not use this for FAT16.
int fat_write_info_sector(const uint8_t* infoSector, const FatFileSystem* fs) {
    if (!infoSector || !fs || !fs->volume) return 0;
    if (!WriteRecordSector(fs->region, fs->volume->infoSectorNumber, infoSector)) return 0;
    return fat_sync(fs->region);
}
