// The in-memory file allocation table: one whole copy of the FAT, its free and bad counts, and
// the comparison of the on-disk copies.
#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstring>

#include <sanitizer/asan_interface.h>

#include "base/ProcessServices.h"
#include "base/StopRequest.h"
#include "fs/fat/FatBytes.h"
#include "fs/fat/FatLib.h"

namespace {

constexpr int64_t kFat16Bad = 0xFFF7;
constexpr int64_t kFat32Bad = 0x0FFFFFF7;
constexpr uint32_t kFat32Mask = 0x0FFFFFFF;

bool ClusterInTable(const FatTable* table, int64_t cluster) {
    return table && cluster >= 0 && cluster < table->clusterCount + 2 && cluster < table->capacity;
}

int64_t RawEntry(const FatTable* table, int64_t cluster) {
    if (table->type == FAT_TYPE_FAT16) return fat_get16(table->entries, static_cast<size_t>(cluster) * 2);
    // The top four bits of a FAT32 entry are reserved: they are no part of the cluster number.
    if (table->type == FAT_TYPE_FAT32) return fat_get32(table->entries, static_cast<size_t>(cluster) * 4) & kFat32Mask;
    return 0;
}

void StoreEntry(FatTable* table, int64_t cluster, int64_t value) {
    if (table->type == FAT_TYPE_FAT16) fat_put16(table->entries, static_cast<size_t>(cluster) * 2, static_cast<uint64_t>(value));
    else if (table->type == FAT_TYPE_FAT32) {
        // The reserved top bits are kept as the volume had them.
        size_t at = static_cast<size_t>(cluster) * 4;
        uint32_t kept = fat_get32(table->entries, at) & ~kFat32Mask;
        fat_put32(table->entries, at, kept | (static_cast<uint32_t>(value) & kFat32Mask));
    }
}

// The state of a new table over entries that are already all zero.
void MarkEmpty(FatTable* table) {
    StoreEntry(table, 0, 0x0FFFFFF8);
    StoreEntry(table, 1, 0x0FFFFFFF);
    table->freeCount = table->clusterCount;
    table->badCount = 0;
    table->lastAllocated = 1;
}

// A little-endian entry read whole: the count below reads every entry of the table, and byte by
// byte that cost several times the read of the table from the disk.
template <typename Entry>
Entry LittleEndianEntry(const uint8_t* at) {
    Entry value;
    std::memcpy(&value, at, sizeof value);
    if constexpr (std::endian::native == std::endian::big) {
        if constexpr (sizeof value == 2) value = __builtin_bswap16(value);
        else value = __builtin_bswap32(value);
    }
    return value;
}

// 1 for a zero value, else 0, without a comparison: the counts below are then branch-free loops
// (vectorised where the compiler can) over tables of up to millions of entries.
constexpr int64_t IsZero(uint32_t value) { return 1 - ((value | (0u - value)) >> 31); }

// Adds the free and bad entries of clusters [first, end) to the table's counts, one loop per entry
// width (a table of no known width reads as all free, as RawEntry reads it).
void CountFreeAndBad(FatTable* table, int64_t first, int64_t end) {
    int64_t free = 0, bad = 0;
    const uint8_t* entries = table->entries;
    if (table->type == FAT_TYPE_FAT16) {
        for (int64_t cluster = first; cluster < end; ++cluster) {
            const uint32_t value = LittleEndianEntry<uint16_t>(entries + cluster * 2);
            free += IsZero(value);
            bad += IsZero(value ^ static_cast<uint32_t>(kFat16Bad));
        }
    } else if (table->type == FAT_TYPE_FAT32) {
        for (int64_t cluster = first; cluster < end; ++cluster) {
            const uint32_t value = LittleEndianEntry<uint32_t>(entries + cluster * 4) & kFat32Mask;
            free += IsZero(value);
            bad += IsZero(value ^ static_cast<uint32_t>(kFat32Bad));
        }
    } else {
        free = end - first;
    }
    table->freeCount += free;
    table->badCount += bad;
}

// The entries of the table released last on this thread, kept for the next table of the same
// size: a volume is opened several times in a row (the start-up checks, its size, a resize), and
// a fresh buffer of a FAT's size is memory the system maps and clears page by page before the
// read can fill it, which can cost more than the read itself. Only buffers up to kMaxBytes are kept,
// so a closed volume holds little memory; while kept, a buffer is poisoned where the sanitizer
// can see it, so a use of a released table is still caught.
class SpareEntries {
public:
    static constexpr int64_t kMaxBytes = 16 * 1024 * 1024;

