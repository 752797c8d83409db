// The disk-scan checks of CFatEngine: can the file system be opened, how far could it shrink, and
// how many sectors does it occupy and use.
#include "fs/fat/FatEngine.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "util/BitMath.h"
#include "util/PageBuffer.h"
#include "base/ProcessServices.h"
#include "fs/fat/FatBytes.h"

namespace {

// Derives sector counts straight from the boot sector, the information sector and the first FAT,
// without opening the volume. The used-sector count prefers the stored free count and falls back
// to scanning the FAT. The minimum-size methods turn the used clusters into a wanted data room and
// bisect partition sizes, testing trial layouts until the smallest accepted one is found. Opening,
// creating and checking a cluster size instead build a FatRegion and hand it to the FAT library,
// and each of them overwrites the disk handle in the caller's device record on the way.
constexpr int64_t kScanBlockBytes = 409600;
constexpr int64_t kHeadBytes = 1024;
// The boot sector and the information sector after it, both in the 1,024 bytes read at the offset.
struct VolumeHead {
    fat::BootSector boot;
    fat::InfoSector info;
};

VolumeHead ParseHead(const uint8_t (&head)[kHeadBytes]) {
    return {fat::ParseBootSector(fat::SectorBytes(head, fat::kBootSectorBytes)),
            fat::ParseInfoSector(fat::SectorBytes(head + fat::kBootSectorBytes, fat::kBootSectorBytes))};
}

// A copy count outside 1..4 is taken as damage and replaced by 2, so a bad byte cannot inflate the
// FAT area in the sums that follow.
int64_t FatCopies(const fat::BootSector& boot) {
    uint8_t copies = boot.fatCount;
    return copies >= 1 && copies <= 4 ? copies : 2;
}

// Counts the free entries of clusters 2..clusterCount+1 by reading the first FAT in large blocks.
// A read that delivers less ends the count where the data ends.
int64_t CountFreeEntries(HANDLE disk, int64_t fatPosition, int64_t entries, int width, int64_t sectorSize,
                         uint8_t* block) {
    int64_t free = 0;
    // 102,400 entries per block for FAT32 and 204,800 for FAT16; both divide evenly, so no entry
    // straddles two blocks.
    int64_t entriesPerBlock = kScanBlockBytes / width;
    for (int64_t first = 0; first < entries; first += entriesPerBlock) {
        // The last block is read only as far as the entries reach (in whole sectors).
        int64_t want = kScanBlockBytes;
        int64_t need = (entries - first) * width;
        // Example: 1,000 FAT16 entries need 2,000 bytes and are read as 2,048 with 512-byte
        // sectors. Without a sector size there is nothing to round to, so the full block is
        // requested.
        if (sectorSize > 0 && need < kScanBlockBytes)
            want = std::min(kScanBlockBytes, RoundUp(need, sectorSize));
        int64_t got = fat_handle_read_bytes(disk, fatPosition + first * width, block, want, sectorSize);
        // The smallest of three limits: a full block, the entries left, and the whole entries
        // actually delivered. The rounding above can bring in bytes past the last entry, which
        // must not be counted.
        int64_t inBlock = std::min({entriesPerBlock, entries - first, got / width});
        for (int64_t i = 0; i < inBlock; ++i) {
            int64_t entry = first + i;
            // Entries 0 and 1 describe no cluster; the data clusters are numbered from 2.
            if (entry < 2) continue;
            uint32_t value = width == 4 ? fat_get32(block, static_cast<size_t>(i) * 4)
                                        : fat_get16(block, static_cast<size_t>(i) * 2);
            if (value == 0) ++free;
        }
        if (got < want) break;
    }
    return free;
}

// Everything that is not free, FAT or reserved counts as used, so a fixed root directory is
// included. With a total of 1,000, 50 free clusters of 4 sectors, two FATs of 10 and 6 reserved,
// 226 are unused and 774 used. Counts that add up to more than the total cannot be right, and the
// volume is then reported as full.
int64_t UsedSectors(int64_t total, int64_t freeClusters, int64_t clusterSectors, int64_t fatSectors, int64_t copies,
                    int64_t reserved) {
    int64_t unused = freeClusters * clusterSectors + copies * fatSectors + reserved;
    return unused <= total ? total - unused : total;
}

bool HasByte(uint32_t field, uint8_t value) {
    for (int i = 0; i < 4; ++i)
        if (static_cast<uint8_t>(field >> (8 * i)) == value) return true;
    return false;
}

}  // namespace

