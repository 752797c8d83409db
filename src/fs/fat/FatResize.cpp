// Resize and move of a FAT16/FAT32 file system: the type choice and the new layout, the copy, the
// new FAT, the directory rewrite, the new FATs, reserved sectors and boot sector, and the entry
// that the partition executors call.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <vector>

#include "util/PageBuffer.h"
#include "base/ProcessServices.h"
#include "base/StopRequest.h"
#include "base/UiText.h"
#include "fs/fat/FatBytes.h"
#include "fs/fat/FatEngine.h"
#include "fs/fat/FatLib.h"
#include "platform/win32/write_overlay.h"

namespace {

// Moves or resizes a FAT volume by building a second volume record beside the open one and
// swapping the two only at the end. The partition entry opens and checks the volume, the gate
// verifies it, and the prepare step picks the type, the layout and a context holding both records
// and the fragment map. Clusters are copied first, then the new FAT and directories are built.
// Only after that are the old structures overwritten, with their sectors kept for putting back.
// The boot sector goes last, then the commit hands the new record to the caller's object.
constexpr int64_t kMaxClusterCount = 268435440;
constexpr int64_t kMaxReservedCopySectors = 1024;

// Called before each stop test when set, so a caller can act at exactly the points where a stop
// may be taken.
void (*g_stopProbe)() = nullptr;

bool StopRequested() { return fat_resize_stop_test(); }

const char* Fat16Text(FatType oldType) {
    return oldType == FAT_TYPE_FAT16
               ? "If leave your file system as FAT16, then you will have no problems."
               : "If you convert to FAT16, and MS Windows is installed on this partition, then you must re-install the "
                 "MS Windows boot loader.  If you want to do this, you should consult the Brennock manual (or your "
                 "distribution's manual).";
}

const char* Fat32Text(FatType oldType) {
    return oldType == FAT_TYPE_FAT32
               ? "If you leave your file system as FAT32, then you will not introduce any new problems."
               : "If you convert to FAT32, and MS Windows is installed on this partition, then you must re-install the "
                 "MS Windows boot loader.  If you want to do this, you should consult the Brennock manual (or your "
                 "distribution's manual).  Also, converting to FAT32 will make the file system unreadable by MS DOS, "
                 "MS Windows 95a, and MS Windows NT.";
}

// Answers only yes or no: the cluster size, cluster count and FAT size found here are dropped, and
// fat_prepare_resize computes the layout again for the type finally chosen.
bool LayoutFits(const FatFileSystem* oldFs, const FatRegion* newRegion, FatType type, int64_t rootSectors) {
    int64_t clusterSectors = 0, clusterCount = 0, fatSectors = 0;
    return fat_layout_shrinking_clusters(newRegion, oldFs->volume->clusterSectors, type, rootSectors,
                                         oldFs->volume->clusterSectors, &clusterSectors, &clusterCount, &fatSectors,
                                         fat_fs_device_sector_size(oldFs)) != 0;
}

// The label of a boot sector of the given type, 11 bytes.
const uint8_t* LabelField(const uint8_t* boot, FatType type) {
    return boot + (type == FAT_TYPE_FAT32 ? fatboot::kFat32Label : fatboot::kFat16Label);
}

// The new volume record: geometry of the chosen layout, records and identity of the old volume.
bool FillNewVolume(FatFileSystem* newFs, const FatFileSystem* oldFs, FatType type, int64_t clusterSectors,
                   int64_t clusterCount, int64_t fatSectors, int64_t rootSectors, int64_t sectorSize) {
    const FatVolume* old = oldFs->volume;
    FatVolume* fresh = newFs->volume;
    std::memcpy(fresh->bootSector, old->bootSector, sizeof(fresh->bootSector));
    std::memcpy(fresh->infoSector, old->infoSector, sizeof(fresh->infoSector));
    if (type != old->type) {
        // The other type's fields sit where the old ones were: start from a clean sector, keep the label.
        fat_set_boot_code(fresh->bootSector);
    }
    fresh->logicalSectorFactor = old->logicalSectorFactor;
    fresh->sectorCount = newFs->region->length;
    fresh->sectorsPerTrack = old->sectorsPerTrack;
    fresh->heads = old->heads;
    // Size in bytes, beside the size in sectors on the next line: 8 sectors of 512 bytes give
    // 4096. The two must change together.
    fresh->clusterSize = static_cast<int32_t>(clusterSectors * sectorSize);
    fresh->clusterSectors = clusterSectors;
    fresh->clusterCount = clusterCount;
    fresh->dirEntriesPerCluster = old->dirEntriesPerCluster;
    fresh->type = type;
    // The offsets below count on two FATs through their 2 * fatSectors terms, so this number
    // cannot change alone.
    fresh->fatCount = 2;
    fresh->fatSectors = fatSectors;
    fresh->serialNumber = old->serialNumber;
    fresh->totalDirClusters = old->totalDirClusters;
    fresh->rootDirSectors = type == FAT_TYPE_FAT16 ? rootSectors : 0;
    // The extra sectors go into the reserved area, so the FATs, the root area and the clusters all
    // shift by the same amount.
    int64_t alignment = fat_alignment_sectors(newFs, oldFs);
    if (type == FAT_TYPE_FAT32) {
        fresh->infoSectorNumber = 1;
        fresh->backupBootSector = 6;
        fresh->rootDirOffset = 0;
        fresh->rootEntryCount = 0;
        // With an alignment of 8 and FATs of 1000 sectors, the first FAT starts at sector 40 and
        // the clusters at 40 + 2000 = 2040. No root area lies between them, because a FAT32 root
        // is an ordinary cluster chain.
        fresh->fatOffset = 32 + alignment;
        fresh->clusterOffset = fresh->fatOffset + 2 * fatSectors;
    } else {
        // A directory entry takes 32 bytes, so a root area of 32 sectors of 512 bytes holds 512
        // entries. In FAT16 this area sits between the second FAT and the first cluster, which is
        // why clusterOffset adds rootSectors.
        fresh->rootEntryCount = static_cast<int32_t>(rootSectors * sectorSize / 32);
        fresh->fatOffset = 1 + alignment;
        fresh->rootDirOffset = fresh->fatOffset + 2 * fatSectors;
        fresh->clusterOffset = fresh->rootDirOffset + rootSectors;
    }
    // The reserved-sector count is a 16-bit field, and every cluster must lie inside the region.
    return fresh->fatOffset <= 0xFFFF && fresh->clusterOffset + clusterCount * clusterSectors <= fresh->sectorCount;
}

// FAT32 to FAT32: the sectors 1 .. n - 1 of the old reserved area (information sector, backup boot
// sector, boot code), taken before anything is written, since a move may write over them.
bool SnapshotReservedSectors(FatResizeContext* context) {
    const FatVolume* old = context->oldFs->volume;
    const FatVolume* fresh = context->newFs->volume;
    // Other type pairs have nothing to carry over. reservedCopySectors is not set on this path,
    // and fat_copy_reserved_sectors takes zero to mean no work.
    if (old->type != FAT_TYPE_FAT32 || fresh->type != FAT_TYPE_FAT32) return true;
    // The smaller area sets the limit, so the copy never runs into the new FAT. With old and new
    // FATs at sectors 32 and 40, n is 32 and sectors 1 to 31 are taken; sector 0 is left out
    // because the boot sector is built and written separately.
    int64_t n = std::min(old->fatOffset, fresh->fatOffset);
    if (n < 1 || n > kMaxReservedCopySectors) return false;
    if (n == 1) return true;
    int64_t sectorSize = fat_fs_device_sector_size(context->oldFs);
    context->reservedCopy = static_cast<uint8_t*>(fat_zalloc((n - 1) * sectorSize));
    if (!context->reservedCopy || !fat_read_sectors(context->oldFs->region, context->reservedCopy, 1, n - 1))
        return false;
    // Set only after a good read, so a count above zero means the buffer holds the sectors. On
    // failure the caller discards the context.
    context->reservedCopySectors = n - 1;
    return true;
}

// The result is false in every case, so a caller can report and fail in one return statement.
bool WriteFailed(const char* what) {
    ReportEngineMessage("Write %s failed.", what);
    return false;
}

// The sectors the new reserved area, FATs and root area are written over, where they lie inside the
// old file system's region, kept before the first of those writes: a stop or a failure after them
// puts them back, and the old file system is whole again (the copies before them went only to
// clusters it does not use). Past a bound the kept sectors go to a temporary file.
class OldMetadataKeep {
public:
    // False when the sectors cannot be read or kept.
    bool Take(const FatFileSystem* oldFs, const FatFileSystem* newFs) {
        region_ = newFs->region;
        sectorSize_ = fat_fs_device_sector_size(newFs);
        const FatRegion* old = oldFs->region;
        // Positions are counted from the start of the new region, since that is the region
        // written. If the old one starts at 2048 and the new one at 1024, the first kept sector is
        // 1024.
        first_ = std::max<int64_t>(0, old->start - region_->start);
        // The range ends at the new first cluster or at the old region's end, whichever comes
        // first. In the example above, with new clusters from sector 3000 and a distant old end,
        // 3000 - 1024 = 1976 sectors are kept. Regions that do not overlap give a negative value
        // that becomes 0: nothing is read, and the keep still counts as taken.
        count_ = std::max<int64_t>(0, std::min(newFs->volume->clusterOffset, old->end - region_->start + 1) - first_);
        fat_quiet_begin();
        bool ok = ForEachChunk([&](uint8_t* chunk, int64_t sector, int64_t sectors) {
            return fat_read_sectors(region_, chunk, sector, sectors) &&
                   kept_.Keep({}, sector * sectorSize_, chunk, sectors * sectorSize_);
        });
        fat_quiet_end();
        fat_release_exception();
        // A failed keep does not end the resize. The caller goes on and looks at Taken(), which
        // then rules out both stopping and putting back.
        taken_ = ok;
        return ok;
    }
    bool Taken() const { return taken_; }
    // Every kept sector goes back, also past one that cannot be put back; false when any is not
    // back on the disk.
    bool PutBack() {
        bool whole = true;
        // The step returns true even after a failure, because false would end ForEachChunk and
        // leave the later chunks overwritten.
        ForEachChunk([&](uint8_t* chunk, int64_t sector, int64_t sectors) {
            if (!kept_.Merge({}, sector * sectorSize_, chunk, sectors * sectorSize_)) whole = false;
            else if (fat_write_sectors(region_, chunk, sector, sectors) <= 0)
                whole = PutBackOneByOne(chunk, sector, sectors) && whole;
            return true;
        });
        return whole;
    }

private:
    // A chunk the disk refused, sector by sector: a sector that refuses the write is back when it
    // still holds the kept bytes (the refused write of the resize never changed it).
    bool PutBackOneByOne(const uint8_t* chunk, int64_t first, int64_t count) {
        std::vector<uint8_t> onDisk(static_cast<size_t>(sectorSize_));
        bool whole = true;
        for (int64_t i = 0; i < count; ++i) {
            const uint8_t* kept = chunk + i * sectorSize_;
            if (fat_write_sectors(region_, kept, first + i, 1) > 0) continue;
            // A refused write alone is not a loss. Only a sector that cannot be read, or that
            // reads back different from the kept bytes, makes the result false.
            bool same = fat_read_sectors(region_, onDisk.data(), first + i, 1) &&
                        std::memcmp(onDisk.data(), kept, onDisk.size()) == 0;
            whole = same && whole;
        }
        return whole;
    }

