// The resize context that joins the old and the new file system: fragment geometry, the static
// mapping of fragments that keep their disk place, the new FAT seeded with those places, fragment
// transfers, the size constraints and the smallest size a file system can shrink to.
#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstring>

#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "fs/fat/FatLib.h"

namespace {

// The range check behind the fragment helpers below. It tests fs and volume first, so they can
// pass a null file system, and it needs fragmentCount from fat_set_fragment_geometry.
bool FragmentInside(const FatFileSystem* fs, int64_t fragment) {
    return fs && fs->volume && fragment >= 0 && fragment < fs->volume->fragmentCount;
}

}  // namespace

// ---- Alignments and constraints ------------------------------------------------------------------

int fat_alignment_init(FatAlignment* alignment, int64_t offset, int64_t grain) {
    // A grain of 0 is accepted and keeps the offset as given; a negative grain is refused.
    if (!alignment || grain < 0) return 0;
    if (grain != 0) {
        offset %= grain;
        // The C++ remainder keeps the sign of the offset. With offset -3 and grain 8 it is -3, and
        // adding the grain gives 5, so the stored offset lies in 0 to grain - 1.
        if (offset < 0) offset += grain;
    }
    alignment->offset = offset;
    alignment->grain = grain;
    return 1;
}

// The caller owns the returned block and gives it back with fat_alignment_free. A refused grain
// releases the block here, so null is the one failure result.
FatAlignment* fat_alignment_new(int64_t offset, int64_t grain) {
    auto* alignment = static_cast<FatAlignment*>(fat_zalloc(sizeof(FatAlignment)));
    if (alignment && !fat_alignment_init(alignment, offset, grain)) {
        // A refused (negative) grain releases the block here, so null is the one failure result.
        fat_release_block(alignment);
        return nullptr;
    }
    return alignment;
}

FatAlignment* fat_alignment_clone(const FatAlignment* alignment) {
    return alignment ? fat_alignment_new(alignment->offset, alignment->grain) : nullptr;
}

void fat_alignment_free(FatAlignment* alignment) { fat_release_block(alignment); }

// The constraint gets its own clones of both alignments and both ranges, so the caller may pass
// locals, as NewConstraint does. Sizes below 1 are refused before anything is allocated.
int fat_constraint_init(FatConstraint* constraint, const FatAlignment* startAlign, const FatAlignment* endAlign,
                        const FatRegion* startRange, const FatRegion* endRange, int64_t minSize, int64_t maxSize) {
    if (!constraint || !startAlign || !endAlign || !startRange || !endRange || minSize < 1 || maxSize < 1) return 0;
    // The constraint gets its own clones, so the caller may pass locals, as NewConstraint does.
    constraint->startAlign = fat_alignment_clone(startAlign);
    constraint->endAlign = fat_alignment_clone(endAlign);
    constraint->startRange = fat_region_clone(startRange);
    constraint->endRange = fat_region_clone(endRange);
    constraint->minSize = minSize;
    constraint->maxSize = maxSize;
    if (!constraint->startAlign || !constraint->endAlign || !constraint->startRange || !constraint->endRange) {
        // One missing clone undoes the others. The caller then has just the constraint block
        // itself to release.
        fat_constraint_clear(constraint);
        return 0;
    }
    return 1;
}

void fat_constraint_clear(FatConstraint* constraint) {
    if (!constraint) return;
    fat_alignment_free(constraint->startAlign);
    fat_alignment_free(constraint->endAlign);
    fat_region_free(constraint->startRange);
    fat_region_free(constraint->endRange);
    // With the pointers reset, a second clear of the same constraint does not release the clones
    // twice.
    constraint->startAlign = constraint->endAlign = nullptr;
    constraint->startRange = constraint->endRange = nullptr;
}

void fat_constraint_free(FatConstraint* constraint) {
    fat_constraint_clear(constraint);
    fat_release_block(constraint);
}

void fat_region_from_span(FatRegion* region, FatDevice* device, int64_t start, int64_t end) {
    // The end sector is inclusive, hence the + 1: start 100 and end 199 give a length of 100.
    fat_region_init(region, device, start, end - start + 1);
}

