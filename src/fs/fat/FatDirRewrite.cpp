// Directory rewriting of a resize: first clusters renumbered through the fragment map, the root
// directory carried between a FAT16 root area and FAT32 root clusters, and the new FAT32 root's
// clusters allocated.
#include <cstring>
#include <vector>

#include "base/ProcessServices.h"
#include "fs/fat/FatBytes.h"
#include "fs/fat/FatLib.h"
#include "ondisk/FatDirectoryEntry.h"

namespace {

bool IsDotEntry(const uint8_t* entry) { return entry[0] == '.'; }

// Between the types, offset 20 changes meaning: the high word of the first cluster on FAT32, free
// for other uses on FAT16. An entry without a chain of its own carries a 0 there into the new type.
// Long-name slots keep it: their bytes 20 and 21 are name characters.
void ClearHighWordOnTypeChange(const FatResizeContext* context, uint8_t* entry) {
    if (context->oldFs->volume->type != context->newFs->volume->type && entry[11] != 0x0F) fat_put16(entry, 20, 0);
}

// The entry's first cluster, read with the old type, written as its new cluster with the new type.
// An entry whose clusters have no place in the new layout fails the job: writing 0 would lose them.
bool RemapEntry(const FatResizeContext* context, uint8_t* entry) {
    FatType oldType = context->oldFs->volume->type;
    FatType newType = context->newFs->volume->type;
    int64_t oldCluster = fat_dirent_start_cluster(entry, oldType);
    // A ".." entry may name the old FAT32 root by number; a FAT16 root is named by 0.
    if (IsDotEntry(entry) && oldType != newType && oldCluster == context->oldFs->volume->rootCluster) {
        fat_dirent_set_start_cluster(entry, newType, 0);
        if (newType == FAT_TYPE_FAT16) fat_put16(entry, 20, 0);
        return true;
    }
    int64_t newCluster = fat_map_cluster(context, oldCluster);
    if (newCluster == 0) {
        char name[16];
        fat_dirent_short_name(entry, name);
        ReportEngineMessage("The clusters of %s have no place in the new file system.", name);
        return false;
    }
    fat_dirent_set_start_cluster(entry, newType, newCluster);
    if (newType == FAT_TYPE_FAT16) fat_put16(entry, 20, 0);  // no high word on FAT16
    return true;
}

bool OwnsOldChain(const FatResizeContext* context, const uint8_t* entry) {
    return fat_dirent_owns_chain(context->oldFs, entry) != 0;
}

// Rewrites the first clusters of every entry below the directory of `walk` (new file system).
int fat_remap_tree(const FatResizeContext* context, FatDirWalk* walk, int64_t bytesPerSector) {
    bool blankSeen = false;
    for (uint8_t* entry; (entry = fat_dir_walk_next(walk)) != nullptr;) {
        if (blankSeen) {
            if (!fat_dirent_is_blank(entry)) {
                std::memset(entry, 0, fat::kDirEntryBytes);
                fat_dir_walk_touch(walk);
            }
            continue;
        }
        if (fat_dirent_is_blank(entry)) {
            blankSeen = true;
            continue;
        }
        if (!OwnsOldChain(context, entry)) {
            if (fat_dirent_in_use(entry) && context->oldFs->volume->type != context->newFs->volume->type) {
                ClearHighWordOnTypeChange(context, entry);
                fat_dir_walk_touch(walk);
            }
            continue;
        }
        fat_dir_walk_touch(walk);
        if (!RemapEntry(context, entry)) {
            fat_dir_walk_discard(walk);
            return 0;
        }
        if (fat_dirent_is_subdir(entry) && !IsDotEntry(entry)) {
            FatDirWalk* child = fat_dir_walk_open_child(walk, entry, bytesPerSector);
            if (!child || !fat_remap_tree(context, child, bytesPerSector)) {
                fat_dir_walk_discard(walk);
                return 0;
            }
        }
    }
    if (!walk->atEnd) {  // the walk stopped on a failed load or flush
        fat_dir_walk_discard(walk);
        return 0;
    }
    if (!fat_dir_walk_close(walk)) {
        fat_dir_walk_discard(walk);
        return 0;
    }
    return 1;
}

// The entries of the old root directory in use, up to its first blank entry. A FAT16 root comes
// from the old root area, which stays in place until the new FATs are written; a FAT32 root from
// its copies in the new layout, since a new FAT16 root area may lie over the old root clusters.
bool ReadOldRoot(const FatResizeContext* context, std::vector<uint8_t>* entries) {
    FatFileSystem* oldFs = context->oldFs;
    FatFileSystem* newFs = context->newFs;
    const FatVolume* volume = oldFs->volume;
    std::vector<uint8_t> raw;
    if (volume->type == FAT_TYPE_FAT16) {
        raw.resize(static_cast<size_t>(volume->rootDirSectors * newFs->region->device->bytesPerSector));
        if (raw.empty() || !fat_read_sectors(oldFs->region, raw.data(), volume->rootDirOffset, volume->rootDirSectors))
            return false;
    } else {
        int64_t fragmentSize = volume->fragmentSize;
        // The root chain was checked by the open (no loop, no cluster outside the volume).
        for (int64_t cluster = volume->rootCluster; !fat_entry_is_end(volume->fat, cluster);
             cluster = fat_table_get(volume->fat, cluster)) {
            if (cluster < 2 || cluster >= volume->clusterCount + 2) return false;
            int64_t first = fat_fragment_of_cluster(oldFs, cluster);
            for (int64_t i = 0; i < volume->fragmentsPerCluster; ++i) {
                int64_t mapped = context->fragmentMap[first + i];
                size_t at = raw.size();
                raw.resize(at + static_cast<size_t>(fragmentSize));
                if (mapped < 0 || !fat_load_fragments(newFs, raw.data() + at, mapped, 1)) return false;
            }
        }
    }
    for (size_t at = 0; at + fat::kDirEntryBytes <= raw.size(); at += fat::kDirEntryBytes) {
        const uint8_t* entry = raw.data() + at;
        if (fat_dirent_is_blank(entry)) break;
        if (!fat_dirent_in_use(entry)) continue;
        entries->insert(entries->end(), entry, entry + fat::kDirEntryBytes);
    }
    return true;
}

// Copies the old root's entries into the new root (walk), renumbering their clusters, and
// rewrites the trees below them.
int fat_convert_root(const FatResizeContext* context, FatDirWalk* walk, int64_t bytesPerSector) {
    std::vector<uint8_t> entries;
    if (!ReadOldRoot(context, &entries)) {
        fat_dir_walk_discard(walk);
        return 0;
    }
    size_t taken = 0;
    std::vector<uint8_t> subdirs;  // new entries of the folders to descend into, after the root is written
    uint8_t* slot = nullptr;
    for (; taken < entries.size(); taken += fat::kDirEntryBytes) {
        slot = fat_dir_walk_next(walk);
        if (!slot) {
            if (!walk->atEnd) {
                fat_dir_walk_discard(walk);
                return 0;
            }
            int answer = context->dropRootOverflow ? FAT_OPTION_IGNORE : fat_ask_root_overflow();
            if (answer != FAT_OPTION_IGNORE) {
                fat_dir_walk_discard(walk);
                return 0;
            }
            break;
        }
        std::memcpy(slot, entries.data() + taken, fat::kDirEntryBytes);
        fat_dir_walk_touch(walk);
        if (OwnsOldChain(context, slot)) {
            if (!RemapEntry(context, slot)) {
                fat_dir_walk_discard(walk);
                return 0;
            }
            if (fat_dirent_is_subdir(slot) && !IsDotEntry(slot))
                subdirs.insert(subdirs.end(), slot, slot + fat::kDirEntryBytes);
        } else {
            ClearHighWordOnTypeChange(context, slot);
        }
    }
    while (slot && (slot = fat_dir_walk_next(walk)) != nullptr) {
        std::memset(slot, 0, fat::kDirEntryBytes);
        fat_dir_walk_touch(walk);
    }
    if (!walk->atEnd || !fat_dir_walk_close(walk)) {
        fat_dir_walk_discard(walk);
        return 0;
    }
    for (size_t at = 0; at < subdirs.size(); at += fat::kDirEntryBytes) {
        FatDirWalk root{};
        root.fs = context->newFs;
        root.path = const_cast<char*>("\\");
        FatDirWalk* child = fat_dir_walk_open_child(&root, subdirs.data() + at, bytesPerSector);
        if (!child || !fat_remap_tree(context, child, bytesPerSector)) return 0;
    }
    return 1;
}

// FAT16 to FAT16: the new root area starts as the old one (the two are sized alike).
bool ReadOldRootArea(const FatResizeContext* context) {
    const FatVolume* oldVolume = context->oldFs->volume;
    if (oldVolume->rootDirSectors != context->newFs->volume->rootDirSectors || oldVolume->rootDirSectors == 0)
        return false;
    return fat_read_sectors(context->oldFs->region, context->newRootArea, oldVolume->rootDirOffset,
                            oldVolume->rootDirSectors) != 0;
}

}  // namespace