// The clusters' sectors, corrected by the change in FAT size for two FATs whatever count the
// volume has. 1,000 clusters of 8 sectors with FATs going from 20 to 8 sectors give 8,000 - 24 =
// 7,976. A FAT that grows makes the term positive.
int64_t fat_min_size_data_room(int64_t clusterSectors, int64_t clusterCount, int64_t oldFatSectors,
                               int64_t newFatSectors) {
    return clusterSectors * clusterCount - 2 * (oldFatSectors - newFatSectors);
}

// Tries a FAT16 layout with the fixed root directory first, then a FAT32 one with no root sectors.
// Either is enough, whatever type the volume has now, so the minimum of a FAT16 volume may rest on
// a FAT32 layout and the reverse.
int fat_min_size_fits(FatDevice* device, int64_t start, int64_t size, int64_t oldClusterSectors,
                      int64_t rootDirSectors, int64_t oldFatSectors, int64_t wantedData, int64_t bytesPerSector) {
    FatRegion region{};
    if (!fat_region_make(&region, device, start, size)) return 0;
    int64_t clusterSectors = 0, clusterCount = 0, fatSectors = 0;
    if (fat_layout_shrinking_clusters(&region, oldClusterSectors, FAT_TYPE_FAT16, rootDirSectors, oldClusterSectors,
                                      &clusterSectors, &clusterCount, &fatSectors, bytesPerSector) &&
        fat_min_size_data_room(clusterSectors, clusterCount, oldFatSectors, fatSectors) >= wantedData)
        return 1;
    if (fat_layout_shrinking_clusters(&region, oldClusterSectors, FAT_TYPE_FAT32, 0, oldClusterSectors, &clusterSectors,
                                      &clusterCount, &fatSectors, bytesPerSector) &&
        fat_min_size_data_room(clusterSectors, clusterCount, oldFatSectors, fatSectors) >= wantedData)
        return 1;
    return 0;
}

// Bisects between low, taken as too small, and high, taken as large enough, which presumes that a
// size above a fitting one fits too. With a length of 1,000 and 300 as the smallest fit, the
// probes 500, 250, 375 and so on close in on 300, and 364 is returned. The length itself is not
// tested: if nothing fits, the answer is length + 64, so callers must clip it.
int64_t fat_min_size_search(FatDevice* device, int64_t start, int64_t length, int64_t oldClusterSectors,
                            int64_t rootDirSectors, int64_t oldFatSectors, int64_t wantedData,
                            int64_t bytesPerSector) {
    int64_t low = 0, high = length;
    while (low < high - 1) {
        int64_t middle = low + (high - low) / 2;
        if (fat_min_size_fits(device, start, middle, oldClusterSectors, rootDirSectors, oldFatSectors, wantedData,
                              bytesPerSector))
            high = middle;
        else
            low = middle;
    }
    return high + 64;
}

// Constructing an engine also drops an installed exception handler and ends quiet mode, so both
// have to be set up after it.
CFatEngine::CFatEngine() { fat_reset_engine_state("Error!"); }

CFatEngine::~CFatEngine() = default;

// The end of the region is computed from start and length; the caller's end and sector size are
// ignored. The device record keeps the new handle even when the open fails.
bool CFatEngine::CanOpen(FatDevice** device, HANDLE disk, int64_t start, int64_t length, int64_t, int32_t) {
    if (!device || !*device) return false;
    (*device)->diskHandle = disk;
    FatRegion region{*device, disk, start, length, start + length - 1};
    FatFileSystem* fs = fat_open_volume(&region);
    if (!fs) return false;
    fat_close_volume(fs);
    return true;
}

