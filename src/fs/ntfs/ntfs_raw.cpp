// The lowest layer of the NTFS engine: byte transfers at a volume position on the caller's disk
// handle, the update-sequence check after a record is read, and the engine's allocation helpers.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/BitMath.h"
#include "util/PageBuffer.h"
#include "base/HandlePosition.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsEngine.h"
#include "ondisk/NtfsBootSector.h"
#include "ondisk/NtfsFixups.h"
#include "ondisk/NtfsRunlist.h"
#include "platform/win32/write_overlay.h"

int32_t ntfs_error_code = 0;
int64_t ntfs_bitmap_clusters = 0;

namespace {

// The device layer's write-free switch, per thread: a write-free run never changes another's disk.
thread_local bool g_ntfsWriteFree = false;
// The write-free job's flag that a stop honoured in write-free mode clears.
thread_local std::atomic<uint8_t>* g_writeFreeStopFlag = nullptr;
// Write calls that reached a disk handle, so a write-free run can show that none did.
std::atomic<uint64_t> g_ntfsDiskWrites{0};

// A count rounded up to whole sectors; a count too large to round comes back negative, never
// through a signed overflow.
int64_t RoundToSectors(int64_t count) {
    return static_cast<int64_t>((static_cast<uint64_t>(count) + kRawSectorBytes - 1) & ~static_cast<uint64_t>(kRawSectorBytes - 1));
}

// One read call; the number of bytes it moved (0 on failure).
int64_t ReadOnce(HANDLE disk, int64_t absolute, void* buffer, int64_t count) {
    if (count > 0x7FFFFE00) return 0;
    if (!SeekTo(disk, absolute)) return 0;
    DWORD got = 0;
    if (!ReadFile(disk, buffer, static_cast<DWORD>(count), &got, nullptr)) return 0;
    // A write-free run reads back what it wrote earlier.
    if (!MergeWrittenBytes(disk, absolute, buffer, got)) return 0;
    return got;
}

// Devices with sectors larger than 512 bytes refuse transfers that are not aligned to their own
// sectors: read whole device sectors and hand back the bytes asked for.
int64_t ReadThroughDeviceSectors(HANDLE disk, int64_t absolute, void* buffer, int64_t count) {
    DISK_GEOMETRY geometry{};
    DWORD returned = 0;
    if (!DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof(geometry), &returned,
                         nullptr))
        return 0;
    const int64_t sector = geometry.BytesPerSector;
    if (sector <= kRawSectorBytes || !IsPowerOfTwo(sector) || sector > 65536) return 0;
    // Whole sectors go straight into the caller's buffer; only a sector cut by either end of the
    // range passes through a bounce sector, of which only the bytes the read delivered are used.
    auto* out = static_cast<uint8_t*>(buffer);
    // Sectors of up to 4 KiB, all that disks have, bounce on the stack; a larger one on the heap.
    uint8_t onStack[4096];
    PageBuffer onHeap;
    uint8_t* bounce = onStack;
    if (sector > static_cast<int64_t>(sizeof onStack)) {
        onHeap = PageBuffer::Zeroed(static_cast<size_t>(sector));
        bounce = onHeap.data();
    }
    int64_t done = 0;
    while (done < count) {
        const int64_t at = absolute + done;
        const int64_t inSector = at & (sector - 1);
        const int64_t left = count - done;
        if (inSector == 0 && left >= sector) {
            const int64_t whole = left & ~(sector - 1);
            const int64_t got = ReadOnce(disk, at, out + done, whole);
            done += got;
            if (got < whole) break;
            continue;
        }
        const int64_t usable = ReadOnce(disk, at - inSector, bounce, sector) - inSector;
        if (usable <= 0) break;
        const int64_t take = std::min(left, usable);
        std::memcpy(out + done, bounce + inSector, static_cast<size_t>(take));
        done += take;
        if (usable < sector - inSector) break;
    }
    return done;
}


