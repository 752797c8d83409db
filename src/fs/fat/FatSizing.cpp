// Cluster sizing: the limits of each FAT type, the layout for one cluster size, the search for a
// cluster size that fits, the alignment of a resized file system, and creation with an
// automatically chosen cluster size.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "util/BitMath.h"
#include "util/LetterCase.h"
#include "base/ProcessServices.h"
#include "base/StopRequest.h"
#include "fs/fat/FatBytes.h"
#include "fs/fat/FatLib.h"

// The floor for searches that halve the cluster size. Unknown types give 0, which the callers
// raise to 1 so that their loops end.
int64_t fat_cluster_min_sectors(FatType type) {
    switch (type) {
        case FAT_TYPE_FAT12: return 1;
        case FAT_TYPE_FAT16: return 2;
        case FAT_TYPE_FAT32: return 1;
    }
    return 0;
}

// Ends the growing pass of SearchClusterSize; fat_layout_for_cluster_size does not test it.
int64_t fat_cluster_max_sectors(FatType type) {
    switch (type) {
        case FAT_TYPE_FAT12: return 1;
        case FAT_TYPE_FAT16: return 64;
        case FAT_TYPE_FAT32: return 128;
    }
    return 0;
}

int64_t fat_cluster_first_sectors(FatType type, int64_t size) {
    switch (type) {
        case FAT_TYPE_FAT12: return 1;
        case FAT_TYPE_FAT16: return 2;
        // Larger volumes start with larger clusters: 10000000 sectors give 5, rounded up to 8
        // sectors per cluster, while anything under 2000000 gives 0 and starts at 1.
        case FAT_TYPE_FAT32: return std::max<int64_t>(1, fat_smallest_power_of_two(size / 2000000));
    }
    return 0;
}

// The upper end of the cluster counts that fat_layout_for_cluster_size accepts. FAT32 uses 28 bits
// of an entry for the cluster number, so its limit stays below 2 to the power of 28.
int64_t fat_cluster_count_max(FatType type) {
    switch (type) {
        case FAT_TYPE_FAT12: return 4080;
        case FAT_TYPE_FAT16: return 65520;
        case FAT_TYPE_FAT32: return 0x0FFFFFF0;
    }
    return 0;
}

// For FAT12 and FAT16 the minimum is half the maximum. When a cluster size gives slightly too many
// clusters, doubling it therefore lands back inside the range: 65521 halves to 32760.
int64_t fat_cluster_count_min(FatType type) {
    switch (type) {
        case FAT_TYPE_FAT12: return 2040;
        case FAT_TYPE_FAT16: return 32760;
        case FAT_TYPE_FAT32: return 65520;
    }
    return 0;
}

// The sectors ahead of the first FAT. SetAutoGeometry uses the same value as the FAT offset, so
// sizing and placement agree.
int64_t fat_reserved_min_sectors(FatType type) { return type == FAT_TYPE_FAT32 ? 32 : 1; }

int64_t fat_entries_per_sector(FatType type, int64_t sectorSize) {
    switch (type) {
        case FAT_TYPE_FAT12: return 0;
        case FAT_TYPE_FAT16: return sectorSize / 2;
        case FAT_TYPE_FAT32: return sectorSize / 4;
    }
    return 0;
}

int64_t fat_div_round_up(int64_t a, int64_t b) { return DivRoundUpSigned(a, b); }

int64_t fat_smallest_power_of_two(int64_t n) {
    // Values of 1 or less give 1, and 5 gives 8. The limit in the loop stops the doubling before
    // it could overflow a signed 64-bit number.
    int64_t power = 1;
    while (power < n && power < (INT64_C(1) << 62)) power *= 2;
    return power;
}

int64_t fat_mod_or_divisor(int64_t a, int64_t b) {
    if (!b) return 0;
    int64_t rest = a % b;
    // A full last part is reported as b instead of 0: with b = 8, 13 gives 5 and 16 gives 8.
    return rest ? rest : b;
}

