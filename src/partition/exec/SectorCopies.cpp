// The partition and disk copies: one chunk loop, the partition copy's checks and the two methods
// of the disk copy.
#include "partition/exec/DiskStyleOperations.h"
#include "partition/exec/ExecutorTexts.h"
#include "partition/exec/SectorCopies.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "util/PageBuffer.h"
#include "disk/PendingLetters.h"
#include "partition/exec/ChunkTransfer.h"
#include "partition/exec/DriveLayout.h"
#include "partition/exec/DriveLetters.h"
#include "partition/exec/PartitionTables.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"

namespace {

constexpr int kUiTextDiskCopyTitle = 209;
constexpr int kUiTextInvalidDestinationId = 210;
constexpr int kUiTextInvalidSourceId = 211;
constexpr const char* kBadGptMagic = "The is A BAD MAGIC found in GPT partition.";
constexpr const char* kDestinationTooSmall = "The destination disk is smaller than the source disk.";

enum class CopyEnd { Done, Stopped, ReadFailed, WriteFailed };

// One transfer of `total` bytes from one handle and offset to another, chunk by chunk. `adjust`
// may change a chunk between its read and its write; chunk 0 goes last when `firstChunkLast`.
struct ChunkCopy {
    HANDLE from, to;
    uint64_t fromOffset, toOffset, total;
    uint32_t lastChunkUnit;  // what the bytes of a short last chunk are counted in
    bool firstChunkLast;
    std::function<void(uint64_t index, uint8_t* chunk, uint32_t bytes)> adjust;
    std::atomic<uint64_t>* stepDone = &g_u64StepDone;
    std::atomic<uint64_t>* overallDone = &g_u64OverallDone;
};

// Chunks move ten at a time (4,096,000 bytes in one read and one write), as a system call of a
// single chunk costs the host about twice the time per byte; a run that does not move whole is
// done again chunk by chunk, so a failure still ends the copy at its own chunk with every chunk
// before it written.
constexpr uint64_t kChunksPerRun = 10;
constexpr size_t kRunBytes = kChunksPerRun * kChunkBytes;

uint64_t ChunkUnitProgress(const ChunkCopy& copy, uint32_t bytes) {
    const uint64_t unit = copy.lastChunkUnit ? copy.lastChunkUnit : 512;
    return bytes == kChunkBytes ? 800 : bytes / unit;
}

// Chunks [first, first + count) one by one; those already read (and adjusted) into the buffer
// are only written.
CopyEnd CopyChunksSingly(const ChunkCopy& copy, uint8_t* buffer, uint64_t first, uint64_t count, bool alreadyRead,
                         uint64_t* failedAt) {
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t i = first + k;
        const uint32_t bytes = ChunkLength(copy.total, i);
        uint8_t* chunk = buffer + k * kChunkBytes;
        *failedAt = i;
        if (!alreadyRead) {
            if (ReadAt(copy.from, copy.fromOffset + i * kChunkBytes, chunk, bytes) != bytes) return CopyEnd::ReadFailed;
            if (copy.adjust) copy.adjust(i, chunk, bytes);
        }
        if (WriteAt(copy.to, copy.toOffset + i * kChunkBytes, chunk, bytes) != bytes) return CopyEnd::WriteFailed;
        AdvanceBoth(copy.stepDone, copy.overallDone, ChunkUnitProgress(copy, bytes));
    }
    return CopyEnd::Done;
}

CopyEnd CopyChunkRange(const ChunkCopy& copy, uint8_t* buffer, uint64_t begin, uint64_t end, uint64_t* failedAt) {
    for (uint64_t i = begin; i < end;) {
        if (TakeStopRequest()) return CopyEnd::Stopped;
        const uint64_t count = std::min<uint64_t>(kChunksPerRun, end - i);
        const uint64_t bytes = std::min<uint64_t>(count * kChunkBytes, copy.total - i * kChunkBytes);
        const DWORD length = static_cast<DWORD>(bytes);
        CopyEnd result = CopyEnd::Done;
        if (ReadAt(copy.from, copy.fromOffset + i * kChunkBytes, buffer, length) != length) {
            result = CopyChunksSingly(copy, buffer, i, count, false, failedAt);
        } else {
            for (uint64_t k = 0; copy.adjust && k < count; ++k)
                copy.adjust(i + k, buffer + k * kChunkBytes, ChunkLength(copy.total, i + k));
            if (WriteAt(copy.to, copy.toOffset + i * kChunkBytes, buffer, length) == length) {
                for (uint64_t k = 0; k < count; ++k)
                    AdvanceBoth(copy.stepDone, copy.overallDone, ChunkUnitProgress(copy, ChunkLength(copy.total, i + k)));
            } else {
                result = CopyChunksSingly(copy, buffer, i, count, true, failedAt);
            }
        }
        if (result != CopyEnd::Done) return result;
        i += count;
    }
    return CopyEnd::Done;
}