int fat_ask_root_overflow() {
    return fat_throw_exception(FAT_EXCEPTION_ERROR, FAT_OPTION_IGNORE_CANCEL,
                               "There's not enough room in the root directory, for all of the files.  Either cancel, "
                               "or ignore to lose the files.");
}

int fat_check_root_room(FatResizeContext* context, int64_t bytesPerSector) {
    FatFileSystem* oldFs = context->oldFs;
    const FatVolume* fresh = context->newFs->volume;
    if (oldFs->volume->type != FAT_TYPE_FAT32 || fresh->type != FAT_TYPE_FAT16) return 1;
    FatDirWalk* walk = fat_dir_walk_open(oldFs, oldFs->volume->rootCluster, "\\", bytesPerSector);
    if (!walk) return 0;
    int64_t entries = 0;
    bool blank = false;
    for (uint8_t* entry; !blank && (entry = fat_dir_walk_next(walk)) != nullptr;) {
        blank = fat_dirent_is_blank(entry);
        if (!blank) entries += fat_dirent_in_use(entry);
    }
    bool complete = blank || walk->atEnd;  // else a cluster of the root could not be read
    fat_dir_walk_discard(walk);
    if (!complete) return 0;
    if (entries <= fresh->rootEntryCount) return 1;
    if (fat_ask_root_overflow() != FAT_OPTION_IGNORE) return 0;
    context->dropRootOverflow = 1;
    return 1;
}

