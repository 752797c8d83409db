// The engine object of the ext2 module and its cache settings.
#include "fs/ext2/Ext2Engine.h"

namespace {
// Enough buffers for the bitmaps, inode blocks and directory blocks an operation holds at once, with
// room to keep a group's metadata cached.
constexpr int kCacheKiB = 256;
constexpr int kHashWidth = 8;
}  // namespace

CExt2Engine::CExt2Engine() {
    for (int i = 0; i < 8; i++) bitMasks[i] = static_cast<uint8_t>(1u << i);
    ResetCacheSettings();
}

void CExt2Engine::ResetCacheSettings() {
    cacheSizeKiB = kCacheKiB;
    hashWidth = kHashWidth;
}