    static constexpr int64_t kChunkSectors = 1024;

    // Passes the range to the step in pieces of at most kChunkSectors, all through one buffer, and
    // ends at the first step that returns false. A count of 2500 gives pieces of 1024, 1024 and
    // 452 sectors; a count of 0 never calls the step and returns true.
    template <class Step>
    bool ForEachChunk(Step step) {
        PageBuffer chunk = PageBuffer::Zeroed(static_cast<size_t>(std::min(count_, kChunkSectors) * sectorSize_));
        for (int64_t done = 0; done < count_; done += kChunkSectors)
            if (!step(chunk.data(), first_ + done, std::min(kChunkSectors, count_ - done))) return false;
        return true;
    }

    // Borrowed from the new file system, so PutBack must run before the context that owns that
    // file system is discarded.
    const FatRegion* region_ = nullptr;
    int64_t sectorSize_ = 0, first_ = 0, count_ = 0;
    bool taken_ = false;
    WriteOverlay kept_;
};

}  // namespace

// The probe runs first, so a stop it raises is seen by this same test.
bool fat_resize_stop_test() {
    if (g_stopProbe) g_stopProbe();
    return ConsumeStopRequest();
}

void fat_set_resize_stop_probe(void (*probe)()) { g_stopProbe = probe; }

