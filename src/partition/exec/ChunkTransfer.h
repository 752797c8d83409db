// What the sector copies, the image writers and the wipes share: the 409,600-byte chunk and its
// count for a transfer, positioned whole transfers on a handle, and the new identities a copy gets
// (a volume serial in a copied boot sector, a disk signature in a copied sector 0).
#pragma once

#include <atomic>
#include <cstdint>

#include "util/BitMath.h"
#include "platform/win32/win32.h"

constexpr uint32_t kChunkBytes = 409600;  // 800 sectors of 512 bytes

// Chunks of a transfer of totalBytes: full chunks, the last one with the rest.
inline uint64_t ChunkCount(uint64_t totalBytes) { return DivRoundUp(totalBytes, kChunkBytes); }
inline uint32_t ChunkLength(uint64_t totalBytes, uint64_t index) {
    const uint64_t left = totalBytes - index * kChunkBytes;
    return left < kChunkBytes ? static_cast<uint32_t>(left) : kChunkBytes;
}
// What a chunk adds to the progress counters: 800 for a full one, its 512-byte units otherwise.
inline uint64_t ChunkProgress(uint32_t bytes) { return bytes == kChunkBytes ? 800 : bytes / 512; }
inline void AdvanceBoth(std::atomic<uint64_t>* step, std::atomic<uint64_t>* overall, uint64_t amount) {
    if (step) *step += amount;
    if (overall) *overall += amount;
}

inline bool IsUsableHandle(HANDLE handle) { return handle && handle != INVALID_HANDLE_VALUE; }

// One read or write of count bytes at a byte offset (one system call); the bytes moved, 0 when the
// transfer failed (GetLastError tells why).
DWORD ReadAt(HANDLE handle, uint64_t offset, void* buffer, DWORD count);
DWORD WriteAt(HANDLE handle, uint64_t offset, const void* buffer, DWORD count);

// The serial a copied NTFS boot sector got and where the copy keeps its backup boot sector, which
// must carry the same serial: volume checks report a backup that differs from the boot sector.
struct CopiedSerial {
    uint64_t backupOffset = 0;  // byte offset of the backup boot sector in the copy; 0: none to follow
    uint8_t oldSerial[8]{};
    uint8_t newSerial[8]{};
};
// Looks at a copied boot sector (FAT16 at byte 54, FAT32 at byte 82, NTFS at byte 3, in that
// order) and gives it a serial number from a new GUID; any other sector stays as it is.
CopiedSerial GiveNewVolumeSerial(uint8_t* bootSector);
// Gives the backup boot sector the new serial when it lies in this chunk of the copy (chunkOffset:
// the chunk's byte offset from the copy's first byte) and still carries the old one.
void CarrySerialToBackup(const CopiedSerial& serial, uint64_t chunkOffset, uint8_t* chunk, uint32_t bytes);
// Bytes 440 to 443 of a copied sector 0: the first field of a new GUID minus one pseudo-random
// number, least significant byte first.
void GiveNewDiskSignature(uint8_t* sectorZero);

// True once the user asked to stop: the request and the busy flag are cleared, as every long loop
// does before it returns without a message.
bool TakeStopRequest();
// Called at each of TakeStopRequest's tests before the request is looked at, so a test can raise a
// stop at a chosen point of a transfer; null in the program.
extern void (*g_pfnTransferStopTest)();