    static void Keep(uint8_t* entries, int64_t byteSize) {
        SpareEntries& spare = ThisThread();
        if (!entries || byteSize > kMaxBytes) {
            fat_release_buffer(entries);
            return;
        }
        spare.Drop();
        ASAN_POISON_MEMORY_REGION(entries, byteSize);
        spare.entries_ = entries;
        spare.byteSize_ = byteSize;
    }

    // The kept buffer when it has exactly byteSize bytes, else nullptr. Its contents are those of
    // the table it came from.
    static uint8_t* Take(int64_t byteSize) {
        SpareEntries& spare = ThisThread();
        if (!spare.entries_ || spare.byteSize_ != byteSize) return nullptr;
        uint8_t* entries = spare.entries_;
        ASAN_UNPOISON_MEMORY_REGION(entries, byteSize);
        spare.entries_ = nullptr;
        return entries;
    }

    ~SpareEntries() { Drop(); }

private:
    static SpareEntries& ThisThread() {
        thread_local SpareEntries spare;
        return spare;
    }

    void Drop() {
        if (!entries_) return;
        ASAN_UNPOISON_MEMORY_REGION(entries_, byteSize_);
        fat_release_buffer(entries_);
        entries_ = nullptr;
    }

    uint8_t* entries_ = nullptr;
    int64_t byteSize_ = 0;
};

// A table of entryCount entries in whole sectors. Its entries are zero when `zeroed`; else they
// hold anything, for a caller that reads every byte over.
FatTable* NewTable(FatType type, int64_t entryCount, int64_t sectorSize, bool zeroed) {
    int width = fat_entry_width(type);
    if (sectorSize <= 0 || sectorSize % 512 != 0 || width == 0 || entryCount < 2) return nullptr;
    int64_t byteSize = fat_div_round_up(entryCount * width, sectorSize) * sectorSize;
    if (byteSize > INT32_MAX) {
        ReportEngineMessage("Out of memory.");
        return nullptr;
    }
    auto* table = static_cast<FatTable*>(fat_zalloc(sizeof(FatTable)));
    if (!table) return nullptr;
    table->entries = SpareEntries::Take(byteSize);
    if (table->entries && zeroed) std::memset(table->entries, 0, static_cast<size_t>(byteSize));
    if (!table->entries) table->entries = fat_zalloc_buffer(byteSize);
    if (!table->entries) {
        fat_release_block(table);
        return nullptr;
    }
    table->byteSize = static_cast<int32_t>(byteSize);
    table->capacity = byteSize / width;
    table->type = type;
    table->clusterCount = entryCount - 2;
    table->freeCount = entryCount - 2;
    table->lastAllocated = 1;
    if (zeroed) MarkEmpty(table);
    return table;
}

int g_stopsHeld = 0;

bool StopRequestedUnlessHeld() { return g_stopsHeld == 0 && ConsumeStopRequest(); }

}  // namespace

void fat_hold_stops() { ++g_stopsHeld; }

void fat_release_stops() {
    if (g_stopsHeld > 0) --g_stopsHeld;
}

int fat_entry_width(FatType type) {
    switch (type) {
        case FAT_TYPE_FAT12:
        case FAT_TYPE_FAT16: return 2;
        case FAT_TYPE_FAT32: return 4;
    }
    return 0;
}

FatTable* fat_table_create(FatType type, int64_t entryCount, int64_t sectorSize) {
    return NewTable(type, entryCount, sectorSize, true);
}

void fat_table_release(FatTable* table) {
    if (!table) return;
    SpareEntries::Keep(table->entries, table->byteSize);
    fat_release_block(table);
}

void fat_table_reset(FatTable* table) {
    if (!table) return;
    std::memset(table->entries, 0, static_cast<size_t>(table->byteSize));
    MarkEmpty(table);
}

int fat_table_recount(FatTable* table) {
    if (!table || table->clusterCount < 0 || table->clusterCount + 2 > table->capacity) return 0;
    table->freeCount = 0;
    table->badCount = 0;
    // A stop is looked for once per block of entries: looked for at every entry, it cost more than
    // the count itself on a FAT of some hundred thousand clusters.
    constexpr int64_t kStopStride = 4096;
    const int64_t end = table->clusterCount + 2;
    for (int64_t first = 2; first < end; first += kStopStride) {
        if (StopRequestedUnlessHeld()) return 0;
        CountFreeAndBad(table, first, std::min(end, first + kStopStride));
    }
    return 1;
}