// Cluster count and FAT size depend on each other, so the count is first worked out without a FAT
// and then corrected. For FAT16 with 200000 sectors of 512 bytes, 32 root sectors, no alignment
// and 4 sectors per cluster, the passes give 49991 clusters with 196 FAT sectors, then 49893 with
// 195. The last step gives 49894 clusters and 195 sectors.
int fat_layout_for_cluster_size(int64_t size, int64_t alignment, FatType type, int64_t rootDirSectors,
                                int64_t clusterSectors, int64_t sectorSize, int64_t* clusterCount,
                                int64_t* fatSectors) {
    if (!clusterCount || !fatSectors || clusterSectors <= 0) return 0;
    int64_t entriesPerSector = type == FAT_TYPE_FAT12 ? sectorSize * 3 / 2 : fat_entries_per_sector(type, sectorSize);
    if (entriesPerSector <= 0) return 0;
    int64_t space = size - fat_reserved_min_sectors(type) - alignment;
    if (type == FAT_TYPE_FAT16) space -= rootDirSectors;
    int64_t fat = 0;
    int64_t count = 0;
    for (int pass = 0; pass < 2; ++pass) {
        // For FAT32 the passes take off a single FAT copy, which leaves the estimated count, and
        // with it the FAT size, slightly high. The count after the loop takes off both copies.
        int64_t clusterSpace = space - (type == FAT_TYPE_FAT32 ? fat : 2 * fat);
        count = clusterSpace / clusterSectors;
        // The + 2 covers the two reserved entries at the start of a FAT, ahead of the entry for
        // cluster 2.
        fat = fat_div_round_up(count + 2, entriesPerSector);
    }
    count = (space - 2 * fat) / clusterSectors;
    // The final count can be higher than that of the second pass, so the FAT size is checked
    // against it once more and grows if needed.
    fat = std::max(fat, fat_div_round_up(count + 2, entriesPerSector));
    // A count outside the type's range refuses this cluster size and leaves both outputs
    // untouched, so callers can go on to the next size.
    if (count > fat_cluster_count_max(type) || count < fat_cluster_count_min(type)) return 0;
    *clusterCount = count;
    *fatSectors = fat;
    return 1;
}

int fat_layout_shrinking_clusters(const FatRegion* region, int64_t alignment, FatType type, int64_t rootDirSectors,
                                  int64_t firstClusterSectors, int64_t* clusterSectors, int64_t* clusterCount,
                                  int64_t* fatSectors, int64_t sectorSize) {
    if (!region || !clusterSectors || !clusterCount || !fatSectors) return 0;
    if (sectorSize <= 0 || sectorSize % 512 != 0) return 0;
    int64_t minimum = std::max<int64_t>(1, fat_cluster_min_sectors(type));
    // The first fit is the largest cluster size that works, going down from the given one.
    // Starting at 8, FAT16 tries 8, 4 and 2 and stops at its minimum.
    for (int64_t size = firstClusterSectors; size >= minimum; size /= 2) {
        if (fat_layout_for_cluster_size(region->length, alignment, type, rootDirSectors, size, sectorSize, clusterCount,
                                        fatSectors)) {
            *clusterSectors = size;
            return 1;
        }
    }
    return 0;
}

namespace {

// The passes of the automatic search, the first fitting try winning: from the type's first cluster
// size up to its largest, from it down to its smallest, then 4, 2 and 1 sectors. With `stops`, a
// stop request before a try clears the job flags and ends the search (*stopped set).
int SearchClusterSize(int64_t size, int64_t alignment, FatType type, int64_t rootDirSectors, int64_t* clusterSectors,
                      int64_t* clusterCount, int64_t* fatSectors, int64_t bytesPerSector, bool stops,
                      bool* stopped) {
    if (!clusterSectors || !clusterCount || !fatSectors) return 0;
    auto fits = [&](int64_t sectors) {
        // The stop request is tested just when the caller wants stops, because asking for it also
        // clears it. A search without stops leaves the request for someone else.
        if (stops && ConsumeStopRequest()) {
            *stopped = true;
            return false;
        }
        if (!fat_layout_for_cluster_size(size, alignment, type, rootDirSectors, sectors, bytesPerSector, clusterCount,
                                         fatSectors))
            return false;
        *clusterSectors = sectors;
        return true;
    };
    int64_t first = fat_cluster_first_sectors(type, size);
    int64_t largest = fat_cluster_max_sectors(type);
    int64_t smallest = std::max<int64_t>(1, fat_cluster_min_sectors(type));
    if (first > 0) {
        // Doubling lowers the cluster count until it fits the type. On a FAT16 volume of 200000
        // sectors, 2 sectors per cluster give over 99000 clusters and are refused, and 4 give
        // 49894 and are taken. A stop looks like a failed try, so the loops test the flag as well.
        for (int64_t sectors = first; sectors <= largest && !*stopped; sectors *= 2)
            if (fits(sectors)) return 1;
        for (int64_t sectors = first; sectors >= smallest && !*stopped; sectors /= 2)
            if (fits(sectors)) return 1;
    }
    // These last sizes ignore the type's own minimum: for FAT16 this is where a cluster of one
    // sector is tried.
    for (int64_t sectors : {4, 2, 1})
        if (!*stopped && fits(sectors)) return 1;
    return 0;
}

}  // namespace

