// The consistency check of a FAT16 or FAT32 volume: every cluster the FAT marks in use must belong
// to a file or folder, a FAT32's information sector must count the FAT's free clusters and the FAT
// copies must agree. A layout other than the one the engine would choose (or none it would choose
// for that size), and a free count the information sector leaves unknown, are noted in the log
// without failing the check: other tools make such volumes, and they are sound. Nothing is written.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/ProcessServices.h"
#include "fs/fat/FatBytes.h"
#include "fs/fat/FatEngine.h"

namespace {

constexpr uint32_t kUnknownFreeCount = 0xFFFFFFFF;

// A finding that does not fail the check: in the engine log only, with no error raised.
void NoteInLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void NoteInLog(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_strEngineLog += std::string(text) + "\r\n";
}

// A cluster size in KiB as the messages show it: "0.5" for a 512-byte cluster.
std::string KibText(int64_t bytes) {
    return bytes % 1024 ? std::to_string(bytes / 1024) + ".5" : std::to_string(bytes / 1024);
}

// Clusters the FAT marks in use that no chain of the directory walk reached: lost, as a checker
// would call them. A FAT16 has no information sector whose free count would give them away.
int64_t CountLostClusters(const FatVolume* volume) {
    int64_t lost = 0;
    for (int64_t cluster = 2; cluster < volume->clusterCount + 2; ++cluster)
        if (fat_cluster_in_use(volume->fat, cluster) && (volume->usageMap[cluster] >> 6 & 3) == FAT_USAGE_UNUSED)
            ++lost;
    return lost;
}

int64_t CheckSectorSize(const FatFileSystem* fs) {
    return fs->region && fs->region->device && fs->region->device->bytesPerSector > 0
               ? fs->region->device->bytesPerSector
               : 512;
}

// The layout the engine would choose for the region, compared with the volume's (FAT16 only).
void NoteOtherLayout(const FatFileSystem* fs, int64_t bytesPerSector) {
    const FatVolume* volume = fs->volume;
    int64_t clusterSectors = 0, clusterCount = 0, fatSectors = 0;
    const int64_t alignment = volume->fatOffset - fat_reserved_min_sectors(volume->type);
    if (!fat_size_auto(fs->region->length, alignment, volume->type, volume->rootDirSectors, &clusterSectors,
                       &clusterCount, &fatSectors, bytesPerSector)) {
        NoteInLog("There are no possible configurations for this FAT type.");
        return;
    }
    if (volume->type != FAT_TYPE_FAT16 || (clusterSectors == volume->clusterSectors &&
                                           clusterCount == volume->clusterCount && fatSectors == volume->fatSectors))
        return;
    NoteInLog("File system doesn't have expected sizes for Windows to like it. Cluster size is %sk (%sk expected); "
              "number of clusters is %d (%d expected); size of FATs is %d sectors (%d expected).",
              KibText(volume->clusterSectors * bytesPerSector).c_str(), KibText(clusterSectors * bytesPerSector).c_str(),
              static_cast<int>(volume->clusterCount), static_cast<int>(clusterCount),
              static_cast<int>(volume->fatSectors), static_cast<int>(fatSectors));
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

    NoteOtherLayout(fs, bytesPerSector);
    if (const int64_t lost = CountLostClusters(volume); lost > 0) {
        ReportEngineMessage("%d clusters are marked in use but belong to no file or folder.", static_cast<int>(lost));
        return 0;
    }
    if (volume->type == FAT_TYPE_FAT32) {
        const uint32_t reported = fat_get32(volume->infoSector, 488);
        if (reported == kUnknownFreeCount) {
            NoteInLog("File system is reporting the free space as unknown; the FAT counts %d free clusters.",
                      static_cast<int>(volume->fat->freeCount));
        } else if (reported != volume->fat->freeCount) {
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
