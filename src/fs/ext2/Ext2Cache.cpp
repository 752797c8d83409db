// Positioned whole-block transfers and the hashed write-back block cache of the ext2 module.
#include <algorithm>
#include <cstring>
#include <new>

#include "base/HandlePosition.h"
#include "base/ProcessServices.h"
#include "fs/ext2/Ext2Engine.h"

namespace {

// Reads and writes whole blocks at byte positions and keeps recently used ones in a fixed pool of
// buffers, found through hash chains. ext2_bread and ext2_getblk hand out a buffer with one more
// reference, and the caller gives it back through ext2_brelse. Changes stay in memory, marked
// dirty, until a release with forget, a flush, a sync, an eviction or the cache's end writes them.
// A referenced buffer is not evicted, so a missing release shrinks the usable pool. Nothing here
// takes a lock, so callers must not share a cache between threads without their own.
uint32_t Hash(const Ext2BufferCache* cache, uint32_t b) {
    // Folds all four bytes into the low bits: block 0x1234 with mask 0xFF gives 0x1226 & 0xFF =
    // 0x26.
    return (b ^ (b >> 8) ^ (b >> 16) ^ (b >> 24)) & cache->hashMask;
}

// Chains are circular, so a buffer that is its own neighbour is the last one and empties the
// chain. The block number picks the chain, so it must still be the one the buffer was linked
// under.
void Unlink(Ext2Buffer* buffer) {
    Ext2BufferCache* cache = buffer->owner;
    Ext2Buffer*& first = cache->chains[Hash(cache, buffer->block)];
    if (buffer->next == buffer) {
        first = nullptr;
    } else {
        buffer->prev->next = buffer->next;
        buffer->next->prev = buffer->prev;
        if (first == buffer) first = buffer->next;
    }
    buffer->next = buffer->prev = nullptr;
}

// Drops the contents without writing them; callers holding changes must call ext2_bwrite first.
void GiveUp(Ext2Buffer* buffer) {
    if (buffer->dirty) ReportEngineMessage("deallocing() a dirty buffer! %i\n", static_cast<int>(buffer->block));
    Unlink(buffer);
    buffer->allocated = false;
    buffer->dirty = false;
    buffer->owner->allocated--;
}

Ext2Buffer* Lookup(Ext2BufferCache* cache, uint32_t block) {
    Ext2Buffer* first = cache->chains[Hash(cache, block)];
    if (!first) return nullptr;
    Ext2Buffer* buffer = first;
    do {
        if (buffer->block == block) return buffer;
        buffer = buffer->next;
    } while (buffer != first);
    return nullptr;
}

// Frees one unreferenced buffer: a clean one first, else a dirty one after writing it. False when
// every buffer is referenced or the write fails.
bool Evict(Ext2BufferCache* cache) {
    for (Ext2Buffer& head : cache->heads) {
        if (head.allocated && head.refs == 0 && !head.dirty) {
            GiveUp(&head);
            return true;
        }
    }
    // Reached only when no clean buffer is free, so a disk write is the last resort.
    for (Ext2Buffer& head : cache->heads) {
        if (head.allocated && head.refs == 0) {
            if (ext2_bwrite(&head) == 0) return false;
            GiveUp(&head);
            return true;
        }
    }
    ReportEngineMessage("Every buffer of the block cache is in use.");
    return false;
}

// Does not look for an existing buffer of the block, so callers run Lookup first; a duplicate
// would give one block two diverging copies. After an eviction the loop searches again and finds
// the freed head.
Ext2Buffer* Allocate(Ext2BufferCache* cache, uint32_t block) {
    Ext2Buffer* buffer = nullptr;
    while (!buffer) {
        auto free = std::find_if(cache->heads.begin(), cache->heads.end(),
                                 [](const Ext2Buffer& b) { return !b.allocated; });
        if (free != cache->heads.end()) {
            buffer = &*free;
        } else if (!Evict(cache)) {
            return nullptr;
        }
    }
    buffer->block = block;
    buffer->refs = 0;
    buffer->dirty = false;
    buffer->allocated = true;
    cache->allocated++;
    Ext2Buffer*& first = cache->chains[Hash(cache, block)];
    if (!first) {
        first = buffer;
        buffer->next = buffer->prev = buffer;
    } else {
        // Links the buffer in just before the first one, which is the tail of the ring.
        buffer->next = first;
        buffer->prev = first->prev;
        first->prev->next = buffer;
        first->prev = buffer;
    }
    return buffer;
}

}  // namespace

// All or nothing: a failed seek, a failed read and a short read all return 0, though a short read
// may already have changed the buffer.
int64_t ext2_read_at(HANDLE device, uint64_t position, void* buffer, uint32_t length) {
    if (!SeekTo(device, position)) return 0;
    DWORD got = 0;
    if (!ReadFile(device, buffer, length, &got, nullptr) || got != length) return 0;
    return got;
}

int64_t ext2_write_at(HANDLE device, uint64_t position, const void* data, uint32_t length) {
    if (!SeekTo(device, position)) return 0;
    DWORD put = 0;
    if (!WriteFile(device, data, length, &put, nullptr) || put != length) return 0;
    return put;
}