int fat_size_auto(int64_t size, int64_t alignment, FatType type, int64_t rootDirSectors, int64_t* clusterSectors,
                  int64_t* clusterCount, int64_t* fatSectors, int64_t bytesPerSector) {
    // Stops are switched off for this search, so the flag stays false and serves to satisfy the
    // call.
    bool stopped = false;
    return SearchClusterSize(size, alignment, type, rootDirSectors, clusterSectors, clusterCount, fatSectors,
                             bytesPerSector, false, &stopped);
}

int fat_choose_cluster_size(int64_t size, int64_t alignment, FatType type, int64_t rootDirSectors,
                            int64_t* clusterSectors, int64_t* clusterCount, int64_t* fatSectors,
                            int64_t bytesPerSector) {
    return fat_size_auto(size, alignment, type, rootDirSectors, clusterSectors, clusterCount, fatSectors,
                         bytesPerSector);
}

int fat_size_for_create(int64_t size, int32_t clusterSizeCode, int64_t alignment, FatType type, int64_t rootDirSectors,
                        int64_t* clusterSectors, int64_t* clusterCount, int64_t* fatSectors, int64_t sectorSize,
                        bool* stopped) {
    bool ignored = false;
    // A caller that does not care about stops may pass null; the code below can then write the
    // flag without further tests.
    if (!stopped) stopped = &ignored;
    *stopped = false;
    // Code 1 asks for the automatic search. Other codes are the sectors per cluster themselves and
    // get a single try, with no other size tried if it fails.
    if (clusterSizeCode == 1)
        return SearchClusterSize(size, alignment, type, rootDirSectors, clusterSectors, clusterCount, fatSectors,
                                 sectorSize, true, stopped);
    // Sectors per cluster are a power of two up to 128; anything else makes a boot sector no one reads.
    if (!clusterSectors || clusterSizeCode < 2 || clusterSizeCode > 128 || !IsPowerOfTwo(clusterSizeCode))
        return 0;
    if (!fat_layout_for_cluster_size(size, alignment, type, rootDirSectors, clusterSizeCode, sectorSize, clusterCount,
                                     fatSectors))
        return 0;
    *clusterSectors = clusterSizeCode;
    return 1;
}

// Orders a volume size against a wanted layout for the bisection in fat_find_size_for_layout:
// cluster size first, then cluster count. It works with 512-byte sectors and, for FAT16, 16 root
// sectors. A size with no layout counts as too small.
int fat_match_layout_size(int64_t size, FatType type, int64_t wantedClusterSectors, int64_t wantedClusterCount) {
    int64_t sectors = 0, count = 0, fat = 0;
    if (!fat_choose_cluster_size(size, 0, type, type == FAT_TYPE_FAT16 ? 16 : 0, &sectors, &count, &fat, 512))
        return -1;
    if (sectors != wantedClusterSectors) return sectors < wantedClusterSectors ? -1 : 1;
    if (count != wantedClusterCount) return count < wantedClusterCount ? -1 : 1;
    return 0;
}

int64_t fat_find_size_for_layout(int64_t size, FatType type, int64_t wantedClusterSectors,
                                 int64_t wantedClusterCount) {
    int64_t low = 0, high = size;
    while (high > low + 1) {
        int64_t middle = low + (high - low) / 2;
        int order = fat_match_layout_size(middle, type, wantedClusterSectors, wantedClusterCount);
        // Neighbouring sizes can share a layout, so the match found is one of several and not
        // necessarily the smallest.
        if (order == 0) return middle;
        if (order < 0) low = middle;
        else high = middle;
    }
    // Without an exact match the result is the largest tried size that ranked below the wanted
    // layout, or 0 if there was none.
    return low;
}

