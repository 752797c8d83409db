// The write-free resize-and-move job: its starter and thread, and the three workers that run the
// engine steps of a resize, a move or both through the engines' write-free twins.
//
// The disk is opened read-only: nothing the job runs writes, and a disk given read-only (an image
// that must stay as it is) can be examined too.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/ProcessServices.h"
#include "disk/FatQuestions.h"
#include "disk/ModelSupport.h"
#include "disk/ResizeMoveJob.h"
#include "fs/dryrun/fat/FatEngineDry.h"
#include "fs/dryrun/fat/FatLibDry.h"
#include "fs/dryrun/ntfs/NtfsResizeDry.h"
#include "fs/dryrun/ntfs/NtfsToolDry.h"

namespace {

// Three workers share one path: each puts the caller's status variables into a DryJob, checks its
// arguments, opens the disk, picks FAT or NTFS by the file system's name and leaves through
// DryJob::End. FAT takes one engine call that covers place and size together, while NTFS has
// separate resize and move steps, whose order in a combined job depends on whether the partition
// grows. StartResizeMoveJob sets the progress totals, fills the parameter block and starts the
// thread that picks the worker. The global step and overall counters carry progress from the
// engines to whoever polls them.
void (*g_jobPause)(DWORD) = nullptr;

// The wait goes through the hook when one is installed, so the half second after a step can be
// replaced without touching the workers.
void JobPause(DWORD milliseconds) {
    if (g_jobPause) g_jobPause(milliseconds);
    else Sleep(milliseconds);
}

// kNotStarted stands for a refusal: a bad argument, a disk that does not open or a failed
// allocation. kFailed means an engine step ran without reporting success. A file system that is
// neither FAT nor NTFS ends as kDone.
enum JobResult : int32_t { kDone = 0, kFailed = -1, kNotStarted = 1 };

// Only the first `count` characters of the name take part, whatever their case: "ntfs5" equals
// "NTFS" at count 4, but "NT" does not, its length being 2 against 4. strnlen keeps the read
// within `count` characters, and a null name matches nothing.
bool LeadingEqual(const char* name, const char* wanted, int count) {
    if (!name) return false;
    const int length = static_cast<int>(strnlen(name, static_cast<size_t>(count)));
    return CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, name, length, wanted, count) == CSTR_EQUAL;
}

// One run of a worker: the twins' contexts, the disk, and the end that reports through the
// caller's three variables.
class DryJob {
public:
    DryJob(int32_t slot, std::atomic<uint8_t>* running, std::atomic<int32_t>* state, std::atomic<int32_t>* result)
        : slot_(slot), running_(running), state_(state), result_(result) {}
    // End normally closes the handle and nulls it, so this closes only a handle that End never
    // saw. Both tests are needed: the member is null before opening, and CreateFileA reports
    // failure as INVALID_HANDLE_VALUE.
    ~DryJob() {
        if (disk_ && disk_ != INVALID_HANDLE_VALUE) CloseHandle(disk_);
    }
    // A copy would share the raw handle, and the two destructors would close it twice.
    DryJob(const DryJob&) = delete;
    DryJob& operator=(const DryJob&) = delete;

    // Write sharing lets the open succeed while other handles hold the disk for writing. Slot 2
    // gives \\.\PHYSICALDRIVE2; even the longest int leaves room in the 32 bytes.
    bool OpenDisk() {
        char path[32];
        std::snprintf(path, sizeof path, "\\\\.\\PHYSICALDRIVE%d", slot_);
        disk_ = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        return disk_ && disk_ != INVALID_HANDLE_VALUE;
    }
    HANDLE disk() const { return disk_; }

    // The progress bars full and the pause of a completed step.
    static void Completed() {
        // Whatever count the engine reached, the bar ends full. An atomic cannot be assigned from
        // another atomic, hence the load.
        g_u64StepDone = g_u64StepTotal.load();
        g_u64OverallDone = g_u64OverallTotal.load();
        // The running flag is still set during this wait, so a poller has time to show the full
        // bars before End finishes the job.
        JobPause(500);
    }

    // The result is written before the running flag drops: a caller that polls the flag reads the
    // result next, and may leave the scope of the three variables right after.
    int End(JobResult result) {
        // Closing comes before the flags change, so the disk is already released when a poller
        // sees the job end.
        if (disk_ && disk_ != INVALID_HANDLE_VALUE) CloseHandle(disk_);
        disk_ = nullptr;
        if (result_) *result_ = result;
        // State 2 is stored for refusals and failures as well; only the result tells the outcome.
        if (state_) *state_ = 2;
        if (running_) *running_ = 0;
        return result;
    }