CopyEnd RunChunkCopy(const ChunkCopy& copy, uint8_t* buffer, uint64_t* failedAt) {
    const uint64_t chunks = ChunkCount(copy.total);
    // The chunk holding a disk's table (chunk 0) is written last when asked: a copy that fails on
    // the way leaves no table pointing at half-copied partitions.
    if (copy.firstChunkLast && chunks > 1) {
        const CopyEnd rest = CopyChunkRange(copy, buffer, 1, chunks, failedAt);
        return rest == CopyEnd::Done ? CopyChunkRange(copy, buffer, 0, 1, failedAt) : rest;
    }
    return CopyChunkRange(copy, buffer, 0, chunks, failedAt);
}

PageBuffer NewChunkBuffer() {
    PageBuffer buffer(kRunBytes, std::nothrow);
    if (!buffer) ShowMessage("Run out of the memory.", MB_OK);
    return buffer;
}

// ---- Partition copy ---------------------------------------------------------------------------

int FailPartitionCopy(const std::string& line) {
    return FailAppending(kCopyPartitionTitle, line);
}

// ---- Disk copy ----------------------------------------------------------------------------------

void SetDiskCopyTitle() { g_strErrorTitle = std::string(UiTextOrEmpty(kUiTextDiskCopyTitle)); }

int FailDiskCopy(const std::string& line) {
    SetDiskCopyTitle();
    AppendErrorLine(line);
    return 0;
}

int FailDiskCopyEngine(const char* message) {
    g_dwLastError = GetLastError();
    SetDiskCopyTitle();
    ReportEngineMessage("%s", message);
    return 0;
}

// The ends of a disk copy's chunk loop that are failures; Done gives 1.
int FinishDiskChunks(CopyEnd end) {
    switch (end) {
        case CopyEnd::Done: return 1;
        case CopyEnd::Stopped: return 0;
        case CopyEnd::ReadFailed:
            g_dwLastError = GetLastError();
            g_bErrorOccurred = 1;
            ShowMessage("Device read error.", MB_OK);
            return 0;
        case CopyEnd::WriteFailed: return FailDiskCopyEngine("Write sector error.");
    }
    return 0;
}

uint32_t GeometryBytesPerSector(int slot) {
    const uint32_t bytes = g_DiskGeometry[slot].bytesPerSector;
    return bytes ? bytes : 512;
}

int CopyMbrDisk(HANDLE source, HANDLE destination, const OperationRecord& record, uint64_t sourceBytes,
                uint8_t* buffer) {
    const int target = record.nTargetDisk;
    // The letters are given by the main window when Windows mounts the copied volumes.
    int recorded[kFoundEntriesUsed];
    int recordedCount = 0;
    for (int i = 0; i < kFoundEntriesUsed; ++i) {
        const FoundPartition& found = record.found[i];
        if (found.chWantedLetter &&
            RecordPendingLetter(target, found.u64FoundStart, static_cast<char>(found.chWantedLetter)) >= 0)
            recorded[recordedCount++] = i;
    }
    ChunkCopy copy{source, destination, 0, 0, sourceBytes, GeometryBytesPerSector(target), true,
                   [](uint64_t index, uint8_t* chunk, uint32_t) {
                       if (index == 0) GiveNewDiskSignature(chunk);
                   }};
    if (ChunkCount(sourceBytes) == 1) copy.adjust = nullptr;  // a copy of one chunk keeps its signature
    uint64_t failedAt = 0;
    const int result = FinishDiskChunks(RunChunkCopy(copy, buffer, &failedAt));
    // A copy that did not finish gets no letters: nothing of it is to be mounted.
    if (!result)
        for (int k = 0; k < recordedCount; ++k) ForgetPendingLetter(target, record.found[recorded[k]].u64FoundStart);
    return result;
}

struct GptHeaderFacts {
    uint64_t firstUsable;
    uint64_t lastUsable;
};

