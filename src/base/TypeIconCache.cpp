/*
 * Finds icon indices by linear search in a flat byte cache that fills front to back, so the first
 * empty key ends the search. Clearing zeroes the keys, which frees every slot.
 */
#include "base/TypeIconCache.h"

#include <cstring>
#include <strings.h>

uint8_t* g_pExplorerBuffer = nullptr;

void ClearTypeIconCache(uint8_t* cache) {
    if (cache) std::memset(cache, 0, kTypeIconCacheBytes);
}

int TypeIconIndex(uint8_t* cache, const std::string& key, const std::function<int()>& addIcon) {
    const bool cacheable = cache && !key.empty() && key.size() <= kTypeIconKeyLength;
    uint8_t* free = nullptr;
    for (size_t i = 0; cacheable && i < kTypeIconSlots; ++i) {
        uint8_t* slot = cache + i * kTypeIconSlotBytes;
        const char* stored = reinterpret_cast<const char*>(slot + 4);
        if (!stored[0]) {
            free = slot;
            break;
        }
        // Eight characters take in the terminator, so "doc" does not match "docx".
        if (strncasecmp(stored, key.c_str(), kTypeIconKeyLength + 1) == 0) {
            int32_t image;
            std::memcpy(&image, slot, 4);
            return image;
        }
    }
    const int image = addIcon();
    // A missing icon is not stored, so the next call asks addIcon again.
    if (image < 0) return 0;
    if (free) {
        const int32_t stored = image;
        std::memcpy(free, &stored, 4);
        std::memcpy(free + 4, key.c_str(), key.size() + 1);
    }
    return image;
}
