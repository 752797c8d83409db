// Small helpers of the write-free format: they work in memory and reach no disk.
#include <cstdlib>

#include "fs/dryrun/ntfs/NtfsToolDry.h"
#include "fs/ntfs/NtfsEngine.h"

void CNtfsToolDry::GenerateGuid(uint8_t* guid) {
    if (!guid) return;
    for (int i = 0; i < 16; ++i) guid[i] = static_cast<uint8_t>(std::rand() & 0xFF);
    guid[7] = static_cast<uint8_t>((guid[7] & 0x0F) | 0x40);  // version 4: random
    guid[8] = static_cast<uint8_t>((guid[8] & 0x3F) | 0x80);  // variant: binary 10
}

void* CNtfsToolDry::AllocZeroed(int64_t bytes) {
    return bytes > 0 ? ntfs_calloc(static_cast<size_t>(bytes)) : nullptr;
}

void CNtfsToolDry::FreeUnicodeName(uint16_t* name, int length) {
    // Only a converted name has a length and a first unit; the shared empty name and the unnamed
    // marker belong to others.
    if (length > 0 && name && name[0] != 0 && name != NTFS_EMPTY_NAME) ntfs_free(name);
}