// Finds the padding that puts the new data start a whole number of new clusters away from the old
// one, the condition fat_calc_start_delta checks. The new volume needs its cluster size, cluster
// count and FAT size set first.
int64_t fat_alignment_sectors(const FatFileSystem* newFs, const FatFileSystem* oldFs) {
    if (!newFs || !oldFs || !newFs->volume || !oldFs->volume || !newFs->region || !oldFs->region) return 0;
    const FatVolume* next = newFs->volume;
    int64_t clusterSectors = next->clusterSectors;
    if (clusterSectors <= 0) return 0;
    int64_t metadata = fat_reserved_min_sectors(next->type) + 2 * next->fatSectors;
    if (next->type == FAT_TYPE_FAT16) metadata += next->rootDirSectors;
    int64_t oldDataStart = oldFs->region->start + oldFs->volume->clusterOffset;
    int64_t lowestDataStart = newFs->region->start + metadata;
    // With clusters of 8 sectors and the old data at 1000, a lowest start of 1003 gets 5 sectors
    // and moves to 1008, and one of 990 gets 2 and moves to 992. The outer remainder turns a full
    // cluster of padding into 0 when the starts already line up.
    int64_t alignment = lowestDataStart >= oldDataStart
                            ? (clusterSectors - (lowestDataStart - oldDataStart) % clusterSectors) % clusterSectors
                            : (oldDataStart - lowestDataStart) % clusterSectors;
    // The spare room after the last cluster goes into the alignment, in whole clusters.
    int64_t spare = newFs->region->length - metadata - next->clusterCount * clusterSectors - alignment;
    // Adding whole clusters keeps the grid intact. With an alignment of 2, a spare of 58 sectors
    // and clusters of 8, 56 sectors are added; the new alignment of 58 still leaves a rest of 2.
    if (spare >= clusterSectors) alignment += spare / clusterSectors * clusterSectors;
    return alignment;
}

// Both create paths call this before the root directory is written, since WriteRootCluster and
// fat_root_area_zero write from this buffer.
int fat_alloc_transfer_buffer(FatFileSystem* fs) {
    if (!fs || !fs->volume || !fs->region || !fs->region->device) return 0;
    fs->volume->bufferSectors = kFatTransferBufferSectors;
    fs->volume->buffer = fat_zalloc_buffer(kFatTransferBufferSectors * fs->region->device->bytesPerSector);
    return fs->volume->buffer ? 1 : 0;
}

// Clears the fixed root area in pieces no larger than the transfer buffer and returns the sectors
// written. An empty area also gives 0, the failure value, so WriteNewStructures calls it for FAT16
// alone.
int64_t fat_root_area_zero(FatFileSystem* fs, int64_t bytesPerSector) {
    if (!fs || !fs->volume || !fs->volume->buffer) return 0;
    FatVolume* volume = fs->volume;
    int64_t written = 0;
    for (int64_t done = 0; done < volume->rootDirSectors;) {
        int64_t piece = std::min(volume->bufferSectors, volume->rootDirSectors - done);
        std::memset(volume->buffer, 0, static_cast<size_t>(piece * bytesPerSector));
        int64_t put = fat_write_sectors(fs->region, volume->buffer, volume->rootDirOffset + done, piece);
        if (put == 0) return 0;
        written += put;
        done += piece;
    }
    return written;
}

