// The open of a resize: the cluster usage map built from a walk of every directory, the check of
// every chain met on the way, and the pre-resize check of the geometry and the FAT copies.
#include <cinttypes>
#include <cstring>

#include "base/ProcessServices.h"
#include "fs/fat/FatBytes.h"
#include "fs/fat/FatLib.h"

namespace {

// Each word of the usage map packs two values: the low six bits hold the used share of the cluster
// in 64ths, and the two bits above them hold its kind. A share of 64 does not fit in six bits and
// is stored as 0, so 0 has to be read as a full cluster.
constexpr uint32_t kShareMask = 0x3F;
constexpr int kFlagShift = 6;

uint32_t FlagOf(uint32_t word) { return (word >> kFlagShift) & 3; }

// Follows one chain from its first cluster, marking each cluster with the kind; fails on a chain
// that ends without an end mark, leaves the volume or meets a cluster already marked.
int CheckChain(FatFileSystem* fs, const char* path, int64_t first, uint32_t kind, int64_t sizeSectors) {
    // The walk both checks and records: the marks it leaves in the usage map are what later chains
    // are tested against, so a failure leaves the map half filled and the whole collection has to
    // be given up.
    FatVolume* volume = fs->volume;
    FatTable* fat = volume->fat;
    // Such a start would skip the loop below and pass as an empty chain, so it is put to the user
    // first. Ignoring it accepts the entry with nothing marked.
    if (fat_entry_is_end(fat, first)) {
        int answer = fat_throw_exception(FAT_EXCEPTION_ERROR, FAT_OPTION_IGNORE_CANCEL,
                                         "Bad directory entry for %s: first cluster is the end of file marker.", path);
        return answer == FAT_OPTION_IGNORE ? 1 : 0;
    }
    int64_t length = 0;
    int64_t last = 0;
    for (int64_t cluster = first; !fat_entry_is_end(fat, cluster);) {
        // Zero is the mark of a free cluster, so the chain has run into space that the table does
        // not count as allocated.
        if (cluster == 0) {
            ReportEngineMessage("Bad FAT: unterminated chain for %s.Please click MENU 'Partition - Check file system' "
                                "to fix the problem and try again.\n",
                                path);
            return 0;
        }
        // This has to come before the map is indexed, since the map holds clusterCount + 2 words.
        // It also stops the -1 that fat_table_get returns on failure.
        if (cluster < 2 || cluster >= volume->clusterCount + 2) {
            ReportEngineMessage("Bad FAT: cluster %d outside filesystem in chain for %s.  You should run dosfsck or "
                                "scandisk.",
                                static_cast<int>(cluster), path);
            return 0;
        }
        // A marked cluster ends the walk, so every chain is walked at most once and loops end here.
        if (FlagOf(volume->usageMap[cluster]) != FAT_USAGE_UNUSED) {
            ReportEngineMessage("Bad FAT: cluster %d is cross-linked for %s.  You should run dosfsck or scandisk.",
                                static_cast<int>(cluster), path);
            return 0;
        }
        // The plain assignment leaves the share bits at 0, so every cluster counts as full until
        // the last one is adjusted below.
        volume->usageMap[cluster] = kind << kFlagShift;
        if (kind == FAT_USAGE_DIRECTORY) ++volume->totalDirClusters;
        ++length;
        last = cluster;
        cluster = fat_table_get(fat, cluster);
    }
    int64_t clusterSectors = volume->clusterSectors;
    // Only a chain too short for its size is questioned: at 8 sectors per cluster, 20 sectors need
    // 3 clusters, so a length of 2 asks the user. A longer chain passes, and directories come with
    // size 0 and skip the test.
    if (sizeSectors > 0 && fat_div_round_up(sizeSectors, clusterSectors) > length) {
        int64_t sizeBytes = sizeSectors * fat_fs_device_sector_size(fs);
        int answer = fat_throw_exception(FAT_EXCEPTION_ERROR, FAT_OPTION_IGNORE_CANCEL,
                                         "%s is %dk, but it has %d clusters (%dk).", path,
                                         static_cast<int>(sizeBytes / 1024), static_cast<int>(length),
                                         static_cast<int>(length * volume->clusterSize / 1024));
        if (answer != FAT_OPTION_IGNORE) return 0;
    }
    if (last != 0) {
        // With 8 sectors per cluster, a rest of 4 gives 4 * 64 / 8 = 32, while a rest of 8 gives
        // 64, which the mask turns into 0, meaning full. Rounding up matters with large clusters:
        // 1 sector of 128 would round down to 0 and read as full instead of nearly empty.
        int64_t rest = fat_mod_or_divisor(sizeSectors, clusterSectors);
        uint32_t share = static_cast<uint32_t>(fat_div_round_up(rest * 64, clusterSectors)) & kShareMask;
        volume->usageMap[last] |= share;
    }
    return 1;
}

// Goes depth first through the tree, one recursion per subdirectory level. The first chain that
// fails ends the walk at every level.
int WalkTree(FatDirWalk* walk, int64_t bytesPerSector) {
    FatFileSystem* fs = walk->fs;
    for (uint8_t* entry; (entry = fat_dir_walk_next(walk)) != nullptr;) {
        ++g_u64CheckDone;  // the consistency checks' progress counts every entry taken
        if (fat_dirent_is_blank(entry)) break;
        // The dot entries point back at directories already walked, whose marked clusters would
        // look cross-linked. Entries starting with 0xE5 are deleted, and their clusters may belong
        // to other files by now.
        if (!fat_dirent_owns_chain(fs, entry) || entry[0] == '.' || entry[0] == 0xE5) continue;
        char name[16];
        fat_dirent_short_name(entry, name);
        std::string path = std::string(walk->path) + name;
        int64_t first = fat_dirent_start_cluster(entry, fs->volume->type);
        if (fat_dirent_is_subdir(entry)) {
            // The chain is checked before the child is opened, so a directory that leads back to
            // one of its ancestors fails on a marked cluster instead of recursing without end.
            if (!CheckChain(fs, path.c_str(), first, FAT_USAGE_DIRECTORY, 0)) return 0;
            FatDirWalk* child = fat_dir_walk_open_child(walk, entry, bytesPerSector);
            if (!child) return 0;
            int ok = WalkTree(child, bytesPerSector);
            fat_dir_walk_discard(child);  // read only: nothing to write back
            if (!ok) return 0;
        } else {
            // The file size in bytes is at offset 28 of the entry. With 512-byte sectors, 1025
            // bytes become 3 sectors.
            int64_t sizeSectors = fat_div_round_up(fat_get32(entry, 28), bytesPerSector);
            if (!CheckChain(fs, path.c_str(), first, FAT_USAGE_FILE, sizeSectors)) return 0;
        }
    }
    return 1;
}

}  // namespace

