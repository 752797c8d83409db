// The FAT engine's device layer: every disk read and write of the engine passes through here, as
// whole sectors at absolute byte positions of the caller's disk handle. In write-free mode a write
// is checked exactly as a real one and answered as written, and nothing reaches the disk: the run's
// later reads see it from the write overlay.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cinttypes>
#include <cstring>
#include <memory>

#include "util/BitMath.h"
#include "util/PageBuffer.h"
#include "base/HandlePosition.h"
#include "base/ProcessServices.h"
#include "fs/fat/FatLib.h"
#include "platform/win32/write_overlay.h"

namespace {

constexpr int64_t kMaxChunkBytes = 40960;
// One ReadFile/WriteFile call moves at most this much; larger transfers run as several calls.
constexpr int64_t kMaxCallBytes = 64LL * 1024 * 1024;

// The device layer's write-free switch, per thread: a write-free run never changes another's disk.
thread_local bool g_fatWriteFree = false;
// Write calls that reached a disk handle, so a write-free run can show that none did.
std::atomic<uint64_t> g_fatDiskWrites{0};

bool IsSectorSize(int64_t sectorSize) { return sectorSize > 0 && sectorSize % 512 == 0; }

// Sector and count whose byte position and length fit in 64 bits.
bool SpanFits(int64_t sector, int64_t count, int64_t sectorSize) {
    return sector <= INT64_MAX / sectorSize && count <= INT64_MAX / sectorSize &&
           sector * sectorSize <= INT64_MAX - count * sectorSize;
}

// Reads up to length bytes in calls of at most kMaxCallBytes; stops at the first short call.
int64_t ReadSpan(HANDLE disk, int64_t position, uint8_t* buffer, int64_t length) {
    if (!SeekTo(disk, position)) return 0;
    int64_t done = 0;
    while (done < length) {
        DWORD want = static_cast<DWORD>(std::min(length - done, kMaxCallBytes));
        DWORD got = 0;
        if (!ReadFile(disk, buffer + done, want, &got, nullptr)) break;
        done += got;
        if (got < want) break;
    }
    // A write-free run reads back what it wrote earlier.
    return MergeWrittenBytes(disk, position, buffer, done) ? done : 0;
}

int64_t WriteSpan(HANDLE disk, int64_t position, const uint8_t* data, int64_t length) {
    if (!SeekTo(disk, position)) return 0;
    int64_t done = 0;
    while (done < length) {
        DWORD want = static_cast<DWORD>(std::min(length - done, kMaxCallBytes));
        DWORD put = 0;
        g_fatDiskWrites.fetch_add(1, std::memory_order_relaxed);
        if (!WriteFile(disk, data + done, want, &put, nullptr)) break;
        done += put;
        if (put < want) break;
    }
    return done;
}

void ReportReadFailure(DWORD windowsError) {
    if (windowsError == ERROR_FILE_INVALID)
        ReportEngineMessage("The volume for a file has been externally altered so that the opened file is no longer valid.");
    else if (windowsError == ERROR_SHARING_VIOLATION)
        ReportEngineMessage("The process cannot access the file because it is being used by another process.");
    else
        ReportEngineMessage("Read sector error.");
}

// First and last disk sector of a transfer, or false when it leaves the region.
bool TransferInRegion(const FatRegion* region, int64_t first, int64_t count, const char* verb) {
    int64_t diskSector = region->start + first;
    if (count == 0) return true;
    if (diskSector + count - 1 > region->end) {
        const char* name = region->device ? region->device->name : "";
        ReportEngineMessage("Attempt to %s sectors %" PRId64 "-%" PRId64 " outside of partition on %s", verb, first,
                            first + count - 1, name);
        return false;
    }
    return true;
}

}  // namespace

int64_t fat_device_read_chunked(HANDLE disk, int64_t position, void* buffer, int64_t length, DWORD* windowsError,
                                int64_t chunkSize) {
    if (chunkSize <= 0 || chunkSize % 512 != 0 || chunkSize > kMaxChunkBytes) return 0;
    if (!buffer || length < 0) return 0;
    int64_t chunks = static_cast<int64_t>(DivRoundUp(length, chunkSize));
    int64_t total = 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (int64_t i = 0; i < chunks; ++i) {
        int64_t piece = std::min(chunkSize, length - i * chunkSize);
        SetLastError(0);
        int64_t got = ReadSpan(disk, position + i * chunkSize, bytes + i * chunkSize, piece);
        if (got == 0) {
            if (windowsError) *windowsError = GetLastError();
            return 0;
        }
        total += got;
    }
    return total;
}