namespace {

void SetAutoGeometry(FatVolume* volume, FatType type, int64_t clusterSectors, int64_t clusterCount,
                     int64_t fatSectors, int64_t bytesPerSector) {
    volume->clusterSectors = clusterSectors;
    volume->clusterCount = clusterCount;
    volume->fatSectors = fatSectors;
    volume->clusterSize = static_cast<int32_t>(clusterSectors * bytesPerSector);
    volume->fatOffset = fat_reserved_min_sectors(type);
    // A directory entry takes 32 bytes, so a cluster of 2048 bytes holds 64.
    volume->dirEntriesPerCluster = volume->clusterSize / 32;
    if (type == FAT_TYPE_FAT16) {
        volume->clusterCount = std::min<int64_t>(volume->clusterCount, 65520);
        volume->rootEntryCount = 512;
        // FAT16 places the root area between the FATs and the clusters. With 1 reserved sector,
        // 195 sectors per FAT and 32 root sectors, the root starts at 391 and the clusters at 423.
        volume->rootDirOffset = volume->fatOffset + 2 * fatSectors;
        volume->clusterOffset = volume->rootDirOffset + volume->rootDirSectors;
    } else {
        volume->infoSectorNumber = 1;
        volume->backupBootSector = 6;
        // The planning code sets root sectors before it looks at the type; FAT32 has no fixed root
        // area, so they are cleared here.
        volume->rootDirSectors = 0;
        volume->clusterOffset = volume->fatOffset + 2 * fatSectors;
    }
}

// Gives FAT32 its root directory: one cluster, marked as the end of its own chain and filled with
// zeros, which reads as an empty directory. It runs before WriteNewStructures, so that the boot
// sector and the FATs written there include it.
bool WriteRootCluster(FatFileSystem* fs) {
    FatVolume* volume = fs->volume;
    int64_t root = fat_table_alloc_cluster(volume->fat);
    if (root < 2 || !fat_table_mark_end(volume->fat, root)) return false;
    volume->rootCluster = root;
    int64_t bytes = volume->clusterSectors * fs->region->device->bytesPerSector;
    // The cluster goes out in one write, so it must fit the buffer; the test comes before the
    // fill, which would otherwise run past the buffer's end.
    if (volume->clusterSectors > volume->bufferSectors) return false;
    std::memset(volume->buffer, 0, static_cast<size_t>(bytes));
    return fat_write_sectors(fs->region, volume->buffer, volume->clusterOffset + (root - 2) * volume->clusterSectors,
                             volume->clusterSectors) > 0;
}

// Progress of a create: the step counter set to a milestone, the overall counter advanced.
struct CreateProgress {
    uint64_t* step = nullptr;
    uint64_t* overall = nullptr;
    // Step takes an absolute value while overall grows by an amount, so overall can be shared with
    // other work. Either pointer may be null, as in fat_create_auto, which reports no progress.
    void Reach(uint64_t value, uint64_t amount) const {
        if (step) *step = value;
        if (overall) *overall += amount;
    }
};

// The boot sector's label field of a labelled new volume: left at "NO NAME", checkers report the
// root's label entry and it as two labels that differ.
void PutBootLabel(FatVolume* volume, const char* label) {
    if (!label || !*label) return;
    uint8_t* field = volume->bootSector + (volume->type == FAT_TYPE_FAT32 ? fatboot::kFat32Label : fatboot::kFat16Label);
    // The field is 11 bytes, padded with blanks and without a closing zero; a longer label is cut.
    std::memset(field, ' ', 11);
    std::memcpy(field, label, std::min<size_t>(11, std::strlen(label)));
}

bool WriteNewStructures(FatFileSystem* fs, int64_t bytesPerSector, const CreateProgress& progress = {},
                        const char* label = nullptr) {
    FatVolume* volume = fs->volume;
    if (!fat_set_boot_code(volume->bootSector) || !fat_fill_boot_sector(volume, fs)) return false;
    // The label goes in after the boot sector is filled, so the default text does not replace it,
    // and before the sector is written.
    PutBootLabel(volume, label);
    if (!fat_write_boot_sector(volume->bootSector, fs)) return false;
    if (volume->type == FAT_TYPE_FAT32 &&
        (!fat_fill_info_sector(volume->infoSector, fs) || !fat_write_info_sector(volume->infoSector, fs)))
        return false;
    progress.Reach(26, 0);
    if (!fat_write_fats(volume->fat, fs, bytesPerSector)) return false;
    progress.Reach(30, 5);
    // The FAT32 root was already written by WriteRootCluster, so just FAT16 has a root area left
    // to clear.
    return volume->type != FAT_TYPE_FAT16 || fat_root_area_zero(fs, bytesPerSector) > 0;
}

}  // namespace