int64_t CFatEngine::ReadFileSystemSize(HANDLE disk, int32_t, int64_t byteOffset, int32_t bytesPerSector,
                                       int64_t* fileSystemSize) {
    // One block per thread, kept: a fresh one per call cost more than the count.
    thread_local PageBuffer block;
    if (!block) block = PageBuffer(kScanBlockBytes, std::nothrow);
    if (!block) {
        ShowMessage("Run out of the memory.");
        return 0;
    }
    uint8_t head[kHeadBytes];
    fat_handle_read_bytes(disk, byteOffset, head, kHeadBytes, bytesPerSector);
    const auto [boot, info] = ParseHead(head);
    int64_t clusterSectors = boot.sectorsPerCluster;
    int64_t reserved = boot.reservedSectors;
    int64_t total = boot.TotalSectors();
    int64_t copies = FatCopies(boot);
    // The volume's own sector size places the FAT and sizes its contents, while the bytesPerSector
    // argument governs how the disk is read. The two may differ.
    int64_t bootBytesPerSector = boot.bytesPerSector;
    // This count trusts only the exact type texts, not the cluster count the engine's open decides by.
    bool fat32 = fat::FieldStartsWith(boot.fat32.typeText, "FAT32", fat::TextCase::Exact);
    bool fat16 = !fat32 && fat::FieldStartsWith(boot.fat16.typeText, "FAT16", fat::TextCase::Exact);
    // Stored before the type is judged, so the caller gets the size even when the type text is not
    // recognised and the whole volume is reported as used.
    if (fileSystemSize) *fileSystemSize = total;
    if ((!fat32 && !fat16) || clusterSectors == 0 || bootBytesPerSector == 0) return total;

    int64_t fatSectors = fat32 ? boot.fat32FatSectors : boot.fatSectors16;
    // A stored count that holds both an 0xFF and a 0x00 byte, such as 0x0001FF00, is not relied
    // on, and the FAT is scanned instead.
    if (fat32 && !(HasByte(info.freeCount, 0xFF) && HasByte(info.freeCount, 0x00))) {
        int64_t freeClusters = info.freeCount;
        return UsedSectors(total, freeClusters, clusterSectors, fatSectors, copies, reserved);
    }
    int width = fat32 ? 4 : 2;
    int64_t rootDirSectors = boot.rootEntryCount * 32 / bootBytesPerSector;
    int64_t dataSectors = total - reserved - copies * fatSectors - rootDirSectors;
    int64_t clusters = dataSectors > 0 ? dataSectors / clusterSectors : 0;
    // Two more entries than clusters, because numbering starts at 2, but no more than the FAT has
    // room for.
    int64_t entries = std::min(clusters + 2, fatSectors * bootBytesPerSector / width);
    int64_t fatPosition = byteOffset + reserved * bootBytesPerSector;
    int64_t freeClusters = CountFreeEntries(disk, fatPosition, entries, width, bytesPerSector, block.data());
    return UsedSectors(total, freeClusters, clusterSectors, fatSectors, copies, reserved);
}

int64_t CFatEngine::CalcMinSizeFat32(FatDevice* device, HANDLE disk, int64_t byteOffset, int64_t usedBytes,
                                     int64_t start, int64_t length) {
    if (!fat_usable_handle(disk) || !device) return 0;
    uint8_t head[kHeadBytes];
    fat_handle_read_bytes(disk, byteOffset, head, kHeadBytes, device->bytesPerSector);
    const auto [boot, info] = ParseHead(head);
    if (!boot.HasSignature() || !info.HasLeadSignature() || !info.HasStructSignature()) return 0;
    int64_t bytesPerSector = boot.bytesPerSector;
    if (bytesPerSector == 0 || bytesPerSector % 512 != 0) return 0;
    int64_t clusterSectors = boot.sectorsPerCluster;
    int64_t reserved = boot.reservedSectors;
    int64_t rootEntries = boot.rootEntryCount;
    int64_t total = boot.totalSectors32;  // a FAT32 volume keeps its total in the 32-bit field only
    int64_t fatSectors = boot.fat32FatSectors;
    if (clusterSectors == 0) return 0;

    int64_t usedClusters = 0;
    int64_t result = 0;
    // Without a stored free count there is no used amount to search with, so a rough figure from
    // the FAT and reserved sizes stands in. usedClusters stays 0, which lets it through the final
    // test.
    if (info.freeCount == fat::info::kUnknownCount) {
        result = 4 * fatSectors + reserved;
    } else {
        int64_t clusters = (total - reserved - 2 * fatSectors) / clusterSectors;
        if (clusters * clusterSectors * bytesPerSector <= 0) return 0;
        // A stored free count above the cluster count is stale; count nothing as used then
        // rather than a negative amount.
        usedClusters = std::max<int64_t>(0, clusters - int64_t{info.freeCount});
        // Asks for a third more than is in use: 300 used clusters become 400. The division drops
        // fractions, so fewer than three used clusters get no extra.
        int64_t wanted = (usedClusters + usedClusters / 3) * clusterSectors;
        result = fat_min_size_search(device, start, length, clusterSectors, rootEntries * 32 / bytesPerSector,
                                     fatSectors, wanted, device->bytesPerSector);
        result = std::max(result, usedBytes / bytesPerSector);
    }
    // The search adds a margin past the last size that fits; a full volume already fits its own.
    return result > usedClusters * clusterSectors ? std::min(result, length) : 0;
}

