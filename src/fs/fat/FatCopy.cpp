// The cluster copy of a resize: every directory fragment and every file fragment without a place
// of its own in the new layout goes to a newly allocated cluster, read a transfer buffer at a time
// and written in runs; a run that cannot be written goes fragment by fragment, replacing clusters
// that refuse the write.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "fs/fat/FatEngine.h"
#include "fs/fat/FatLib.h"

namespace {

// A free cluster of the new FAT, marked end of chain; its first fragment, or -1.
int64_t TakeTarget(FatResizeContext* context) {
    FatTable* fat = context->newFs->volume->fat;
    int64_t cluster = fat_table_alloc_cluster(fat);
    if (cluster == 0 || !fat_table_mark_end(fat, cluster)) return -1;
    return fat_fragment_of_cluster(context->newFs, cluster);
}

// Reads the buffer fragments marked as needed: in one read when it succeeds, else one by one.
int fat_load_marked_fragments(FatResizeContext* context, int32_t length) {
    FatFileSystem* oldFs = context->oldFs;
    FatVolume* volume = oldFs->volume;
    fat_quiet_begin();
    int ok = fat_load_fragments(oldFs, volume->buffer, context->bufferOffset, length);
    fat_quiet_end();
    fat_release_exception();
    if (ok) return 1;
    for (int32_t i = 0; i < length; ++i) {
        if (context->bufferMap[i] == -1) continue;
        uint8_t* place = volume->buffer + int64_t{i} * volume->fragmentSize;
        if (!fat_load_fragments(oldFs, place, context->bufferOffset + i, 1)) return 0;
    }
    return 1;
}

int fat_gather_fragments(FatResizeContext* context) {
    int64_t count = context->oldFs->volume->fragmentCount;
    int32_t length = 0;
    for (int32_t i = 0; i < context->bufferFragments; ++i) {
        context->bufferMap[i] = -1;
        if (context->bufferOffset + i >= count) continue;
        if (fat_needs_copy(context, context->bufferOffset + i)) {
            context->bufferMap[i] = 1;
            length = i + 1;
        }
    }
    return length > 0 ? fat_load_marked_fragments(context, length) : 1;
}

// The group's fragments in one write, with the new fragments between them that are not targets
// read first so the span is written whole. Bytes written, 0 on failure.
int64_t fat_write_group_fast(FatResizeContext* context, int32_t first, int32_t last) {
    FatFileSystem* newFs = context->newFs;
    const FatVolume* oldVolume = context->oldFs->volume;
    uint8_t* out = newFs->volume->buffer;
    int64_t size = oldVolume->fragmentSize;
    int64_t base = context->bufferMap[first];
    int64_t span = context->bufferMap[last] - base + 1;
    // Gaps: target numbers of the span that no group fragment takes.
    int64_t expected = base;
    int64_t firstGap = -1, lastGap = -1;
    for (int32_t i = first; i <= last; ++i) {
        if (context->bufferMap[i] == -1) continue;
        if (context->bufferMap[i] != expected) {
            if (firstGap < 0) firstGap = expected;
            lastGap = context->bufferMap[i] - 1;
        }
        expected = context->bufferMap[i] + 1;
    }
    fat_quiet_begin();
    // Targets in the order and spacing of the fragments in the buffer: written from where they were read.
    if (firstGap < 0 && last - first + 1 == span) {
        bool ok = fat_store_fragments(newFs, oldVolume->buffer + int64_t{first} * size, base, span);
        fat_quiet_end();
        fat_release_exception();
        return ok ? span * size : 0;
    }
    bool ok = firstGap < 0 ||
              fat_load_fragments(newFs, out + (firstGap - base) * size, firstGap, lastGap - firstGap + 1);
    if (ok) {
        for (int32_t i = first; i <= last; ++i) {
            if (context->bufferMap[i] == -1) continue;
            std::memcpy(out + (context->bufferMap[i] - base) * size, oldVolume->buffer + int64_t{i} * size,
                        static_cast<size_t>(size));
        }
        ok = fat_store_fragments(newFs, out, base, span);
    }
    fat_quiet_end();
    fat_release_exception();
    return ok ? span * size : 0;
}

// Each fragment on its own; a cluster that refuses the write is marked bad and another one taken.
int fat_write_group_slow(FatResizeContext* context, int32_t first, int32_t last) {
    FatFileSystem* newFs = context->newFs;
    const FatVolume* oldVolume = context->oldFs->volume;
    for (int32_t i = first; i <= last; ++i) {
        if (context->bufferMap[i] == -1) continue;
        const uint8_t* data = oldVolume->buffer + int64_t{i} * oldVolume->fragmentSize;
        while (!fat_store_fragments(newFs, data, context->bufferMap[i], 1)) {
            int64_t cluster = fat_cluster_of_fragment(newFs, context->bufferMap[i]);
            if (!fat_table_mark_bad(newFs->volume->fat, cluster)) return 0;
            int64_t target = TakeTarget(context);
            if (target < 0) return 0;
            context->bufferMap[i] = static_cast<int32_t>(target);
        }
    }
    return 1;
}

int64_t fat_write_group(FatResizeContext* context, int32_t first, int32_t last, int* wroteAny) {
    *wroteAny = 1;
    int64_t result = fat_write_group_fast(context, first, last);
    if (result == 0) result = fat_write_group_slow(context, first, last);
    if (result == 0) return 0;
    for (int32_t i = first; i <= last; ++i)
        if (context->bufferMap[i] != -1) context->fragmentMap[context->bufferOffset + i] = context->bufferMap[i];
    return result;
}

// Allocates a target for every marked fragment of the buffer and writes them in groups whose span
// fits the transfer buffer. Bytes written (at least 1 when something was copied), 0 on failure.
int64_t fat_allocate_targets(FatResizeContext* context, int* wroteAny) {
    if (context->bufferOffset >= context->oldFs->volume->fragmentCount) return 0;
    int64_t sum = 0;
    int32_t groupStart = -1, groupEnd = -1;
    for (int32_t i = 0; i < context->bufferFragments; ++i) {
        if (context->bufferMap[i] == -1) continue;
        ++context->fragmentsCopied;
        int64_t target = TakeTarget(context);
        if (target < 0) return 0;
        context->bufferMap[i] = static_cast<int32_t>(target);
        if (groupStart < 0) {
            groupStart = groupEnd = i;
            continue;
        }
        int64_t base = context->bufferMap[groupStart];
        // A target below the group's first (the allocation went round) starts a new group too.
        if (target > context->bufferMap[groupEnd] && target - base + 1 <= context->bufferFragments) {
            groupEnd = i;
            continue;
        }
        int64_t written = fat_write_group(context, groupStart, groupEnd, wroteAny);
        if (written == 0) return 0;
        sum += written;
        groupStart = groupEnd = i;
    }
    if (groupStart >= 0) {
        int64_t written = fat_write_group(context, groupStart, groupEnd, wroteAny);
        if (written == 0) return 0;
        sum += written;
    }
    return std::max<int64_t>(sum, 1);
}

}  // namespace