// On success the caller owns the returned file system, with its table and buffer still loaded. A
// failure after the allocation frees it and returns null.
FatFileSystem* fat_create_auto(const FatRegion* region, FatType type) {
    if (!region || !region->device || (type != FAT_TYPE_FAT16 && type != FAT_TYPE_FAT32)) return nullptr;
    FatFileSystem* fs = fat_fs_alloc(region);
    if (!fs) return nullptr;
    FatVolume* volume = fs->volume;
    const FatDevice* device = region->device;
    int64_t bytesPerSector = device->bytesPerSector;
    volume->logicalSectorFactor = 1;
    volume->sectorsPerTrack = device->sectorsPerTrack;
    volume->heads = device->heads;
    volume->sectorCount = region->length;
    volume->fatCount = 2;
    volume->type = type;
    volume->rootEntryCount = 512;
    // Room for 512 entries of 32 bytes: 32 sectors of 512 bytes, or 4 of 4096. The test keeps the
    // inner division from giving a divisor of 0.
    volume->rootDirSectors = bytesPerSector >= 32 ? 512 / (bytesPerSector / 32) : 0;

    int64_t clusterSectors = 0, clusterCount = 0, fatSectors = 0;
    if (!fat_choose_cluster_size(region->length, 0, type, volume->rootDirSectors, &clusterSectors, &clusterCount,
                                 &fatSectors, bytesPerSector)) {
        ReportEngineMessage("Partition too big/small for a %s file system.Please try other cluster size.",
                            type == FAT_TYPE_FAT16 ? "FAT16" : "FAT32");
        fat_fs_free(fs);
        return nullptr;
    }
    SetAutoGeometry(volume, type, clusterSectors, clusterCount, fatSectors, bytesPerSector);
    fs->type = type == FAT_TYPE_FAT16 ? &g_fatFsTypeFat16 : &g_fatFsTypeFat32;

    int width = fat_entry_width(type);
    // The table is sized by what its sectors hold, usually more than needed: 195 sectors of 512
    // bytes have room for 49920 FAT16 entries. The cluster count set next tells how many belong to
    // real clusters.
    volume->fat = fat_table_create(type, fatSectors * bytesPerSector / width, bytesPerSector);
    bool ok = volume->fat && fat_table_use_cluster_count(volume->fat, volume->clusterCount) && fat_alloc_transfer_buffer(fs);
    if (ok && type == FAT_TYPE_FAT32) ok = WriteRootCluster(fs);
    if (ok) ok = WriteNewStructures(fs, bytesPerSector);
    if (!ok) {
        fat_fs_free(fs);
        return nullptr;
    }
    return fs;
}

FatFileSystem* fat_create_fat16_auto(const FatRegion* region) { return fat_create_auto(region, FAT_TYPE_FAT16); }

FatFileSystem* fat_create_fat32_auto(const FatRegion* region) { return fat_create_auto(region, FAT_TYPE_FAT32); }

