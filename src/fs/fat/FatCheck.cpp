// The consistency check of a FAT16 or FAT32 volume: the layout must be the one the engine would
// choose for its size, a FAT32's information sector must count the FAT's free clusters and the FAT
// copies must agree. Nothing is written.
#include "base/ProcessServices.h"
#include "fs/fat/FatBytes.h"
#include "fs/fat/FatEngine.h"

namespace {

int64_t CheckSectorSize(const FatFileSystem* fs) {
    return fs->region && fs->region->device && fs->region->device->bytesPerSector > 0
               ? fs->region->device->bytesPerSector
               : 512;
}

int CheckLoaded(FatFileSystem* fs, const FatRegion& region) {
    FatVolume* volume = fs->volume;
    if (!fat_read_boot_sector(volume->bootSector, &region) || !fat_parse_boot_sector(volume->bootSector, fs)) return 0;
    fs->type = volume->type == FAT_TYPE_FAT32 ? &g_fatFsTypeFat32 : &g_fatFsTypeFat16;
    if (volume->type == FAT_TYPE_FAT32 && !fat_read_info_sector(volume->infoSector, fs)) return 0;
    g_u64CheckTotal = static_cast<uint64_t>(volume->clusterCount);
    g_u64CheckDone = static_cast<uint64_t>(volume->clusterCount / 10);
    int64_t bytesPerSector = CheckSectorSize(fs);
    if (!fat_load_first_fat(fs, bytesPerSector) || !fat_make_work_buffers(fs, bytesPerSector) ||
        !fat_collect_usage(fs, bytesPerSector))
        return 0;

    int64_t clusterSectors = 0, clusterCount = 0, fatSectors = 0;
    int64_t alignment = volume->fatOffset - fat_reserved_min_sectors(volume->type);
    if (!fat_size_auto(fs->region->length, alignment, volume->type, volume->rootDirSectors, &clusterSectors,
                       &clusterCount, &fatSectors, bytesPerSector)) {
        ReportEngineMessage("There are no possible configurations for this FAT type.");
        return 0;
    }
    if (volume->type == FAT_TYPE_FAT16 && (clusterSectors != volume->clusterSectors ||
                                           clusterCount != volume->clusterCount || fatSectors != volume->fatSectors)) {
        // Cluster sizes in KiB from the sector size, so 4,096-byte sectors are named rightly too.
        ReportEngineMessage(
            "File system doesn't have expected sizes for Windows to like it. Cluster size is %dk (%dk expected); "
            "number of clusters is %d (%d expected); size of FATs is %d sectors (%d expected).",
            static_cast<int>(volume->clusterSectors * bytesPerSector / 1024),
            static_cast<int>(clusterSectors * bytesPerSector / 1024), static_cast<int>(volume->clusterCount),
            static_cast<int>(clusterCount), static_cast<int>(volume->fatSectors), static_cast<int>(fatSectors));
        return 0;
    }
    if (volume->type == FAT_TYPE_FAT32) {
        int64_t reported = fat_get32(volume->infoSector, 488);
        if (reported != volume->fat->freeCount) {
            ReportEngineMessage("File system is reporting the free space as %d clusters, not %d clusters.",
                                static_cast<int>(reported), static_cast<int>(volume->fat->freeCount));
            return 0;
        }
    }
    if (!fat_compare_copies(fs, bytesPerSector)) return 0;
    fs->checked = 1;
    return 1;
}

}  // namespace

int fat_check_volume(FatFileSystem* fs, uint32_t, FatRegion region) {
    if (!fs || !fs->volume || !fs->region) {
        fat_fs_free(fs);
        return 0;
    }
    int result = CheckLoaded(fs, region);
    fat_fs_free(fs);
    return result;
}

BOOL CFatEngine::Beep() { return MessageBeep(MB_ICONQUESTION); }