// The slices are sized by log2BlockSize but transfers use position.unit, so the unit must not
// exceed 1 << log2BlockSize.
Ext2BufferCache* ext2_cache_create(const Ext2Position& position, int log2BlockSize, int cacheKiB, int hashWidth,
                                   Ext2FileSystem* fs) {
    auto* cache = new (std::nothrow) Ext2BufferCache;
    if (!cache) return nullptr;
    try {
        int shift = std::max(0, log2BlockSize - 10);
        // Turns KiB into blocks: 64 KiB with 4 KiB blocks (log2 12) shifts by 2 and gives 16
        // buffers. At least one is kept, which lastUsed relies on.
        cache->count = std::max(1, std::max(0, cacheKiB) >> shift);
        int width = std::clamp(hashWidth, 0, 16);
        cache->hashMask = (1u << width) - 1;
        cache->position = position;
        cache->fs = fs;
        // Chains and lastUsed point into this vector, so it must not be resized later.
        cache->heads.resize(cache->count);
        cache->chains.assign(size_t{1} << width, nullptr);
        cache->memory.assign(static_cast<size_t>(cache->count) << log2BlockSize, 0);
    } catch (const std::bad_alloc&) {
        delete cache;
        return nullptr;
    }
    for (int i = 0; i < cache->count; i++) {
        cache->heads[i].data = cache->memory.data() + (static_cast<size_t>(i) << log2BlockSize);
        cache->heads[i].owner = cache;
    }
    cache->lastUsed = &cache->heads[0];
    return cache;
}

void ext2_cache_destroy(Ext2BufferCache* cache) {
    if (!cache) return;
    ext2_sync_cache(cache);
    delete cache;
}

Ext2Buffer* ext2_bread(Ext2BufferCache* cache, uint32_t block) {
    Ext2Buffer* last = cache->lastUsed;
    // GiveUp leaves lastUsed pointing at the freed buffer, so the allocated test is needed besides
    // the block number.
    if (last->allocated && last->block == block) {
        last->refs++;
        return last;
    }
    if (Ext2Buffer* found = Lookup(cache, block)) {
        cache->lastUsed = found;
        found->refs++;
        return found;
    }
    Ext2Buffer* buffer = Allocate(cache, block);
    if (!buffer) return nullptr;
    cache->lastUsed = buffer;
    buffer->refs = 1;
    const Ext2Position& position = cache->position;
    if (ext2_read_at(position.device, ext2_block_position(position.base, position.unit, block), buffer->data,
                     position.unit) == 0) {
        // Takes the buffer out of its chain, or a later lookup would return the unread contents as
        // the block.
        buffer->refs = 0;
        GiveUp(buffer);
        return nullptr;
    }
    return buffer;
}

// For blocks about to be overwritten in full: nothing is read from disk, and even a cached copy is
// zeroed and marked dirty.
Ext2Buffer* ext2_getblk(Ext2BufferCache* cache, uint32_t block) {
    Ext2Buffer* buffer = Lookup(cache, block);
    if (buffer) {
        buffer->refs++;
    } else {
        buffer = Allocate(cache, block);
        if (!buffer) return nullptr;
        buffer->refs = 1;
    }
    cache->lastUsed = buffer;
    std::memset(buffer->data, 0, cache->position.unit);
    buffer->dirty = true;
    return buffer;
}

int ext2_brelse(Ext2Buffer* buffer, bool forget) {
    if (!buffer) return 0;
    if (buffer->refs > 0) buffer->refs--;
    // Without forget, an unreferenced buffer stays cached, dirty or not, for reuse. If the write
    // fails it also stays, still dirty, and the result is 0.
    if (buffer->refs == 0 && forget) {
        if (buffer->dirty && ext2_bwrite(buffer) == 0) return 0;
        GiveUp(buffer);
    }
    return 1;
}

// Stops at the first buffer in use or failed write; those before it are already written and
// dropped.
int ext2_bflush(Ext2BufferCache* cache, uint32_t first, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        Ext2Buffer* buffer = Lookup(cache, first + i);
        if (!buffer) continue;
        if (buffer->refs != 0) {
            ReportEngineMessage("Attempt to flush a buffer that's in use! [%i,%i]", static_cast<int>(buffer->block),
                                buffer->refs);
            return 0;
        }
        if (buffer->dirty && ext2_bwrite(buffer) == 0) return 0;
        GiveUp(buffer);
    }
    return 1;
}

// Writes dirty buffers, referenced ones too, and keeps them cached.
int ext2_sync_cache(Ext2BufferCache* cache) {
    for (Ext2Buffer& head : cache->heads)
        if (head.allocated && head.dirty && ext2_bwrite(&head) == 0) return 0;
    return 1;
}

int64_t ext2_bwrite(Ext2Buffer* buffer) {
    if (!buffer->allocated) {
        ReportEngineMessage("Attempt to write unallocated buffer.");
        return 0;
    }
    const Ext2Position& position = buffer->owner->position;
    const uint64_t at = ext2_block_position(position.base, position.unit, buffer->block);
    int64_t put = ext2_write_at(position.device, at, buffer->data, position.unit);
    // A failed write leaves the mark set, so a later sync or eviction tries again.
    if (put != 0) buffer->dirty = false;
    return put;
}