// Compares space in sectors, since old and new clusters may differ in size. The sectors lost by
// shrinking, plus room for a second copy of the directories, must be free now. With 8-sector
// clusters, 1000 old ones, 300 free and 10 of directories, shrinking to 800 needs 8000 - 6400 + 80
// = 1680 of the 2400 free sectors and passes; shrinking to 700 needs 2480 and fails. The region
// argument is not used.
int fat_check_free_space(const FatFileSystem* oldFs, const FatRegion*, int64_t newClusterSectors,
                         int64_t newClusterCount) {
    // Without a loaded FAT there are no counts to compare, so the answer is no, and no message is
    // shown.
    if (!oldFs || !oldFs->volume || !oldFs->volume->fat) return 0;
    const FatVolume* old = oldFs->volume;
    int64_t dirSpace = old->totalDirClusters * old->clusterSectors;
    int64_t freeSpace = old->fat->freeCount * old->clusterSectors;
    int64_t totalSpace = old->fat->clusterCount * old->clusterSectors;
    int64_t newTotal = newClusterCount * newClusterSectors;
    if (newClusterCount > kMaxClusterCount) return 0;
    if (freeSpace >= totalSpace - newTotal + dirSpace) return 1;
    ReportEngineMessage("You need more free space to shrink this partition to this size.");
    return 0;
}

