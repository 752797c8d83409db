// Format: the writers. Every write of the format goes through the engine's device layer
// (ntfs_write_raw) in whole 512-byte sectors: attribute data along its runlist (plain, the cluster
// bitmap built from the allocation list, or the journal's 0xFF bytes), the backup boot sector and
// the root index block.
#include <algorithm>
#include <memory>
#include <cstring>
#include <new>

#include "util/BitMath.h"
#include "util/ByteOrder.h"
#include "util/PageBuffer.h"
#include "base/ProcessServices.h"
#include "fs/ntfs/NtfsTool.h"
#include "fs/ntfs/ntfs_report.h"

namespace {

// Rounds up to whole raw sectors, so 513 bytes become 1024 while 0 stays 0.
uint64_t WholeRawSectors(uint64_t bytes) {
    return DivRoundUp(bytes, kRawSectorBytes) * kRawSectorBytes;
}

// Writes a whole buffer in one request; the device layer retries a failed one sector by sector.
uint64_t WriteWhole(HANDLE disk, const uint8_t* data, uint64_t length, uint64_t position) {
    g_dwLastError = 0;
    const int64_t done = ntfs_write_raw(disk, static_cast<int64_t>(position), static_cast<int64_t>(length), data, 0);
    // A negative result becomes 0, so callers working with unsigned counts do not take an error
    // for a huge length. A short count is passed on as it is.
    return done > 0 ? static_cast<uint64_t>(done) : 0;
}

// A buffer the size of one run's data, or a message when there is no memory for it.
PageBuffer RunBuffer(uint64_t length) {
    PageBuffer buffer(length, std::nothrow);
    if (!buffer) ReportEngineMessage("Can not allocate memory.");
    return buffer;
}

}  // namespace

// Builds the slice of the cluster bitmap that starts at cluster first, clipping each allocated
// extent to it. For first = 4096, an extent of 10 clusters at 4090 is cut to 4096 up to 4100 and
// passed on as 0 and 4. The buffer must hold BitmapBytes(count) bytes.
void CNtfsTool::BuildBitmap(uint8_t* buffer, int64_t first, int64_t count) {
    std::memset(buffer, 0, static_cast<size_t>(BitmapBytes(count)));
    const int64_t end = first + count;
    for (const FormatExtent& e : m_format.allocation) {
        const int64_t from = std::max(first, e.first), to = std::min(end, e.first + e.count);
        if (from < to) SetBitRange(buffer, from - first, to - first);
    }
}

// Only the length matters here, as the content is the same at any offset; the unnamed parameter
// goes unused.
uint64_t CNtfsTool::WriteLogFileRun(HANDLE disk, uint64_t, uint64_t length, uint64_t position) {
    const uint64_t rounded = WholeRawSectors(length);
    PageBuffer buffer = RunBuffer(rounded);
    if (!buffer) return 0;
    std::memset(buffer.data(), 0xFF, rounded);
    const uint64_t written = WriteWhole(disk, buffer.data(), rounded, position);
    if (written == 0) ntfs_report::SetStepText("Writing $LogFile,please wait...");
    return written;
}

uint64_t CNtfsTool::WriteBitmapRun(HANDLE disk, uint64_t firstByte, uint64_t length, uint64_t position) {
    const uint64_t rounded = WholeRawSectors(length);
    PageBuffer buffer = RunBuffer(rounded);
    if (!buffer) return 0;
    // One byte covers 8 clusters, so byte 512 of the bitmap starts at cluster 4096. Just this
    // run's slice is built in memory.
    BuildBitmap(buffer.data(), static_cast<int64_t>(firstByte * 8), static_cast<int64_t>(rounded * 8));
    const uint64_t written = WriteWhole(disk, buffer.data(), rounded, position);
    if (written == 0) ntfs_report::SetStepText("Writing $BitmapFile,please wait...");
    return written;
}

// Returns the rounded length on success, so the result can exceed length. The last sector is
// padded with zeros from a copy, which keeps the write from reading past the caller's data.
uint64_t CNtfsTool::WriteSectors(HANDLE disk, const uint8_t* data, uint64_t length, uint64_t position) {
    const uint64_t rounded = WholeRawSectors(length);
    if (rounded == length) return WriteWhole(disk, data, length, position);
    PageBuffer padded = RunBuffer(rounded);
    if (!padded) return 0;
    std::memcpy(padded.data(), data, length);
    std::memset(padded.data() + length, 0, rounded - length);
    return WriteWhole(disk, padded.data(), rounded, position);
}

