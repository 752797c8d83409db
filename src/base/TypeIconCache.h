// The cache that maps a file type (its extension) to the index of its icon in the explorer list's
// image list: 2,048 slots of 12 bytes (image index, then the key of at most 7 characters and a
// zero); a slot whose key is empty is free. The main frame allocates it as g_pExplorerBuffer and
// the explorer zeroes it whenever it opens, as the indices belong to that dialog's image list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

constexpr size_t kTypeIconSlots = 2048;
constexpr size_t kTypeIconSlotBytes = 12;
constexpr size_t kTypeIconCacheBytes = kTypeIconSlots * kTypeIconSlotBytes;
constexpr size_t kTypeIconKeyLength = 7;

extern uint8_t* g_pExplorerBuffer;

void ClearTypeIconCache(uint8_t* cache);
// The image of `key`: a slot whose whole key equals it (ignoring case) gives its image; otherwise
// addIcon adds the icon and gives its index (-1: no icon, the answer is 0), which a free slot then
// keeps. A key too long for a slot, or a full cache, adds the icon without keeping it.
int TypeIconIndex(uint8_t* cache, const std::string& key, const std::function<int()>& addIcon);