namespace {

FatConstraint* NewConstraint(const FatDevice* device, int64_t minSize, int64_t maxSize) {
    if (!device) return nullptr;
    FatAlignment any{0, 1};
    FatRegion range{};
    // The whole device: sector 0 to the device length minus 1.
    range.device = const_cast<FatDevice*>(device);
    range.diskHandle = device->diskHandle;
    range.start = 0;
    range.length = device->length - 1;
    range.end = device->length - 2;
    auto* constraint = static_cast<FatConstraint*>(fat_zalloc(sizeof(FatConstraint)));
    if (constraint && !fat_constraint_init(constraint, &any, &any, &range, &range, minSize, maxSize)) {
        fat_release_block(constraint);
        return nullptr;
    }
    return constraint;
}

// Whether a region of `length` sectors at F's start can hold the wanted data sectors.
bool FitsData(const FatFileSystem* fs, int64_t length, int64_t wanted) {
    // The layout search starts at the current cluster size and halves it, and one cluster's worth
    // of sectors is set aside for alignment. Either FAT type may supply the fit; FAT32 passes 0
    // root sectors because its root directory lives in clusters.
    const FatVolume* volume = fs->volume;
    FatRegion region{};
    if (!fat_region_init(&region, fs->region->device, fs->region->start, length)) return false;
    int64_t sectorSize = fat_fs_device_sector_size(fs);
    int64_t clusterSectors = 0, clusterCount = 0, fatSectors = 0;
    auto roomFor = [&](FatType type, int64_t rootSectors) {
        // The search starts at the current cluster size and halves it, with one cluster's worth of
        // sectors set aside for alignment.
        return fat_layout_shrinking_clusters(&region, volume->clusterSectors, type, rootSectors, volume->clusterSectors,
                                             &clusterSectors, &clusterCount, &fatSectors, sectorSize) &&
               fat_min_size_data_room(clusterSectors, clusterCount, volume->fatSectors, fatSectors) >= wanted;
    };
    // Either FAT type may supply the fit. FAT32 passes 0 root sectors because its root directory
    // lives in clusters.
    return roomFor(FAT_TYPE_FAT16, volume->rootDirSectors) || roomFor(FAT_TYPE_FAT32, 0);
}

}  // namespace

FatConstraint* fat_create_constraint_fat16(const FatDevice* device) { return NewConstraint(device, 65794, 2097153); }

FatConstraint* fat_create_constraint_fat32(const FatDevice* device) {
    // The device is tested here as well as in NewConstraint because its length is read for the
    // maximum before that call.
    return device ? NewConstraint(device, 525224, device->length) : nullptr;
}

// Bisects the region length. Low is 0 or a length that failed FitsData, high is the full length or
// one that passed, and the loop ends when they are neighbours. With a length of 1000 and a limit
// of 300, it ends at low 299 and high 300 and returns 364 after the margin of 64.
int64_t fat_resize_min_size(const FatFileSystem* fs, int64_t wantedDataSectors) {
    if (!fs || !fs->volume || !fs->region) return 0;
    int64_t low = 0, high = fs->region->length;
    while (low < high - 1) {
        int64_t middle = low + (high - low) / 2;
        if (FitsData(fs, middle, wantedDataSectors)) high = middle;
        else low = middle;
    }
    // The volume holds its data at its own length: a minimum past it would refuse even a move that keeps the
    // size, and a volume with no smaller layout (nothing fits, or full to its last clusters) stays that long.
    return std::min(high + 64, fs->region->length);
}

FatConstraint* fat_resize_constraint(const FatFileSystem* fs) {
    if (!fs || !fs->volume || !fs->volume->fat || !fs->region || !fs->region->device) return nullptr;
    const FatVolume* volume = fs->volume;
    int64_t used = volume->clusterCount - volume->fat->freeCount;
    // Directory clusters are added on top of the used count. With 1000 clusters, 400 free, 20
    // directory clusters and 8 sectors per cluster, the wanted room is (600 + 20) * 8 = 4960
    // sectors.
    int64_t dataSectors = (used + volume->totalDirClusters) * volume->clusterSectors;
    return NewConstraint(fs->region->device, fat_resize_min_size(fs, dataSectors), fs->region->device->length);
}

FatConstraint* fat_get_resize_constraint(const FatFileSystem* fs) {
    return fs && fs->type ? fat_resize_constraint(fs) : nullptr;
}

// ---- Fragments ---------------------------------------------------------------------------------------