int64_t fat_map_cluster(const FatResizeContext* context, int64_t oldCluster) {
    if (!context) return 0;
    const FatFileSystem* oldFs = context->oldFs;
    if (oldCluster < 2 || oldCluster >= oldFs->volume->clusterCount + 2) return 0;
    int64_t mapped = context->fragmentMap[fat_fragment_of_cluster(oldFs, oldCluster)];
    if (mapped < 0) return 0;
    return fat_cluster_of_fragment(context->newFs, mapped);
}

int fat_alloc_fat32_root(FatResizeContext* context) {
    if (!context || context->newFs->volume->type != FAT_TYPE_FAT32) return 0;
    FatFileSystem* newFs = context->newFs;
    FatVolume* volume = newFs->volume;
    int64_t sectors = std::max<int64_t>(context->oldFs->volume->rootDirSectors, 16);
    int64_t count = fat_div_round_up(sectors, volume->clusterSectors);
    if (count > kFatNewRootListSize - 1) count = kFatNewRootListSize - 1;
    for (int64_t i = 0; i < count; ++i) {
        int64_t cluster = fat_alloc_readable_cluster(volume->fat, newFs);
        // Taken clusters are marked at once, so the next allocation does not hand them out again.
        if (cluster == 0 || !fat_table_mark_end(volume->fat, cluster)) return 0;
        context->newRootList[i] = cluster;
        if (!fat_zero_cluster(newFs, cluster)) {
            ReportEngineMessage("Write directory \\ failed.");
            return 0;
        }
    }
    context->newRootList[count] = 0;
    volume->rootCluster = context->newRootList[0];
    return 1;
}

int fat_rebuild_directories(FatResizeContext* context, int64_t bytesPerSector) {
    if (!context) return 0;
    FatFileSystem* newFs = context->newFs;
    FatType oldType = context->oldFs->volume->type;
    FatType newType = newFs->volume->type;
    FatDirWalk* walk = nullptr;
    if (newType == FAT_TYPE_FAT16) {
        int64_t bytes = newFs->volume->rootDirSectors * bytesPerSector;
        context->newRootArea = bytes > 0 ? static_cast<uint8_t*>(fat_zalloc(bytes)) : nullptr;
        if (!context->newRootArea || (oldType == FAT_TYPE_FAT16 && !ReadOldRootArea(context))) return 0;
        walk = fat_dir_walk_open_memory(newFs, context->newRootArea, bytesPerSector);
    } else {
        walk = fat_dir_walk_open(newFs, newFs->volume->rootCluster, "\\", bytesPerSector);
    }
    if (!walk) return 0;
    // A root directory left with old cluster numbers would point its files at other data.
    if (oldType != newType) return fat_convert_root(context, walk, bytesPerSector);
    return fat_remap_tree(context, walk, bytesPerSector);
}

int fat_write_new_root_area(FatResizeContext* context, int64_t) {
    if (!context) return 0;
    const FatFileSystem* newFs = context->newFs;
    if (newFs->volume->type != FAT_TYPE_FAT16) return 1;
    if (context->newRootArea && fat_write_sectors(newFs->region, context->newRootArea, newFs->volume->rootDirOffset,
                                                  newFs->volume->rootDirSectors) > 0)
        return 1;
    ReportEngineMessage("Error writing to the root directory.");
    return 0;
}