// Sector size the device reports, 512 when it reports none.
int64_t ReportedSectorSize(HANDLE disk) {
    DISK_GEOMETRY geometry{};
    DWORD returned = 0;
    if (!DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof(geometry), &returned,
                         nullptr))
        return kRawSectorBytes;
    int64_t sector = geometry.BytesPerSector;
    return sector >= kRawSectorBytes && IsPowerOfTwo(sector) && sector <= 65536 ? sector : kRawSectorBytes;
}

// One write call at an absolute position; false unless all of it was written.
bool WriteOnce(HANDLE disk, int64_t absolute, const void* data, int64_t count) {
    if (count > 0x7FFFFE00 || !SeekTo(disk, absolute)) return false;
    g_ntfsDiskWrites.fetch_add(1, std::memory_order_relaxed);
    DWORD wrote = 0;
    return WriteFile(disk, data, static_cast<DWORD>(count), &wrote, nullptr) && wrote == count;
}

// Writes [absolute, absolute + count) in units of `unit` bytes; partly covered units are read and
// patched first. Returns the bytes of data written from the start.
int64_t WriteInUnits(HANDLE disk, int64_t absolute, int64_t count, const uint8_t* data, int64_t unit) {
    int64_t done = 0;
    PageBuffer bounce;
    while (done < count) {
        const int64_t at = absolute + done;
        const int64_t inUnit = at % unit;
        const int64_t left = count - done;
        if (inUnit == 0 && left >= unit) {
            const int64_t whole = std::min<int64_t>(left - left % unit, int64_t{64} << 20);
            if (!WriteOnce(disk, at, data + done, whole)) return done;
            done += whole;
            continue;
        }
        if (bounce.size() < static_cast<size_t>(unit)) bounce = PageBuffer::Zeroed(static_cast<size_t>(unit));
        if (ReadOnce(disk, at - inUnit, bounce.data(), unit) != unit) return done;
        const int64_t take = std::min(left, unit - inUnit);
        std::memcpy(bounce.data() + inUnit, data + done, static_cast<size_t>(take));
        if (!WriteOnce(disk, at - inUnit, bounce.data(), unit)) return done;
        done += take;
    }
    return done;
}

}  // namespace

uint16_t ntfs_swap16(uint16_t v) { return static_cast<uint16_t>(v << 8 | v >> 8); }
uint32_t ntfs_swap32(uint32_t v) { return __builtin_bswap32(v); }
uint64_t ntfs_swap64(uint64_t v) { return __builtin_bswap64(v); }
uint16_t ntfs_swap16_at(const void* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return ntfs_swap16(v);
}
uint32_t ntfs_swap32_at(const void* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return ntfs_swap32(v);
}
uint64_t ntfs_swap64_at(const void* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return ntfs_swap64(v);
}

namespace {
// Off while the explorer browses on the user-interface thread: its reads are no job, and a stop
// request there is meant for a worker.
thread_local bool g_cancelPointsOff = false;
}  // namespace

bool ntfs_set_cancel_points(bool on) {
    const bool wereOn = !g_cancelPointsOff;
    g_cancelPointsOff = !on;
    return wereOn;
}

bool ntfs_cancel_requested() {
    // A plain load first: the move asks once per cluster, and a stop is rare.
    if (g_cancelPointsOff || !g_bStopRequested.load(std::memory_order_relaxed) || !g_bStopRequested.exchange(0))
        return false;
    g_bJobRunning = 0;
    if (g_ntfsWriteFree && g_writeFreeStopFlag) *g_writeFreeStopFlag = 0;
    return true;
}

namespace {
void (*g_driverStopProbe)() = nullptr;
}  // namespace

bool ntfs_driver_stop_test() {
    if (g_driverStopProbe) g_driverStopProbe();
    return ntfs_cancel_requested();
}
void ntfs_set_driver_stop_probe(void (*probe)()) { g_driverStopProbe = probe; }

namespace {
std::atomic<void (*)(uint32_t)> g_progressPause{nullptr};
}  // namespace

void ntfs_progress_pause(uint32_t milliseconds) {
    if (void (*pause)(uint32_t) = g_progressPause.load()) pause(milliseconds);
    else Sleep(milliseconds);
}
void ntfs_set_progress_pause(void (*pause)(uint32_t milliseconds)) { g_progressPause = pause; }