int fat_set_fragment_geometry(FatFileSystem* fs, int64_t fragmentSectors, int64_t bytesPerSector) {
    if (!fs || !fs->volume || fragmentSectors < 1) return 0;
    FatVolume* volume = fs->volume;
    // A fragment must divide the cluster evenly, otherwise fragments would straddle cluster
    // borders. The first test also catches a cluster size of 0, which the remainder alone would
    // let through.
    if (volume->clusterSectors < fragmentSectors || volume->clusterSectors % fragmentSectors != 0) return 0;
    volume->fragmentSectors = fragmentSectors;
    volume->fragmentSize = fragmentSectors * bytesPerSector;
    // With 8 sectors per cluster and fragments of 2 sectors, a cluster has 4 fragments, and 1000
    // clusters give 4000 fragments.
    volume->fragmentsPerCluster = volume->clusterSectors / fragmentSectors;
    // With 8 sectors per cluster and fragments of 2 sectors, a cluster has 4 fragments, and 1000
    // clusters give 4000.
    volume->fragmentCount = volume->clusterCount * volume->fragmentsPerCluster;
    volume->fragmentsPerBuffer = kFatTransferBufferSectors / fragmentSectors;
    // The maps hold fragment numbers in 32 bits.
    if (volume->fragmentCount >= INT32_MAX) {
        ReportEngineMessage("Out of memory.");
        return 0;
    }
    return 1;
}

// Works out how far apart the two data areas start, in fragments, for fat_map_static_fragment.
// Both volumes need their clusterOffset and the context its fragmentSectors before this call.
int fat_calc_start_delta(FatResizeContext* context) {
    if (!context) return 0;
    const FatFileSystem* oldFs = context->oldFs;
    const FatFileSystem* newFs = context->newFs;
    // Both starts are counted from the beginning of the device, not of the region, so regions with
    // different starts can be compared.
    int64_t u = oldFs->region->start + oldFs->volume->clusterOffset;
    int64_t v = newFs->region->start + newFs->volume->clusterOffset;
    context->startMovesBack = u >= v ? 1 : 0;
    int64_t distance = u >= v ? u - v : v - u;
    // A fragment that stays in place must sit on the new cluster grid. fat_alignment_sectors picks
    // the padding that makes this hold. Since fragments divide the new cluster size, the division
    // by fragmentSectors below then leaves no rest.
    if (distance % newFs->volume->clusterSectors != 0) {
        ReportEngineMessage("Cluster start delta is not a multiple of the cluster size.");
        return 0;
    }
    // Past the fragment counts no fragment keeps its place, so a larger distance maps like this one.
    context->startDelta = static_cast<int32_t>(std::min<int64_t>(distance / context->fragmentSectors, INT32_MAX));
    return 1;
}

int64_t fat_cluster_of_fragment(const FatFileSystem* fs, int64_t fragment) {
    // Cluster numbers begin at 2, so 0 can stand for failure, and fat_seed_new_fat tests for it.
    if (!FragmentInside(fs, fragment)) return 0;
    // With 4 fragments per cluster, fragment 9 lies in cluster 9 / 4 + 2 = 4.
    return fragment / fs->volume->fragmentsPerCluster + 2;
}

int64_t fat_sector_of_fragment(const FatFileSystem* fs, int64_t fragment) {
    if (!FragmentInside(fs, fragment)) return 0;
    // The result counts from the start of the region, which is what fat_load_fragments and
    // fat_store_fragments hand to the sector calls.
    return fragment * fs->volume->fragmentSectors + fs->volume->clusterOffset;
}

int64_t fat_fragment_of_cluster(const FatFileSystem* fs, int64_t cluster) {
    // Valid clusters run from 2 to clusterCount + 1. The 0 given for others is also the first
    // fragment of cluster 2, so it does not tell a refusal apart.
    if (!fs || !fs->volume || cluster < 2 || cluster >= fs->volume->clusterCount + 2) return 0;
    return (cluster - 2) * fs->volume->fragmentsPerCluster;
}

int64_t fat_cluster_of_sector(const FatFileSystem* fs, int64_t sector) {
    // There is no upper limit here; fat_seed_new_fat first asks fat_sector_in_clusters whether the
    // sector lies in the cluster area.
    if (!fs || !fs->volume || sector < fs->volume->clusterOffset) return 0;
    return (sector - fs->volume->clusterOffset) / fs->volume->clusterSectors + 2;
}

