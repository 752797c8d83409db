// Directory walks over an open file system, entry classification, and whole-cluster transfers.
#include <cinttypes>
#include <cstring>
#include <string>

#include "base/ProcessServices.h"
#include "fs/fat/FatBytes.h"
#include "fs/fat/FatLib.h"
#include "ondisk/FatDirectoryEntry.h"

namespace {

// Neither a long-name slot nor the volume label: an entry that may own a chain.
bool IsNamedEntry(const uint8_t* entry) {
    // Long-name slots are ruled out by the whole attribute byte, since their value also has the
    // volume label bit set. The in-use test comes last and looks at byte 0 only.
    uint8_t attr = entry[11];
    return attr != fat::kAttrLongName && !(attr & fat::kAttrVolumeLabel) && fat_dirent_in_use(entry);
}

// Cluster numbers start at 2, so a volume of 100 clusters has clusters 2 to 101.
bool ClusterInVolume(const FatFileSystem* fs, int64_t cluster) {
    return cluster >= 2 && cluster < fs->volume->clusterCount + 2;
}

}  // namespace

// Stricter than the in-use test: all bytes must be zero. An entry with a zero first byte and
// leftovers behind it is neither in use nor blank.
int fat_dirent_is_blank(const uint8_t* entry) {
    for (size_t i = 0; i < fat::kDirEntryBytes; ++i)
        if (entry[i]) return 0;
    return 1;
}

int fat_dirent_in_use(const uint8_t* entry) { return entry[0] != 0x00 && entry[0] != 0xE5 && entry[0] != 0xF6; }

int fat_dirent_is_file(const uint8_t* entry) { return IsNamedEntry(entry) && !(entry[11] & fat::kAttrDirectory) ? 1 : 0; }

int fat_dirent_is_subdir(const uint8_t* entry) { return IsNamedEntry(entry) && (entry[11] & fat::kAttrDirectory) ? 1 : 0; }

// Dot entries pass too if they hold a cluster number, so a caller that descends into folders must
// skip them or it would recurse without end. A first cluster of 0 means there is no chain, as for
// an empty file.
int fat_dirent_owns_chain(const FatFileSystem* fs, const uint8_t* entry) {
    if (!fs || !fs->volume || !fs->volume->fat) return 0;
    if (!fat_dirent_is_file(entry) && !fat_dirent_is_subdir(entry)) return 0;
    int64_t first = fat_dirent_start_cluster(entry, fs->volume->type);
    return first != 0 && !fat_entry_is_end(fs->volume->fat, first) ? 1 : 0;
}

// On FAT32 the number is split: a high word of 1 at offset 20 and a low word of 5 at offset 26
// give 65541. Types other than FAT16 and FAT32 yield 0.
int64_t fat_dirent_start_cluster(const uint8_t* entry, FatType type) {
    if (type == FAT_TYPE_FAT16) return fat_get16(entry, 26);
    if (type == FAT_TYPE_FAT32) return (int64_t{fat_get16(entry, 20)} << 16) + fat_get16(entry, 26);
    return 0;
}

// For FAT16 the bytes at offset 20 are left as they are, so a caller turning a FAT32 entry into a
// FAT16 one has to clear them itself.
void fat_dirent_set_start_cluster(uint8_t* entry, FatType type, int64_t cluster) {
    if (type == FAT_TYPE_FAT16) {
        fat_put16(entry, 26, static_cast<uint64_t>(cluster) & 0xFFFF);
    } else if (type == FAT_TYPE_FAT32) {
        fat_put16(entry, 26, static_cast<uint64_t>(cluster) & 0xFFFF);
        fat_put16(entry, 20, static_cast<uint64_t>(cluster) / 65536);
    }
}

// Needs room for 13 bytes in out: 8 for the name, the dot, 3 for the extension and the terminator.
// Each part ends at its first space or zero byte.
void fat_dirent_short_name(const uint8_t* entry, char* out) {
    size_t at = 0;
    for (size_t i = 0; i < 8 && entry[i] != ' ' && entry[i] != 0; ++i) out[at++] = static_cast<char>(entry[i]);
    if (entry[8] != ' ' && entry[8] != 0) {
        out[at++] = '.';
        for (size_t i = 8; i < 11 && entry[i] != ' ' && entry[i] != 0; ++i) out[at++] = static_cast<char>(entry[i]);
    }
    out[at] = 0;
}