// Must run before fat_collect_usage, which refuses to work without the map. The two extra words
// let the map be indexed by cluster number directly, as data clusters start at 2.
int fat_make_work_buffers(FatFileSystem* fs, int64_t bytesPerSector) {
    if (!fs || !fs->volume || bytesPerSector <= 0) return 0;
    FatVolume* volume = fs->volume;
    volume->bufferSectors = kFatTransferBufferSectors;
    volume->buffer = fat_zalloc_buffer(kFatTransferBufferSectors * bytesPerSector);
    volume->usageMap = static_cast<uint32_t*>(fat_zalloc((volume->clusterCount + 2) * 4));
    // Either both buffers exist afterwards or neither does.
    if (!volume->buffer || !volume->usageMap) {
        fat_drop_work_buffers(fs);
        return 0;
    }
    return 1;
}

void fat_drop_work_buffers(FatFileSystem* fs) {
    if (!fs || !fs->volume) return;
    fat_release_block(fs->volume->usageMap);
    fat_release_buffer(fs->volume->buffer);
    // Cleared so that a second call does not release the same memory again, and so that
    // fat_cluster_usage reports unused instead of reading a released map.
    fs->volume->usageMap = nullptr;
    fs->volume->buffer = nullptr;
}

int fat_collect_usage(FatFileSystem* fs, int64_t bytesPerSector) {
    if (!fs || !fs->volume || !fs->volume->usageMap || !fs->volume->fat) return 0;
    FatVolume* volume = fs->volume;
    // Marks from an earlier run would make every chain look cross-linked.
    std::memset(volume->usageMap, 0, static_cast<size_t>((volume->clusterCount + 2) * 4));
    volume->totalDirClusters = 0;
    // The FAT16 root directory lies in a fixed area outside the clusters, so it has no chain to
    // check. On FAT32 it is an ordinary chain and is marked before anything below it.
    int64_t rootFirst = volume->type == FAT_TYPE_FAT16 ? 0 : volume->rootCluster;
    if (volume->type == FAT_TYPE_FAT32 && !CheckChain(fs, "\\", rootFirst, FAT_USAGE_DIRECTORY, 0)) return 0;
    FatDirWalk* walk = fat_dir_walk_open(fs, rootFirst, "\\", bytesPerSector);
    if (!walk) return 0;
    int ok = WalkTree(walk, bytesPerSector);
    fat_dir_walk_discard(walk);
    if (!ok) return 0;
    // Done after the walk, and by replacing the whole word, so a bad mark wins over whatever the
    // walk recorded for that cluster.
    for (int64_t cluster = 2; cluster < volume->clusterCount + 2; ++cluster)
        if (fat_cluster_is_bad(volume->fat, cluster)) volume->usageMap[cluster] = FAT_USAGE_BAD << kFlagShift;
    return 1;
}