// The GPT header in LBA 1 of a disk of `bytesPerSector`; false with the error report filled.
bool ReadGptHeader(HANDLE disk, uint32_t bytesPerSector, uint64_t totalSectors, GptHeaderFacts* facts) {
    std::unique_ptr<uint8_t[]> sectors(new (std::nothrow) uint8_t[2 * bytesPerSector]());
    if (!sectors) {
        ShowMessage("Run out of the memory.", MB_OK);
        return false;
    }
    if (ReadAt(disk, 0, sectors.get(), 2 * bytesPerSector) == 0) {
        FailDiskCopyEngine("Read sector error.");
        return false;
    }
    const uint8_t* header = sectors.get() + bytesPerSector;
    auto little64 = [&](size_t at) {
        uint64_t value = 0;
        for (int i = 7; i >= 0; --i) value = value << 8 | header[at + i];
        return value;
    };
    facts->firstUsable = little64(40);
    facts->lastUsable = little64(48);
    // A header whose usable area is empty or runs past the disk is as unusable as a missing one.
    if (std::memcmp(header, "EFI PART", 8) != 0 || facts->firstUsable < 2 || facts->firstUsable > facts->lastUsable ||
        (totalSectors && facts->lastUsable >= totalSectors)) {
        FailDiskCopyEngine(kBadGptMagic);
        return false;
    }
    return true;
}

int CopyGptDisk(ApplyThreadParams* params, LayoutSnapshot* snapshot, HANDLE source, HANDLE destination,
                uint8_t* buffer) {
    const OperationRecord& record = *snapshot->record;
    const int from = record.nSourceDisk, target = record.nTargetDisk;
    const uint32_t sourceSector = snapshot->disks[from].bytesPerSector;
    const uint32_t targetSector = snapshot->disks[target].bytesPerSector;
    auto refuse = [&](const char* line) {
        if (params->running) *params->running = 0;
        if (params->result) *params->result = 2;
        return FailDiskCopy(line);
    };
    if (sourceSector == 0 || sourceSector % 256) return refuse("Sector per cluster of source disk error.");
    if (targetSector == 0 || targetSector % 256) return refuse("Sector per cluster of destination disk error.");
    if (params->lockedDisks[target].disk != target) return refuse("Locate disk infor error.");
    if (params->result) *params->result = 0;

    // Each header is read where its disk keeps it, in LBA 1 of the disk's own sector size.
    GptHeaderFacts from_{}, to_{};
    if (!ReadGptHeader(source, sourceSector, snapshot->disks[from].totalSectors, &from_) ||
        !ReadGptHeader(destination, targetSector, snapshot->disks[target].totalSectors, &to_))
        return 0;
    // Only the usable area moves: the destination keeps its protective MBR and both of its GPT
    // headers and entry arrays, which the entries below rewrite.
    const uint64_t total = (from_.lastUsable - from_.firstUsable + 1) * sourceSector;
    if ((to_.lastUsable - to_.firstUsable + 1) * targetSector < total) return FailDiskCopy(kDestinationTooSmall);
    ChunkCopy copy{source, destination, from_.firstUsable * sourceSector, to_.firstUsable * targetSector, total,
                   GeometryBytesPerSector(target), false, nullptr};
    uint64_t failedAt = 0;
    if (!FinishDiskChunks(RunChunkCopy(copy, buffer, &failedAt))) return 0;

    const uint32_t geometrySector = g_DiskGeometry[target].bytesPerSector;
    for (int i = 0; i < kFoundEntriesUsed; ++i) {
        const FoundPartition& found = record.found[i];
        if (!IsListed(found)) continue;
        if (TakeStopRequest()) return 0;
        g_nArrivalResult = 0;
        const char letterText[3] = {static_cast<char>(found.chWantedLetter), ':', 0};
        const int created =
            CreateGptPartition(destination, target, letterText, found.u64FoundStart, found.u64FoundLength,
                               geometrySector, 0, g_DiskGeometry[target].totalSectors);
        UpdateDiskProperties(destination);
        if (created != 1) {
            g_strErrorCaption = std::string("Copy disk to disk error!");
            return FailDiskCopy(kCreateFailed);
        }
        if (!BringPendingLetter(destination, target, found.u64FoundStart, static_cast<char>(found.chWantedLetter),
                                record.nSourceStyle))
            return FailDiskCopy("Assign drive letter failed.");
    }
    return 1;
}

}  // namespace