int64_t fat_device_write_chunked(HANDLE disk, int64_t position, const void* data, int64_t length,
                                 int64_t chunkSize) {
    if (chunkSize <= 0 || chunkSize % 512 != 0 || chunkSize > kMaxChunkBytes) return 0;
    if (!data || length < 0 || length > INT64_MAX - chunkSize) return 0;
    int64_t chunks = static_cast<int64_t>(DivRoundUp(length, chunkSize));
    // Write-free: kept for the run's later reads; every chunk is answered as written in full.
    if (g_fatWriteFree) return KeepWrittenBytes(disk, position, data, length) ? chunks * chunkSize : 0;
    int64_t total = 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (int64_t i = 0; i < chunks; ++i) {
        int64_t piece = std::min(chunkSize, length - i * chunkSize);
        int64_t put = WriteSpan(disk, position + i * chunkSize, bytes + i * chunkSize, piece);
        if (put == 0) return 0;
        total += put;
    }
    return total;
}

int64_t fat_device_read(const FatDevice* device, void* buffer, int64_t sector, int64_t count, int64_t sectorSize) {
    if (!device || !buffer || !IsSectorSize(sectorSize) || sector < 0 || count < 0) return 0;
    if (!SpanFits(sector, count, sectorSize)) return 0;
    int64_t position = sector * sectorSize;
    int64_t length = count * sectorSize;
    SetLastError(0);
    int64_t got = ReadSpan(device->diskHandle, position, static_cast<uint8_t*>(buffer), length);
    if (got > 0) return got;
    DWORD windowsError = 0;
    got = fat_device_read_chunked(device->diskHandle, position, buffer, length, &windowsError, sectorSize);
    if (got > 0) return got;
    ReportReadFailure(windowsError);
    return 0;
}

int64_t fat_device_write(const FatDevice* device, const void* data, int64_t sector, int64_t count,
                         int64_t sectorSize) {
    if (!device || !data || !IsSectorSize(sectorSize) || sector < 0 || count < 0) return 0;
    if (!SpanFits(sector, count, sectorSize)) return 0;
    int64_t position = sector * sectorSize;
    int64_t length = count * sectorSize;
    g_dwLastError = 0;
    // Write-free: kept for the run's later reads and answered as a write that went through whole
    // (a count of 0 gets 0, as it does when written).
    if (g_fatWriteFree) return KeepWrittenBytes(device->diskHandle, position, data, length) ? length : 0;
    int64_t put = WriteSpan(device->diskHandle, position, static_cast<const uint8_t*>(data), length);
    if (put > 0) return put;
    g_dwLastError = GetLastError();
    return fat_device_write_chunked(device->diskHandle, position, data, length, sectorSize);
}

int64_t fat_read_sectors_counted(const FatRegion* region, void* buffer, int64_t first, int64_t count) {
    if (!region || !buffer || first < 0 || count < 0) return 0;
    if (!TransferInRegion(region, first, count, "read")) return 0;
    if (!region->device) return 0;
    return std::max<int64_t>(
        0, fat_device_read(region->device, buffer, region->start + first, count, region->device->bytesPerSector));
}

int fat_read_sectors(const FatRegion* region, void* buffer, int64_t first, int64_t count) {
    return fat_read_sectors_counted(region, buffer, first, count) > 0 ? 1 : 0;
}

int64_t fat_write_sectors(const FatRegion* region, const void* buffer, int64_t first, int64_t count) {
    if (!region || !buffer || first < 0 || count < 0) return 0;
    if (!TransferInRegion(region, first, count, "write")) return 0;
    if (!region->device) return 0;
    return fat_device_write(region->device, buffer, region->start + first, count, region->device->bytesPerSector);
}

int fat_sync(const FatRegion* region) { return region ? 1 : 0; }

void fat_set_write_free(bool on) {
    if (on && !g_fatWriteFree) HoldWriteOverlay();
    if (!on && g_fatWriteFree) ReleaseWriteOverlay();
    g_fatWriteFree = on;
}
bool fat_write_free() { return g_fatWriteFree; }
uint64_t fat_disk_write_count() { return g_fatDiskWrites.load(std::memory_order_relaxed); }

// Bytes the read did not deliver read as zero; only those are zeroed, the rest is read over at once.
int64_t fat_handle_read_bytes(HANDLE disk, int64_t position, void* buffer, int64_t length, int64_t sectorSize) {
    if (!buffer || length <= 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t got = 0;
    if (fat_usable_handle(disk) && IsSectorSize(sectorSize) && position >= 0 && position % sectorSize == 0) {
        int64_t whole = RoundUp(length, sectorSize);
        if (whole == length) {
            got = ReadSpan(disk, position, out, length);
        } else {
            PageBuffer sectors(static_cast<size_t>(whole));
            got = std::min(ReadSpan(disk, position, sectors.data(), whole), length);
            std::memcpy(out, sectors.data(), static_cast<size_t>(got));
        }
    }
    std::memset(out + got, 0, static_cast<size_t>(length - got));
    return got;
}