void ntfs_progress_tick(int units) {
    for (int i = 0; i < units; ++i) {
        ++g_u64StepDone;
        ++g_u64OverallDone;
        ntfs_progress_pause(20);
    }
}

void* ntfs_malloc(size_t size) { return std::malloc(size ? size : 1); }
void* ntfs_calloc(size_t size) { return std::calloc(1, size ? size : 1); }

// A release is never a cancel point: skipping it would only leak the block.
void ntfs_free(void* block) { std::free(block); }

uint32_t ntfs_read_raw_by_sectors(HANDLE disk, int64_t pos, void* buffer, int64_t count, uint32_t* windowsError) {
    if (windowsError) *windowsError = 0;
    // A negative count reads nothing; it must not round up to a sector written into the buffer.
    if (count < 0) return 0;
    const auto sectors = static_cast<int64_t>(DivRoundUp(count, kRawSectorBytes));
    int64_t total = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    for (int64_t j = 0; j < sectors; ++j) {
        SeekTo(disk, pos + kRawSectorBytes * j);
        DWORD got = 0;
        if (!ReadFile(disk, out + kRawSectorBytes * j, kRawSectorBytes, &got, nullptr) || got == 0 ||
            !MergeWrittenBytes(disk, pos + kRawSectorBytes * j, out + kRawSectorBytes * j, got)) {
            if (windowsError) *windowsError = GetLastError();
            return 0;
        }
        total += got;
    }
    return static_cast<uint32_t>(total);
}

uint32_t ntfs_write_raw_by_sectors(HANDLE disk, int64_t pos, const void* data, int64_t count) {
    if (!data || count < 0 || pos < 0) return 0;
    // Write-free: the bytes are kept for the run's later reads; one sector's answer, whatever the
    // count, as the write-free sector writer gives.
    if (g_ntfsWriteFree) return KeepWrittenBytes(disk, pos, data, count) ? static_cast<uint32_t>(kRawSectorBytes) : 0;
    const auto sectors = static_cast<int64_t>(DivRoundUp(count, kRawSectorBytes));
    uint8_t staging[kRawSectorBytes];
    const auto* in = static_cast<const uint8_t*>(data);
    for (int64_t j = 0; j < sectors; ++j) {
        int64_t piece = std::min(kRawSectorBytes, count - kRawSectorBytes * j);
        // A last partial sector keeps the disk's bytes past the data, never the caller's memory.
        if (piece < kRawSectorBytes && ReadOnce(disk, pos + kRawSectorBytes * j, staging, kRawSectorBytes) != kRawSectorBytes) return 0;
        std::memcpy(staging, in + kRawSectorBytes * j, static_cast<size_t>(piece));
        SeekTo(disk, pos + kRawSectorBytes * j);
        g_ntfsDiskWrites.fetch_add(1, std::memory_order_relaxed);
        DWORD wrote = 0;
        if (!WriteFile(disk, staging, kRawSectorBytes, &wrote, nullptr) || wrote == 0) {
            g_dwLastError = GetLastError();
            return 0;
        }
    }
    // Whole sectors were written: the count rounded up to them (ntfs_write_raw asks only for those).
    return static_cast<uint32_t>(sectors * kRawSectorBytes);
}

namespace {

// One read at an absolute disk position (the partition offset already added), with its fallbacks,
// reporting nothing: the bytes read, or 0 with the Windows error code of the last attempt.
int64_t ReadAtAbsolute(HANDLE disk, int64_t absolute, int64_t count, void* buffer, uint32_t* windowsError) {
    SetLastError(0);
    int64_t got = ReadOnce(disk, absolute, buffer, count);
    if (got > 0) return got;
    if (GetLastError() == ERROR_INVALID_PARAMETER) {
        got = ReadThroughDeviceSectors(disk, absolute, buffer, count);
        if (got > 0) return got;
    }
    return ntfs_read_raw_by_sectors(disk, absolute, buffer, count, windowsError);
}

}  // namespace