// Returns 1 with the type stored, or 0 with the type untouched when the user cancels or neither
// type fits. When both fit, the question comes up even if the type would stay as it is; when one
// fits, the user is asked only if it differs from the old type.
int fat_ask_convert_type(const FatFileSystem* oldFs, int fat16Fits, int fat32Fits, FatType* type) {
    FatType oldType = oldFs->volume->type;
    if (fat16Fits && fat32Fits) {
        int answer = fat_throw_exception(FAT_EXCEPTION_INFORMATION, FAT_OPTION_YES | FAT_OPTION_NO | FAT_OPTION_CANCEL,
                                         "%s  %s  %s", "Would you like to use FAT32?", Fat16Text(oldType),
                                         Fat32Text(oldType));
        // An answer that is none of the three buttons keeps the old type.
        if (answer == FAT_OPTION_CANCEL) return 0;
        *type = answer == FAT_OPTION_YES ? FAT_TYPE_FAT32 : answer == FAT_OPTION_NO ? FAT_TYPE_FAT16 : oldType;
        return 1;
    }
    if (fat16Fits || fat32Fits) {
        FatType only = fat16Fits ? FAT_TYPE_FAT16 : FAT_TYPE_FAT32;
        if (oldType != only) {
            const char* why = only == FAT_TYPE_FAT16
                                  ? "The file system can only be resized to this size by converting to FAT16."
                                  : "The file system can only be resized to this size by converting to FAT32.";
            int answer = fat_throw_exception(FAT_EXCEPTION_WARNING, FAT_OPTION_OK | FAT_OPTION_CANCEL, "%s  %s", why,
                                             only == FAT_TYPE_FAT16 ? Fat16Text(oldType) : Fat32Text(oldType));
            // Only Cancel stops here; every other answer accepts the conversion.
            if (answer == FAT_OPTION_CANCEL) return 0;
        }
        *type = only;
        return 1;
    }
    fat_throw_exception(FAT_EXCEPTION_NO_FEATURE, FAT_OPTION_CANCEL,
                        "Brennock can not resize this partition to this size.  We're working on it!");
    return 0;
}

int fat_choose_type(const FatFileSystem* oldFs, const FatRegion* newRegion, FatType* type) {
    if (!oldFs || !newRegion || !type) return 0;
    int fat16 = LayoutFits(oldFs, newRegion, FAT_TYPE_FAT16, oldFs->volume->rootDirSectors) ? 1 : 0;
    int fat32 = LayoutFits(oldFs, newRegion, FAT_TYPE_FAT32, oldFs->volume->rootDirSectors) ? 1 : 0;
    return fat_ask_convert_type(oldFs, fat16, fat32, type);
}

// Settles everything that can be refused before a write to the new layout: sector size, type,
// layout, free space and buffers. Returns a context that owns the new file system, or null with
// everything allocated here released.
FatResizeContext* fat_prepare_resize(FatFileSystem* oldFs, const FatRegion* newRegion) {
    if (!oldFs || !newRegion) return nullptr;
    int64_t sectorSize = fat_fs_device_sector_size(oldFs);
    if (sectorSize == 0 || sectorSize % 512 != 0) {
        ShowMessage(UiTextOrEmpty(kUiTextInvalidBytesPerSector), MB_ICONERROR);
        return nullptr;
    }
    const FatVolume* old = oldFs->volume;
    // A FAT32 volume has no fixed root area, so one of 16384 bytes is assumed in case it becomes
    // FAT16: 32 sectors of 512 bytes, or 4 of 4096.
    int64_t rootSectors = old->rootDirSectors != 0 ? old->rootDirSectors : 16384 / sectorSize;
    FatType type = old->type;
    if (!fat_choose_type(oldFs, newRegion, &type)) return nullptr;
    int64_t clusterSectors = 0, clusterCount = 0, fatSectors = 0;
    if (!fat_layout_shrinking_clusters(newRegion, old->clusterSectors, type, rootSectors, old->clusterSectors,
                                       &clusterSectors, &clusterCount, &fatSectors, sectorSize))
        return nullptr;
    if (!fat_check_free_space(oldFs, newRegion, clusterSectors, clusterCount)) return nullptr;
    // Until a context exists, each failure has to free this record itself; afterwards discarding
    // the context does it.
    FatFileSystem* newFs = fat_fs_alloc(newRegion);
    if (!newFs) return nullptr;
    newFs->type = type == FAT_TYPE_FAT16 ? &g_fatFsTypeFat16 : &g_fatFsTypeFat32;
    if (!FillNewVolume(newFs, oldFs, type, clusterSectors, clusterCount, fatSectors, rootSectors, sectorSize)) {
        ReportEngineMessage("You need more free space to shrink this partition to this size.");
        fat_fs_free(newFs);
        return nullptr;
    }
    FatResizeContext* context = fat_resize_context_new(newFs, oldFs);
    if (!context) {
        fat_fs_free(newFs);
        return nullptr;
    }
    // The root room check comes last, after the new FAT has been seeded and the transfer buffer
    // allocated. A failure in any of the four leaves through the same discard.
    if (!fat_seed_new_fat(context) || !fat_alloc_transfer_buffer(newFs) || !SnapshotReservedSectors(context) ||
        !fat_check_root_room(context, sectorSize)) {
        fat_resize_context_discard(context);
        return nullptr;
    }
    return context;
}