// Unlike the FAT32 variant, it takes the used sectors from its caller, checks no signatures, and
// answers an unusable boot sector with the full length, meaning no shrink. 0 is left for a bad
// handle or device, or for a result that works out as zero.
int64_t CFatEngine::CalcMinSizeFat16(FatDevice* device, HANDLE disk, int64_t byteOffset, int64_t usedBytes,
                                     int64_t usedSectors, int64_t start, int64_t length) {
    if (!fat_usable_handle(disk) || !device) return 0;
    uint8_t head[kHeadBytes];
    fat_handle_read_bytes(disk, byteOffset, head, kHeadBytes, device->bytesPerSector);
    const fat::BootSector boot = ParseHead(head).boot;
    int64_t bytesPerSector = boot.bytesPerSector;
    if (bytesPerSector == 0 || bytesPerSector % 512 != 0) return length;
    int64_t clusterSectors = boot.sectorsPerCluster;
    int64_t reserved = boot.reservedSectors;
    int64_t rootEntries = boot.rootEntryCount;
    int64_t total = boot.TotalSectors();
    int64_t fatSectors = boot.fatSectors16;
    if (clusterSectors == 0) return length;

    int64_t usedClusters = std::max<int64_t>(0, usedSectors) / clusterSectors;
    if ((total - reserved - 2 * fatSectors) / clusterSectors * clusterSectors * bytesPerSector <= 0) return length;
    int64_t wanted = (usedClusters + usedClusters / 3) * clusterSectors;
    int64_t result = fat_min_size_search(device, start, length, clusterSectors, rootEntries * 32 / bytesPerSector,
                                         fatSectors, wanted, device->bytesPerSector);
    result = std::max(result, usedBytes / bytesPerSector);
    if (result > usedClusters * clusterSectors) return std::min(result, length);
    return usedClusters * clusterSectors;
}

namespace {

// The region's end is copied from the parameters, not derived from start and length, so the caller
// must keep the three consistent.
bool CreateRegion(const FatCreateParams& params, FatRegion* region) {
    if (!params.device || !*params.device) return false;
    (*params.device)->diskHandle = params.disk;
    *region = FatRegion{*params.device, params.disk, params.start, params.length, params.end};
    return true;
}

}  // namespace

int CFatEngine::CreateFileSystem(FatCreateParams params) {
    FatRegion region{};
    if (!CreateRegion(params, &region)) return 0;
    return fat_create_volume(&region, params.partitionOffset, params.clusterSizeCode, params.label, params.fileSystem,
                             params.reserved, params.stepCounter, params.overallCounter);
}

uint8_t CFatEngine::CreateFileSystemFlag(FatCreateParams params) {
    return CreateFileSystem(std::move(params)) ? 1 : 0;
}

// Nothing reaches the disk, but the device record still receives the handle, as in a create.
int CFatEngine::CheckClusterSize(FatCreateParams params) {
    FatRegion region{};
    if (!CreateRegion(params, &region)) return 0;
    return fat_check_create_size(&region, params.clusterSizeCode, params.fileSystem);
}