void ntfs_report_read_failure(uint32_t windowsError) {
    switch (windowsError) {
    case 1006:
        ReportEngineMessage("The volume for a file has been externally altered so that the opened file is no longer valid.");
        break;
    case 32:
        ReportEngineMessage("The process cannot access the file because it is being used by another process.");
        break;
    case 21:
        ReportEngineMessage("Read MFT sector error.Device is not ready.");
        break;
    default:
        ReportEngineMessage("Read MFT sector error.");
        break;
    }
}

void ntfs_report_data_read_failure(uint32_t windowsError) {
    switch (windowsError) {
    case 1006:
    case 32:
        ntfs_report_read_failure(windowsError);
        break;
    default:
        ReportEngineMessage("Read sector error.");
        break;
    }
}

int64_t ntfs_read_raw_unreported(HANDLE disk, int64_t pos, int64_t count, void* buffer, int64_t partitionOffset,
                                 uint32_t* windowsError) {
    uint32_t ignored = 0;
    if (!windowsError) windowsError = &ignored;
    *windowsError = 0;
    count = RoundToSectors(count);
    if (!buffer || count < 0 || pos < 0) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    if (count == 0) return 0;
    const int64_t got = ReadAtAbsolute(disk, pos + partitionOffset, count, buffer, windowsError);
    return got > 0 ? got : 0;
}

int64_t ntfs_read_raw(HANDLE disk, int64_t pos, int64_t count, void* buffer, int64_t partitionOffset) {
    uint32_t windowsError = 0;
    const int64_t got = ntfs_read_raw_unreported(disk, pos, count, buffer, partitionOffset, &windowsError);
    if (got == 0 && count > 0) ntfs_report_read_failure(windowsError);
    return got;
}

void ntfs_set_write_free(bool on, std::atomic<uint8_t>* stopFlag) {
    if (on && !g_ntfsWriteFree) HoldWriteOverlay();
    if (!on && g_ntfsWriteFree) ReleaseWriteOverlay();
    g_ntfsWriteFree = on;
    g_writeFreeStopFlag = on ? stopFlag : nullptr;
}
bool ntfs_write_free() { return g_ntfsWriteFree; }
std::atomic<uint8_t>* ntfs_write_free_stop_flag() { return g_writeFreeStopFlag; }
uint64_t ntfs_disk_write_count() { return g_ntfsDiskWrites.load(std::memory_order_relaxed); }

// Writes exactly count bytes at pos: whole units go straight to the disk, a unit only partly covered
// at either end is read, patched and written back, so the bytes around the data stay as they were.
// Returns the bytes written from the start before a failure. In write-free mode the request is
// checked the same way, kept for the run's later reads (not the disk's) and answered with the count
// rounded up to whole 512-byte sectors.
int64_t ntfs_write_raw(HANDLE disk, int64_t pos, int64_t count, const void* data, int64_t partitionOffset) {
    if (!data || count < 0 || pos < 0) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    if (count == 0) return 0;
    if (g_ntfsWriteFree) {
        const int64_t rounded = RoundToSectors(count);
        if (rounded <= 0) {
            ntfs_error_code = NTFS_EINVAL;
            return -1;
        }
        if (KeepWrittenBytes(disk, pos + partitionOffset, data, count)) return rounded;
        ntfs_error_code = NTFS_EIO;
        return -1;
    }
    g_dwLastError = 0;
    const int64_t absolute = pos + partitionOffset;
    int64_t done = WriteInUnits(disk, absolute, count, static_cast<const uint8_t*>(data), kRawSectorBytes);
    if (done < count && GetLastError() == ERROR_INVALID_PARAMETER) {
        // A device with larger sectors refuses 512-byte pieces: patch its own sectors instead.
        const int64_t unit = ReportedSectorSize(disk);
        if (unit > kRawSectorBytes) done += WriteInUnits(disk, absolute + done, count - done,
                                              static_cast<const uint8_t*>(data) + done, unit);
    }
    if (done == 0 && absolute % kRawSectorBytes == 0 && count % kRawSectorBytes == 0)
        done = ntfs_write_raw_by_sectors(disk, absolute, data, count);
    if (done < count && g_dwLastError == 0) g_dwLastError = GetLastError();
    return done;
}