namespace {

// Follows an old chain by fragments instead of clusters and returns -1 at its end. With 4
// fragments per cluster, fragment 5 is followed by 6 in the same cluster, provided 6 is in use;
// fragment 7 is the last of its cluster, so the old FAT gives the next cluster and the result is
// that cluster's first fragment.
int64_t fat_next_old_fragment(const FatResizeContext* context, int64_t fragment) {
    const FatFileSystem* oldFs = context->oldFs;
    int64_t perCluster = oldFs->volume->fragmentsPerCluster;
    if ((fragment + 1) % perCluster != 0) {
        int flag = fat_fragment_flag(oldFs, fragment + 1);
        // An unused fragment inside a cluster ends the chain there, so the unused tail of a last
        // cluster gets no entry in the new FAT.
        return flag == FAT_USAGE_FILE || flag == FAT_USAGE_DIRECTORY ? fragment + 1 : -1;
    }
    int64_t next = fat_table_get(oldFs->volume->fat, fat_cluster_of_fragment(oldFs, fragment));
    if (next < 0 || fat_entry_is_end(oldFs->volume->fat, next)) return -1;
    return fat_fragment_of_cluster(oldFs, next);
}

// For FAT32 to FAT16, where the root moves into its fixed area and the copied root clusters are no
// longer needed. It must run after fat_build_new_fat, which resets the table and links these
// copies like any other chain.
int fat_free_old_root_copies(FatResizeContext* context) {
    const FatVolume* old = context->oldFs->volume;
    FatTable* fat = context->newFs->volume->fat;
    for (int64_t cluster = old->rootCluster; !fat_entry_is_end(old->fat, cluster);
         cluster = fat_table_get(old->fat, cluster)) {
        // Valid cluster numbers run from 2 to clusterCount + 1. Anything else would index the
        // fragment map outside the old volume.
        if (cluster < 2 || cluster >= old->clusterCount + 2) return 0;
        // Every fragment of the old cluster has its own copy.
        int64_t first = fat_fragment_of_cluster(context->oldFs, cluster);
        for (int64_t i = 0; i < old->fragmentsPerCluster; ++i) {
            int64_t mapped = context->fragmentMap[first + i];
            if (mapped < 0 || !fat_table_mark_free(fat, fat_cluster_of_fragment(context->newFs, mapped))) return 0;
        }
    }
    return 1;
}

// Has to run before WriteBootRecords: the copy still holds the old information sector and backup
// boot sector, which the new ones then replace.
int fat_copy_reserved_sectors(const FatResizeContext* context) {
    if (context->reservedCopySectors == 0) return 1;
    return fat_write_sectors(context->newFs->region, context->reservedCopy, 1, context->reservedCopySectors) > 0 ? 1
                                                                                                                : 0;
}

// Swaps the records instead of copying them, so the caller's pointer stays valid and now describes
// the new layout. The context and its new file system must not be used after this call.
int fat_commit_resize(FatFileSystem* fs, FatResizeContext* context) {
    FatFileSystem* newFs = context->newFs;
    FatVolume* oldVolume = fs->volume;
    FatRegion* oldRegion = fs->region;
    fs->volume = newFs->volume;
    fs->region = newFs->region;
    fs->type = fs->volume->type == FAT_TYPE_FAT16 ? &g_fatFsTypeFat16 : &g_fatFsTypeFat32;
    newFs->volume = oldVolume;
    newFs->region = oldRegion;
    fat_resize_context_discard(context);  // frees the old volume and region through the swapped record
    return 1;
}

// The new boot sector (and for FAT32 its backup and the information sector), with the label kept.
bool WriteBootRecords(FatFileSystem* newFs, const FatFileSystem* oldFs) {
    FatVolume* volume = newFs->volume;
    uint8_t label[11];
    // Taken from the old volume, since the new boot sector may have been reset for a type change.
    // The label sits at a different offset in each type, so it is read by the old type and stored
    // by the new one.
    std::memcpy(label, LabelField(oldFs->volume->bootSector, oldFs->volume->type), sizeof(label));
    if (!fat_fill_boot_sector(volume, newFs)) return false;
    std::memcpy(volume->bootSector + (volume->type == FAT_TYPE_FAT32 ? fatboot::kFat32Label : fatboot::kFat16Label),
                label, sizeof(label));
    if (volume->type == FAT_TYPE_FAT32) {
        if (!fat_fill_info_sector(volume->infoSector, newFs)) return false;
        if (!fat_write_info_sector(volume->infoSector, newFs)) return WriteFailed("information sector");
    }
    // The boot sector last: until it is written the old one still describes the volume.
    if (!fat_write_boot_sector(volume->bootSector, newFs)) return WriteFailed("boot sector");
    return true;
}

// Whether the new FAT offers the clusters the copy and a new FAT32 root need.
bool EnoughTargets(const FatResizeContext* context) {
    const FatTable* fat = context->newFs->volume->fat;
    // Runs before any cluster is copied, so a shortage is found while the disk still holds the old
    // layout untouched by the copy.
    int64_t needed = fat_count_fragments_to_copy(context) / context->newFs->volume->fragmentsPerCluster;
    if (context->oldFs->volume->type != context->newFs->volume->type && context->newFs->volume->type == FAT_TYPE_FAT32)
        needed += kFatNewRootListSize;
    // The allocator never hands out the last two cluster numbers.
    int64_t available = fat->freeCount;
    // Cluster numbers end at clusterCount + 1, so with 100 clusters these are 100 and 101. If both
    // are free and freeCount is 50, 48 remain available.
    for (int64_t c = fat->clusterCount; c < fat->clusterCount + 2; ++c) available -= fat_cluster_is_free(fat, c);
    if (needed <= available) return true;
    ReportEngineMessage("You need more free space to shrink this partition to this size.");
    return false;
}

}  // namespace