// Spreads length bytes over the runs in order, up to the element of length 0. Mode 1 generates
// bitmap data, mode 2 journal data, and otherwise value supplies the bytes. The result includes
// the padding of the last sector, and 0 means failure.
uint64_t CNtfsTool::WriteRunlist(HANDLE disk, const RunlistElement* runlist, const uint8_t* value, uint64_t length,
                                 int64_t* initialized, int mode, uint64_t partitionOffset) {
    if (initialized) *initialized = 0;
    const uint64_t cluster = m_format.volume->clusterSize;
    uint64_t total = 0;
    for (const RunlistElement* run = runlist; run && run->length != 0 && total < length; ++run) {
        if (run->lcn < 0) return length;
        // With 4096-byte clusters and 6000 bytes over two runs of one cluster, the pieces are 4096
        // and 1904. The second is written as 2048, so the total returned is 6144.
        const uint64_t piece = std::min(static_cast<uint64_t>(run->length) * cluster, length - total);
        const uint64_t rounded = WholeRawSectors(piece);
        const uint64_t position = partitionOffset + static_cast<uint64_t>(run->lcn) * cluster;
        uint64_t written = 0;
        if (mode == 1) written = WriteBitmapRun(disk, total, rounded, position);
        else if (mode == 2) written = WriteLogFileRun(disk, 0, rounded, position);
        else if (value) written = WriteSectors(disk, value + total, piece, position);
        // A piece written only in part fails as one written not at all: the data would be lost.
        if (written < rounded) {
            ReportEngineMessage("Write sector error in creating NTFS file system.");
            return 0;
        }
        total += written;
        if (initialized) *initialized += static_cast<int64_t>(written);
        // A padded piece has to be the last: total now counts padding too and no longer matches an
        // offset in value.
        if (written != piece) break;
    }
    return total;
}

// Writes the copy of the boot sector so that it ends exactly where the partition's sectors end.
// With 1000 sectors of 512 bytes it goes to offset 511488. The boot buffer must hold the clamped
// size, at least 512 bytes.
int CNtfsTool::WriteBackupBootSector(const uint8_t* boot, uint64_t sectors, uint32_t sectorSize,
                                     uint64_t partitionOffset) {
    const uint64_t size = std::clamp<uint64_t>(sectorSize, 512, 8192);
    if (sectors * sectorSize < size) return -1;
    const uint64_t position = partitionOffset + sectors * sectorSize - size;
    if (WriteSectors(m_format.volume->diskHandle, boot, size, position) == size) return 0;
    ReportEngineMessage("Write sector error in creating NTFS file system.");
    return -1;
}

// Writes the finished root index block to the place given by the runlist in the root directory's
// record. Returns 1 on success and 0 on failure, unlike the error codes of the index methods.
int CNtfsTool::SyncRootIndexBlock(uint8_t* block, uint8_t* rootRecord, const uint16_t* name, uint32_t nameLength,
                                  uint64_t partitionOffset) {
    if (!block || !rootRecord) return 0;
    NtfsSearchContext* ctx = ntfs_new_search_ctx(nullptr, rootRecord);
    if (!ctx) return 0;
    int ok = 0;
    if (LookupAttr(AT_INDEX_ALLOCATION, name, nameLength, 0, nullptr, 0, ctx) == 0 && ctx->attr[8] &&
        static_cast<int64_t>(le::U64(ctx->attr + 0x38)) >= 10) {
        // What is left from the attribute to the end of the record's allocated size, the bound for
        // decoding the runlist.
        const uint32_t space = static_cast<uint32_t>(rootRecord + le::U32(rootRecord + 0x1C) - ctx->attr);
        RunlistElement* runlist = ntfs_decompress_mapping_pairs(m_format.volume, ctx->attr, space, nullptr);
        const uint64_t size = 24 + uint64_t{le::U32(block + 0x18 + 8)};
        // The fixups stay in the block after this call, so entries have to be added before it.
        if (runlist && ntfs_prepare_fixups(block, static_cast<uint32_t>(size)) == 0)
            ok = WriteRunlist(m_format.volume->diskHandle, runlist, block, size, nullptr, 0, partitionOffset) == size;
        ntfs_free(runlist);
    }
    ntfs_free(ctx);
    return ok;
}

// Steps the update sequence number back by one without touching the sector ends. 5 becomes 4,
// while 1 and 0 go to 0xFFFE, so neither 0 nor 0xFFFF is stored.
int CNtfsTool::DecrementRecordUsn(uint8_t* record) {
    if (!record) {
        ntfs_error_code = NTFS_EINVAL;
        return -1;
    }
    uint8_t* usn = record + le::U16(record + 4);
    const uint16_t value = le::U16(usn);
    le::Put16(usn, value > 1 ? static_cast<uint16_t>(value - 1) : 0xFFFE);
    return 0;
}
