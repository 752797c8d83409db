// Positioned transfers and the new identities of copied sectors.
#include "partition/exec/ChunkTransfer.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "util/BitMath.h"
#include "util/ByteOrder.h"
#include "base/ProcessServices.h"
#include "base/StopRequest.h"

namespace {

// The OVERLAPPED carries the position, so no separate seek is needed: offset 0x100000200 splits
// into Offset 0x200 and OffsetHigh 1. The handle must be opened for synchronous use, since a
// pending transfer would count as failed. A failure gives 0, and callers must compare the result
// with `count` to notice a short transfer.
DWORD TransferAt(HANDLE handle, uint64_t offset, void* buffer, DWORD count, bool write) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD moved = 0;
    const BOOL ok = write ? WriteFile(handle, buffer, count, &moved, &at) : ReadFile(handle, buffer, count, &moved, &at);
    return ok ? moved : 0;
}

}  // namespace

DWORD ReadAt(HANDLE handle, uint64_t offset, void* buffer, DWORD count) {
    return TransferAt(handle, offset, buffer, count, false);
}

DWORD WriteAt(HANDLE handle, uint64_t offset, const void* buffer, DWORD count) {
    return TransferAt(handle, offset, const_cast<void*>(buffer), count, true);
}

namespace {

constexpr size_t kNtfsSerialAt = 72, kNtfsSerialBytes = 8;

// Where an NTFS volume keeps its backup boot sector: the sector just past the sectors its boot
// sector counts. 0 when the boot sector's sizes are not an NTFS volume's.
uint64_t NtfsBackupOffset(const uint8_t* sector) {
    const uint32_t bytesPerSector = sector[11] | sector[12] << 8;
    uint64_t totalSectors = 0;
    for (int i = 7; i >= 0; --i) totalSectors = totalSectors << 8 | sector[40 + i];
    const bool sizeKnown = bytesPerSector >= 256 && bytesPerSector <= 4096 && IsPowerOfTwo(bytesPerSector);
    // The limit keeps the product within 64 bits: below 2^48 sectors of at most 4096 bytes stay
    // under 2^60. For example, 204799 sectors of 512 bytes put the backup at 104857088.
    if (!sizeKnown || totalSectors == 0 || totalSectors >= (1ull << 48)) return 0;
    return totalSectors * bytesPerSector;
}

}  // namespace

// Changes the serial in place, at the offset that belongs to the file system named in the sector;
// a sector matching none of the three stays as it is. For NTFS the old serial is saved before it
// is overwritten, because CarrySerialToBackup later recognises the backup by it.
CopiedSerial GiveNewVolumeSerial(uint8_t* sector) {
    GUID id{};
    CoCreateGuid(&id);
    CopiedSerial copied;
    if (std::memcmp(sector + 54, "FAT16", 5) == 0) {
        le::Put32(sector + 39, id.Data1);
    } else if (std::memcmp(sector + 82, "FAT32", 5) == 0) {
        le::Put32(sector + 67, id.Data1);
    } else if (std::memcmp(sector + 3, "NTFS", 4) == 0) {
        std::memcpy(copied.oldSerial, sector + kNtfsSerialAt, kNtfsSerialBytes);
        le::Put32(sector + 72, id.Data1);
        sector[76] = static_cast<uint8_t>(id.Data2 >> 8);
        sector[77] = static_cast<uint8_t>(id.Data2);
        sector[78] = static_cast<uint8_t>(id.Data3 >> 8);
        sector[79] = static_cast<uint8_t>(id.Data3);
        std::memcpy(copied.newSerial, sector + kNtfsSerialAt, kNtfsSerialBytes);
        copied.backupOffset = NtfsBackupOffset(sector);
    }
    return copied;
}

void CarrySerialToBackup(const CopiedSerial& serial, uint64_t chunkOffset, uint8_t* chunk, uint32_t bytes) {
    // The order matters: the unsigned subtraction would wrap if the backup lay before the chunk.
    // Both offsets must count from the volume's start, and the chunk must hold the backup's first
    // 80 bytes.
    if (serial.backupOffset == 0 || serial.backupOffset < chunkOffset ||
        serial.backupOffset - chunkOffset + kNtfsSerialAt + kNtfsSerialBytes > bytes)
        return;
    uint8_t* backup = chunk + (serial.backupOffset - chunkOffset);
    // Other data at that place, or a boot sector with a different serial, is left untouched.
    if (std::memcmp(backup + 3, "NTFS", 4) != 0 || std::memcmp(backup + kNtfsSerialAt, serial.oldSerial, kNtfsSerialBytes) != 0)
        return;
    std::memcpy(backup + kNtfsSerialAt, serial.newSerial, kNtfsSerialBytes);
}

// Replaces the four signature bytes at 440 of the MBR, as Windows does not keep two disks with
// equal signatures online together. The subtraction may wrap, which is harmless for an unsigned
// value.
void GiveNewDiskSignature(uint8_t* sectorZero) {
    GUID id{};
    CoCreateGuid(&id);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    le::Put32(sectorZero + 440, id.Data1 - static_cast<uint32_t>(std::rand()));
}

void (*g_pfnTransferStopTest)() = nullptr;

bool TakeStopRequest() {
    // The optional hook runs first, so a stop it raises is seen by this same call.
    if (g_pfnTransferStopTest) g_pfnTransferStopTest();
    return ConsumeStopRequest();
}