FatDirWalk* fat_dir_walk_open(FatFileSystem* fs, int64_t firstCluster, const char* path, int64_t bytesPerSector) {
    if (!fs || !fs->volume || !fs->region || !path || bytesPerSector <= 0) return nullptr;
    auto* walk = static_cast<FatDirWalk*>(fat_zalloc(sizeof(FatDirWalk)));
    if (!walk) return nullptr;
    size_t pathBytes = std::strlen(path) + 1;
    walk->path = static_cast<char*>(fat_zalloc(static_cast<int64_t>(pathBytes)));
    walk->fs = fs;
    // The walk stands before the first entry, because fat_dir_walk_next increments the index
    // before using it.
    walk->index = -1;
    // A FAT16 root lies in its own area outside the clusters and is named by cluster 0. It is
    // loaded whole, while other directories are loaded one cluster at a time.
    walk->fixedRoot = fs->volume->type == FAT_TYPE_FAT16 && firstCluster == 0;
    int64_t size = walk->fixedRoot ? fs->volume->rootDirSectors * bytesPerSector
                                   : fs->volume->clusterSectors * fat_fs_device_sector_size(fs);
    walk->bufferSize = static_cast<uint32_t>(size);
    walk->buffer = size > 0 ? fat_zalloc_buffer(size) : nullptr;
    bool ok = walk->path && walk->buffer;
    if (ok) {
        std::memcpy(walk->path, path, pathBytes);
        if (walk->fixedRoot) {
            ok = fat_read_sectors(fs->region, walk->buffer, fs->volume->rootDirOffset, fs->volume->rootDirSectors);
        } else {
            // The advance takes its cluster from nextCluster, so the first load runs through the
            // same range check as later ones. The path is already copied, since a failure message
            // prints it.
            walk->nextCluster = firstCluster;
            ok = fat_dir_walk_advance(walk);
        }
    }
    if (!ok) {
        fat_dir_walk_discard(walk);
        return nullptr;
    }
    return walk;
}

FatDirWalk* fat_dir_walk_open_child(FatDirWalk* parent, const uint8_t* entry, int64_t bytesPerSector) {
    if (!parent || !entry) return nullptr;
    char name[16];
    fat_dirent_short_name(entry, name);
    // A path that would not fit the path buffer is refused rather than cut; this also bounds the depth.
    size_t length = std::strlen(parent->path) + std::strlen(name) + 1;
    // The length counts the closing backslash, and the added 1 is the terminator: "\" with child
    // "DOCS" becomes "\DOCS\", 6 characters and 7 bytes.
    if (length + 1 > static_cast<size_t>(kFatPathBufferSize)) {
        ReportEngineMessage("The path of directory %s%s is too long.", parent->path, name);
        return nullptr;
    }
    std::string path = std::string(parent->path) + name + "\\";
    return fat_dir_walk_open(parent->fs, fat_dirent_start_cluster(entry, parent->fs->volume->type), path.c_str(),
                             bytesPerSector);
}

// Overwrites the buffer with the next cluster of the chain, so pending changes must be flushed
// first, as fat_dir_walk_next does.
int fat_dir_walk_advance(FatDirWalk* walk) {
    if (!walk || walk->fixedRoot) return 0;
    FatFileSystem* fs = walk->fs;
    walk->cluster = walk->nextCluster;
    if (!ClusterInVolume(fs, walk->cluster)) {
        ReportEngineMessage("Cluster %ld in directory %s is outside filesystem!",
                            static_cast<long>(static_cast<uint32_t>(walk->cluster)), walk->path);
        return 0;
    }
    walk->nextCluster = fat_table_get(fs->volume->fat, walk->cluster);
    return fat_load_cluster(fs, walk->buffer, walk->cluster);
}

// Null means either the end of the directory or a failed flush or load; only the end sets atEnd,
// so callers must check it. The returned pointer refers to the walk's buffer, and its contents are
// replaced once the walk moves to another cluster.
uint8_t* fat_dir_walk_next(FatDirWalk* walk) {
    if (!walk || walk->atEnd) return nullptr;
    int32_t perBuffer = static_cast<int32_t>(walk->bufferSize / fat::kDirEntryBytes);
    if (++walk->index < perBuffer) return walk->buffer + static_cast<size_t>(walk->index) * fat::kDirEntryBytes;
    // Comes before the end test, so changes in the last cluster are written as well.
    if (walk->dirty && !fat_dir_walk_flush(walk)) return nullptr;
    walk->index = 0;
    if (walk->fixedRoot || fat_entry_is_end(walk->fs->volume->fat, walk->nextCluster)) {
        walk->atEnd = 1;
        return nullptr;
    }
    if (!fat_dir_walk_advance(walk)) return nullptr;
    return walk->buffer;
}

// Must be called after changing an entry and before the next step of the walk, or the change is
// lost when the buffer is reloaded.
void fat_dir_walk_touch(FatDirWalk* walk) {
    if (walk) walk->dirty = 1;
}

// Walks a root area that the caller owns and later writes to disk itself; flushing such a walk
// only clears the dirty mark.
FatDirWalk* fat_dir_walk_open_memory(FatFileSystem* fs, uint8_t* area, int64_t bytesPerSector) {
    if (!fs || !fs->volume || !area || fs->volume->type != FAT_TYPE_FAT16) return nullptr;
    auto* walk = static_cast<FatDirWalk*>(fat_zalloc(sizeof(FatDirWalk)));
    if (!walk) return nullptr;
    walk->path = static_cast<char*>(fat_zalloc(2));
    if (!walk->path) {
        fat_release_block(walk);
        return nullptr;
    }
    walk->path[0] = '\\';
    walk->fs = fs;
    walk->index = -1;
    walk->fixedRoot = 1;
    walk->inMemory = 1;
    walk->buffer = area;
    walk->bufferSize = static_cast<uint32_t>(fs->volume->rootDirSectors * bytesPerSector);
    return walk;
}