// Builds the new FAT in memory by sending each old fragment and its successor through the fragment
// map, so the cluster copy must have filled the map first. Nothing is written to disk here;
// fat_write_fats does that later.
int fat_build_new_fat(FatResizeContext* context) {
    if (!context) return 0;
    FatFileSystem* oldFs = context->oldFs;
    FatFileSystem* newFs = context->newFs;
    FatTable* fat = newFs->volume->fat;
    // The table was seeded for handing out copy targets. It is emptied so that it ends up holding
    // only the chains and bad marks entered below.
    fat_table_reset(fat);
    if (!fat_table_use_cluster_count(fat, newFs->volume->clusterCount)) return 0;
    int64_t perCluster = newFs->volume->fragmentsPerCluster;
    for (int64_t f = 0; f < oldFs->volume->fragmentCount; ++f) {
        int flag = fat_fragment_flag(oldFs, f);
        if (flag == FAT_USAGE_UNUSED) continue;
        if (flag == FAT_USAGE_BAD) {
            // Bad areas are not copied, so they have no map entry and are located by their place
            // on the disk. One that falls outside the new clusters is dropped.
            int64_t mapped = fat_map_static_fragment(context, f);
            if (mapped >= 0 && !fat_table_mark_bad(fat, mapped / perCluster + 2)) return 0;
            continue;
        }
        int64_t mapped = context->fragmentMap[f];
        if (mapped < 0) {
            ReportEngineMessage("Cluster %" PRId64 " has no place in the new file system.",
                                fat_cluster_of_fragment(oldFs, f));
            return 0;
        }
        // Fragments count from 0 and clusters from 2, so with one fragment per cluster, new
        // fragment 10 is cluster 12.
        int64_t cluster = mapped / perCluster + 2;
        int64_t next = fat_next_old_fragment(context, f);
        if (next < 0) {
            if (!fat_table_mark_end(fat, cluster)) return 0;
            continue;
        }
        int64_t nextMapped = next < oldFs->volume->fragmentCount ? context->fragmentMap[next] : -1;
        if (nextMapped < 0) {
            ReportEngineMessage("Cluster %" PRId64 " has no place in the new file system.",
                                fat_cluster_of_fragment(oldFs, next));
            return 0;
        }
        int64_t nextCluster = nextMapped / perCluster + 2;
        // A link from a cluster to itself would make an endless chain, so it fails the build.
        if (nextCluster == cluster || !fat_table_set(fat, cluster, nextCluster)) return 0;
    }
    if (oldFs->volume->type == FAT_TYPE_FAT32 && newFs->volume->type == FAT_TYPE_FAT32) {
        // The root moved with the other clusters, so its new number comes from the map; 0 means it
        // has none.
        newFs->volume->rootCluster = fat_map_cluster(context, oldFs->volume->rootCluster);
        if (newFs->volume->rootCluster == 0) return 0;
    }
    if (oldFs->volume->type == FAT_TYPE_FAT16 && newFs->volume->type == FAT_TYPE_FAT32) {
        // The list ends with a zero. A list of 5, 9, 0 links 5 to 9 and marks 9 as the end.
        for (int i = 0; context->newRootList[i] != 0; ++i) {
            int64_t next = context->newRootList[i + 1];
            if (!(next ? fat_table_set(fat, context->newRootList[i], next)
                       : fat_table_mark_end(fat, context->newRootList[i])))
                return 0;
        }
    }
    return 1;
}