    // Serves resize, move and both: a resize passes the same start twice, a move the same length
    // twice. The engine wants inclusive last sectors, so start 2048 with length 1000 ends at 3047.
    int FatStep(uint64_t start, uint64_t length, uint64_t newStart, uint64_t newLength, uint64_t diskSectors,
                int32_t bytesPerSector) {
        // With nothrow a failed allocation still leaves through End; an exception would skip the
        // report to the caller.
        auto* device = new (std::nothrow) FatDevice{};
        if (!device) return End(kNotStarted);
        device->bytesPerSector = bytesPerSector;
        device->length = static_cast<int64_t>(diskSectors);
        FatQuestionScope questions;
        // The engine reports success as 1, so a status it leaves untouched counts as failure.
        int32_t status = 0;
        fat_resize_partition_dry(&device, disk_, static_cast<int64_t>(start), static_cast<int64_t>(length),
                                 static_cast<int64_t>(start + length - 1), static_cast<int64_t>(newStart),
                                 static_cast<int64_t>(newLength), static_cast<int64_t>(newStart + newLength - 1),
                                 bytesPerSector, &g_u64StepDone, &g_u64OverallDone, &status, nullptr);
        delete device;
        // The bars fill and the pause runs after a failed FAT step too; only the result differs.
        Completed();
        return End(status == 1 ? kDone : kFailed);
    }

    // The start goes to the engine in bytes (sector 2048 at 512 bytes is 1048576), the lengths in
    // sectors. Growing from 2000 to 3000 passes 3000 as the larger size with flag 0; shrinking
    // from 2000 to 1000 passes 2000 with flag 1. The slot must be in range already, since it
    // indexes g_DiskGeometry.
    bool NtfsResize(uint64_t start, uint64_t current, uint64_t wanted, int32_t sectorsPerCluster,
                    int32_t bytesPerSector) {
        // The signed comparison matches the one in DryResizeMovePartition, so both agree on the
        // direction.
        const bool growing = static_cast<int64_t>(wanted) > static_cast<int64_t>(current);
        uint32_t minimum = 0;
        int64_t size = 0;
        int status = 0;
        // Only the step counter restarts; the overall counter runs on through both steps of a
        // combined job.
        g_u64StepDone = 0;
        ntfs_resize_dry(disk_, slot_, static_cast<int64_t>(start * static_cast<uint32_t>(bytesPerSector)),
                        static_cast<int64_t>(g_DiskGeometry[slot_].totalSectors),
                        static_cast<int64_t>(growing ? wanted : current), static_cast<int64_t>(current),
                        static_cast<int64_t>(wanted), static_cast<uint32_t>(sectorsPerCluster),
                        static_cast<uint32_t>(bytesPerSector), growing ? 0 : 1, &minimum, &size, nullptr,
                        &g_u64StepDone, &g_u64OverallDone, &status);
        return status == 1;
    }

    // length: the partition the volume lies in, in sectors (the move writes nothing past it).
    bool NtfsMove(uint64_t start, uint64_t newStart, uint64_t length, int32_t sectorsPerCluster,
                  int32_t bytesPerSector) {
        g_u64StepDone = 0;
        uint64_t work = 0;
        // The new start comes before the old one here, the reverse of this method's own
        // parameters. Both have the same type, so a swap would compile unnoticed.
        return ntfs_move_dry(disk_, static_cast<int64_t>(newStart), static_cast<int64_t>(start),
                             static_cast<uint32_t>(bytesPerSector), static_cast<uint32_t>(sectorsPerCluster),
                             &g_u64StepDone, &work, &g_u64OverallDone, static_cast<int64_t>(length)) != 0;
    }

private:
    int32_t slot_;
    // The three variables belong to the caller and must live until End clears the running flag.
    // Each pointer may be null.
    std::atomic<uint8_t>* running_;
    std::atomic<int32_t>* state_;
    std::atomic<int32_t>* result_;
    HANDLE disk_ = nullptr;
    CNtfsToolDry ntfs_;
    CFatEngineDry fat_;
};

}  // namespace

// The three-letter test takes any name that begins with FAT, "FAT12" included. "exFAT" begins
// otherwise, so the workers run no engine for it.
bool IsFatFileSystemName(const char* name) {
    return LeadingEqual(name, "FAT32", 5) || LeadingEqual(name, "FAT", 3) || LeadingEqual(name, "FAT16", 5);
}

bool IsNtfsFileSystemName(const char* name) { return LeadingEqual(name, "NTFS", 4); }