namespace {

// After a write of [at, end) the device refused in part: each of its sectors that does not hold its
// bytes yet is written alone, so a refused sector costs only itself and those after it still take
// theirs. False when one of them refused.
bool WriteSectorsStillDiffering(HANDLE disk, int64_t pos, int64_t at, int64_t end, const uint8_t* wanted,
                                int64_t partitionOffset) {
    bool whole = true;
    uint8_t onDisk[kRawSectorBytes];
    for (; at < end; at += kRawSectorBytes) {
        const int64_t bytes = std::min(kRawSectorBytes, end - at);
        if (ntfs_read_raw_unreported(disk, pos + at, kRawSectorBytes, onDisk, partitionOffset) == kRawSectorBytes &&
            std::memcmp(onDisk, wanted + at, static_cast<size_t>(bytes)) == 0)
            continue;
        whole = ntfs_write_raw(disk, pos + at, bytes, wanted + at, partitionOffset) == bytes && whole;
    }
    return whole;
}

}  // namespace

bool ntfs_write_raw_where_changed(HANDLE disk, int64_t pos, int64_t count, const void* data, int64_t partitionOffset) {
    if (!data || count < 0 || pos < 0) {
        ntfs_error_code = NTFS_EINVAL;
        return false;
    }
    const auto* wanted = static_cast<const uint8_t*>(data);
    const int64_t span = RoundToSectors(count);
    static thread_local PageBuffer onDisk;
    if (static_cast<int64_t>(onDisk.size()) < span) onDisk = PageBuffer(static_cast<size_t>(span));
    // Bytes that cannot be read are written all the same: no message for the read.
    const bool read = ntfs_read_raw_unreported(disk, pos, span, onDisk.data(), partitionOffset) == span;
    // A last sector only partly covered is compared on the bytes given; its write keeps the rest.
    auto differs = [&](int64_t at) {
        return !read || std::memcmp(onDisk.data() + at, wanted + at,
                                    static_cast<size_t>(std::min(kRawSectorBytes, count - at))) != 0;
    };
    // Every differing run is tried, whatever an earlier one met: a give-back leaves as little as it can.
    bool whole = true;
    for (int64_t at = 0; at < count;) {
        if (!differs(at)) {
            at += kRawSectorBytes;
            continue;
        }
        int64_t end = std::min(at + kRawSectorBytes, count);
        while (end < count && differs(end)) end = std::min(end + kRawSectorBytes, count);
        if (ntfs_write_raw(disk, pos + at, end - at, wanted + at, partitionOffset) < end - at)
            whole = WriteSectorsStillDiffering(disk, pos, at, end, wanted, partitionOffset) && whole;
        at = end;
    }
    return whole;
}

int64_t ntfs_read_volume_bytes(NtfsVolumeRecord* vol, int64_t pos, int64_t count, void* buffer,
                               int64_t partitionOffset) {
    if (!vol || !buffer || pos < 0 || count < 0) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    uint8_t bounce[kRawSectorBytes];
    while (done < count) {
        int64_t at = pos + done;
        int64_t inSector = at % kRawSectorBytes;
        int64_t left = count - done;
        if (inSector == 0 && left >= kRawSectorBytes) {
            // Large ranges go in pieces a single read call can carry.
            int64_t whole = std::min<int64_t>(left & ~(kRawSectorBytes - 1), int64_t{64} << 20);
            int64_t got = ntfs_read_raw(vol->diskHandle, at, whole, out + done, partitionOffset);
            if (got <= 0) return done ? done : got;
            done += got;
            if (got < whole) return done;
            continue;
        }
        int64_t got = ntfs_read_raw(vol->diskHandle, at - inSector, kRawSectorBytes, bounce, partitionOffset);
        if (got <= inSector) return done ? done : (got < 0 ? got : 0);
        int64_t take = std::min<int64_t>(left, got - inSector);
        std::memcpy(out + done, bounce + inSector, static_cast<size_t>(take));
        done += take;
        if (got < kRawSectorBytes) return done;
    }
    return done;
}