// Runs in two phases. Until the old sectors are kept, a stop or failure only discards the context,
// and the old volume stays described by its own structures. After that, each way out except the
// commit goes through giveBack. The caller's fs keeps its old record until the commit, so the
// steps can still read from it.
int fat_resize_file_system(FatFileSystem* fs, const FatRegion* newRegion, int64_t bytesPerSector,
                           std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone, FatTimer* timer) {
    FatResizeContext* context = fat_prepare_resize(fs, newRegion);
    if (!context) return 0;
    FatFileSystem* newFs = context->newFs;
    FatType oldType = fs->volume->type;
    FatType newType = newFs->volume->type;
    int64_t sectorSize = fat_fs_device_sector_size(newFs);
    auto fail = [&] {
        fat_resize_context_discard(context);
        return 0;
    };
    if (StopRequested() || !EnoughTargets(context)) return fail();
    if (!fat_copy_clusters(context, bytesPerSector, stepDone, overallDone, timer, nullptr)) return fail();
    // Only the stop tests below take a stop: one seen inside a step would end it as a failure.
    struct StopHold {
        StopHold() { fat_hold_stops(); }
        ~StopHold() { fat_release_stops(); }
    } hold;
    if (StopRequested()) return fail();
    // The FAT32 root needs clusters of its own, and they must be allocated before
    // fat_build_new_fat, which links them from newRootList.
    if (oldType == FAT_TYPE_FAT16 && newType == FAT_TYPE_FAT32 && !fat_alloc_fat32_root(context)) return fail();
    if (!fat_build_new_fat(context)) return fail();
    if (StopRequested()) return fail();
    if (oldType == FAT_TYPE_FAT32 && newType == FAT_TYPE_FAT16 && !fat_free_old_root_copies(context)) return fail();
    if (!fat_rebuild_directories(context, sectorSize)) return fail();
    if (StopRequested()) return fail();
    // From here the writes go over the old file system's own structures. Unless they were kept, a
    // stop is not taken: halfway the volume would be whole in neither layout. A failure puts them
    // back after its own report; when they were not kept, or not all went back, it says so last.
    OldMetadataKeep oldMetadata;
    oldMetadata.Take(fs, newFs);
    auto giveBack = [&] {
        // PutBack has to come before fail(), which discards the context and with it the region the
        // kept sectors are written through.
        if (!oldMetadata.Taken() || !oldMetadata.PutBack()) ReportNotGivenBack();
        return fail();
    };
    // Taken() is tested first, so when nothing was kept the stop test is not called at all.
    auto stopped = [&] { return oldMetadata.Taken() && StopRequested(); };
    if (!fat_write_fats(newFs->volume->fat, newFs, sectorSize)) {
        WriteFailed("FAT");
        return giveBack();
    }
    if (stopped()) return giveBack();
    if (!fat_write_new_root_area(context, sectorSize)) return giveBack();
    if (!fat_copy_reserved_sectors(context)) {
        WriteFailed("reserved sectors");
        return giveBack();
    }
    if (stopped()) return giveBack();
    if (!WriteBootRecords(newFs, fs)) return giveBack();
    if (stopped()) return giveBack();
    return fat_commit_resize(fs, context);
}

// Refuses a volume before any work on it unless the sector sizes agree and its check passes. The
// check is skipped when fs->checked is already set.
int fat_resize_gate(FatFileSystem* fs, const FatRegion* newRegion, int64_t bytesPerSector,
                    std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone, FatTimer* timer) {
    if (!fs || !newRegion || !fs->type) return 0;
    // The engine counts the volume's sectors in the disk's: a volume with other logical sectors
    // would have its FATs and clusters looked for in the wrong places.
    int64_t logical = fat_get16(fs->volume->bootSector, fatboot::kBytesPerSector);
    if (logical != fat_fs_device_sector_size(fs)) {
        ReportEngineMessage("The file system's sectors of %d bytes differ from the disk's sectors of %d bytes.",
                            static_cast<int>(logical), static_cast<int>(fat_fs_device_sector_size(fs)));
        return 0;
    }
    if (!fs->checked && !fat_verify_for_resize(fs, timer, bytesPerSector)) return 0;
    if (!fat_erase_signatures_outside(newRegion, fs->region)) return 0;
    return fat_resize_file_system(fs, newRegion, bytesPerSector, stepDone, overallDone, timer);
}