void fat_timer_reset(FatTimer* timer) {
    if (!timer) return;
    int32_t now = static_cast<int32_t>(std::time(nullptr));
    timer->start = timer->now = timer->predictedEnd = now;
    timer->fraction = 0.0f;
    timer->stateName.clear();
    fat_timer_touch(timer);
}

int fat_needs_copy(const FatResizeContext* context, int64_t oldFragment) {
    const FatFileSystem* oldFs = context->oldFs;
    int64_t cluster = oldFragment / oldFs->volume->fragmentsPerCluster + 2;
    if (cluster < 2 || cluster >= oldFs->volume->clusterCount + 2) return 0;
    int flag = fat_fragment_flag(oldFs, oldFragment);
    if (flag == FAT_USAGE_DIRECTORY) return 1;
    return flag == FAT_USAGE_FILE && fat_map_static_fragment(context, oldFragment) == -1 ? 1 : 0;
}

int64_t fat_count_fragments_to_copy(const FatResizeContext* context) {
    int64_t total = 0;
    for (int64_t f = 0; f < context->oldFs->volume->fragmentCount; ++f) total += fat_needs_copy(context, f);
    return total;
}

int fat_copy_clusters(FatResizeContext* context, int64_t bytesPerSector, std::atomic<uint64_t>* stepDone,
                      std::atomic<uint64_t>* overallDone, FatTimer* timer, int* wroteAny) {
    int unusedFlag = 0;
    if (!wroteAny) wroteAny = &unusedFlag;
    *wroteAny = 0;
    if (!context) return 0;
    int64_t count = context->oldFs->volume->fragmentCount;
    for (int64_t f = 0; f < count; ++f)
        context->fragmentMap[f] = static_cast<int32_t>(fat_map_static_fragment(context, f));
    int64_t total = fat_count_fragments_to_copy(context);
    if (bytesPerSector == 0) {
        ReportEngineMessage("Byte per sector can not be 0.");
        return 0;
    }
    if (bytesPerSector % 512 != 0) {
        ReportEngineMessage("%s", UiTextOrEmpty(kUiTextInvalidBytesPerSector));
        return 0;
    }
    fat_timer_reset(timer);
    fat_timer_set_state(timer, "moving data");
    context->bufferOffset = 0;
    context->fragmentsCopied = 0;
    for (;;) {
        int64_t next = context->bufferOffset;
        while (next < count && !fat_needs_copy(context, next)) ++next;
        if (next >= count) break;
        context->bufferOffset = static_cast<int32_t>(next);
        // The copies go to clusters the old file system does not use: a stop leaves it whole.
        if (fat_resize_stop_test()) return 0;
        float fraction = total ? static_cast<float>(context->fragmentsCopied) / static_cast<float>(total) : 1.0f;
        fat_timer_update(timer, fraction);
        if (!fat_gather_fragments(context)) return 0;
        int64_t written = fat_allocate_targets(context, wroteAny);
        if (written == 0) return 0;
        uint64_t sectors = static_cast<uint64_t>(written / bytesPerSector);
        if (stepDone) *stepDone += sectors;
        if (overallDone) *overallDone += sectors;
        context->bufferOffset += context->bufferFragments;
    }
    fat_timer_update(timer, 1.0f);
    return 1;
}