int fat_cluster_usage(const FatFileSystem* fs, int64_t cluster) {
    if (!fs || !fs->volume || !fs->volume->usageMap || cluster < 0 || cluster >= fs->volume->clusterCount + 2)
        return FAT_USAGE_UNUSED;
    return static_cast<int>(FlagOf(fs->volume->usageMap[cluster]));
}

// The usage test also covers a missing map and a cluster out of range, so the map is read directly
// only after it. A share of 32 in a cluster of 8 sectors gives 32 * 8 / 64 = 4.
int64_t fat_cluster_used_sectors(const FatFileSystem* fs, int64_t cluster) {
    if (fat_cluster_usage(fs, cluster) == FAT_USAGE_UNUSED) return 0;
    int64_t share = fs->volume->usageMap[cluster] & kShareMask;
    if (share == 0) share = 64;
    return share * fs->volume->clusterSectors / 64;
}

// The order is fixed: the walk needs the loaded FAT and the map. The caller gets a complete file
// system, which it must close, or nullptr with nothing left to free.
FatFileSystem* fat_load_volume_with_usage(FatRegion* region) {
    FatFileSystem* fs = fat_load_volume(region);
    if (!fs) return nullptr;
    int64_t bytesPerSector = fat_fs_device_sector_size(fs);
    if (!fat_make_work_buffers(fs, bytesPerSector)) {
        fat_close_volume(fs);
        return nullptr;
    }
    if (!fat_collect_usage(fs, bytesPerSector)) {
        fat_close_volume(fs);  // frees the buffers and the FAT with the rest
        return nullptr;
    }
    return fs;
}

// The clone lives only for the load and is freed on success and failure alike.
FatFileSystem* fat_open_with_usage(const FatRegion* region) {
    if (!region) return nullptr;
    FatRegion* copy = fat_region_clone(region);
    if (!copy) return nullptr;
    FatFileSystem* fs = fat_load_volume_with_usage(copy);
    fat_region_free(copy);
    return fs;
}

int fat_verify_for_resize(FatFileSystem* fs, FatTimer*, int64_t bytesPerSector) {
    if (!fs || !fs->volume || !fs->region) return 0;
    FatVolume* volume = fs->volume;
    int64_t clusterSectors = 0, clusterCount = 0, fatSectors = 0;
    // The sectors in front of the first FAT beyond the least this type needs, so the expected
    // geometry is worked out with the volume's own offset.
    int64_t alignment = volume->fatOffset - fat_reserved_min_sectors(volume->type);
    if (!fat_choose_cluster_size(fs->region->length, alignment, volume->type, volume->rootDirSectors, &clusterSectors,
                                 &clusterCount, &fatSectors, bytesPerSector)) {
        int answer = fat_throw_exception(FAT_EXCEPTION_BUG, FAT_OPTION_IGNORE_CANCEL,
                                         "There are no possible configurations for this FAT type.");
        // Ignoring the message goes on to the comparison of the FAT copies, as no expected sizes
        // exist to compare with. Only FAT16 volumes are held to those sizes.
        if (answer != FAT_OPTION_IGNORE) return 0;
    } else if (volume->type == FAT_TYPE_FAT16 &&
               (clusterSectors != volume->clusterSectors || clusterCount != volume->clusterCount ||
                fatSectors != volume->fatSectors)) {
        int answer = fat_throw_exception(
            FAT_EXCEPTION_WARNING, FAT_OPTION_IGNORE_CANCEL,
            "File system doesn't have expected sizes for Windows to like it.  Cluster size is %dk (%dk expected); "
            "number of clusters is %d (%d expected); size of FATs is %d sectors (%d expected).",
            static_cast<int>(volume->clusterSectors * bytesPerSector / 1024),
            static_cast<int>(clusterSectors * bytesPerSector / 1024),
            static_cast<int>(volume->clusterCount), static_cast<int>(clusterCount),
            static_cast<int>(volume->fatSectors), static_cast<int>(fatSectors));
        if (answer != FAT_OPTION_IGNORE) return 0;
    }
    if (!fat_compare_copies(fs, bytesPerSector)) return 0;
    // Reached only when each check has passed or the user chose to ignore its message.
    fs->checked = 1;
    return 1;
}