// Read as signed, a length of 2^63 or more is negative and refused. Sector sizes must be positive
// multiples of 512: 4096 passes, 520 does not.
bool BadResizeSizes(uint64_t newLength, int32_t bytesPerSector) {
    return static_cast<int64_t>(newLength) <= 0 || bytesPerSector <= 0 || bytesPerSector % 512 != 0;
}

// Null brings back the real Sleep. Set the hook before a job starts, because the worker thread
// reads the plain pointer without a lock.
void SetResizeMoveJobPause(void (*pause)(DWORD)) { g_jobPause = pause; }

// The return value equals what End stores in `result`, so a direct call and the thread see the
// same outcome. Equal lengths are refused before the disk is opened.
int DryResizePartition(int32_t slot, uint64_t start, uint64_t newLength, uint64_t currentLength, uint64_t diskSectors,
                       int32_t sectorsPerCluster, int32_t bytesPerSector, const char* fileSystem,
                       std::atomic<uint8_t>* running, std::atomic<int32_t>* state, std::atomic<int32_t>* result) {
    DryJob job(slot, running, state, result);
    if (slot < 0 || slot >= kDiskSlots || newLength == currentLength) return job.End(kNotStarted);
    if (!job.OpenDisk() || BadResizeSizes(newLength, bytesPerSector)) return job.End(kNotStarted);
    if (IsFatFileSystemName(fileSystem))
        return job.FatStep(start, currentLength, start, newLength, diskSectors, bytesPerSector);
    if (!IsNtfsFileSystemName(fileSystem)) return job.End(kDone);
    // This check follows the FAT branch because FatStep takes no cluster size.
    if (sectorsPerCluster <= 0) return job.End(kNotStarted);
    const bool done = job.NtfsResize(start, currentLength, newLength, sectorsPerCluster, bytesPerSector);
    DryJob::Completed();
    return job.End(done ? kDone : kFailed);
}

// The unnamed parameter is the new length, which a move ignores: the current length serves as both
// old and new.
int DryMovePartition(int32_t slot, uint64_t start, uint64_t newStart, uint64_t, uint64_t currentLength,
                     uint64_t diskSectors, int32_t sectorsPerCluster, int32_t bytesPerSector, const char* fileSystem,
                     std::atomic<uint8_t>* running, std::atomic<int32_t>* state, std::atomic<int32_t>* result) {
    DryJob job(slot, running, state, result);
    if (slot < 0 || slot >= kDiskSlots) return job.End(kNotStarted);
    g_u64StepDone = 0;
    if (!job.OpenDisk()) return job.End(kNotStarted);
    if (IsFatFileSystemName(fileSystem))
        return job.FatStep(start, currentLength, newStart, currentLength, diskSectors, bytesPerSector);
    if (!IsNtfsFileSystemName(fileSystem)) return job.End(kDone);
    const bool done = job.NtfsMove(start, newStart, currentLength, sectorsPerCluster, bytesPerSector);
    // A failed NTFS move leaves the bars where they stopped and skips the pause.
    if (done) DryJob::Completed();
    return job.End(done ? kDone : kFailed);
}

// Growing from 1000 to 1500 sectors moves first and resizes at newStart; shrinking from 1500 to
// 1000 resizes at the old start and then moves. Equal lengths take the second path. For NTFS the
// first step that fails ends the job.
int DryResizeMovePartition(int32_t slot, uint64_t start, uint64_t newStart, uint64_t newLength, uint64_t currentLength,
                           uint64_t diskSectors, int32_t sectorsPerCluster, int32_t bytesPerSector,
                           const char* fileSystem, std::atomic<uint8_t>* running, std::atomic<int32_t>* state,
                           std::atomic<int32_t>* result) {
    DryJob job(slot, running, state, result);
    if (slot < 0 || slot >= kDiskSlots) return job.End(kNotStarted);
    if (!job.OpenDisk() || BadResizeSizes(newLength, bytesPerSector)) return job.End(kNotStarted);
    if (IsFatFileSystemName(fileSystem))
        return job.FatStep(start, currentLength, newStart, newLength, diskSectors, bytesPerSector);
    if (!IsNtfsFileSystemName(fileSystem)) return job.End(kDone);
    if (static_cast<int64_t>(newLength) > static_cast<int64_t>(currentLength)) {
        // Growing: the move first, then the resize at the new place, which the write-free move left
        // as it was: the resize reads the disk's old bytes there.
        if (!job.NtfsMove(start, newStart, currentLength, sectorsPerCluster, bytesPerSector)) return job.End(kFailed);
        if (sectorsPerCluster <= 0) return job.End(kNotStarted);
        const bool done = job.NtfsResize(newStart, currentLength, newLength, sectorsPerCluster, bytesPerSector);
        DryJob::Completed();
        return job.End(done ? kDone : kFailed);
    }
    if (sectorsPerCluster <= 0) return job.End(kNotStarted);
    const bool resized = job.NtfsResize(start, currentLength, newLength, sectorsPerCluster, bytesPerSector);
    if (!resized) {
        DryJob::Completed();
        return job.End(kFailed);
    }
    // The write-free resize left the disk as it was: the move finds the volume at its old size, in
    // the partition as it is now.
    const bool moved = job.NtfsMove(start, newStart, currentLength, sectorsPerCluster, bytesPerSector);
    if (moved) DryJob::Completed();
    return job.End(moved ? kDone : kFailed);
}