int fat_dir_walk_flush(FatDirWalk* walk) {
    if (!walk) return 0;
    if (walk->inMemory) {
        walk->dirty = 0;
        return 1;
    }
    FatFileSystem* fs = walk->fs;
    // Writes back the cluster now in the buffer, not nextCluster, which already points one further
    // along the chain.
    int ok = walk->fixedRoot ? fat_write_sectors(fs->region, walk->buffer, fs->volume->rootDirOffset,
                                                 fs->volume->rootDirSectors) > 0
                             : fat_write_cluster_synced(fs, walk->buffer, walk->cluster);
    if (!ok || !fat_sync(fs->region)) {
        ReportEngineMessage("Write directory %s failed.", walk->path);
        return 0;
    }
    walk->dirty = 0;
    return 1;
}

int fat_dir_walk_close(FatDirWalk* walk) {
    if (!walk) return 0;
    // After a failed flush the walk is still allocated and dirty; the caller has to release it
    // with fat_dir_walk_discard.
    if (walk->dirty && !fat_dir_walk_flush(walk)) return 0;
    fat_dir_walk_discard(walk);
    return 1;
}

// Changes not yet flushed are dropped. This is the way out after errors and for walks that only
// read.
void fat_dir_walk_discard(FatDirWalk* walk) {
    if (!walk) return;
    if (!walk->inMemory) fat_release_buffer(walk->buffer);
    fat_release_block(walk->path);
    fat_release_block(walk);
}

// The sector is relative to the region. With 8 sectors per cluster and a clusterOffset of 100,
// cluster 5 starts at 3 * 8 + 100 = 124. A cluster outside the volume gives 0.
int64_t fat_cluster_first_sector(const FatFileSystem* fs, int64_t cluster) {
    if (!fs || !fs->volume || !ClusterInVolume(fs, cluster)) return 0;
    return (cluster - 2) * fs->volume->clusterSectors + fs->volume->clusterOffset;
}

int fat_load_clusters(FatFileSystem* fs, void* buffer, int64_t first, int64_t count) {
    // The last cluster of the run is checked too: with 100 clusters, 2 from cluster 100 pass and 3
    // are refused.
    if (!fs || !fs->volume || count < 1 || first < 2 || first + count - 1 >= fs->volume->clusterCount + 2) return 0;
    return fat_read_sectors(fs->region, buffer, fat_cluster_first_sector(fs, first),
                            count * fs->volume->clusterSectors);
}

int fat_store_clusters(FatFileSystem* fs, const void* buffer, int64_t first, int64_t count) {
    if (!fs || !fs->volume || count < 1 || first < 2 || first + count - 1 >= fs->volume->clusterCount + 2) return 0;
    // The write returns a byte count, reduced here to 1 or 0.
    return fat_write_sectors(fs->region, buffer, fat_cluster_first_sector(fs, first),
                             count * fs->volume->clusterSectors) > 0
               ? 1
               : 0;
}

int fat_load_cluster(FatFileSystem* fs, void* buffer, int64_t cluster) {
    return fat_load_clusters(fs, buffer, cluster, 1);
}

int fat_store_cluster(FatFileSystem* fs, const void* buffer, int64_t cluster) {
    return fat_store_clusters(fs, buffer, cluster, 1);
}

int fat_write_cluster_synced(FatFileSystem* fs, const void* buffer, int64_t cluster) {
    return fat_store_cluster(fs, buffer, cluster) && fat_sync(fs->region) ? 1 : 0;
}

int fat_zero_cluster(FatFileSystem* fs, int64_t cluster) {
    // The zeros are prepared in the volume's shared buffer, which must hold a whole cluster; its
    // former contents are lost.
    if (!fs || !fs->volume || !fs->volume->buffer || fs->volume->clusterSectors > fs->volume->bufferSectors) return 0;
    std::memset(fs->volume->buffer, 0, static_cast<size_t>(fs->volume->clusterSectors * fat_fs_device_sector_size(fs)));
    return fat_store_cluster(fs, fs->volume->buffer, cluster);
}

// Tests each candidate by reading it into the volume's shared buffer, overwriting what was there.
// The caller must mark the returned cluster in the table at once, or a later allocation may hand
// it out again.
int64_t fat_alloc_readable_cluster(FatTable* table, FatFileSystem* fs) {
    if (!table || !fs || !fs->volume || !fs->volume->buffer) return 0;
    // Each round takes a cluster out of the free ones, so the loop ends.
    for (;;) {
        int64_t cluster = fat_table_alloc_cluster(table);
        if (cluster == 0) return 0;
        if (fat_load_cluster(fs, fs->volume->buffer, cluster)) return cluster;
        // If an unreadable cluster can't be marked bad, the search gives up, since the same
        // cluster could come back each round.
        if (!fat_table_mark_bad(table, cluster)) return 0;
    }
}