int fat_table_use_cluster_count(FatTable* table, int64_t clusterCount) {
    if (!table || clusterCount < 0 || clusterCount + 2 > table->capacity) return 0;
    table->clusterCount = clusterCount;
    return fat_table_recount(table);
}

int fat_table_load(FatTable* table, FatFileSystem* fs, int copy, int64_t bytesPerSector) {
    if (!table || !fs || !fs->volume) return 0;
    FatVolume* volume = fs->volume;
    if (volume->fatSectors * bytesPerSector > table->byteSize) return 0;
    // What the read does not deliver reads as zero; the rest is not zeroed first only to be read over.
    int64_t got = fat_read_sectors_counted(fs->region, table->entries, volume->fatOffset + copy * volume->fatSectors,
                                           volume->fatSectors);
    std::memset(table->entries + std::min<int64_t>(got, table->byteSize), 0,
                static_cast<size_t>(table->byteSize - std::min<int64_t>(got, table->byteSize)));
    if (got == 0) return 0;
    uint8_t media = fat::ParseBootSector(volume->bootSector).media;
    if (table->entries[0] != media) {
        ReportEngineMessage("FAT %d media %x doesn't match the boot sector's media %x.  You should probably run scandisk.",
                            copy + 1, table->entries[0], media);
        return 0;
    }
    return fat_table_use_cluster_count(table, volume->clusterCount);
}

int fat_load_first_fat(FatFileSystem* fs, int64_t bytesPerSector) {
    if (!fs || !fs->volume || !fs->region) return 0;
    FatVolume* volume = fs->volume;
    int width = fat_entry_width(volume->type);
    if (width == 0 || bytesPerSector <= 0) return 0;
    // A FAT that reaches past the region cannot be read; refuse it before sizing a table after it,
    // so a hostile sectors-per-FAT field never decides how much memory is taken.
    int64_t fatEnd = volume->fatOffset + volume->fatSectors;
    if (volume->fatSectors < 1 || fatEnd > fs->region->length) {
        const char* name = fs->region->device ? fs->region->device->name : "";
        ReportEngineMessage("Attempt to read sectors %" PRId64 "-%" PRId64 " outside of partition on %s",
                            volume->fatOffset, fatEnd - 1, name);
        return 0;
    }
    int64_t sectorSize = fat::ParseBootSector(volume->bootSector).bytesPerSector;
    // The load reads every byte of the table over (or zeroes it).
    volume->fat = NewTable(volume->type, volume->fatSectors * bytesPerSector / width, sectorSize, false);
    if (!volume->fat) return 0;
    if (!fat_table_load(volume->fat, fs, 0, bytesPerSector)) {
        fat_table_release(volume->fat);
        volume->fat = nullptr;
        return 0;
    }
    return 1;
}

int fat_table_equal(const FatTable* a, const FatTable* b) {
    if (!a || !b || a->clusterCount != b->clusterCount || a->type != b->type) return 0;
    int64_t bytes = (a->clusterCount + 2) * fat_entry_width(a->type);
    if (bytes > a->byteSize || bytes > b->byteSize) return 0;
    return std::memcmp(a->entries, b->entries, static_cast<size_t>(bytes)) == 0 ? 1 : 0;
}

int fat_compare_copies(FatFileSystem* fs, int64_t bytesPerSector) {
    if (!fs || !fs->volume || !fs->volume->fat) return 0;
    FatVolume* volume = fs->volume;
    int64_t sectorSize = fat::ParseBootSector(volume->bootSector).bytesPerSector;
    FatTable* other = NewTable(volume->type, volume->fat->capacity, sectorSize, false);
    if (!other) return 0;
    int result = 1;
    for (int copy = 1; copy < volume->fatCount && result; ++copy) {
        if (!fat_table_load(other, fs, copy, bytesPerSector)) {
            result = 0;
        } else if (!fat_table_equal(volume->fat, other)) {
            int answer = fat_throw_exception(
                FAT_EXCEPTION_ERROR, FAT_OPTION_IGNORE_CANCEL,
                "The FATs don't match.  If you don't know what this means, then select cancel, run scandisk on the file "
                "system, and then come back.");
            if (answer != FAT_OPTION_IGNORE) result = 0;
        }
    }
    fat_table_release(other);
    return result;
}

int64_t fat_table_get(const FatTable* table, int64_t cluster) {
    if (!table) return -1;
    if (!ClusterInTable(table, cluster)) {
        ReportEngineMessage("fat_table_get: cluster outside filesystem");
        return -1;
    }
    return RawEntry(table, cluster);
}