// The argument points into the CMyPartition object, so that object and its block must stay in
// place until the thread returns. The outcome travels through the block's pointers, not the exit
// code.
unsigned __stdcall ResizeMoveThread(void* argument) {
    auto* p = static_cast<ResizeMoveParams*>(argument);
    // Operation 1 resizes and 2 moves; every other value runs the combined worker.
    if (p->operation == 1)
        DryResizePartition(p->slot, p->start, p->newLength, p->currentLength, p->diskSectors, p->sectorsPerCluster,
                           p->bytesPerSector, p->fileSystem, p->running, p->state, p->result);
    else if (p->operation == 2)
        DryMovePartition(p->slot, p->start, p->newStart, p->newLength, p->currentLength, p->diskSectors,
                         p->sectorsPerCluster, p->bytesPerSector, p->fileSystem, p->running, p->state, p->result);
    else
        DryResizeMovePartition(p->slot, p->start, p->newStart, p->newLength, p->currentLength, p->diskSectors,
                               p->sectorsPerCluster, p->bytesPerSector, p->fileSystem, p->running, p->state,
                               p->result);
    return 0;
}

// Returns 0 on every path, even when no thread starts; the outcome arrives through the status
// variables. The call blocks while an earlier worker is still running.
int CMyPartition::StartResizeMoveJob(int32_t operation, int32_t slot, uint64_t start, uint64_t newStart,
                                     uint64_t newLength, uint64_t currentLength, uint64_t diskSectors,
                                     int32_t sectorsPerCluster, int32_t bytesPerSector, const char* fileSystem,
                                     std::atomic<uint8_t>* running, std::atomic<int32_t>* state,
                                     std::atomic<int32_t>* result) {
    uint64_t used = 0;
    if (slot >= 0 && slot < kDiskSlots && m_pPendingChain) {
        const DiskEntry& disk = m_pPendingChain->disks[slot];
        PartitionNode* node = disk.listHead ? disk.listHead->next : nullptr;
        // The guard ends the walk after 100000 nodes, should the links ever form a loop.
        for (int guard = 0; node && guard < 100000; node = node->next, ++guard) {
            if (node->disk != slot || (node->start != start && node->tableSector != start)) continue;
            const uint32_t bytesPerSector = g_DiskGeometry[slot].bytesPerSector;
            if (bytesPerSector == 0) continue;
            // Progress is counted in used sectors: 1048576 used bytes at 512 per sector give 2048.
            // With no matching node both totals stay 0.
            used = node->usedBytes / bytesPerSector;
            break;
        }
    }
    g_u64StepTotal = used;
    g_u64OverallTotal = used;
    g_u64StepDone = 0;
    g_u64OverallDone = 0;

    // A running job reads this block: the previous one must have returned before it is refilled.
    if (m_hWorker) {
        WaitForSingleObject(m_hWorker, INFINITE);
        CloseHandle(m_hWorker);
        m_hWorker = nullptr;
    }
    // The empty braces zero the name field, so copying at most one byte less than its size keeps
    // it terminated. The name is copied because the thread may outlive the caller's string.
    m_ResizeMove = ResizeMoveParams{operation, slot,  start,         newStart, newLength, currentLength, diskSectors,
                                    sectorsPerCluster, bytesPerSector, {},      running,   state,         result};
    if (fileSystem) std::strncpy(m_ResizeMove.fileSystem, fileSystem, sizeof m_ResizeMove.fileSystem - 1);
    unsigned threadId = 0;
    // _beginthreadex returns 0 on failure, and its handle must be closed by its owner. It stays in
    // m_hWorker so that the next start can wait for the thread and close it.
    uintptr_t thread = _beginthreadex(nullptr, 0, ResizeMoveThread, &m_ResizeMove, 0, &threadId);
    if (thread == 0) ShowThreadStartFailure(GetLastError());
    else m_hWorker = reinterpret_cast<HANDLE>(thread);
    return 0;
}