int CopyPartitionSectors(HANDLE source, HANDLE destination, int sourceSlot, int destinationSlot, int32_t* status,
                         uint64_t sourceStart, uint64_t destinationStart, uint64_t length,
                         std::atomic<uint64_t>* stepDone, std::atomic<uint64_t>* overallDone, int bytesPerSector) {
    if (status) *status = 0;
    if (sourceSlot < 0) return FailPartitionCopy(UiTextOrEmpty(kUiTextInvalidSourceId));
    if (destinationSlot < 0) return FailPartitionCopy(UiTextOrEmpty(kUiTextInvalidDestinationId));
    if (destinationStart == 0) {
        return FailReplacing(kCopyPartitionTitle, "First offset of the partition error.");
    }
    if (bytesPerSector <= 0 || bytesPerSector % 512)
        return FailPartitionCopy(UiTextOrEmpty(kUiTextInvalidBytesPerSector));
    // A copy into a region that shares sectors with its own source would read what it has just
    // overwritten.
    if (sourceSlot == destinationSlot && destinationStart < sourceStart + length &&
        sourceStart < destinationStart + length)
        return FailPartitionCopy("The destination overlaps the source partition.");
    if (stepDone) *stepDone = 0;
    if (overallDone) *overallDone = 0;
    const uint64_t sectorBytes = static_cast<uint64_t>(bytesPerSector);
    PageBuffer buffer = NewChunkBuffer();
    if (!buffer) return 0;
    if (!IsUsableHandle(destination)) {
        if (status) *status = 2;
        return FailPartitionCopy(UiTextOrEmpty(kUiTextInvalidDestinationId));
    }
    if (!IsUsableHandle(source)) return FailPartitionCopy(UiTextOrEmpty(kUiTextInvalidSourceHandle));
    const uint64_t total = length * sectorBytes;
    CopiedSerial serial;
    ChunkCopy copy{source, destination, sourceStart * sectorBytes, destinationStart * sectorBytes, total, 512, false,
                   [chunks = ChunkCount(total), &serial](uint64_t index, uint8_t* chunk, uint32_t bytes) {
                       if (index == 0 && chunks > 1) serial = GiveNewVolumeSerial(chunk);
                       CarrySerialToBackup(serial, index * kChunkBytes, chunk, bytes);
                   },
                   stepDone, overallDone};
    uint64_t failedAt = 0;
    switch (RunChunkCopy(copy, buffer.data(), &failedAt)) {
        case CopyEnd::Done: return 1;
        case CopyEnd::Stopped: return 0;
        case CopyEnd::ReadFailed:
            g_dwLastError = GetLastError();
            if (status) *status = 2;
            return FailPartitionCopy("Device read error.");
        case CopyEnd::WriteFailed:
            g_dwLastError = GetLastError();
            if (status) *status = 2;
            g_strErrorTitle = std::string(kCopyPartitionTitle);
            g_bErrorOccurred = 1;
            return 0;
    }
    return 0;
}

bool DestinationHoldsSourceDisk(const LayoutSnapshot& chainHead, int sourceSlot, int destinationSlot) {
    if (sourceSlot < 0 || sourceSlot >= kDiskSlots || destinationSlot < 0 || destinationSlot >= kDiskSlots) return false;
    return chainHead.disks[destinationSlot].sizeBytes >= chainHead.disks[sourceSlot].sizeBytes;
}

int CopyDiskToDisk(ApplyThreadParams* params, LayoutSnapshot* snapshot) {
    EnableAutomount();
    const OperationRecord& record = *snapshot->record;
    const int from = record.nSourceDisk, target = record.nTargetDisk;
    if (from < 0) return FailDiskCopy(UiTextOrEmpty(kUiTextInvalidSourceId));
    if (target < 0) return FailDiskCopy(UiTextOrEmpty(kUiTextInvalidDestinationId));
    HANDLE source = LockedDiskHandle(*params, from), destination = LockedDiskHandle(*params, target);
    auto badHandle = [&](const std::string& text) {
        if (params->result) *params->result = 2;
        SetDiskCopyTitle();
        g_strErrorDescription += text;  // these two lines end without "\r\n"
        g_bErrorOccurred = 1;
        return 0;
    };
    if (!IsUsableHandle(destination)) return badHandle("Invalid destination disk handle.");
    if (!IsUsableHandle(source)) return badHandle(UiTextOrEmpty(kUiTextInvalidSourceHandle));
    PageBuffer buffer = NewChunkBuffer();
    if (!buffer) return 0;
    const int style = record.nTargetStyle;
    if (style != kStyleBasicMbr && style != kStyleBasicGpt) {
        SetDiskCopyTitle();
        ReplaceErrorDescription("Copy disk error,unknown source disk style.");
        return 0;
    }
    int result = 0;
    if (style == kStyleBasicMbr) {
        // A smaller destination would lose the source's last sectors: refused before a byte moves.
        if (!params->chainHead || !DestinationHoldsSourceDisk(*params->chainHead, from, target))
            return FailDiskCopy(kDestinationTooSmall);
        if (params->result) *params->result = 0;
        result = CopyMbrDisk(source, destination, record, params->chainHead->disks[from].sizeBytes, buffer.data());
    } else {
        result = CopyGptDisk(params, snapshot, source, destination, buffer.data());
    }
    if (!result) return 0;
    UpdateDiskProperties(destination);
    g_u64StepDone = static_cast<uint64_t>(static_cast<double>(g_u64StepTotal.load()) * 0.95);
    return 1;
}
