// Positioned transfers and the new identities of copied sectors.
#include "partition/exec/ChunkTransfer.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/ProcessServices.h"

namespace {

DWORD TransferAt(HANDLE handle, uint64_t offset, void* buffer, DWORD count, bool write) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD moved = 0;
    const BOOL ok = write ? WriteFile(handle, buffer, count, &moved, &at) : ReadFile(handle, buffer, count, &moved, &at);
    return ok ? moved : 0;
}

void PutLittle32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

DWORD ReadAt(HANDLE handle, uint64_t offset, void* buffer, DWORD count) {
    return TransferAt(handle, offset, buffer, count, false);
}

DWORD WriteAt(HANDLE handle, uint64_t offset, const void* buffer, DWORD count) {
    return TransferAt(handle, offset, const_cast<void*>(buffer), count, true);
}

void GiveNewVolumeSerial(uint8_t* sector) {
    GUID id{};
    CoCreateGuid(&id);
    if (std::memcmp(sector + 54, "FAT16", 5) == 0) {
        PutLittle32(sector + 39, id.Data1);
    } else if (std::memcmp(sector + 82, "FAT32", 5) == 0) {
        PutLittle32(sector + 67, id.Data1);
    } else if (std::memcmp(sector + 3, "NTFS", 4) == 0) {
        PutLittle32(sector + 72, id.Data1);
        sector[76] = static_cast<uint8_t>(id.Data2 >> 8);
        sector[77] = static_cast<uint8_t>(id.Data2);
        sector[78] = static_cast<uint8_t>(id.Data3 >> 8);
        sector[79] = static_cast<uint8_t>(id.Data3);
    }
}

void GiveNewDiskSignature(uint8_t* sectorZero) {
    GUID id{};
    CoCreateGuid(&id);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    PutLittle32(sectorZero + 440, id.Data1 - static_cast<uint32_t>(std::rand()));
}

void (*g_pfnTransferStopTest)() = nullptr;

bool TakeStopRequest() {
    if (g_pfnTransferStopTest) g_pfnTransferStopTest();
    if (!g_bStopRequested) return false;
    g_bStopRequested = 0;
    g_bJobRunning = 0;
    return true;
}