int fat_sector_in_clusters(const FatFileSystem* fs, int64_t sector) {
    if (!fs || !fs->volume) return 0;
    const FatVolume* volume = fs->volume;
    // The end is exclusive: it is the first sector after the last cluster.
    int64_t end = volume->clusterOffset + volume->clusterCount * volume->clusterSectors;
    return sector >= volume->clusterOffset && sector < end ? 1 : 0;
}

// Gives the new number of an old fragment that keeps its disk place, or -1 when it has none. If
// the old data starts at sector 10000 and the new at 9600, with fragments of 8 sectors, the delta
// is 50 and old fragment 7 is new fragment 57.
int64_t fat_map_static_fragment(const FatResizeContext* context, int64_t oldFragment) {
    // On two different devices no sector is shared, so nothing can stay in place.
    if (!context || context->oldFs->region->device != context->newFs->region->device) return -1;
    // If the old data starts at sector 10000 and the new at 9600, with fragments of 8 sectors, the
    // delta is 50 and old fragment 7 becomes new fragment 57 at the same disk place. A result
    // outside the new cluster area gives -1.
    int64_t mapped = context->startMovesBack ? oldFragment + context->startDelta : oldFragment - context->startDelta;
    if (mapped < 0 || mapped >= context->newFs->volume->fragmentCount) return -1;
    return mapped;
}

int fat_fragment_flag(const FatFileSystem* fs, int64_t fragment) {
    if (!FragmentInside(fs, fragment)) return FAT_USAGE_UNUSED;
    const FatVolume* volume = fs->volume;
    int64_t cluster = fragment / volume->fragmentsPerCluster + 2;
    int64_t offset = fragment % volume->fragmentsPerCluster;
    int flag = fat_cluster_usage(fs, cluster);
    // An unused or bad cluster passes its flag to all its fragments; the used length matters just
    // for clusters that hold data.
    if (flag == FAT_USAGE_UNUSED || flag == FAT_USAGE_BAD) return flag;
    int64_t used = fat_cluster_used_sectors(fs, cluster);
    // Fragments past the used part of a cluster count as unused and need no copy. With fragments
    // of 2 sectors and 3 sectors used, (3 - 1) / 2 = 1, so fragments 0 and 1 keep the flag and the
    // rest are unused.
    return offset <= (used - 1) / volume->fragmentSectors ? flag : static_cast<int>(FAT_USAGE_UNUSED);
}

// Builds the new table with the places that are already taken, so that clusters allocated later do
// not land on data still in its old position. It needs the start delta and the fragment geometry
// of both volumes.
int fat_seed_new_fat(FatResizeContext* context) {
    if (!context) return 0;
    FatFileSystem* oldFs = context->oldFs;
    FatFileSystem* newFs = context->newFs;
    FatVolume* fresh = newFs->volume;
    int64_t sectorSize = fat_fs_device_sector_size(newFs);
    // The table gets as many entries as its sectors can hold; the next call then sets the number
    // of clusters really in use.
    fresh->fat = fat_table_create(fresh->type, fresh->fatSectors * sectorSize / fat_entry_width(fresh->type),
                                  sectorSize);
    if (!fresh->fat || !fat_table_use_cluster_count(fresh->fat, fresh->clusterCount)) return 0;
    for (int64_t f = 0; f < oldFs->volume->fragmentCount; ++f) {
        int flag = fat_fragment_flag(oldFs, f);
        if (flag == FAT_USAGE_UNUSED) continue;
        int64_t mapped = fat_map_static_fragment(context, f);
        // This fragment has no place in the new cluster area, so there is nothing to reserve for
        // it.
        if (mapped < 0) continue;
        int64_t cluster = fat_cluster_of_fragment(newFs, mapped);
        if (cluster == 0) return 0;
        // Bad clusters stay marked bad. The others get an end mark, which makes the entry nonzero
        // and so taken. Several old fragments can fall into one larger new cluster and mark it
        // repeatedly.
        int marked = flag == static_cast<int>(FAT_USAGE_BAD) ? fat_table_mark_bad(fresh->fat, cluster)
                                                              : fat_table_mark_end(fresh->fat, cluster);
        if (!marked) return 0;
    }
    // The old reserved sectors, FATs and root area stay readable until the new ones are written.
    for (int64_t sector = 0; sector < oldFs->volume->clusterOffset; ++sector) {
        int64_t mapped = fat_region_map_sector(newFs->region, oldFs->region, sector);
        // Old metadata sectors that fall outside the new cluster area cannot be handed out as
        // clusters and need no mark.
        if (mapped < 0 || !fat_sector_in_clusters(newFs, mapped)) continue;
        int64_t cluster = fat_cluster_of_sector(newFs, mapped);
        if (cluster == 0 || !fat_table_mark_end(fresh->fat, cluster)) return 0;
    }
    return 1;
}