int ntfs_fixup_after_read(uint8_t* record, uint32_t size) {
    const ntfs::UpdateSequence usa = ntfs::ReadUpdateSequence(record);
    // The engine takes only whole 512-byte strides, every one guarded, and an aligned array.
    if (size % kRawSectorBytes || size < kRawSectorBytes || usa.offset & 1 || usa.count - 1 != size / kRawSectorBytes) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    switch (ntfs::ApplyFixups(record, size)) {
    case ntfs::FixupResult::kApplied:
        return 0;
    case ntfs::FixupResult::kTorn:
        std::memcpy(record, "BAAD", 4);
        ntfs_error_code = NTFS_EIO;
        return -1;
    case ntfs::FixupResult::kMalformed:
        break;
    }
    ntfs_error_code = NTFS_EINVAL;
    return -1;
}

void ntfs_fixup_records_after_read(uint8_t* records, int64_t count, uint32_t recordSize) {
    for (int64_t i = 0; i < count; ++i) ntfs_fixup_after_read(records + i * recordSize, recordSize);
}

int64_t ntfs_read_records_fixed(HANDLE disk, int64_t pos, int64_t count, uint32_t recordSize, void* buffer,
                                int64_t partitionOffset) {
    if (!IsPowerOfTwo(recordSize) || recordSize % kRawSectorBytes) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    if (count < 0) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    int64_t got = ntfs_read_raw(disk, pos, count * recordSize, buffer, partitionOffset);
    if (got < 0) return -1;
    int64_t records = std::min<int64_t>(got / recordSize, count);
    ntfs_fixup_records_after_read(static_cast<uint8_t*>(buffer), records, recordSize);
    return records;
}

namespace {

// The precheck's reading of $MFT's mapping pairs, in 64 bits (a 32-bit sum put the last cluster of
// a large volume's $MFT too low and with it the smallest size a resize allows); an empty length
// field is taken as 0 clusters. The last cluster reached, or 0 for a damaged list.
int64_t LastClusterOfRuns(const uint8_t* record, uint32_t pairsAt, uint32_t recordSize, int64_t largest) {
    ntfs::MappingPairReader pairs(record, pairsAt, recordSize, {8, true});
    ntfs::MappingPair pair;
    int64_t lcn = 0;
    for (;;) {
        const ntfs::PairRead read = pairs.Next(&pair);
        if (read == ntfs::PairRead::kEnd) return largest - 1;
        if (read != ntfs::PairRead::kPair) return 0;
        const int64_t runLength = pair.SignedLength();
        if (runLength < 0) return 0;
        if (!pair.IsHole() && __builtin_add_overflow(lcn, pair.lcnDelta, &lcn)) return 0;
        int64_t end = 0;
        if (lcn < 0 || __builtin_add_overflow(lcn, runLength, &end)) return 0;
        if (end >= largest) largest = end;
    }
}

}  // namespace

