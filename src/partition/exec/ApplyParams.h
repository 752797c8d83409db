// What the apply worker hands its executors: its parameter block with the locked disks, and the
// form every executor has. Also the job-state texts and numbers the executors of this folder
// publish for the progress dialog, and the pause they take between steps.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "disk/DiskModel.h"
#include "base/SharedText.h"
#include "platform/win32/win32.h"

// The worker's parameter block. Entry i of lockedDisks serves disk slot i; a disk is locked for
// the operation only when its entry holds its own slot.
struct ApplyThreadParams {
    LayoutSnapshot* chainHead;  // the disks as found; the operations are the snapshots after it
    uint8_t* running;           // 1 while the worker runs
    int32_t* result;            // 0 started, 1 all done, 2 an operation failed
    LockedDiskEntry lockedDisks[kDiskSlots];
};

// An executor: reads its operation from snapshot->record and its disks from the block, advances
// the progress counters, writes its own error lines, and returns 1 for success.
using ExecutorFn = int (*)(ApplyThreadParams* params, LayoutSnapshot* snapshot);

// The handle of a locked disk slot, or null when the slot is out of range or not locked.
HANDLE LockedDiskHandle(const ApplyThreadParams& params, int slot);

// ---- Job state published by the executors ---------------------------------------------------------
// The note that makes the progress dialog show "Updating system." ("Creating partition." while a
// table is written); empty otherwise.
extern SharedText g_strUpdateNote;
extern std::atomic<int32_t> g_nProgressPhase;  // 2 while a drive letter is awaited
extern std::atomic<int32_t> g_nPhasePercent;

// Sets g_strUpdateNote for a scope and empties it at every return.
class UpdateNoteScope {
public:
    explicit UpdateNoteScope(const char* note) { g_strUpdateNote = std::string(note); }
    ~UpdateNoteScope() { g_strUpdateNote.Empty(); }
    UpdateNoteScope(const UpdateNoteScope&) = delete;
    UpdateNoteScope& operator=(const UpdateNoteScope&) = delete;
};

// ---- Pauses ---------------------------------------------------------------------------------------
// Every wait of the executors goes through ExecutorPause, so tests can run them on a clock of
// their own (an empty handler restores Sleep).
void ExecutorPause(DWORD milliseconds);
void SetExecutorPauseHandler(std::function<void(DWORD)> handler);
// n times: one step of g_u64StepDone and g_u64OverallDone, then 20 ms through ExecutorPause.
void ExecutorTick(int n);
// The step counters set to 0 of 100, then 500 ms through ExecutorPause.
void ResetStepAndPause();

// ---- Error report ---------------------------------------------------------------------------------
// Appends text and "\r\n" to g_strErrorDescription (or replaces it) and raises g_bErrorOccurred.
void AppendErrorLine(const std::string& text);
void ReplaceErrorDescription(const std::string& text);
// A failure's report: the error title, then the line appended to the description (or the
// description replaced by it). 0, the executors' failure result.
int FailAppending(const char* title, const std::string& line);
int FailReplacing(const char* title, const std::string& line);