namespace {

std::string ClusterSizeName(int32_t code) {
    if (code == 1) return "512 byte";
    // The code counts sectors, and halving it gives kilobytes for 512-byte sectors: 8 becomes 4
    // KB.
    if (code >= 2 && code <= 128) return std::to_string(code / 2) + " KB";
    return std::to_string(code);
}

// The name is compared without regard to case, and plain FAT means FAT16. Other names are refused
// and leave the type unchanged.
bool ParseCreateType(std::string name, FatType* type) {
    name = UpperText(std::move(name));
    if (name == "FAT32") *type = FAT_TYPE_FAT32;
    else if (name == "FAT16" || name == "FAT") *type = FAT_TYPE_FAT16;
    else return false;
    return true;
}

// Volume settings of a new file system on the region and its layout for the cluster size code.
// 1 with the geometry set; 0 (message given unless a stop ended the search) otherwise.
int PlanNewVolume(FatFileSystem* fs, int32_t clusterSizeCode, FatType type) {
    // Planning changes the volume in memory and writes nothing to the disk, which lets
    // fat_check_create_size use it as a dry run.
    FatVolume* volume = fs->volume;
    const FatDevice* device = fs->region->device;
    int64_t bytesPerSector = device->bytesPerSector;
    volume->logicalSectorFactor = 1;
    volume->sectorsPerTrack = device->sectorsPerTrack;
    volume->heads = device->heads;
    volume->sectorCount = fs->region->length;
    volume->fatCount = 2;
    volume->type = type;
    volume->rootEntryCount = 512;
    // 16384 bytes are 512 entries of 32 bytes. The division relies on UsableCreateRegion having
    // refused a sector size of 0.
    volume->rootDirSectors = 16384 / bytesPerSector;
    int64_t clusterSectors = 0, clusterCount = 0, fatSectors = 0;
    bool stopped = false;
    if (!fat_size_for_create(fs->region->length, clusterSizeCode, 0, type, volume->rootDirSectors, &clusterSectors,
                             &clusterCount, &fatSectors, bytesPerSector, &stopped)) {
        if (!stopped)
            ReportEngineMessage("Partition too big/small for a %s file system.Please try other cluster size."
                                "The current cluster size is:%s",
                                type == FAT_TYPE_FAT16 ? "FAT16" : "FAT32", ClusterSizeName(clusterSizeCode).c_str());
        return 0;
    }
    SetAutoGeometry(volume, type, clusterSectors, clusterCount, fatSectors, bytesPerSector);
    fs->type = type == FAT_TYPE_FAT16 ? &g_fatFsTypeFat16 : &g_fatFsTypeFat32;
    return 1;
}

bool UsableCreateRegion(const FatRegion* region) {
    if (!region || !region->device || region->length <= 0) return false;
    int64_t sectorSize = region->device->bytesPerSector;
    return sectorSize >= 512 && sectorSize <= 40960 && sectorSize % 512 == 0;
}

// Stops are honoured between the steps until writing begins. A return of 0 leaves the file system
// to the caller, which frees it either way.
int CreateOnFileSystem(FatFileSystem* fs, int64_t partitionOffset, int32_t clusterSizeCode, const char* label,
                       const std::string& name, FatType type, const CreateProgress& progress) {
    if (!PlanNewVolume(fs, clusterSizeCode, type)) return 0;
    FatVolume* volume = fs->volume;
    int64_t bytesPerSector = fs->region->device->bytesPerSector;
    progress.Reach(15, 15);
    if (ConsumeStopRequest()) return 0;

    volume->fat = fat_table_create(type, volume->fatSectors * bytesPerSector / fat_entry_width(type), bytesPerSector);
    if (!volume->fat) return 0;
    progress.Reach(20, 5);
    // The recount behind the cluster count clears a stop request it sees; a table it cut short must
    // not go on into the information sector's free count.
    if (!fat_table_use_cluster_count(volume->fat, volume->clusterCount)) return 0;
    progress.Reach(22, 2);
    if (ConsumeStopRequest()) return 0;
    if (!fat_alloc_transfer_buffer(fs)) return 0;
    if (ConsumeStopRequest()) return 0;

    // From the root cluster to the last FAT copy the counts run to their end: a stop there is taken
    // after the writes, so the information sector never holds a count cut short.
    fat_hold_stops();
    bool written = false;
    if (type != FAT_TYPE_FAT32 || WriteRootCluster(fs)) {
        progress.Reach(25, 2);
        std::minstd_rand random(static_cast<uint32_t>(std::time(nullptr)));
        // The serial number must be set before WriteNewStructures, which fills the boot sector
        // from the volume.
        volume->serialNumber = static_cast<uint32_t>(random());
        written = WriteNewStructures(fs, bytesPerSector, progress, label);
    }
    // The outcome is kept in a flag instead of returning early, so the hold is released after a
    // failed write too. A stop that arrived meanwhile is then seen by the next test.
    fat_release_stops();
    if (!written || ConsumeStopRequest()) return 0;
    // The label entry comes last, once the root directory is on disk. Its outcome does not change
    // the result.
    if (label && *label)
        fat_write_new_label(fs->region->diskHandle, partitionOffset, name, label,
                            static_cast<int32_t>(bytesPerSector));
    return 1;
}

}  // namespace

int fat_create_volume(const FatRegion* region, int64_t partitionOffset, int32_t clusterSizeCode, const char* label,
                      std::string name, int32_t, uint64_t* stepCounter, uint64_t* overallCounter) {
    FatType type = FAT_TYPE_FAT16;
    // The name is copied for parsing, so the label call later gets it as the caller wrote it.
    if (!UsableCreateRegion(region) || !ParseCreateType(name, &type)) return 0;
    FatFileSystem* fs = fat_fs_alloc(region);
    if (!fs) return 0;
    int result = CreateOnFileSystem(fs, partitionOffset, clusterSizeCode, label, name, type,
                                    CreateProgress{stepCounter, overallCounter});
    // This frees the description in memory; the volume written to the disk remains.
    fat_fs_free(fs);
    return result;
}

int fat_check_create_size(const FatRegion* region, int32_t clusterSizeCode, std::string name) {
    FatType type = FAT_TYPE_FAT16;
    if (!UsableCreateRegion(region) || !ParseCreateType(std::move(name), &type)) return 0;
    FatFileSystem* fs = fat_fs_alloc(region);
    if (!fs) return 0;
    // Takes the same planning step as a real create, including its message when the size does not
    // fit, so both give the same verdict on a cluster size.
    int result = PlanNewVolume(fs, clusterSizeCode, type);
    fat_fs_free(fs);
    return result;
}