// The last cluster that $MFT's own data occupies, read straight from the boot sector and MFT record 0
// without mounting: the floor below which the volume cannot shrink. 0 or less means refused.
int64_t ntfs_precheck_boot_sector(HANDLE disk, int64_t partitionOffset, int64_t totalSectors, uint32_t bytesPerSector,
                                  uint32_t sectorsPerCluster) {
    // Room for one MFT record of the largest size believed below.
    constexpr size_t kWork = 4096;
    std::vector<uint8_t> work;
    try {
        work.assign(kWork, 0);
    } catch (...) {
        MessageBoxA(nullptr, "Not enough memorys.", "", MB_ICONWARNING);
        return 0;
    }
    __int128 limit = static_cast<__int128>(totalSectors) * sectorsPerCluster * bytesPerSector;
    if (partitionOffset > limit) return 0;
    // The callers word the refusal: a failed read here leaves the error report as it was.
    uint32_t windowsError = 0;
    uint8_t boot[kRawSectorBytes];
    if (ReadAtAbsolute(disk, partitionOffset, kRawSectorBytes, boot, &windowsError) <= 0) return 0;
    const ntfs::BootSector fields = ntfs::ReadBootSector(boot);
    uint32_t bps = fields.bytesPerSector;
    uint32_t spc = fields.sectorsPerCluster;
    int64_t mftLcn = static_cast<int64_t>(fields.mftLcn);
    auto recordSize = static_cast<int64_t>(
        ntfs::RecordBytes(fields.RecordSizeCode(), fields.clustersPerRecord, fields.BytesPerCluster()));
    // Only the record sizes NTFS uses are believed; anything else would read past the work buffer.
    if (recordSize < 256 || recordSize > 4096) return 0;
    if (mftLcn < 0 || mftLcn > (INT64_MAX / 65536)) return 0;
    int64_t mftPos = 0;
    if (__builtin_mul_overflow(mftLcn, static_cast<int64_t>(spc) * bps, &mftPos)) return 0;
    if (__builtin_add_overflow(mftPos, partitionOffset, &mftPos)) return 0;
    if (ReadAtAbsolute(disk, mftPos, RoundToSectors(recordSize), work.data(), &windowsError) <= 0) return 0;
    const uint8_t* rec = work.data();
    int64_t largest = 0;
    int64_t at = rec[0x14];
    while (at < recordSize) {
        if (at + 8 > recordSize) return largest;
        uint32_t type = le::U32(rec + at);
        if (type == AT_END) return largest - 1;
        uint32_t length = le::U32(rec + at + 4);
        if (type == AT_DATA) {
            if (at + 0x22 > recordSize) return 0;
            return LastClusterOfRuns(rec, static_cast<uint32_t>(at + rec[at + 0x20]), static_cast<uint32_t>(recordSize),
                                     largest);
        }
        // A zero length would never move on: take it as the end of a damaged record.
        if (length == 0) return 0;
        at += length;
        if (at + 3 > recordSize - 1) return largest;
        if (le::U32(rec + at) == AT_END) return largest - 1;
    }
    return largest - 1;
}

namespace {

// The check's words for a volume past its bound: "device" or "partition".
void ReportVolumePast(uint64_t sectors, const char* bound) {
    ReportEngineMessage("Boot sector: the volume's %llu sectors run past the end of the %s.\n",
                        static_cast<unsigned long long>(sectors), bound);
}

}  // namespace

void ntfs_report_volume_past_device(uint64_t sectors) { ReportVolumePast(sectors, "device"); }

bool ntfs_volume_within_device(HANDLE disk, int64_t partitionOffset, int64_t partitionSectors,
                               uint32_t bytesPerSector) {
    uint8_t boot[kRawSectorBytes];
    uint32_t windowsError = 0;
    LARGE_INTEGER length{};
    if (partitionOffset < 0 ||
        ReadAtAbsolute(disk, partitionOffset, kRawSectorBytes, boot, &windowsError) != kRawSectorBytes ||
        !ntfs_boot_sector_is_valid(boot) || !GetFileSizeEx(disk, &length))
        return true;
    const ntfs::BootSector fields = ntfs::ReadBootSector(boot);
    // Whole clusters: nothing is kept in the sectors of a last partial cluster.
    const unsigned __int128 clusters = fields.totalSectors / fields.sectorsPerCluster;
    const unsigned __int128 end = clusters * fields.BytesPerCluster() + static_cast<uint64_t>(partitionOffset);
    const unsigned __int128 deviceEnd = static_cast<uint64_t>(std::max<int64_t>(length.QuadPart, 0));
    // The partition bounds the volume too: past its end lies whatever follows it on the disk.
    const unsigned __int128 partitionEnd =
        partitionSectors > 0 && bytesPerSector > 0
            ? static_cast<unsigned __int128>(partitionSectors) * bytesPerSector + static_cast<uint64_t>(partitionOffset)
            : deviceEnd;
    if (end <= std::min(deviceEnd, partitionEnd)) return true;
    // Named by the nearer end, the one the volume crosses first.
    ReportVolumePast(fields.totalSectors, partitionEnd < deviceEnd ? "partition" : "device");
    return false;
}
