// Region records and the memory helpers of the FAT engine; both report failure the same way.
#include <cstdlib>
#include <cstring>
#include <new>

#include "util/PageBuffer.h"
#include "base/ProcessServices.h"
#include "fs/fat/FatLib.h"

// Supplies the FAT engine's zeroed memory and its sector ranges, and builds and tears down the
// opened file-system record on top of both. Creating or changing a range ends in fat_region_set,
// which checks it against the device length before storing it. A record from fat_fs_alloc owns its
// volume and its own copy of the region, and fat_fs_free gives back both along with the buffers,
// map and table hung on the volume later.
void* fat_zalloc(int64_t size) {
    void* block = size > 0 ? std::calloc(1, static_cast<size_t>(size)) : nullptr;
    if (!block) ReportEngineMessage("Out of memory.");
    return block;
}

// On failure *block is left as it was, so the caller still owns the old memory. Bytes gained by
// growing are not zeroed, unlike those from fat_zalloc.
int fat_realloc(void** block, int64_t size) {
    if (!block || size <= 0) return 0;
    void* grown = std::realloc(*block, static_cast<size_t>(size));
    if (!grown) {
        ReportEngineMessage("Out of memory.");
        return 0;
    }
    *block = grown;
    return 1;
}

void fat_release_block(void* block) { std::free(block); }

uint8_t* fat_zalloc_buffer(int64_t size) {
    uint8_t* block = size > 0 ? PageBuffer::Allocate(static_cast<size_t>(size)) : nullptr;
    if (!block) {
        ReportEngineMessage("Out of memory.");
        return nullptr;
    }
    std::memset(block, 0, static_cast<size_t>(size));
    return block;
}

void fat_release_buffer(uint8_t* block) { PageBuffer::Free(block); }

// All checks come before the first store, so a refused range leaves the old one intact. Start 2048
// with length 1000 ends at 3047 and needs a device of at least 3048 sectors.
int fat_region_set(FatRegion* region, int64_t start, int64_t length) {
    if (!region) return 0;
    if (length < 1) {
        ReportEngineMessage("Can't have the end before the start!");
        return 0;
    }
    int64_t end = start + length - 1;
    // Without a device the length counts as 0, so every range is refused.
    int64_t deviceLength = region->device ? region->device->length : 0;
    if (start < 0 || end >= deviceLength) {
        ReportEngineMessage("Can't have a partition outside the disk!");
        return 0;
    }
    region->start = start;
    region->length = length;
    region->end = end;
    return 1;
}

int fat_region_set_start(FatRegion* region, int64_t start) {
    if (!region) return 0;
    // The end stays fixed and the length follows: with end 99, a new start of 20 gives 80 sectors.
    // A start past the end gives a length below 1 and is refused.
    return fat_region_set(region, start, region->end - start + 1);
}

int fat_region_set_end(FatRegion* region, int64_t end) {
    if (!region) return 0;
    return fat_region_set(region, region->start, end - region->start + 1);
}

int fat_region_init(FatRegion* region, FatDevice* device, int64_t start, int64_t length) {
    if (!region || !device) return 0;
    // The device must be set first, because fat_region_set reads its length for the bounds check.
    region->device = device;
    region->diskHandle = device->diskHandle;
    return fat_region_set(region, start, length);
}

int fat_region_make(FatRegion* region, FatDevice* device, int64_t start, int64_t length) {
    return fat_region_init(region, device, start, length);
}

FatRegion* fat_region_new(FatDevice* device, int64_t start, int64_t length) {
    auto* region = static_cast<FatRegion*>(fat_zalloc(sizeof(FatRegion)));
    if (!region) return nullptr;
    if (!fat_region_init(region, device, start, length)) {
        fat_release_block(region);
        return nullptr;
    }
    return region;
}

FatRegion* fat_region_clone(const FatRegion* region) {
    if (!region) return nullptr;
    // Going through fat_region_new checks the range against the device again, so a clone can fail
    // for more than lack of memory.
    FatRegion* copy = fat_region_new(region->device, region->start, region->length);
    // The clone keeps the handle of the operation, which may differ from the device's own.
    if (copy) copy->diskHandle = region->diskHandle;
    return copy;
}

void fat_region_free(FatRegion* region) { fat_release_block(region); }

int fat_region_has_sector(const FatRegion* region, int64_t sector) {
    return region && region->start <= sector && sector <= region->end ? 1 : 0;
}

int fat_region_overlaps(const FatRegion* a, const FatRegion* b) {
    if (!a || !b || a->device != b->device) return 0;
    // Ends are inclusive: 0..9 and 9..20 overlap, 0..9 and 10..20 do not.
    return a->start <= b->end && b->start <= a->end ? 1 : 0;
}

int fat_region_contains(const FatRegion* outer, const FatRegion* inner) {
    if (!outer || !inner || outer->device != inner->device) return 0;
    return inner->start >= outer->start && inner->end <= outer->end ? 1 : 0;
}

int64_t fat_region_map_sector(const FatRegion* target, const FatRegion* source, int64_t sector) {
    if (!target || !source) return 0;
    if (target->device != source->device) return -1;
    // Goes through the absolute disk sector: sector 5 of a source starting at 100 is disk sector
    // 105, which is 15 in a target starting at 90.
    int64_t mapped = source->start + sector - target->start;
    if (mapped < 0 || mapped >= target->length) return -1;
    return mapped;
}

FatFileSystem* fat_fs_alloc(const FatRegion* region) {
    auto* fs = static_cast<FatFileSystem*>(fat_zalloc(sizeof(FatFileSystem)));
    if (!fs) return nullptr;
    fs->volume = static_cast<FatVolume*>(fat_zalloc(sizeof(FatVolume)));
    fs->region = fat_region_clone(region);
    // Both allocations are tried before this test; whichever failed is null, and freeing null does
    // nothing.
    if (!fs->volume || !fs->region) {
        fat_release_block(fs->volume);
        fat_region_free(fs->region);
        fat_release_block(fs);
        return nullptr;
    }
    return fs;
}

void fat_fs_free(FatFileSystem* fs) {
    if (!fs) return;
    // What the volume points at must go before the volume itself, and the transfer buffer needs
    // the page-buffer release rather than the plain one.
    if (fs->volume) {
        fat_release_block(fs->volume->usageMap);
        fat_release_buffer(fs->volume->buffer);
        fat_table_release(fs->volume->fat);
    }
    fat_region_free(fs->region);
    fat_release_block(fs->volume);
    fat_release_block(fs);
}