// On success the caller gets the open file system, already describing the new region, and has to
// close it. On failure it is closed here and null is returned.
FatFileSystem* fat_open_and_resize(const FatRegion* region, const FatRegion* newRegion, int64_t bytesPerSector,
                                   std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone,
                                   FatTimer* timer) {
    FatFileSystem* fs = fat_open_with_usage(region);
    if (!fs) return nullptr;
    if (!fat_resize_gate(fs, newRegion, bytesPerSector, stepDone, overallDone, timer)) {
        fat_close_volume(fs);
        return nullptr;
    }
    return fs;
}

namespace {

// A boot sector claiming more sectors than the partition holds: its FAT may chain clusters past the
// partition's end, which a resize or move would read from (and write to) another partition's sectors.
bool FileSystemOutgrowsPartition(const FatFileSystem* fs, int64_t partitionSectors, int64_t bytesPerSector) {
    // Compared in bytes, since the boot sector and the partition may count in different sector
    // sizes: 204800 sectors of 512 bytes exactly fill 25600 sectors of 4096 bytes, and equal sizes
    // pass.
    const FatVolume* volume = fs->volume;
    const int64_t sectorBytes = fat_get16(volume->bootSector, 11);
    return volume->sectorCount * sectorBytes > partitionSectors * bytesPerSector;
}

}  // namespace

// Returns 1 only on success. The status gives more detail: 1 for done, 2 for a refusal or failure,
// and 0 when one of the stop tests in this function ended the run. A null status is allowed.
int fat_resize_partition(FatDevice** device, HANDLE disk, int64_t oldStart, int64_t oldLength, int64_t oldEnd,
                         int64_t newStart, int64_t newLength, int64_t newEnd, int64_t bytesPerSector,
                         std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone, int32_t* status,
                         FatTimer* timer) {
    int32_t ignored = 0;
    if (!status) status = &ignored;
    *status = 0;
    if (!device || !*device) {
        *status = 2;
        return 0;
    }
    (*device)->diskHandle = disk;
    FatRegion region{*device, disk, oldStart, oldLength, oldEnd};
    FatRegion newRegion{};
    // The end sector is inclusive, so 2048 to 4095 is a length of 2048 sectors.
    if (!fat_region_init(&newRegion, *device, newStart, newEnd - newStart + 1)) {
        *status = 2;
        return 0;
    }
    newRegion.diskHandle = disk;
    if (StopRequested()) return 0;
    FatFileSystem* fs = fat_open_with_usage(&region);
    if (!fs) {
        ReportEngineMessage("Open file system failed.");
        *status = 2;
        return 0;
    }
    // Every exit after the volume is open must go through here, so that the constraint and the
    // volume are released once and the status is set.
    auto finish = [&](int32_t result, FatConstraint* constraint) {
        fat_constraint_free(constraint);
        fat_close_volume(fs);
        *status = result;
        return result == 1 ? 1 : 0;
    };
    if (FileSystemOutgrowsPartition(fs, oldLength, bytesPerSector)) {
        ReportEngineMessage("The size of the file system is bigger than that in the partition table.Please click MENU "
                            "'Partition - Check file system' to fix the problem and try again.");
        return finish(2, nullptr);
    }
    if (StopRequested()) return finish(0, nullptr);
    FatConstraint* constraint = fat_get_resize_constraint(fs);
    // Tested before the null check, so a stop during the constraint search is reported as a stop
    // and not as an error.
    if (StopRequested()) return finish(0, constraint);
    if (!constraint) return finish(2, nullptr);
    // Both values are in sectors; they are turned into bytes only for the message.
    if (constraint->minSize > newLength) {
        std::string newText, minText;
        fat_format_size_text(static_cast<double>(newLength) * static_cast<double>(bytesPerSector), &newText);
        fat_format_size_text(static_cast<double>(constraint->minSize) * static_cast<double>(bytesPerSector), &minText);
        ReportEngineMessage(
            "The new size of the partition is too small.Please specify another one.The new size is :%s.The minimum "
            "size is :%s.",
            newText.c_str(), minText.c_str());
        return finish(2, constraint);
    }
    if (StopRequested()) return finish(0, constraint);
    int ok = fat_resize_gate(fs, &newRegion, bytesPerSector, stepDone, overallDone, timer);
    return finish(ok ? 1 : 2, constraint);
}