// Fragments follow each other on disk, so a run takes a single read. The buffer must hold count *
// fragmentSectors sectors, and the caller keeps the run within the cluster area, as the check
// covers its first fragment.
int fat_load_fragments(FatFileSystem* fs, void* buffer, int64_t first, int64_t count) {
    if (!FragmentInside(fs, first) || count < 1) return 0;
    // Fragments lie in a row on disk, so a run takes a single read. The buffer must hold count *
    // fragmentSectors sectors, and the caller keeps the end of the run within the cluster area.
    return fat_read_sectors(fs->region, buffer, fat_sector_of_fragment(fs, first), count * fs->volume->fragmentSectors);
}

int fat_store_fragments(FatFileSystem* fs, const void* data, int64_t first, int64_t count) {
    if (!FragmentInside(fs, first) || count < 1) return 0;
    // The write call's result is reduced to 1 or 0 here.
    return fat_write_sectors(fs->region, data, fat_sector_of_fragment(fs, first), count * fs->volume->fragmentSectors) >
                   0
               ? 1
               : 0;
}

// ---- The context ---------------------------------------------------------------------------------------

FatResizeContext* fat_resize_context_new(FatFileSystem* newFs, FatFileSystem* oldFs) {
    if (!newFs || !oldFs) return nullptr;
    int64_t sectorSize = fat_fs_device_sector_size(oldFs);
    if (sectorSize == 0 || sectorSize % 512 != 0) {
        ShowMessage(UiTextOrEmpty(kUiTextInvalidBytesPerSector), MB_ICONERROR);
        return nullptr;
    }
    auto* context = static_cast<FatResizeContext*>(fat_zalloc(sizeof(FatResizeContext)));
    if (!context) return nullptr;
    // The smaller cluster size becomes the common unit of both volumes. With 8 and 32 sectors the
    // fragment is 8 sectors: one per old cluster, four per new one.
    context->fragmentSectors = std::min(oldFs->volume->clusterSectors, newFs->volume->clusterSectors);
    if (!fat_set_fragment_geometry(newFs, context->fragmentSectors, sectorSize) ||
        !fat_set_fragment_geometry(oldFs, context->fragmentSectors, sectorSize)) {
        fat_release_block(context);
        return nullptr;
    }
    context->bufferFragments = static_cast<int32_t>(oldFs->volume->fragmentsPerBuffer);
    context->bufferMap = static_cast<int32_t*>(fat_zalloc(int64_t{context->bufferFragments} * 4));
    // At least one entry is allocated, so an old volume without fragments does not ask for an
    // empty block.
    context->fragmentMap = static_cast<int32_t*>(fat_zalloc(std::max<int64_t>(1, oldFs->volume->fragmentCount) * 4));
    context->oldFs = oldFs;
    context->newFs = newFs;
    // The delta comes last because it reads both file systems through the context. On failure the
    // context's own blocks are released, and both file systems stay with the caller.
    if (!context->bufferMap || !context->fragmentMap || !fat_calc_start_delta(context)) {
        fat_release_block(context->bufferMap);
        fat_release_block(context->fragmentMap);
        fat_release_block(context);
        return nullptr;
    }
    return context;
}

void fat_resize_context_discard(FatResizeContext* context) {
    if (!context) return;
    // The new file system goes with the context; the old one is left to its owner.
    fat_fs_free(context->newFs);
    fat_release_block(context->reservedCopy);
    fat_release_block(context->newRootArea);
    fat_release_block(context->bufferMap);
    fat_release_block(context->fragmentMap);
    fat_release_block(context);
}