int fat_table_set(FatTable* table, int64_t cluster, int64_t value) {
    if (!table) return 0;
    if (!ClusterInTable(table, cluster)) {
        ReportEngineMessage("fat_table_set: cluster %" PRId64 " outside filesystem", cluster);
        return 0;
    }
    int64_t old = RawEntry(table, cluster);
    if (value == 0) {
        if (!fat_entry_is_free(table, old)) {
            ++table->freeCount;
            if (fat_entry_is_bad(table, old)) --table->badCount;
        }
    } else if (fat_entry_is_free(table, old)) {
        --table->freeCount;
    }
    StoreEntry(table, cluster, value);
    return 1;
}

int64_t fat_table_alloc_cluster(FatTable* table) {
    if (!table) return 0;
    // Data clusters are numbered 2 .. count + 1: go round them once, from the one after the last
    // handed out.
    const int64_t count = table->clusterCount;
    const int64_t last = table->lastAllocated;
    const int64_t from = last >= 2 && last < count + 2 ? last - 2 : -1;
    for (int64_t i = 1; i <= count; ++i) {
        const int64_t candidate = 2 + (from + i) % count;
        if (!ClusterInTable(table, candidate)) continue;
        if (RawEntry(table, candidate) == 0) {
            table->lastAllocated = candidate;
            return candidate;
        }
    }
    ReportEngineMessage("fat table alloc cluster: no free clusters");
    return 0;
}

int fat_table_mark_free(FatTable* table, int64_t cluster) { return fat_table_set(table, cluster, 0); }

int fat_table_mark_end(FatTable* table, int64_t cluster) {
    if (!table) return 0;
    if (table->type == FAT_TYPE_FAT16) return fat_table_set(table, cluster, 0xFFF8);
    if (table->type == FAT_TYPE_FAT32) return fat_table_set(table, cluster, 0x0FFFFFFF);
    return 0;
}

int fat_table_mark_bad(FatTable* table, int64_t cluster) {
    if (!table || (table->type != FAT_TYPE_FAT16 && table->type != FAT_TYPE_FAT32)) return 0;
    int64_t bad = table->type == FAT_TYPE_FAT16 ? kFat16Bad : kFat32Bad;
    if (ClusterInTable(table, cluster) && !fat_cluster_is_bad(table, cluster)) ++table->badCount;
    return fat_table_set(table, cluster, bad);
}

int fat_entry_is_free(const FatTable*, int64_t value) { return value == 0 ? 1 : 0; }

int fat_entry_is_bad(const FatTable* table, int64_t value) {
    if (!table) return 0;
    if (table->type == FAT_TYPE_FAT16) return value == kFat16Bad ? 1 : 0;
    if (table->type == FAT_TYPE_FAT32) return value == kFat32Bad ? 1 : 0;
    return 0;
}

int fat_entry_is_end(const FatTable* table, int64_t value) {
    if (!table) return 0;
    if (table->type == FAT_TYPE_FAT16) return value >= kFat16Bad ? 1 : 0;
    if (table->type == FAT_TYPE_FAT32) return value >= kFat32Bad ? 1 : 0;
    return 0;
}

int fat_entry_is_link(const FatTable* table, int64_t value) {
    return value > 0 && !fat_entry_is_bad(table, value) ? 1 : 0;
}

int fat_entry_in_use(const FatTable* table, int64_t value) {
    return value >= 0 && !fat_entry_is_free(table, value) && !fat_entry_is_bad(table, value) ? 1 : 0;
}

int fat_entry_is_unusable(const FatTable* table, int64_t value) {
    return fat_entry_is_free(table, value) || fat_entry_is_bad(table, value) ? 1 : 0;
}

int fat_cluster_is_free(const FatTable* table, int64_t cluster) {
    return ClusterInTable(table, cluster) && fat_entry_is_free(table, RawEntry(table, cluster)) ? 1 : 0;
}

int fat_cluster_is_bad(const FatTable* table, int64_t cluster) {
    return ClusterInTable(table, cluster) && fat_entry_is_bad(table, RawEntry(table, cluster)) ? 1 : 0;
}

int fat_cluster_in_use(const FatTable* table, int64_t cluster) {
    return ClusterInTable(table, cluster) && fat_entry_in_use(table, RawEntry(table, cluster)) ? 1 : 0;
}

int fat_cluster_is_unusable(const FatTable* table, int64_t cluster) {
    return ClusterInTable(table, cluster) && fat_entry_is_unusable(table, RawEntry(table, cluster)) ? 1 : 0;
}
